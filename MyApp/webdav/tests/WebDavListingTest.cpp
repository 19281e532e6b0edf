// Listings, item information, authentication and certificates of the
// WebDAV side against Apache mod_dav, and a canned server for answers
// Apache never gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "WebDavHarness.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/IoStream.h"
#include "foundation/XmlStream.h"
#include "net/DnsSdBinding.h"
#include "net/HttpText.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TestText.h"

using namespace davtest;

namespace {

// Keeps the messages a side reports, so that a test can search them afterwards. The lock is there
// because a listing may report from its reader thread while the test reads. The tests attach the
// sink before the calls they watch and detach it with SetEventSink(nullptr, 0) before releasing
// the side, since the sink lives on the test's stack.
class LogSink final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    // Puts the level and a blank before the text, so that one search covers both: level 4 with
    // "Security Error(...)" is found as "4 Security Error(".
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.push_back(std::to_string(level) + " " + Utf8FromWide(text));
    }
    // The part may lie anywhere in a line, and one matching line is enough; how often a message
    // came is not told.
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Joins the lines for the text of a failed expectation.
    std::string All()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    std::vector<std::string> lines;

private:
    std::mutex m_lock;
};

// The common form of a listed item and of one found on disk, so that the two can be compared field
// by field.
struct Entry {
    bool folder;
    int64_t size;
    int64_t mtime;   // seconds since 1970
    // The item's timeFlags as the listing gave them. OnDisk fills in a fixed 3, and the comparison
    // with the disk leaves this field out.
    BYTE precision;
};

// A FILETIME counts steps of 100 ns from 1601, so it is divided by ten million and moved by the
// 11644473600 seconds between 1601 and 1970. 132590676300000000 becomes 13259067630 and then
// 1614594030; a zero FILETIME becomes -11644473600, which the test of a bad date relies on.
int64_t UnixSeconds(const FILETIME& t)
{
    const uint64_t v = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return int64_t(v / 10000000ull) - 11644473600ll;
}

// Turns a list buffer into a map by UTF-8 name. The buffer stays the caller's to free. Two items
// of one name would fall together here, so the size of the map counts distinct names.
std::map<std::string, Entry> Listed(BYTE* list, int32_t capacity)
{
    std::map<std::string, Entry> out;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next())
        out[Utf8FromWide(item->Name())] = {item->folder != 0, item->size, UnixSeconds({item->timeLow, item->timeHigh}),
                                           item->timeFlags};
    return out;
}

// What find prints for the folder's entries (names below it, type, size, time).
std::map<std::string, Entry> OnDisk(const std::string& folder, int depth)
{
    std::string out;
    // The folder stands between single quotes in the shell command, so its path must not hold one.
    // %P gives names relative to the folder, as the listings do, and -mindepth 1 leaves out the
    // folder itself.
    RunTool("cd '" + folder + "' && find . -mindepth 1 -maxdepth " + std::to_string(depth) +
                " -printf '%P\\t%y\\t%s\\t%T@\\n'",
            &out);
    std::map<std::string, Entry> entries;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        // The three tabs part name, type, size and time. "a.txt", "f", "137" and
        // "1614680431.0000000000" give a file of 137 bytes; a line without tabs is skipped.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
        if (c == std::string::npos) continue;
        const bool folder = line.substr(a + 1, b - a - 1) == "d";
        // stoll stops at the dot and so drops the fraction of the time. A folder gets size 0
        // instead of what the disk reports for it, because the listing gives folders no size.
        entries[line.substr(0, a)] = {folder, folder ? 0 : std::stoll(line.substr(b + 1, c - b - 1)),
                                      std::stoll(line.substr(c + 1)), 3};
    }
    return entries;
}

// One Apache serves all tests of the suite, so they share its folders and its logs. Each test
// therefore works in folders of its own name, and a test that reads the log has to tell its own
// lines from earlier ones.
class WebDavListing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started = Start(); }
    static void TearDownTestSuite() { Stop(); }
    // Without the server a test would go on to use ports nobody listens on; the failed assertion
    // here keeps its body from running.
    void SetUp() override { ASSERT_TRUE(started) << "Apache with mod_dav did not start"; }

    static bool started;
};
bool WebDavListing::started = false;

// Names that need encoding in a URL and in XML.
const char* const kNames[] = {"plain.txt", "with blank.txt", "100%.txt", "hash#1.txt", "a&b.txt",
                              "\xc3\xbcml\xc3\xa4ut \xe2\x82\xac.txt", "semi;colon.txt"};

// Gives each file its own size and time, so that attributes assigned to the wrong name show up. An
// ASSERT in here leaves just this helper and not the test, which is why the caller counts the
// entries on disk itself.
void MakeNamesFolder(const std::string& folder)
{
    ApacheServer& s = *Server();
    ASSERT_TRUE(s.MakeFolder(folder + "/sub dir"));
    int i = 0;
    for (const char* name : kNames) {
        ASSERT_TRUE(s.WriteFile(folder + "/" + name, std::string(size_t(100 + 37 * i), 'x')));
        // Whole seconds in UTC, because HTTP dates carry no fraction and no local zone. For i = 2
        // the file has 174 bytes and the time 2021-03-03 10:20:32.
        RunTool("touch -d '2021-03-0" + std::to_string(1 + i % 9) + " 10:20:3" + std::to_string(i % 10) + " UTC' '" +
                s.Www() + "/" + folder + "/" + name + "'");
        ++i;
    }
    // Lies one level too deep for a listing of depth 1, so it would be one entry too many if the
    // depth were ignored.
    ASSERT_TRUE(s.WriteFile(folder + "/sub dir/inner.txt", "inner"));
}

}   // namespace

TEST_F(WebDavListing, OneLevelMatchesTheServedFolderOverHttpAndHttps)
{
    MakeNamesFolder("names");
    const std::map<std::string, Entry> disk = OnDisk(Server()->Www() + "/names", 1);
    // The named files and "sub dir"; inner.txt lies below the one level that find visits.
    ASSERT_EQ(disk.size(), std::size(kNames) + 1);
    for (const Side& side : {DigestSide(), TlsSide()}) {
        SCOPED_TRACE(side.https ? "https basic" : "http digest");
        std::string error;
        CSyncFileSysWebDav* fs = Open(side, &error);
        ASSERT_NE(fs, nullptr) << error;
        // The bare path and the path with *.* must give the same listing.
        for (const std::u16string path : {u"/names", u"/names/*.*"}) {
            BYTE* list = nullptr;
            int32_t capacity = 0;
            ASSERT_EQ(fs->ListFolder(path.c_str(), list, capacity, 1, 0, 0), 0u) << LastText(fs);
            const std::map<std::string, Entry> listed = Listed(list, capacity);
            // The list belongs to the caller, who gives it back with free.
            std::free(list);
            // Equal counts here and the presence of each disk name below together prove that the
            // two sets of names are the same.
            ASSERT_EQ(listed.size(), disk.size());
            for (const auto& [name, entry] : disk) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(listed.count(name));
                const Entry& got = listed.at(name);
                EXPECT_EQ(got.folder, entry.folder);
                EXPECT_EQ(got.size, entry.size);
                EXPECT_EQ(got.mtime, entry.mtime);
            }
        }
        // Flag bit 0: folders only.
        BYTE* list = nullptr;
        int32_t capacity = 0;
        ASSERT_EQ(fs->ListFolder(u"/names", list, capacity, 1, 0, 1), 0u);
        const std::map<std::string, Entry> folders = Listed(list, capacity);
        std::free(list);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(folders.count("sub dir"));
        // Item information: a file, a folder, a missing path.
        FILETIME time{};
        ULONGLONG size = 0;
        DWORD attributes = 0;
        BYTE precision = 0;
        // The result tells the kind of item: 1 for a file, 2 for a folder and 0 when there is
        // none.
        EXPECT_EQ(fs->QueryFileInfo(u"/names/with blank.txt", &time, &size, &attributes, &precision), 1);
        EXPECT_EQ(size, ULONGLONG(disk.at("with blank.txt").size));
        EXPECT_EQ(UnixSeconds(time), disk.at("with blank.txt").mtime);
        EXPECT_EQ(attributes, DWORD(FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(fs->QueryFileInfo(u"/names/sub dir", &time, &size, &attributes, &precision), 2);
        EXPECT_EQ(fs->QueryFileInfo(u"/names/missing.txt", &time, &size, &attributes, &precision), 0);
        fs->Release();
    }
}

TEST_F(WebDavListing, DepthsAndAMissingFolder)
{
    ASSERT_TRUE(Server()->MakeFolder("deep/a/b/c"));
    ASSERT_TRUE(Server()->WriteFile("deep/a/b/c/leaf.txt", "leaf"));
    CSyncFileSysWebDav* fs = Open(OpenSide());
    ASSERT_NE(fs, nullptr);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    // Apache takes only 0, 1 and infinity; the header is what counts here.
    fs->ListFolder(u"/deep", list, capacity, 45, 0, 0);
    std::free(list);
    // A wanted depth of 45 must go out as 30. The result of the listing above is left unchecked,
    // since the server may refuse that depth.
    EXPECT_NE(Server()->LogLines("PROPFIND /deep", true).back().find("[30]"), std::string::npos)
        << Server()->LogLines({}, true).back();
    // With -1 set, the side asks for the whole subtree in one request with infinite depth, which
    // the server's DavDepthInfinity setting permits.
    fs->SupportListInfinity = -1;
    ASSERT_EQ(fs->ListFolder(u"/deep", list, capacity, -1, 0, 0), 0u) << LastText(fs);
    const auto listed = Listed(list, capacity);
    std::free(list);
    EXPECT_TRUE(listed.count("a/b/c/leaf.txt"));
    // Four entries: a, a/b, a/b/c and the leaf. The 99 is merely deeper than the tree goes.
    EXPECT_EQ(listed.size(), OnDisk(Server()->Www() + "/deep", 99).size());
    // Apache logs a request after answering it: wait for the line of this one,
    // not the earlier request to the same folder.
    const std::string infinite = Server()->LogLines("[infinity]", true).back();
    EXPECT_NE(infinite.find("PROPFIND /deep"), std::string::npos) << infinite;
    EXPECT_EQ(fs->ListFolder(u"/not-there", list, capacity, 1, 0, 0), DWORD(ERROR_PATH_NOT_FOUND));
    // The variable still held the pointer freed above, so this shows that a failed listing sets it
    // to null. A caller that frees the list after an error thus does not free it twice.
    EXPECT_EQ(list, nullptr);
    fs->Release();
}

TEST_F(WebDavListing, StreamedSubtreeComesInChunksOf4097)
{
    ApacheServer& s = *Server();
    ASSERT_TRUE(s.MakeFolder("big"));
    // Ten folders with 999 files each: 10 + 9990 = 10000 entries, enough for two full chunks and a
    // rest.
    ASSERT_EQ(RunTool("cd '" + s.Www() + "/big' && for d in 0 1 2 3 4 5 6 7 8 9; do mkdir d$d && (cd d$d && seq -f "
                      "'f%04g.txt' 999 | xargs touch); done"),
              0);
    std::string count;
    RunTool("find '" + s.Www() + "/big' -mindepth 1 | wc -l", &count);
    ASSERT_EQ(std::stoi(count), 10000);
    CSyncFileSysWebDav* fs = Open(OpenSide());
    ASSERT_NE(fs, nullptr);
    fs->SupportListInfinity = -1;   // Apache lists a subtree in one answer
    LogSink sink;
    fs->SetEventSink(&sink, 1);
    struct Calls {
        std::vector<int> counts;
        std::vector<DWORD> results;
        std::set<std::string> names;
    };
    // The callback is a plain function pointer, so its lambda cannot capture anything. It reaches
    // the local results through this static pointer, which is set anew before the call.
    static Calls* calls;
    Calls got;
    calls = &got;
    int32_t record[16] = {};
    record[6] = -1;
    // Hands over the subtree in parts while the answer is being read. The callback gets a list
    // that it reads but does not free, along with that part's result.
    const DWORD r = fs->EnumFolder(
        u"/big", 0,
        [](const WCHAR*, DWORD, BYTE* list, int32_t capacity, DWORD result, int32_t*) {
            calls->counts.push_back(FileListCount(list));
            calls->results.push_back(result);
            for (const auto& [name, e] : Listed(list, capacity)) calls->names.insert(name);
            return 0;
        },
        record);
    EXPECT_EQ(r, 0u) << LastText(fs);
    // 4097 + 4097 + 1806 = 10000, so the last callback carries what is left over.
    EXPECT_EQ(got.counts, (std::vector<int>{4097, 4097, 1806}));
    EXPECT_EQ(got.results, (std::vector<DWORD>{0, 0, 0}));
    // The names are gathered in a set, so 10000 of them mean that no entry was lost or delivered
    // twice where one chunk ends and the next begins.
    EXPECT_EQ(got.names.size(), 10000u);
    EXPECT_TRUE(got.names.count("d3/f0999.txt"));
    const std::string infinite = s.LogLines("[infinity]", true).back();
    EXPECT_NE(infinite.find("PROPFIND /big"), std::string::npos) << infinite;
    EXPECT_TRUE(sink.Has("3 Get ")) << sink.All();
    // The reader thread has ended: the object goes at once.
    const auto start = std::chrono::steady_clock::now();
    // The sink goes out of scope before the test ends its work with the server, so it is detached
    // first. The time limit below would be passed if Release had to wait for a thread that still
    // runs.
    fs->SetEventSink(nullptr, 0);
    fs->Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WebDavListing, DigestAfterOneChallengeAndWrongPasswords)
{
    // The log already holds lines of earlier tests. Their number is taken before the side is
    // opened, because opening it sends requests too.
    const size_t before = Server()->LogLines().size();
    CSyncFileSysWebDav* fs = Open(DigestSide());
    ASSERT_NE(fs, nullptr);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u) << LastText(fs);
    std::free(list);
    std::vector<std::string> log = Server()->LogLines("alice 207 PROPFIND");
    // Drops the lines of earlier tests, so that the count of OPTIONS below covers this side alone.
    log.erase(log.begin(), log.begin() + long(before));
    // Once the scheme is known, each request takes one challenge.
    ASSERT_GE(log.size(), 2u);
    // The same PROPFIND appears twice: first without a user and answered 401, then with the digest
    // and answered 207.
    EXPECT_EQ(log[log.size() - 2], "- 401 PROPFIND / HTTP/1.1");
    EXPECT_EQ(log.back(), "alice 207 PROPFIND / HTTP/1.1");
    // One accepted OPTIONS from opening the side; the listing does not send another.
    EXPECT_EQ(std::count(log.begin(), log.end(), "alice 200 OPTIONS / HTTP/1.1"), 1);
    fs->Release();

    Side wrong = DigestSide();
    wrong.password = "wrong";
    fs = Open(wrong);
    // A wrong password does not keep the side from opening. It shows up at the first listing.
    ASSERT_NE(fs, nullptr);
    EXPECT_NE(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u);
    // rfind with position 0 tests the beginning of the text, so whatever follows the status may
    // differ.
    EXPECT_EQ(LastText(fs).rfind("401 Unauthorized", 0), 0u) << LastText(fs);
    fs->Release();
}

TEST_F(WebDavListing, BasicNeverGoesOverPlainHttp)
{
    Side side{Port().basic, false, "alice", "secret", "/"};
    CSyncFileSysWebDav* fs = Open(side);
    ASSERT_NE(fs, nullptr);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_NE(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u);
    // The side gives up by itself when the server offers nothing but Basic without TLS; the
    // password is not sent to find out whether it would be accepted.
    EXPECT_EQ(LastText(fs), "Authentication Error.");
    fs->Release();
    const std::string port = " " + std::to_string(Port().basic);
    size_t seen = 0;
    for (const std::string& line : Server()->LogLines({}, true)) {
        // Picks the lines of this vhost by the port at their end. The blank belongs to the
        // compared text, so port 8080 does not match a line ending in 18080. The length is tested
        // first, as the start position would otherwise wrap below zero.
        if (line.size() < port.size() || line.compare(line.size() - port.size(), port.size(), port) != 0) continue;
        ++seen;
        EXPECT_EQ(line.find("Basic "), std::string::npos) << line;
    }
    // Without this count the loop would also pass if it had found no line of the vhost at all.
    EXPECT_GE(seen, 2u);
    // Over TLS the same credentials pass.
    fs = Open(TlsSide());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u) << LastText(fs);
    std::free(list);
    fs->Release();
}

TEST_F(WebDavListing, CertificateFailuresAreFinal)
{
    const struct {
        unsigned port;
        const char* text;
    } cases[] = {
        {Port().expired, "SSL certificate date that was received from the server is bad. The certificate is expired."},
        {Port().wrongCn, "SSL certificate common name (host name field) is incorrect."},
        {Port().unknownCa, "The function is unfamiliar with the Certificate Authority that generated the server's "
                           "certificate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogSink sink;
        // Built by hand instead of with Open, so that the sink is attached before the first
        // request, and so that a load failing on the certificate does not take the object away.
        auto* fs = new CSyncFileSysWebDav();
        fs->SetEventSink(&sink, 1);
        CVykPropertyBag bag;
        Fill(bag, Side{c.port, true, "", "", "/"});
        // The result does not matter here: whether or not the load fails, the listing below must
        // report the certificate.
        fs->LoadSettings(&bag);
        BYTE* list = nullptr;
        int32_t capacity = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u);
        // Far below the time-out of the settings, so a repeated attempt with waits in between
        // would be noticed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(LastText(fs), std::string("Security Error(") + c.text + ")");
        EXPECT_TRUE(sink.Has(std::string("4 Security Error(") + c.text)) << sink.All();
        fs->SetEventSink(nullptr, 0);
        fs->Release();
    }
    // The first matching flag names the failure.
    EXPECT_EQ(Utf8FromWide(WebDavSecureFailureText(0x3)),
              "The revocation check failed to verify whether a certificate has been revoked. ");
    // 0x30 holds the bits 0x10 and 0x20, and the lower one gives the text, as 0x1 does for 0x3
    // above. Without any bit the text is empty.
    EXPECT_EQ(Utf8FromWide(WebDavSecureFailureText(0x30)), "SSL certificate common name (host name field) is incorrect.");
    EXPECT_EQ(Utf8FromWide(WebDavSecureFailureText(0)), "");
}

TEST_F(WebDavListing, TextsOfRequests)
{
    // A URL with no path after the host comes back unchanged, not as "/". A path comes back as it
    // was, and its %20 stays encoded.
    EXPECT_EQ(UrlToPathPart(u"http://host"), u"http://host");
    EXPECT_EQ(UrlToPathPart(u"https://host:8443/a/b%20c"), u"/a/b%20c");
    EXPECT_EQ(UrlToPathPart(u"/already"), u"/already");
    // Gives the number after the protocol name, whose case does not matter. Text that does not
    // begin as a status line gives 0, which is no HTTP status.
    EXPECT_EQ(ParseDavStatusLine("HTTP/1.1 423 Locked"), 423);
    EXPECT_EQ(ParseDavStatusLine("http/1.1 200 OK"), 200);
    EXPECT_EQ(ParseDavStatusLine("Nope 200"), 0);
    // The host and the closing slash go, the XML entity becomes "&", and the percent codes become
    // UTF-8 bytes. A folder and a file thus have the same form of path.
    EXPECT_EQ(DecodeDavHref("http://h/a%20b/c&amp;d%C3%A9/"), "/a b/c&d\xc3\xa9");
}

namespace {

// A server of canned answers: PROPFIND of /canned lists a child before the
// folder, one child with a date that does not parse, one named "..." and
// one outside the folder; /conflict answers 409; /denied answers "500
// permission denied "; /html and /daverror answer 200 with a sign-in page
// and a <D:error> body. OPTIONS announces WebDAV. Every request line goes
// to stdout.
const char* kCannedServer = R"PY(
import http.server, socketserver, sys
BODY = b'''<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:Z="http://webdav.org/cadaver/custom-properties/">
<D:response><D:href>/canned/child.txt</D:href><D:propstat><D:prop>
<D:getlastmodified>Mon, 01 Mar 2021 10:20:30 GMT</D:getlastmodified><D:getcontentlength>12</D:getcontentlength>
<D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/canned/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>http://127.0.0.1/canned/bad%20date.txt</D:href><D:propstat><D:prop>
<Z:lastmodified>sometime last week</Z:lastmodified><D:getcontentlength>7</D:getcontentlength><D:resourcetype/>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/canned/folder/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/canned/...</D:href><D:propstat><D:prop><D:getcontentlength>3</D:getcontentlength>
<D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/elsewhere/x.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/canned/../escape.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>'''
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def answer(self, code, reason, body=b'', extra=()):
        self.send_response_only(code, reason)
        for k, v in extra: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_OPTIONS(self):
        print(self.command, self.path, flush=True)
        self.answer(200, 'OK', extra=[('Allow', 'OPTIONS, GET, PUT, PROPFIND'), ('DAV', '1')])
    def do_PROPFIND(self):
        print(self.command, self.path, flush=True)
        n = int(self.headers.get('Content-Length', '0'))
        self.rfile.read(n)
        if self.path.startswith('/canned'):
            self.answer(207, 'Multi-Status', BODY, [('Content-Type', 'text/xml; charset="utf-8"')])
        elif self.path.startswith('/conflict'):
            self.answer(409, 'Conflict', b'no parent')
        elif self.path.startswith('/denied'):
            self.answer(500, ' permission denied ', b'')
        elif self.path.startswith('/html'):
            self.answer(200, 'OK', b'<html><head><title>Sign in</title></head><body><p>Please sign in</p></body></html>',
                        [('Content-Type', 'text/html')])
        elif self.path.startswith('/daverror'):
            self.answer(200, 'OK', b'<?xml version="1.0" encoding="utf-8"?><D:error xmlns:D="DAV:">'
                        b'<D:propfind-finite-depth/></D:error>', [('Content-Type', 'text/xml')])
        else:
            self.answer(404, 'Not Found', b'')
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

}   // namespace

TEST_F(WebDavListing, CannedAnswersListEveryChildAndRefuseOutsideNames)
{
    ChildProcess server({"/usr/bin/python3", "-c", kCannedServer});
    std::string line;
    // The server binds port 0, so the system picks a free one, and its first line of output names
    // it. Reading that line also makes sure the server is bound before the side connects.
    ASSERT_TRUE(server.ReadLine(line, 10000));
    const unsigned port = unsigned(std::stoul(line));
    LogSink sink;
    auto* fs = new CSyncFileSysWebDav();
    fs->SetEventSink(&sink, 1);
    CVykPropertyBag bag;
    Fill(bag, Side{port, false, "", "", "/"});
    ASSERT_TRUE(fs->LoadSettings(&bag)) << LastText(fs);
    // The same answer is read by ListFolder and by EnumFolder, and both must accept and refuse the
    // same names.
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "one answer");
        std::map<std::string, Entry> listed;
        if (streamed) {
            fs->SupportListInfinity = -1;
            static std::map<std::string, Entry>* out;
            out = &listed;
            int32_t record[16] = {};
            record[6] = -1;
            EXPECT_EQ(fs->EnumFolder(u"/canned", 0,
                                     [](const WCHAR*, DWORD, BYTE* list, int32_t capacity, DWORD, int32_t*) {
                                         for (const auto& [n, e] : Listed(list, capacity)) (*out)[n] = e;
                                         return 0;
                                     },
                                     record),
                      0u);
            // Set back because the listings after this loop use the same object.
            fs->SupportListInfinity = 0;
        } else {
            BYTE* list = nullptr;
            int32_t capacity = 0;
            ASSERT_EQ(fs->ListFolder(u"/canned", list, capacity, 1, 0, 0), 0u) << LastText(fs);
            listed = Listed(list, capacity);
            std::free(list);
        }
        // Seven responses come in: one is the folder itself and two are refused, which leaves
        // child.txt, "bad date.txt", folder and "...".
        ASSERT_EQ(listed.size(), 4u);
        // Three dots are an ordinary name. The check against leaving the folder must refuse ".."
        // without catching this one.
        EXPECT_EQ(listed["..."].size, 3);
        EXPECT_EQ(listed["child.txt"].size, 12);
        EXPECT_EQ(listed["child.txt"].mtime, 1614594030);
        EXPECT_EQ(listed["bad date.txt"].size, 7);
        // A date that does not parse leaves the time at zero but keeps the file in the listing
        // with its size. Leaving the file out would make it look deleted.
        EXPECT_EQ(listed["bad date.txt"].mtime, UnixSeconds(FILETIME{}));
        EXPECT_EQ(listed["bad date.txt"].precision, 11);
        EXPECT_TRUE(listed["folder"].folder);
    }
    // A path outside the folder is reported in full, while "/canned/../escape.txt" begins like a
    // child and is reported by the part after the folder.
    EXPECT_TRUE(sink.Has("256 Refused name \"/elsewhere/x.txt\" in ")) << sink.All();
    EXPECT_TRUE(sink.Has(": the name lies outside the listed folder.")) << sink.All();
    EXPECT_TRUE(sink.Has("256 Refused name \"../escape.txt\" in ")) << sink.All();
    EXPECT_TRUE(sink.Has(": the name would lead out of its folder.")) << sink.All();

    // An answer that is not a multistatus document is an error, never an
    // empty folder: its files would read as deleted.
    for (const std::u16string path : {u"/html", u"/daverror"}) {
        SCOPED_TRACE(Utf8FromWide(path));
        BYTE* list = nullptr;
        int32_t capacity = 0;
        EXPECT_NE(fs->ListFolder(path.c_str(), list, capacity, 1, 0, 0), 0u);
        EXPECT_EQ(list, nullptr);
        EXPECT_NE(LastText(fs).find("Unknown response data."), std::string::npos) << LastText(fs);
        fs->SupportListInfinity = -1;
        static DWORD streamedResult;
        static int streamedItems;
        // Set again on each turn, as a static keeps the values of the previous path. The -1 tells
        // a callback that never came from one that came with an empty list.
        streamedResult = 0;
        streamedItems = -1;
        int32_t record[16] = {};
        record[6] = -1;
        EXPECT_NE(fs->EnumFolder(path.c_str(), 0,
                                 [](const WCHAR*, DWORD, BYTE* list, int32_t capacity, DWORD result, int32_t*) {
                                     streamedResult = result;
                                     streamedItems = int(Listed(list, capacity).size());
                                     return 0;
                                 },
                                 record),
                  0u);
        // A listing that fails this way reports the error twice, through the return value and
        // through a callback with an empty list, so a caller watching just the callbacks does not
        // take the folder for empty.
        EXPECT_NE(streamedResult, 0u);
        EXPECT_EQ(streamedItems, 0);
        fs->SupportListInfinity = 0;
        // The path begins with /html or /daverror, so the server gives the same unusable answer,
        // and the item must not count as found. The four outputs may be null.
        EXPECT_EQ(fs->QueryFileInfo((path + u"/a.txt").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    }

    // A 409 to a streamed listing: 3 and no callback.
    fs->SupportListInfinity = -1;
    static int callbacks;
    callbacks = 0;
    int32_t record[16] = {};
    record[6] = -1;
    EXPECT_EQ(fs->EnumFolder(u"/conflict", 0,
                             [](const WCHAR*, DWORD, BYTE*, int32_t, DWORD, int32_t*) { return ++callbacks; }, record),
              DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(sink.Has("Please confirm if the folder exists in the server.")) << sink.All();
    // "permission denied", lower case and padded: 5 at once, no resend.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fs->ListFolder(u"/denied", list, capacity, 1, 0, 0), DWORD(ERROR_ACCESS_DENIED));
    // Less than a second leaves no room for a wait and a second attempt. The count of requests
    // below checks the same from the server's side.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    fs->SetEventSink(nullptr, 0);
    fs->Release();
    int propfinds = 0;
    // The server writes and flushes the request line before it answers, so killing it after the
    // answer loses no line. Its end also lets the loop below run out of lines and stop.
    server.Kill(9);
    while (server.ReadLine(line, 2000))
        if (line.rfind("PROPFIND /denied", 0) == 0) ++propfinds;
    EXPECT_EQ(propfinds, 1);
}

TEST_F(WebDavListing, OptionsToAClosedPortIsNotRetried)
{
    const unsigned closed = FreeLoopbackPort();
    auto* fs = new CSyncFileSysWebDav();
    CVykPropertyBag bag;
    Fill(bag, Side{closed, false, "", "", "/"});
    const auto start = std::chrono::steady_clock::now();
    // Loading sends the OPTIONS request. What counts is the error code it leaves, not its result.
    fs->LoadSettings(&bag);
    EXPECT_EQ(fs->GetLastErrorCode(), DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    fs->Release();
}

TEST_F(WebDavListing, ServerFoundByDnsSd)
{
    SetDnsModulePath(TVX_TEST_DNS_FULL);
    // No settings are loaded and no server is contacted; the three address fields are set directly
    // and then replaced by the lookup.
    CSyncFileSysWebDav fs;
    fs.szServer = u"stored.example";
    fs.iPort = 81;
    fs.bUseHttps = 0;
    // The service type decides about TLS: _webdavs turns it on and _webdav off. Server, port and
    // TLS all start with other values, so a field left untouched would show.
    fs.ApplyDnsService(u"Two addresses", u"_webdavs._tcp.", u"local.");
    EXPECT_EQ(fs.szServer, u"192.168.17.21");
    EXPECT_EQ(fs.iPort, 8443);
    EXPECT_EQ(fs.bUseHttps, 1);
    fs.ApplyDnsService(u"Team share", u"_webdav._tcp.", u"local.");
    EXPECT_EQ(fs.szServer, u"192.168.17.20");
    EXPECT_EQ(fs.iPort, 8080);
    EXPECT_EQ(fs.bUseHttps, 0);
    // A failed resolution keeps the stored address.
    fs.ApplyDnsService(u"Nobody", u"_webdavs._tcp.", u"local.");
    EXPECT_EQ(fs.szServer, u"192.168.17.20");
    // The failed lookup was for _webdavs, so a 0 here shows that TLS is not switched on before the
    // lookup has succeeded.
    EXPECT_EQ(fs.bUseHttps, 0);
    SetDnsModulePath("");
}

TEST_F(WebDavListing, ApacheAnswerReadInSmallPiecesCallsBackPerResponse)
{
    ApacheServer& s = *Server();
    ASSERT_TRUE(s.MakeFolder("two hundred"));
    // xargs splits at line ends alone, so the blanks in "file 001.txt" stay within one name.
    ASSERT_EQ(RunTool("cd '" + s.Www() + "/two hundred' && seq -f 'file %03g.txt' 200 | xargs -d '\\n' touch"), 0);
    const std::string body = s.Dir() + "/propfind.xml";
    ASSERT_EQ(RunTool("curl -s -o '" + body + "' -X PROPFIND -H 'Depth: 1' 'http://127.0.0.1:" +
                      std::to_string(Port().open) + "/two%20hundred/'"),
              0);
    std::string expected;
    // xmllint reads the saved answer independently and supplies the hrefs the parser is measured
    // against.
    ASSERT_EQ(RunTool("xmllint --xpath \"//*[local-name()='href']/text()\" '" + body + "'", &expected), 0);
    std::vector<std::string> hrefs;
    for (size_t pos = 0; pos < expected.size();) {
        const size_t end = expected.find('\n', pos);
        if (end > pos) hrefs.push_back(expected.substr(pos, end - pos));
        pos = end == std::string::npos ? expected.size() : end + 1;
    }
    // The 200 files and the folder itself.
    ASSERT_EQ(hrefs.size(), 201u);
    const std::vector<unsigned char> bytes = ReadFileBytes(body);
    CIoStreamAutoContract stream;
    // Writes the answer from a second thread while this one parses it, so the parser meets tags
    // cut at arbitrary places and has to wait for more.
    std::thread producer([&] {
        size_t at = 0;
        unsigned x = 7;
        while (at < bytes.size()) {
            x = x * 1103515245u + 12345u;
            // Pieces of 1 to 64 bytes, the last one cut to what is left. The generator starts from
            // a fixed 7, so every run cuts the same way: the first x is 3429651764, which gives 45
            // bytes.
            const size_t n = std::min<size_t>(1 + (x >> 16) % 64, bytes.size() - at);
            stream.Write(bytes.data() + at, uint32_t(n), nullptr);
            at += n;
            if ((x >> 8) % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // The end is held back a little, so that the first callback can be seen to come before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A write of no bytes marks the end of the stream.
        stream.Write(nullptr, 0, nullptr);
    });
    // Passed to the callback as its context, because a lambda used as a function pointer cannot
    // capture the stream or the list.
    struct Seen {
        CIoStreamAutoContract* stream;
        std::vector<std::string> hrefs;
        bool firstBeforeEnd = false;
    } seen{&stream, {}, false};
    XMLS::CXmlTag root;
    // The names go from the inner tag to the outer one, each ended by a zero. The literal adds one
    // more zero, which closes the list.
    static const char kFilter[] = "response\0multistatus\0";
    CBuf skip;
    // The XML declaration is taken off as a tag of its own, so that the next Parse has multistatus
    // as its root.
    stream.ReadUntil(skip, "<", true);
    XMLS::CXmlTag declaration;
    ASSERT_EQ(declaration.Parse(stream), 0);
    const int r = root.Parse(stream, kFilter,
                             [](void* context, XMLS::CXmlTag* response) {
                                 auto* v = static_cast<Seen*>(context);
                                 if (v->hrefs.empty()) v->firstBeforeEnd = !v->stream->IsEnded();
                                 const XMLS::CXmlTag* href = response->FindElement("href", 0, true);
                                 // A response without an href leaves an empty text, so the
                                 // comparison at the end fails instead of the test crashing.
                                 v->hrefs.push_back(href ? href->text : "");
                             },
                             &seen);
    producer.join();
    EXPECT_EQ(r, 0);
    // Proves that the responses are handed over as they arrive and not after the whole document
    // has been read.
    EXPECT_TRUE(seen.firstBeforeEnd);
    // Compares the order as well as the texts, so a response that is lost, doubled or swapped
    // fails here.
    EXPECT_EQ(seen.hrefs, hrefs);
}
