// The WebDAV side against Apache mod_dav on 127.0.0.1: one server per test
// program with a vhost per behaviour, all serving the same folder. Sides
// are made from a settings bag as a task's are.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/ToolRun.h"
#include "webdav/SyncFileSysWebDav.h"

namespace davtest {

struct Ports {
    unsigned open, digest, basic, tls, expired, wrongCn, unknownCa, noPropPatch, noRanges, lastModified;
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
         s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort(), s->AddPort()};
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
    std::string config = "DavDepthInfinity On\nDAVLockDB " + d + "/lockdb\nLimitXMLRequestBody 0\n<Directory " +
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

inline std::string LastText(CSyncFileSysWebDav* fs)
{
    WCHAR text[2048] = {};
    fs->FormatErrorMessage(fs->GetLastErrorCode(), text, 2048);
    return Utf8FromWide(text);
}

}   // namespace davtest
