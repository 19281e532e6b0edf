// The FTP side against vsftpd (LIST, no MFMT), proftpd or pyftpdlib (MLSD,
// MFMT, range checksums) on 127.0.0.1, plain or with explicit TLS (logins
// and data protected; vsftpd and proftpd also make every data connection
// resume the control session): one server per test program, sides made
// from a settings bag as a task's are, writing under the anonymous root's
// "pub" folder. Started as the launching user, vsftpd shows the machine's
// own paths (no chroot), so its side's paths are the backing folder's;
// proftpd and pyftpdlib show their root as "/".
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/PropertyBag.h"
#include "ftp/FtpClient.h"
#include "net/BlockingSocketOpenSSL.h"
#include "net/RemotePath.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"
#include "support/ProftpdServer.h"
#include "support/PyftpdServer.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

// The vsftpd.conf lines of an anonymous account that may write, rename
// and delete.
inline const std::vector<std::string>& VsftpdWritableLines()
{
    static const std::vector<std::string> lines = {"xferlog_enable=YES", "write_enable=YES", "anon_upload_enable=YES",
                                                   "anon_other_write_enable=YES", "anon_mkdir_write_enable=YES",
                                                   "anon_umask=022"};
    return lines;
}

template <bool Tls, class ServerKind = VsftpdServer>
struct FtpHarnessT {
    using ServerType = ServerKind;
    // Servers other than vsftpd list with MLSD, set times and have checksums.
    static constexpr bool kMlsd = !std::is_same_v<ServerKind, VsftpdServer>;
    static constexpr const char* kName =
        std::is_same_v<ServerKind, ProftpdServer>  ? (Tls ? "ftps-proftpd" : "ftp-proftpd")
        : std::is_same_v<ServerKind, PyftpdServer> ? (Tls ? "ftps-pyftpdlib" : "ftp-pyftpdlib")
                                               : (Tls ? "ftps-vsftpd" : "ftp-vsftpd");
    static constexpr DWORD kType = FILESYS_FTP;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // a store writes the target's own name (the engine picks a temporary one)
        .cancelsStores = false,
        .localProgress = false,
        .nameLimit = false,   // the server's own limit decides
        .separator = u'/',
        .remoteFolders = true,
        .storesReadOnly = false,
        .setsAttributes = false,   // no attributes over FTP
        .timeSeconds = 1,          // MDTM and MLSD keep whole seconds
        .listedMinutes = !kMlsd,      // vsftpd lists with LIST, the others with MLSD
        .earlyTimes = !std::is_same_v<ServerKind, ProftpdServer>,   // proftpd refuses MFMT before 1970
        // The server's checksum verifies a store: no read-back.
        .verifiedStoreWork = kMlsd ? 1000u : 2000u,
    };

    struct State {
        TestCa* ca = nullptr;
        ServerType* server = nullptr;
    };
    static State& S()
    {
        static State s;
        return s;
    }
    static ServerType* Server() { return S().server; }
    static bool StartServer()
    {
        if (S().server) return S().server->Error().empty();
        typename ServerType::Options options;
        if constexpr (!kMlsd) options.extraLines = VsftpdWritableLines();
        if (Tls) {
            S().ca = new TestCa();
            if (!S().ca->Error().empty()) {
                std::fprintf(stderr, "test CA: %s\n", S().ca->Error().c_str());
                return false;
            }
            CBlockingSocket_OpenSSL::SetTrustedCaFile(WideFromUtf8(S().ca->CaFile()).c_str());
            options.certificateFile = S().ca->CertFile();
            options.privateKeyFile = S().ca->KeyFile();
        }
        S().server = new ServerType(options);
        if (!S().server->Error().empty()) {
            std::fprintf(stderr, "%s: %s\n", kName, S().server->Error().c_str());
            return false;
        }
        return RunTool("mkdir -p '" + BackingRoot() + "' && chmod 777 '" + BackingRoot() + "'") == 0;
    }
    static void StopServer()
    {
        delete S().server;
        S().server = nullptr;
        if (Tls) CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
        delete S().ca;
        S().ca = nullptr;
    }

    // The bag of a side on the test server (anonymous logon).
    static void Fill(CVykPropertyBag& bag, const std::u16string& root = SideRoot())
    {
        bag.SetString("szServer", Tls ? u"localhost" : u"127.0.0.1");
        bag.SetInt("iPort", static_cast<int>(Server()->Port()));
        bag.SetString("szUser", u"");
        bag.SetProtectedString("szPassword", u"");
        bag.SetInt("iUseSSL", Tls ? 2 : 0);
        bag.SetInt("bProtectDataChannel", Tls ? 1 : 0);
        bag.SetInt("bPassive", 1);
        bag.SetString("strRootDir", root.c_str());
    }
    static CSyncFileSys* OpenSide()
    {
        auto* fs = new nsFTP::CFtpClient(0x80000);
        fs->SetRetryPause(50);
        CVykPropertyBag bag;
        Fill(bag);
        if (!fs->LoadSettings(&bag)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return kMlsd ? u"/pub" : WideFromUtf8(BackingRoot()); }
    static std::string BackingRoot() { return Server()->RootFolder() + "/pub"; }
    // A name holding '%' is stored escaped, '%' itself too.
    static std::string NativeName(std::u16string_view name)
    {
        if (name.find(u'%') == std::u16string_view::npos) return Utf8FromWide(name);
        RemotePathEncoder e;
        RemotePathEncoder_Init(&e, 65001, 0x99 | RPE_ESCAPE_PERCENT);
        const WCHAR* encoded = RemotePathEncoder_Encode(&e, std::u16string(name).c_str(), false);
        const std::string stored = encoded ? Utf8FromWide(encoded) : std::string();
        RemotePathEncoder_Free(&e);
        return stored;
    }
};
