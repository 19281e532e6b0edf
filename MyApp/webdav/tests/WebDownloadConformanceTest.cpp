// The conformance suite for the web-download side: Apache on 127.0.0.1
// serves the backing folder with generated index pages, so every file a
// test puts there is linked from the page of its folder and the crawl
// finds it. The side only serves what is there.
#include "support/FileSysConformance.h"

#include <memory>

#include "foundation/PropertyBag.h"
#include "support/ApacheServer.h"
#include "support/TempDir.h"
#include "webdav/SyncFileSysWebDownload.h"

namespace {

struct WebDownloadHarness {
    static constexpr const char* kName = "web-download";
    static constexpr DWORD kType = FILESYS_WEBSITE;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .separator = u'/',
        .verifiedStoreWork = 1000,   // nothing is stored
        .readOnly = true,
    };

    static std::unique_ptr<ApacheServer>& Server()
    {
        static std::unique_ptr<ApacheServer> s;
        return s;
    }
    static unsigned& Port()
    {
        static unsigned p = 0;
        return p;
    }
    static bool StartServer()
    {
        Server() = std::make_unique<ApacheServer>();
        Port() = Server()->AddPort();
        const std::string config = "TypesConfig /etc/mime.types\n<Directory " + Server()->Www() +
                                   ">\n  Options +Indexes\n</Directory>\n";
        if (!Server()->Start({"mime", "dir", "autoindex"}, config)) {
            std::fprintf(stderr, "%s\n", Server()->Error().c_str());
            return false;
        }
        return true;
    }
    static void StopServer() { Server().reset(); }
    static CSyncFileSys* OpenSide()
    {
        // A fresh local folder each time: no crawl cache of an earlier test.
        static std::vector<std::unique_ptr<TempDir>> folders;
        folders.push_back(std::make_unique<TempDir>());
        CVykPropertyBag bag;
        bag.SetString("szServer", u"127.0.0.1");
        bag.SetInt("iPort", int(Port()));
        bag.SetString("strParameters", u"");
        bag.SetInt("bUseHttpProxy", 0);
        bag.SetString("TmpDir", WideFromUtf8(folders.back()->Path() + "/").c_str());
        bag.SetString("strTypes", u"*.txt;*.bin");
        bag.SetInt("bExcludeTypes", 0);
        auto* fs = new CSyncFileSys_WebDownload();
        if (!fs->LoadSettings(&bag)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return u"/127.0.0.1"; }
    static std::string BackingRoot() { return Server()->Www(); }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(std::u16string(name)); }
};

}   // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(WebDownload, FileSysConformance, WebDownloadHarness);
