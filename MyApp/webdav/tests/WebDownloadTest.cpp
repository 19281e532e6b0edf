// The web-download side against a site on Apache that the harness writes:
// crawl listings against the links written, the limits of depth, hosts and
// types, refused names, the crawl cache, item information by HEAD, sliced
// downloads (also without range support and with three workers), cancel
// and resume, credentials kept to the side's own server, inline images and
// search result pages.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "filesys/SharedReadWriteFile.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "tasks/LegacyArchive.h"

#include "WebDownloadHarness.h"

namespace {

using webtest::Port;
using webtest::Server;

// Drives the web-download side directly, without the run queue, against the servers of the
// harness. A test adjusts the fixture's property bag, gets sides from Open() and usually crawls
// through Crawled(), which walks the listings into a set of "host/path" names. Results are checked
// against the harness's list of files, the source files on disk and the lines in the servers'
// logs. Those logs grow over the whole suite, so many checks compare counts taken before and after
// a step. The link table at the end calls free functions and needs no server.
std::string Q(const std::string& s) { return "'" + s + "'"; }
std::string U8(const std::u16string& s) { return Utf8FromWide(s); }

// Records what a side reports and can stop a transfer from inside its progress callback. The
// messages are kept under a mutex because the slice test shares one sink between three fetching
// threads.
class LogSink final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS | FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t, const WCHAR* text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(U8(text ? text : u""));
    }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        last = record->position;
        // With abortAt at 0 nothing is stopped. Otherwise the first record at or past the limit
        // calls Abort: with 30000000, a position of 29999999 passes and 30000000 fires. exchange()
        // returns the old value, so two threads arriving together still make one call. fired is
        // not reset, so a sink aborts once in its life.
        if (abortAt && record->position >= abortAt && target && !fired.exchange(true)) target->Abort();
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<uint64_t> last{0};
    uint64_t abortAt = 0;
    // Borrowed: the fixture's TearDown releases the side, the sink does not.
    CSyncFileSys* target = nullptr;
    std::atomic<bool> fired{false};
};

struct Listed {
    std::string name;
    bool folder;
    int64_t size;
};

// Turns one ListFolder result into plain values; the return code goes out through rc, so an empty
// vector alone does not tell an empty folder from a failure.
std::vector<Listed> ListOf(CSyncFileSys* fs, const std::u16string& path, DWORD* rc)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    *rc = fs->ListFolder(path.c_str(), list, capacity, 1, 0, 0);
    std::vector<Listed> out;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* e = walk.Next()) out.push_back({U8(e->Name()), e->folder != 0, e->size});
    // The names were copied into out as strings first, because the walk reads them from this
    // buffer. If no list was allocated, free() gets null and does nothing.
    std::free(list);
    return out;
}

// Every file below a folder of the side, as "host/path", walked through
// the listings the engine uses.
void Walk(CSyncFileSys* fs, const std::u16string& path, const std::string& prefix, std::set<std::string>& files)
{
    DWORD rc = 0;
    for (const Listed& e : ListOf(fs, path, &rc)) {
        const std::string& name = e.name;
        if (e.folder)
            Walk(fs, path + (path == u"/" ? u"" : u"/") + WideFromUtf8(name), prefix + name + "/", files);
        else
            files.insert(prefix + name);
    }
    // rc belongs to this level of the recursion, so a folder that fails further down is reported
    // with its own path.
    EXPECT_EQ(0u, rc) << U8(path);
}

std::set<std::string> Crawled(CSyncFileSys* fs)
{
    std::set<std::string> files;
    Walk(fs, u"/", "", files);
    return files;
}

class WebDownload : public ::testing::Test {
protected:
    // Runs once for the suite, while gtest builds a new fixture object for every test; that is why
    // the result is kept in a static member.
    static void SetUpTestSuite() { started = webtest::Start(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        local = dir.Path() + "/local";
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(local)));
        webtest::Fill(bag, Port().site, local);
        table = new CErrorMessage;
    }
    void TearDown() override
    {
        // The sides go before the error table, since Open() handed them a pointer to it.
        for (CSyncFileSys* fs : opened) fs->Release();
        table->Release();
    }
    // Makes a new side from the bag as it stands now, so a test has to change the bag before the
    // call. The error table and the sink are set before LoadSettings. The fixture owns the result:
    // TearDown releases it, and a test must not.
    CSyncFileSys_WebDownload* Open()
    {
        auto* fs = new CSyncFileSys_WebDownload();
        fs->SetErrorTable(table);
        fs->SetEventSink(&sink, 1);
        EXPECT_EQ(1, fs->LoadSettings(&bag));
        opened.push_back(fs);
        return fs;
    }
    std::string Site(const std::string& rel) const { return webtest::Www() + "/site/" + rel; }

    static inline bool started = false;
    TempDir dir;
    std::string local;
    CVykPropertyBag bag;
    CErrorMessage* table = nullptr;
    // Destroyed with the fixture, after TearDown has released the sides that report to it.
    LogSink sink;
    std::vector<CSyncFileSys*> opened;
};

TEST_F(WebDownload, CrawlListsExactlyTheLinkedFiles)
{
    CSyncFileSys_WebDownload* fs = Open();
    // Earlier tests may have left lines in the same log; the counts of /loop.html and
    // /missing.html below start at this index.
    const size_t before = webtest::LogLines("site").size();
    EXPECT_EQ(webtest::SiteFiles(), Crawled(fs));
    // "/" and "/*.*" list one folder per host.
    for (const char16_t* root : {u"/", u"/*.*"}) {
        DWORD rc = 1;
        const std::vector<Listed> hosts = ListOf(fs, root, &rc);
        EXPECT_EQ(0u, rc);
        // ASSERT, because the next lines index both entries.
        ASSERT_EQ(2u, hosts.size());
        EXPECT_EQ("127.0.0.1", hosts[0].name);
        EXPECT_EQ("localhost", hosts[1].name);
        EXPECT_TRUE(hosts[0].folder && hosts[1].folder);
    }
    // Every page was fetched once; the loop of links fetched nothing twice.
    size_t loops = 0, missing = 0;
    const std::vector<std::string> lines = webtest::LogLines("site");
    for (size_t i = before; i < lines.size(); ++i) {
        // The comparison adds 0 or 1. The space after ".html" keeps longer addresses, such as one
        // with a query, out of the count.
        loops += lines[i].find("GET /loop.html ") != std::string::npos;
        missing += lines[i].find("404 GET /missing.html") != std::string::npos;
    }
    EXPECT_EQ(1u, loops);
    EXPECT_EQ(1u, missing);
    // Folders nothing was found in list empty; a name made of escaped ".."
    // was refused.
    DWORD rc = 1;
    EXPECT_TRUE(ListOf(fs, u"/127.0.0.9", &rc).empty());
    EXPECT_EQ(0u, rc);
    EXPECT_TRUE(ListOf(fs, u"/127.0.0.1/nothing", &rc).empty());
    EXPECT_EQ(0u, rc);
    EXPECT_TRUE(sink.Has("Skipped link")) << "the escaped \"..\" link is told in the log";
    EXPECT_EQ(nullptr, fs->Shared()->tree.FindItem(u"/127.0.0.1/escape.pdf"));
    // Inline images: the long one with its alt text as name, the short one not.
    std::string names;
    RunTool("ls " + Q(local), &names);
    EXPECT_NE(std::string::npos, names.find("a_b.png")) << names;
    EXPECT_EQ(std::string::npos, names.find("small")) << names;
    std::string decoded;
    // Rebuilds the image from the harness's base64 text and compares it with the saved file.
    // "same" is printed only when cmp succeeds, so a difference or a missing file changes the
    // output.
    RunTool("base64 -d < /dev/null; printf '%s' '" + webtest::Base64Of(4000) + "' | base64 -d | cmp - " +
                Q(local + "/a_b.png") + " && echo same",
            &decoded);
    EXPECT_EQ("same\n", decoded);
}

TEST_F(WebDownload, DepthHostsAndTypesLimitTheCrawl)
{
    struct Case {
        const char* what;
        int depth, excludeExternal;
        const char16_t* types;
        int excludeTypes;
        std::set<std::string> expected;
    };
    std::set<std::string> noPdf;
    for (const std::string& f : webtest::SiteFiles())
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".pdf") != 0) noPdf.insert(f);
    // Everything else that is linked passes, pages linked a second time too.
    for (const char* more : {"127.0.0.1/index.html", "127.0.0.1/loop.html", "127.0.0.1/missing.html",
                             "127.0.0.1/style.css", "127.0.0.1/sub/page.html"})
        noPdf.insert(more);
    // With bExcludeTypes at 1 the type list names what to drop instead of what to take, so the
    // last row also expects the pages and the style sheet. That row has depth 0 and still expects
    // the files in subfolders.
    const Case cases[] = {
        {"depth 1 follows relative links only", 1, 0, nullptr, 0, webtest::SiteFiles(false, false)},
        {"external links dropped", 0, 1, nullptr, 0, webtest::SiteFiles(false, true)},
        {"pdf files excluded", 0, 0, u"*.pdf", 1, noPdf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The crawl cache lies in the local folder, so a folder per case keeps one case's cache
        // from answering the next.
        TempDir own;
        webtest::Fill(bag, Port().site, own.Path());
        // Set after Fill, so that the case's values stand on top of the harness's defaults. A case
        // without types keeps the list Fill left in the bag.
        bag.SetInt("iDepth", c.depth);
        bag.SetInt("bExcludeExternal", c.excludeExternal);
        if (c.types) bag.SetString("strTypes", c.types);
        bag.SetInt("bExcludeTypes", c.excludeTypes);
        EXPECT_EQ(c.expected, Crawled(Open()));
    }
}

TEST_F(WebDownload, WritesAreRefusedAndInformationComesFromHead)
{
    CSyncFileSys_WebDownload* fs = Open();
    // The crawl fills the tree first; the queries below for the host, the folder and deep.pdf rely
    // on its items.
    Crawled(fs);
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->MakeFolder(u"/127.0.0.1/new"));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->MakeFolderTree(u"/127.0.0.1/new", 0, 0, 0));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->RemoveFolder(u"/127.0.0.1/img"));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->RemoveFile(u"/127.0.0.1/a.pdf", 0, 0));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->RenameFile(u"/127.0.0.1/a.pdf", u"/127.0.0.1/b.pdf"));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->StoreFile(WideFromUtf8(Site("a.pdf")).c_str(), u"/127.0.0.1/z.pdf", nullptr, nullptr, 1));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->WriteFileData(u"/127.0.0.1/z.pdf", "x", 1, 1));
    EXPECT_EQ(DWORD(E_NOTIMPL), DWORD(fs->ChangeFileTime(u"/127.0.0.1/a.pdf", nullptr)));
    EXPECT_EQ(DWORD(E_NOTIMPL), fs->VerifyFile(u"/x", u"/127.0.0.1/a.pdf", nullptr, nullptr, 1));
    EXPECT_EQ(0, fs->CanSetFileTime());
    EXPECT_EQ(FILESYS_WEBSITE, fs->GetFileSysType());
    // Looks at the site's folder on disk as well: the refused StoreFile and WriteFileData calls
    // must not have left a z.pdf there.
    std::string left;
    RunTool("ls " + Q(webtest::Www() + "/site"), &left);
    EXPECT_EQ(std::string::npos, left.find("z.pdf"));

    DWORD attributes = 0;
    ULONGLONG size = 0;
    // The result tells the kind of item: 2 for a folder, including the root and a host, 1 for a
    // file, 0 for nothing found.
    EXPECT_EQ(2, fs->QueryFileInfo(u"/", nullptr, nullptr, &attributes, nullptr));
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), attributes);
    EXPECT_EQ(2, fs->QueryFileInfo(u"/127.0.0.1", nullptr, nullptr, &attributes, nullptr));
    EXPECT_EQ(2, fs->QueryFileInfo(u"/127.0.0.1/sub/sub2", nullptr, nullptr, &attributes, nullptr));
    EXPECT_EQ(0, fs->QueryFileInfo(u"/127.0.0.1/none.pdf", nullptr, nullptr, &attributes, nullptr));
    const size_t heads = webtest::CountLines("site", "HEAD /sub/deep.pdf");
    EXPECT_EQ(1, fs->QueryFileInfo(u"/127.0.0.1/sub/deep.pdf", nullptr, &size, &attributes, nullptr));
    EXPECT_EQ(ReadFileBytes(Site("sub/deep.pdf")).size(), size);
    // Waits instead of counting at once, because Apache writes the log line after it has answered,
    // so the client can be ahead of the log.
    EXPECT_TRUE(webtest::WaitForLines("site", "HEAD /sub/deep.pdf", heads + 1));
    // An item whose file went away answers 0 with last error 0.
    ASSERT_NE(nullptr, fs->Shared()->tree.AddUrl(
                           WideFromUtf8("http://" + webtest::Host1() + "/gone.pdf").c_str(), nullptr, nullptr, nullptr, 1));
    // Unlike none.pdf above, this item is in the tree, so the 0 comes from asking the server and
    // not from a failed lookup.
    EXPECT_EQ(0, fs->QueryFileInfo(u"/127.0.0.1/gone.pdf", nullptr, &size, &attributes, nullptr));
    EXPECT_EQ(0u, fs->GetLastErrorCode());
    // A folder has no download URL.
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND),
              fs->FetchFile(u"/127.0.0.1", WideFromUtf8(local + "/x").c_str(), nullptr, &resume, 1));
    EXPECT_TRUE(sink.Has("File has no download URL."));
}

TEST_F(WebDownload, TheCacheSparesTheCrawlUntilItsKeyChanges)
{
    const std::set<std::string> first = Crawled(Open());
    // The first side is still open at this point, as sides are released in TearDown. The cache
    // must therefore be on disk once the listing is done, not only when the side goes away.
    ASSERT_TRUE(RunTool("test -s " + Q(local + "/_cache.save")) == 0);
    // A new run of the task: no page is fetched, the listing is the same.
    const size_t lines = webtest::LogLines("site").size();
    EXPECT_EQ(first, Crawled(Open()));
    // Equal totals mean that no request of any kind reached the site, not just that no page was
    // read.
    EXPECT_EQ(lines, webtest::LogLines("site").size());
    // Other parameters crawl again.
    bag.SetString("strParameters", u"other");
    EXPECT_EQ(first, Crawled(Open()));
    EXPECT_LT(lines, webtest::LogLines("site").size());

    // The key compares with case; damaged caches are ignored whole.
    CSyncFileSys_WebDownload* fs = Open();
    CLegacyArchive ar;
    fs->WriteCrawlCache(ar);
    const std::vector<uint8_t> bytes = ar.Bytes();
    CSyncFileSys_WebDownload* reader = Open();
    EXPECT_EQ(1, reader->ReadCrawlCache(bytes.data(), bytes.size()));
    reader->server = u"127.0.0.1 ";
    EXPECT_EQ(0, reader->ReadCrawlCache(bytes.data(), bytes.size()));
    // Put back before the loops; otherwise the shortened caches would be refused for the server
    // name and prove nothing about their length.
    reader->server = u"127.0.0.1";
    // Tries the lengths 0, 7, 14 and so on, but never the full length, which is the one that has
    // to be accepted.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(0, reader->ReadCrawlCache(bytes.data(), cut));
    }
    std::vector<uint8_t> flipped = bytes;
    for (size_t i = 0; i < flipped.size(); i += 3) {
        // The second XOR with the same value restores the byte (0x01 becomes 0x5B, then 0x01
        // again), so each pass damages exactly one byte.
        flipped[i] ^= 0x5A;
        reader->ReadCrawlCache(flipped.data(), flipped.size());   // no crash, whatever it decides
        flipped[i] ^= 0x5A;
    }
    // A truncated cache file: a fresh crawl follows.
    ASSERT_TRUE(WriteFileBytes(local + "/_cache.save", bytes.data(), bytes.size() / 2));
    // The same parameters as when bytes was written, so a changed key cannot be the reason for the
    // new crawl; only the cut file can.
    bag.SetString("strParameters", u"other");
    const size_t before = webtest::LogLines("site").size();
    EXPECT_EQ(first, Crawled(Open()));
    EXPECT_LT(before, webtest::LogLines("site").size());
}

// A file item of the harness's own, outside the crawl.
CSyncFileSys_WebDownload* WithItem(CSyncFileSys_WebDownload* fs, unsigned port, const std::string& path)
{
    // Puts one address into the side's tree and sets the crawl state by hand, so the side can list
    // and fetch it without Crawled(). It returns the side it was given, so it can be wrapped
    // around Open().
    fs->Shared()->tree.AddUrl(WideFromUtf8("http://127.0.0.1:" + std::to_string(port) + path).c_str(), nullptr,
                              nullptr, nullptr, 1);
    fs->Shared()->crawlState = 2;
    return fs;
}

TEST_F(WebDownload, LargeFilesInSlicesWithAndWithoutRangesAndResume)
{
    // Random bytes make a slice that is missing or written at the wrong offset show up in cmp; a
    // file of zeros would hide it.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(Site("big")) + " && head -c 200000000 /dev/urandom > " + Q(Site("big/big.bin"))));
    for (unsigned port : {Port().site, Port().noRanges}) {
        SCOPED_TRACE(port);
        webtest::Fill(bag, port, local);
        CSyncFileSys_WebDownload* first = WithItem(Open(), port, "/big/big.bin");
        // Three workers of the engine share the file, each with its own side.
        CSharedReadWriteFileMngr manager;
        const std::string target = local + "/big" + std::to_string(port) + ".bin";
        std::vector<CSyncFileSys_WebDownload*> sides{first};
        for (int i = 0; i < 2; ++i) {
            CSyncFileSys_WebDownload* other = Open();
            // The other workers get the planted item from the first side, as they neither crawl
            // nor call WithItem.
            other->CopyStateFrom(first);
            sides.push_back(other);
        }
        // 99 is neither of the accepted results, so a worker that never stored its own fails the
        // check below. Each thread writes its own element, which needs no lock.
        std::vector<DWORD> results(3, 99);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            sides[i]->SetSharedFileMngr(&manager);
            // i is captured by value because the loop goes on changing it. The rest is captured by
            // reference and stays alive until the threads are joined below.
            threads.emplace_back([&, i] {
                tagTRANSFER_INFO info;
                InitTransferInfo(&info);
                // Far below the real 200000000 bytes; the cmp after the join shows that the fetch
                // does not stop at this size.
                info.size = 1;
                info.slicesWanted = 3;
                info.modified = FILETIME{0x12345678, 0x01D00000};
                int resume = 0;
                results[i] = sides[i]->FetchFile(u"/127.0.0.1/big/big.bin", WideFromUtf8(target).c_str(), &info,
                                                 &resume, 1);
            });
        }
        for (auto& t : threads) t.join();
        int done = 0;
        // A worker may end with ERROR_PARTIAL_COPY while others complete the file, but at least
        // one has to report 0.
        for (DWORD r : results) {
            EXPECT_TRUE(r == 0 || r == ERROR_PARTIAL_COPY) << r;
            done += r == 0;
        }
        EXPECT_GE(done, 1);
        EXPECT_EQ(0, RunTool("cmp " + Q(Site("big/big.bin")) + " " + Q(target)));
        // The next listing shows the real size.
        DWORD rc = 1;
        bool seen = false;
        for (const Listed& e : ListOf(first, u"/127.0.0.1/big", &rc))
            if (e.name == "big.bin") {
                seen = true;
                EXPECT_EQ(200000000, e.size);
            }
        EXPECT_TRUE(seen);
        // Information by HEAD: no body is sent for it.
        const size_t heads = webtest::CountLines(port == Port().site ? "site" : "noranges", "HEAD /big/big.bin");
        ULONGLONG size = 0;
        EXPECT_EQ(1, first->QueryFileInfo(u"/127.0.0.1/big/big.bin", nullptr, &size, nullptr, nullptr));
        EXPECT_EQ(200000000u, size);
        EXPECT_TRUE(webtest::WaitForLines(port == Port().site ? "site" : "noranges", "HEAD /big/big.bin", heads + 1));
        RunTool("rm -f " + Q(target));
    }

    // Cancelled in the middle: 1223, and the next call resumes.
    webtest::Fill(bag, Port().site, local);
    CSyncFileSys_WebDownload* fs = WithItem(Open(), Port().site, "/big/big.bin");
    const std::string target = local + "/resumed.bin";
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = 1;
    info.modified = FILETIME{0x12345678, 0x01D00000};
    // 30000000 of 200000000 bytes, so the abort comes well inside the file. Limit and target must
    // both be set before the fetch, or the sink stops nothing.
    sink.abortAt = 30000000;
    sink.target = fs;
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/127.0.0.1/big/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 0));
    EXPECT_EQ(1, resume);
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->GetLastErrorCode());
    sink.abortAt = 0;
    CSyncFileSys_WebDownload* again = Open();
    // A new side takes over the item, and the same target, info and resume value are passed on.
    // resume was set to 1 by the cancelled call.
    again->CopyStateFrom(fs);
    const size_t ranges = webtest::CountLines("site", "[bytes=");
    EXPECT_EQ(0u, again->FetchFile(u"/127.0.0.1/big/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 1));
    EXPECT_TRUE(webtest::WaitForLines("site", "[bytes=", ranges + 1));   // it went on from where it stopped
    EXPECT_EQ(0, RunTool("cmp " + Q(Site("big/big.bin")) + " " + Q(target)));
    // Takes the large file out of the site's folder again, which the other tests share.
    RunTool("rm -rf " + Q(Site("big")));
}

TEST_F(WebDownload, CredentialsGoOnlyToTheSidesOwnServer)
{
    webtest::Fill(bag, Port().auth, local);
    bag.SetString("szUser", u"alice");
    bag.SetString("szPassword", u"secret");
    CSyncFileSys_WebDownload* fs = Open();
    const std::set<std::string> files = Crawled(fs);
    EXPECT_TRUE(files.count("localhost/other/x.pdf")) << "the other host's link was found";
    EXPECT_TRUE(webtest::WaitForLines("auth", "alice 200 GET /sub/page.html", 1));
    int resume = 0;
    EXPECT_EQ(0u, fs->FetchFile(u"/localhost/other/x.pdf", WideFromUtf8(local + "/x.pdf").c_str(), nullptr, &resume, 1));
    EXPECT_EQ(0, RunTool("cmp " + Q(webtest::Www() + "/site2/other/x.pdf") + " " + Q(local + "/x.pdf")));
    EXPECT_TRUE(webtest::WaitForLines("other", "GET /other/x.pdf", 1));
    // Counted after the wait for the x.pdf line, so a 0 cannot just mean that the request is not
    // in the log yet.
    EXPECT_EQ(0u, webtest::CountLines("other", "[Basic")) << "no credentials to another host";
    // Counts from the start of the log, not from this test, so no test in the suite may send
    // credentials to the plain site.
    EXPECT_EQ(0u, webtest::CountLines("site", "[Basic")) << "nor to another port of the same address";
}

TEST_F(WebDownload, SearchResultsAreQueuedAndNextPagesFollowedToA404)
{
    bag.SetString("strParameters", u"/search?q=alpha+beta");
    bag.SetString("strGoogleHost", u"127.0.0.");
    bag.SetString("strTypes", u"*.pdf;*.png");
    CSyncFileSys_WebDownload* fs = Open();
    EXPECT_EQ(1, fs->Shared()->searchMode);
    // The query "alpha+beta" is split at the plus sign into two keywords.
    EXPECT_EQ(2, fs->Shared()->keywords.GetCount());
    const std::set<std::string> files = Crawled(fs);
    // r1 mentions a keyword, r2 none; of the result images the one without
    // alt text is taken, the one whose alt text has no keyword is not.
    EXPECT_EQ((std::set<std::string>{"127.0.0.1/found/r1.pdf", "127.0.0.1/found/r3.png"}), files);
    EXPECT_TRUE(webtest::WaitForLines("site", "200 GET /search2?q=alpha+beta&start=10", 1));
    EXPECT_TRUE(webtest::WaitForLines("site", "404 GET /search3?q=alpha+beta&start=20", 1));
    // Other servers, or parameters that are no search, mean a web site.
    EXPECT_EQ(1, SearchModeOf(u"www.google.de", u"/search?q=a+b", u"www.google.", u"www.bing.com"));
    EXPECT_EQ(1, SearchModeOf(u"WWW.Google.co.uk", u"search?q=a", u"www.google.", u"www.bing.com"));
    EXPECT_EQ(2, SearchModeOf(u"www.bing.com", u"/search?q=a", u"www.google.", u"www.bing.com"));
    EXPECT_EQ(0, SearchModeOf(u"example.com", u"/search?q=a+b", u"www.google.", u"www.bing.com"));
    EXPECT_EQ(0, SearchModeOf(u"www.google.de", u"/find?q=a", u"www.google.", u"www.bing.com"));
}

TEST(WebDownloadLinks, ClassifyPageUrlTable)
{
    const std::vector<std::u16string> skip{u"https://www.google.", u"javascript:", u"mailto:"};
    struct Case {
        const char16_t* url;
        int mode, page, fileFlag;
    };
    // The file flag asks for an extension with no query behind it: a.jpg gives 1, a.jpg?v=2 gives
    // 0. The page result ignores the query, so a.htm?x=1 is a page with flag 0, and a name without
    // an extension is a page too.
    static const Case kCases[] = {
        {u"http://h", 0, 1, 0},           {u"http://h/", 0, 1, 0},          {u"http://h/dir/", 0, 1, 0},
        {u"http://h/dir/name", 0, 1, 0},  {u"http://h/a.html", 0, 1, 1},    {u"http://h/a.PHP", 0, 1, 1},
        {u"http://h/a.htm?x=1", 0, 1, 0}, {u"http://h/a.jpg", 0, 0, 1},     {u"http://h/a.jpg?v=2", 0, 0, 0},
        {u"mailto:a@b", 0, 0, 0},         {u"https://www.google.de/x", 0, 0, 0},
        {u"https://www.google.de/x", 1, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.url));
        // No row expects -1, so a call that returns without setting the flag fails, also for the
        // skipped addresses.
        int flag = -1;
        EXPECT_EQ(c.page, ClassifyPageUrl(c.url, c.mode, skip, &flag));
        EXPECT_EQ(c.fileFlag, flag);
    }
    TempDir dir;
    const std::u16string folder = WideFromUtf8(dir.Path() + "/");
    // The slash, the colon and the space each become an underscore.
    EXPECT_EQ(folder + u"a_b_c_d.png", MakeUniqueDataFileName(folder, u"a/b:c d", u"png"));
    EXPECT_EQ(folder + u"1.jpeg", MakeUniqueDataFileName(folder, u"", u"jpeg"));
    // With x.png on disk the name is taken, so a number is appended; the empty name above gets the
    // number alone.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + "/x.png", "x", 1));
    EXPECT_EQ(folder + u"x1.png", MakeUniqueDataFileName(folder, u"x", u"png"));
}

}   // namespace
