// The WebDAV side against Apache mod_dav on 127.0.0.1: one server per test
// program with a vhost per behaviour, all serving the same folder. Sides
// are made from a settings bag as a task's are.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <utime.h>

#include "foundation/FeatureCache.h"
#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "platform/time.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/ToolRun.h"
#include "webdav/SyncFileSysWebDav.h"

namespace davtest {

struct Ports {
    unsigned open, digest, basic, tls, expired, wrongCn, unknownCa, noPropPatch, noRanges, lastModified, readOnly;
};

inline ApacheServer*& Server()
{
    static ApacheServer* s = nullptr;
    return s;
}

inline Ports& Port()
{
    static Ports p{};
    return p;
}

inline std::string Vhost(unsigned port, const std::string& body)
{
    return "<VirtualHost 127.0.0.1:" + std::to_string(port) + ">\n" + body + "</VirtualHost>\n";
}

inline std::string Tls(const ApacheServer& s, const std::string& cert)
{
    return "  SSLEngine on\n  SSLCertificateFile " + s.CertFile(cert) + "\n  SSLCertificateKeyFile " + s.Dir() + "/" +
           cert + ".key\n";
}

inline bool Start()
{
    if (Server()) return Server()->Error().empty();
    auto* s = Server() = new ApacheServer();
    Ports& p = Port();
    p = {s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort(),
         s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort()};
    if (!s->MakeCertificates()) {
        std::fprintf(stderr, "%s\n", s->Error().c_str());
        return false;
    }
    const std::string d = s->Dir();
    const std::string basic = "  <Location />\n    AuthType Basic\n    AuthName \"basic realm\"\n    AuthUserFile " + d +
                              "/htpasswd\n    Require valid-user\n  </Location>\n";
    const std::string digest = "  <Location />\n    AuthType Digest\n    AuthName \"digest realm\"\n"
                               "    AuthDigestProvider file\n    AuthUserFile " +
                               d + "/htdigest\n    Require valid-user\n  </Location>\n";
    std::string config = "DavDepthInfinity On\n" + s->DavLockConfig() + "LimitXMLRequestBody 0\n<Directory " +
                         s->Www() + ">\n  DAV On\n  Options Indexes\n  AllowOverride None\n  Require all granted\n</Directory>\n";
    config += Vhost(p.open, "");
    config += Vhost(p.digest, digest);
    config += Vhost(p.basic, basic);
    config += Vhost(p.tls, Tls(*s, "valid") + basic);
    config += Vhost(p.expired, Tls(*s, "expired"));
    config += Vhost(p.wrongCn, Tls(*s, "wrongcn"));
    config += Vhost(p.unknownCa, Tls(*s, "unknownca"));
    config += Vhost(p.noPropPatch, "  RewriteEngine On\n  RewriteCond %{REQUEST_METHOD} ^PROPPATCH$\n"
                                   "  RewriteRule .* - [R=405,L]\n");
    config += Vhost(p.noRanges, "  MaxRanges none\n");
    config += Vhost(p.lastModified, "  Header always set X-Allow-Put-Last-Modified \"T\"\n");
    config += Vhost(p.readOnly, "  <Location />\n    <LimitExcept GET HEAD OPTIONS PROPFIND>\n      Require all denied\n"
                                "    </LimitExcept>\n  </Location>\n");
    // What the side sent: ranges, MD5s, times and move targets.
    config += "LogFormat \"%>s %m %U [%{Range}i] [%{Content-MD5}i] [%{Last-Modified}i] [%{Destination}i] %p\" "
              "davextra\nCustomLog " + d + "/extra.log davextra\n";
    // The feature cache of this program, never the user's.
    ::setenv("TARVENIX_USER_DATA_DIR", (d + "/userdata").c_str(), 1);
    if (!s->Start({"dav", "dav_fs", "ssl", "rewrite", "headers"}, config)) {
        std::fprintf(stderr, "%s\n", s->Error().c_str());
        return false;
    }
    return true;
}

inline void Stop()
{
    delete Server();
    Server() = nullptr;
}

struct Side {
    unsigned port = 0;
    bool https = false;
    std::string user, password;
    std::string root;
};

inline Side OpenSide(std::string root = "/") { return Side{Port().open, false, "", "", root}; }
inline Side DigestSide(std::string root = "/") { return Side{Port().digest, false, "alice", "secret", root}; }
inline Side TlsSide(std::string root = "/") { return Side{Port().tls, true, "alice", "secret", root}; }

inline void Fill(CVykPropertyBag& bag, const Side& side)
{
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", int(side.port));
    bag.SetInt("bUseHttps", side.https ? 1 : 0);
    bag.SetString("strRootDir", WideFromUtf8(side.root).c_str());
    bag.SetString("szUser", WideFromUtf8(side.user).c_str());
    bag.SetProtectedString("szPassword", WideFromUtf8(side.password).c_str());
    bag.SetInt("bUseHttpProxy", 0);
    // The least time-out: a server that stops answering fails the test in
    // 45 s a request instead of 270.
    bag.SetInt("iTimeOut", 30);
    bag.SetString("strCaFile", WideFromUtf8(Server()->CaFile()).c_str());
}

// A loaded side, or null (the load's error in *error).
inline CSyncFileSysWebDav* Open(const Side& side, std::string* error = nullptr)
{
    auto* fs = new CSyncFileSysWebDav();
    CVykPropertyBag bag;
    Fill(bag, side);
    if (!fs->LoadSettings(&bag)) {
        if (error) {
            WCHAR text[1024] = {};
            fs->FormatErrorMessage(fs->GetLastErrorCode(), text, 1024);
            *error = Utf8FromWide(text);
        }
        fs->Release();
        return nullptr;
    }
    return fs;
}

// The lines of the log of what the side sent ("status method path [Range]
// [Content-MD5] [Last-Modified] [Destination] port"); with part, waits
// until the last line holds it.
inline std::vector<std::string> ExtraLog(const std::string& part = std::string())
{
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines.clear();
        std::ifstream in(Server()->Dir() + "/extra.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (part.empty() || (!lines.empty() && lines.back().find(part) != std::string::npos)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

inline size_t CountExtra(const std::string& part)
{
    size_t n = 0;
    for (const std::string& l : ExtraLog()) n += l.find(part) != std::string::npos;
    return n;
}

// Our own time property of a served path ("/a/b.txt"), as curl's PROPFIND
// gets it from the open vhost; "" when it has none.
inline std::string OwnTimeOf(const std::string& path)
{
    const std::string body = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"" +
                             std::string(kWebDavTimeNamespace) + "\"><D:prop><Z:lastmodified/></D:prop></D:propfind>";
    std::string encoded;
    RunTool("python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1]), end=\"\")' '" + path + "'",
            &encoded);
    std::string out;
    RunTool("curl -s -X PROPFIND -H 'Depth: 0' -H 'Content-Type: text/xml' --data '" + body + "' 'http://127.0.0.1:" +
                std::to_string(Port().open) + encoded +
                "' | xmllint --xpath \"string(//*[local-name()='lastmodified' and namespace-uri()='" +
                kWebDavTimeNamespace + "'])\" - 2>/dev/null",
            &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string LastText(CSyncFileSysWebDav* fs)
{
    WCHAR text[2048] = {};
    fs->FormatErrorMessage(fs->GetLastErrorCode(), text, 2048);
    return Utf8FromWide(text);
}

}   // namespace davtest

// The conformance suite's harnesses: Digest over plain HTTP and Basic over
// TLS, both on the folder "conf" of the served tree.
template <bool kTls>
struct WebDavHarnessOf {
    static constexpr const char* kName = kTls ? "webdav-tls" : "webdav-digest";
    static constexpr DWORD kType = FILESYS_WEBDAV;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // the server keeps only whole uploads
        .cancelsStores = false,   // a cancelled store ends with 1223 and "Aborted upload."
        .verifies = false,
        .localProgress = false,
        .nameLimit = false,       // the server's own limit decides
        .separator = u'/',
        .remoteFolders = true,
        .storesReadOnly = false,
        .setsAttributes = false,
        .timeSeconds = 1,         // HTTP dates
        .verifiedStoreWork = 1000,
    };

    static bool StartServer()
    {
        if (!davtest::Start()) return false;
        ClearFeatureCache(u"DAV", u"127.0.0.1", u"alice");
        return davtest::Server()->MakeFolder("conf");
    }
    static void StopServer() { davtest::Stop(); }
    static CSyncFileSys* OpenSide()
    {
        return davtest::Open(kTls ? davtest::TlsSide("/conf") : davtest::DigestSide("/conf"));
    }
    static std::u16string SideRoot() { return u"/conf"; }
    static std::string BackingRoot() { return davtest::Server()->Www() + "/conf"; }
    static std::string NativeName(std::u16string_view name)
    {
        std::u16string plain(name);
        for (WCHAR& c : plain)
            if (c >= 0xF001 && c < 0xF080) c = WCHAR(c - 0xF000);
        return Utf8FromWide(plain);
    }
    // The served file in a copy dated with our own time property (what
    // curl's PROPFIND reads), or its own time when it has none.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        const std::string path = BackingRoot() + "/" + rel;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return {};
        if (S_ISDIR(st.st_mode)) return path;
        static TempDir views;
        static int counter = 0;
        const std::string copy = views.Join("v" + std::to_string(++counter));
        RunTool("cp -p '" + path + "' '" + copy + "'");
        const std::string when = davtest::OwnTimeOf("/conf/" + rel);
        SYSTEMTIME t{};
        FILETIME ft{};
        if (!when.empty() && ParseHttpDateA(when.c_str(), &t) && SystemTimeToFileTime(&t, &ft)) {
            const long long unix =
                (long long)((((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime) / 10000000ull) - 11644473600ll;
            struct utimbuf times{time_t(unix), time_t(unix)};
            utime(copy.c_str(), &times);
        }
        return copy;
    }
};
using WebDavDigestHarness = WebDavHarnessOf<false>;
using WebDavTlsHarness = WebDavHarnessOf<true>;
