// The SFTP side against sshd on 127.0.0.1: one server per test program,
// sides made from a settings bag as a task's are, with the host key
// pinned by its fingerprint.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/PropertyBag.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"

struct SftpHarness {
    static constexpr const char* kName = "sftp";
    static constexpr DWORD kType = FILESYS_SFTP;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // a store writes the target's own name (the engine picks a temporary one)
        .cancelsStores = false,
        .localProgress = false,
        .nameLimit = false,   // the server's own limit decides
        .separator = u'/',
        .remoteFolders = true,
        .storesReadOnly = false,
        .timeSeconds = 1,     // SFTP v3 keeps whole seconds
        .earlyTimes = false,  // unsigned seconds since 1970
        .links = true,
    };

    static SshdServer*& Server()
    {
        static SshdServer* s = nullptr;
        return s;
    }
    static bool StartServer()
    {
        if (!Server()) Server() = new SshdServer(SshdServer::Options{});
        if (!Server()->Error().empty()) std::fprintf(stderr, "sshd: %s\n", Server()->Error().c_str());
        return Server()->Error().empty();
    }
    static void StopServer()
    {
        delete Server();
        Server() = nullptr;
    }

    // The bag of a side on the test server.
    static void Fill(CVykPropertyBag& bag, const std::string& root = std::string())
    {
        SshdServer* s = Server();
        bag.SetString("szServer", u"127.0.0.1");
        bag.SetInt("iPort", static_cast<int>(s->Port()));
        bag.SetString("szUser", WideFromUtf8(s->User()).c_str());
        bag.SetProtectedString("szPassword", WideFromUtf8(s->Password()).c_str());
        bag.SetString("strRootDir", WideFromUtf8(root.empty() ? s->DataFolder() : root).c_str());
        bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(s->HostFingerprint()).c_str());
    }
    static CSyncFileSys* OpenSide()
    {
        auto* fs = new nsFTP::CSyncFileSys_SFTP();
        CVykPropertyBag bag;
        Fill(bag);
        if (!fs->LoadSettings(&bag)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return WideFromUtf8(Server()->DataFolder()); }
    static std::string BackingRoot() { return Server()->DataFolder(); }
    // A name holding '%' is stored percent-escaped (UTF-8), '%' itself too.
    static std::string NativeName(std::u16string_view name)
    {
        if (name.find(u'%') == std::u16string_view::npos) return Utf8FromWide(name);
        RemotePathEncoder e;
        RemotePathEncoder_Init(&e, 65001, RPE_SEPARATORS | RPE_INVALID_CHARS | RPE_URL_ESCAPE | RPE_ESCAPE_PERCENT);
        const std::string stored = Utf8FromWide(RemotePathEncoder_Encode(&e, std::u16string(name).c_str(), false));
        RemotePathEncoder_Free(&e);
        return stored;
    }
};
