// The web-download side against Apache on 127.0.0.1 (named also "localhost"): one
// server per test program serving a small site the harness writes (pages
// with relative, "./", root, absolute and query links, nested pages, a loop
// of links, a missing page, a second host, inline images), with a log per
// virtual host. Sides are made from a settings bag as a task's are.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/ToolRun.h"
#include "webdav/SyncFileSysWebDownload.h"

namespace webtest {

// One Apache process listens on all three. `site` carries two hosts told apart by name, while
// `noRanges` and `auth` serve the same `site` folder under other rules.
struct Ports {
    unsigned site, noRanges, auth;
};

// A static inside an inline function is one object for the whole program, so test sources that
// include this header share the server. It is null until `Start()`, and `Www()`, `Log()` and
// `WriteSite()` dereference it unchecked, so `Start()` has to come first.
inline ApacheServer*& Server()
{
    static ApacheServer* s = nullptr;
    return s;
}

// All zero until `Start()` fills it; a URL built from `Host1()` before that would carry port 0.
inline Ports& Port()
{
    static Ports p{};
    return p;
}

inline std::string Www() { return Server()->Www(); }
// The name must be one that `Start()` gives to a virtual host: `site`, `other`, `noranges` or
// `auth`.
inline std::string Log(const std::string& name) { return Server()->Dir() + "/" + name + ".log"; }

// A log that can't be opened reads as no lines, so a count taken before the first request is 0 and
// not an error.
inline std::vector<std::string> LogLines(const std::string& name)
{
    std::vector<std::string> lines;
    FILE* f = std::fopen(Log(name).c_str(), "r");
    if (!f) return lines;
    char buffer[4096];
    // `fgets` takes at most 4095 characters at a time, so a longer log line comes back as several
    // entries and can be counted in pieces.
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

// Counts lines and not occurrences: a line holding `part` twice adds 1. An empty `part` is found
// in any line, which gives the total. The log is read anew on each call.
inline size_t CountLines(const std::string& name, const std::string& part)
{
    size_t n = 0;
    for (const std::string& l : LogLines(name)) n += l.find(part) != std::string::npos;
    return n;
}

// Apache writes a line once the answer is out: waits (at most 10 s) until
// the log holds at least n lines with part.
inline bool WaitForLines(const std::string& name, const std::string& part, size_t n)
{
    // The count covers the log from its start, so a caller waiting for one more request passes the
    // count it had before plus one.
    for (int i = 0; i < 1000; ++i) {
        if (CountLines(name, part) >= n) return true;
        usleep(10000);
    }
    return false;
}

// A base64 text of n characters that decodes to the same bytes each time.
inline std::string Base64Of(size_t n)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    // 7 and 64 share no factor, so the index visits all 64 characters before it repeats: 3, 10, 17
    // give D, K, R. No padding is added, so n should be a multiple of 4, as 4000 (3000 bytes) and
    // 1000 (750 bytes) are.
    for (size_t i = 0; i < n; ++i) s += kAlphabet[(i * 7 + 3) % 64];
    return s;
}

inline std::string Host1() { return "127.0.0.1:" + std::to_string(Port().site); }
// The second host is another name of the same loopback address.
inline std::string Host2() { return "localhost:" + std::to_string(Port().site); }

// The files the site's links lead to, by host, as the test derives them.
inline std::set<std::string> SiteFiles(bool secondHost = true, bool absolute = true)
{
    std::set<std::string> files = {"127.0.0.1/a.pdf",      "127.0.0.1/img/b.png",      "127.0.0.1/docs/c.txt",
                                   "127.0.0.1/e.jpg",      "127.0.0.1/img/i.gif",      "127.0.0.1/sub/deep.pdf",
                                   "127.0.0.1/sub/sub2/f.pdf", "127.0.0.1/media/v.mp4"};
    if (absolute) files.insert("127.0.0.1/abs/d.zip");
    // The link to the second host is itself written as an absolute URL, so it drops out when
    // either flag is false.
    if (secondHost && absolute) files.insert("localhost/other/x.pdf");
    return files;
}

// The pages embed `Host1()` and `Host2()`, so the ports must be known before this runs. A link
// added here needs its target in `SiteFiles()` too.
inline bool WriteSite()
{
    ApacheServer& s = *Server();
    const std::string inline1 = "data:image/png;base64," + Base64Of(4000);
    const std::string inline2 = "data:image/png;base64," + Base64Of(1000);
    const std::string index =
        "<html><head><title>Start</title><link rel=\"stylesheet\" href=\"style.css\"></head><body>\n"
        "<p>A small site</p>\n"
        "<a href=\"a.pdf\">relative</a>\n"
        "<a href=\"./img/b.png\">dot relative</a>\n"
        "<a href=\"/docs/c.txt\">from the root</a>\n"
        "<a href=\"http://" + Host1() + "/abs/d.zip\">absolute</a>\n"
        "<a href=\"e.jpg?v=2&amp;w=3\">query</a>\n"
        "<a href=\"http://" + Host2() + "/other/x.pdf\">other host</a>\n"
        "<a href=\"sub/page.html\">nested</a>\n"
        "<a href=\"loop.html\">loop</a>\n"
        "<a href=\"missing.html\">missing</a>\n"
        "<a href=\"#top\">fragment</a><a href=\"mailto:someone@example.com\">mail</a>\n"
        "<a href=\"javascript:void(0)\">script</a>\n"
        "<a href=\"bad/%2e%2e/%2e%2e/escape.pdf\">escape</a>\n"
        "<img src=\"img/i.gif\" alt=\"picture\">\n"
        "<video><source src=\"media/v.mp4\"></video>\n"
        "<img src=\"" + inline1 + "\" alt=\"a/b\">\n"
        "<img src=\"" + inline2 + "\" alt=\"small\">\n"
        "</body></html>\n";
    const std::string page = "<html><body><p>Nested</p><a href=\"../a.pdf\">again</a> <a href=\"deep.pdf\">deep</a>\n"
                             "<a href=\"../index.html\">home</a> <a href=\"sub2/p2.html\">deeper</a></body></html>\n";
    const std::string page2 = "<html><body><a href=\"f.pdf\">f</a> <a href=\"../page.html\">up</a>\n"
                              "<a href=\"../../loop.html\">loop</a></body></html>\n";
    const std::string loop = "<html><body><a href=\"loop.html\">self</a> <a href=\"index.html\">home</a></body></html>\n";
    // Parents come before their subfolders, and `&&` stops at the first failure, so no later step
    // runs on a half-made tree.
    bool ok = s.MakeFolder("site") && s.MakeFolder("site/img") && s.MakeFolder("site/docs") &&
              s.MakeFolder("site/abs") && s.MakeFolder("site/sub") && s.MakeFolder("site/sub/sub2") &&
              s.MakeFolder("site/media") && s.MakeFolder("site2") && s.MakeFolder("site2/other");
    ok = ok && s.WriteFile("site/index.html", index) && s.WriteFile("site/sub/page.html", page) &&
         s.WriteFile("site/sub/sub2/p2.html", page2) && s.WriteFile("site/loop.html", loop) &&
         s.WriteFile("site/style.css", "p {}\n");
    int n = 0;
    // Each body has its own length and letters, so swapped or cut downloads show up. `a.pdf` (n =
    // 0) is 200 characters of "anan..." plus its path; `media/v.mp4` (n = 8) is 976 plus its path.
    for (const char* f : {"a.pdf", "img/b.png", "docs/c.txt", "abs/d.zip", "e.jpg", "img/i.gif", "sub/deep.pdf",
                          "sub/sub2/f.pdf", "media/v.mp4"}) {
        std::string body;
        for (int i = 0; i < 200 + 97 * n; ++i) body += char('a' + (i * 13 + n) % 26);
        ok = ok && s.WriteFile(std::string("site/") + f, body + f);
        ++n;
    }
    ok = ok && s.WriteFile("site2/other/x.pdf", "the other host's file");
    // Search result pages of a search host played by the site: results in
    // both anchor paths, then a page whose results are images, then a 404.
    const std::string results1 =
        "<html><body><div id=\"rso\">"
        "<div><div><div><div><a href=\"http://" + Host1() + "/found/r1.html\">one</a></div></div></div></div>"
        "<div><div><div><a href=\"http://" + Host1() + "/found/r2.html\">two</a></div></div></div>"
        "</div><a id=\"pnnext\" href=\"/search2?q=alpha+beta&amp;start=10\">Next</a></body></html>\n";
    const std::string results2 =
        "<html><body><div id=\"rso\"><div><img src=\"/found/r3.png\"></div>"
        "<div><img src=\"/found/r3b.png\" alt=\"unrelated\"></div></div>"
        "<a id=\"pnnext\" href=\"/search3?q=alpha+beta&amp;start=20\">Next</a></body></html>\n";
    // Only `r1.html` contains "alpha", the word in the result links' query, so a filter on page
    // text can tell it from `r2.html`.
    ok = ok && s.MakeFolder("site/found") && s.WriteFile("site/search", results1) &&
         s.WriteFile("site/search2", results2) &&
         s.WriteFile("site/found/r1.html", "<html><body><p>alpha here</p><a href=\"r1.pdf\">r1</a></body></html>") &&
         s.WriteFile("site/found/r2.html", "<html><body><p>nothing</p><a href=\"r2.pdf\">r2</a></body></html>") &&
         s.WriteFile("site/found/r1.pdf", "r1") && s.WriteFile("site/found/r3.png", "r3");
    return ok;
}

inline bool Start()
{
    // A later call starts no second server; its result depends only on whether the server holds an
    // error text.
    if (Server()) return Server()->Error().empty();
    auto* s = Server() = new ApacheServer();
    Ports& p = Port();
    // Braced initialisers run left to right, so the ports go to `site`, `noRanges` and `auth` in
    // that order. This must precede `WriteSite()`, which writes the first one into links.
    p = {s->AddPort(), s->AddPort(), s->AddPort()};
    if (!WriteSite()) return false;
    const std::string d = s->Dir();
    const auto vhost = [&](const std::string& address, unsigned port, const std::string& root, const std::string& log,
                           const std::string& extra) {
        // A log line reads like `- 200 GET /a.pdf [-] [bytes=0-99] [localhost:8080]`: user, final
        // status, method, path with query, then the three request headers, with "-" for an absent
        // one. Tests search for parts of this text, so its order matters.
        return "<VirtualHost " + address + ":" + std::to_string(port) + ">\n  DocumentRoot " + s->Www() + "/" + root +
               "\n  CustomLog " + d + "/" + log + ".log \"%u %>s %m %U%q [%{Authorization}i] [%{Range}i] [%{Host}i]\"\n" + extra +
               "</VirtualHost>\n";
    };
    // `search` and `search2` have no extension to take a MIME type from; the forced type makes
    // them arrive as html pages.
    const std::string common = "TypesConfig /etc/mime.types\nDirectoryIndex index.html\n"
                               "<FilesMatch \"^search[0-9]*$\">\n  ForceType text/html\n</FilesMatch>\n";
    const std::string auth = "  <Location />\n    AuthType Basic\n    AuthName \"basic realm\"\n    AuthUserFile " + d +
                             "/htpasswd\n    Require valid-user\n  </Location>\n";
    // The first two hosts share address and port, so Apache chooses by the Host header:
    // `localhost` gets `site2`, and an unmatched name falls to the first one listed. With
    // `MaxRanges none` a range request is answered with the whole file.
    const std::string config = common + vhost("127.0.0.1", p.site, "site", "site", "  ServerName 127.0.0.1\n") +
                               vhost("127.0.0.1", p.site, "site2", "other", "  ServerName localhost\n") +
                               vhost("127.0.0.1", p.noRanges, "site", "noranges", "  MaxRanges none\n") +
                               vhost("127.0.0.1", p.auth, "site", "auth", auth);
    if (!s->Start({"mime", "dir"}, config)) {
        std::fprintf(stderr, "%s\n", s->Error().c_str());
        return false;
    }
    return true;
}

inline void Fill(CVykPropertyBag& bag, unsigned port, const std::string& localFolder)
{
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", int(port));
    bag.SetString("strParameters", u"");
    bag.SetInt("bUseHttpProxy", 0);
    bag.SetString("TmpDir", WideFromUtf8(localFolder + "/").c_str());
    // The paths in `SiteFiles()` all match one of these patterns, while the html pages and the
    // style sheet match none. A new kind of file needs a pattern here as well.
    bag.SetString("strTypes", u"*.pdf;*.png;*.txt;*.zip;*.jpg;*.gif;*.mp4");
    bag.SetInt("bExcludeTypes", 0);
}

// Null means the settings were refused, and the object has then already been released. Otherwise
// the caller holds the reference and gives it up with `Release()`, not `delete`.
inline CSyncFileSys_WebDownload* Open(CVykPropertyBag& bag)
{
    auto* fs = new CSyncFileSys_WebDownload();
    if (!fs->LoadSettings(&bag)) {
        fs->Release();
        return nullptr;
    }
    return fs;
}

}   // namespace webtest
