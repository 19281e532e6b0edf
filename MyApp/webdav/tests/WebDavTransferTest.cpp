// Transfers, folders, moves, times and the server probe of the WebDAV side
// against Apache mod_dav, checked on the server's disk with cmp and in
// Apache's logs; a canned server for answers Apache never gives (a part
// header of a multipart answer in two pieces, a body cut short).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "WebDavHarness.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/FeatureCache.h"
#include "foundation/FileList.h"
#include "net/HttpText.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "tasks/GlobalSettings.h"

using namespace davtest;
using conformance::CRecordingSink;
using conformance::Quote;
using conformance::SameBytes;

namespace {

// Runs each test against one Apache that the whole suite shares, and compares what a side does
// with the files on the server's disk and the lines in its log. Files and log lines of earlier
// tests are still there, so tests use their own names or folders and count log lines as
// differences or by a path of their own. The feature cache and the global probe switch also
// outlive a test, so both are reset around it. A side from Open or new is given back with Release.
class WebDavTransfer : public ::testing::Test {
protected:
    // Runs without a fixture object, so the outcome is kept in a static flag, and SetUp turns a
    // failed start into a failure of each test.
    static void SetUpTestSuite() { started = Start(); }
    static void TearDownTestSuite() { Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "Apache with mod_dav did not start";
        // All vhosts are one host to the cache: each test starts without it.
        ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
        // The user is part of the cache key, so the entry without a user and the one for alice
        // have to be cleared separately.
        ClearFeatureCache(u"DAV", u"127.0.0.1", u"alice");
        GlobalSettings().bDonotDetectServerFeature = 0;
    }
    // Some tests set the switch to 1 and may leave early through an ASSERT, so it is reset here
    // and not at their ends.
    void TearDown() override { GlobalSettings().bDonotDetectServerFeature = 0; }

    // A path on the server's disk, not a URL: checks through it do not depend on the side under
    // test.
    static std::string Www(const std::string& rel) { return Server()->Www() + "/" + rel; }
    // A local file of n pseudo-random bytes.
    std::string LocalFile(const std::string& name, uint64_t n)
    {
        // EXPECT and not ASSERT below, because ASSERT needs a function that returns void. A failed
        // head is reported, but the path is still returned.
        const std::string path = local.Join(name);
        EXPECT_EQ(0, RunTool("head -c " + std::to_string(n) + " /dev/urandom > " + Quote(path)));
        return path;
    }

    static bool started;
    TempDir local;
};
bool WebDavTransfer::started = false;

// The common start for a transfer: one slice and the given size and time. Tests change single
// fields afterwards, such as verify or slicesWanted, so InitTransferInfo has to run before any
// field is set.
tagTRANSFER_INFO Record(uint64_t size, const FILETIME& time)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = size;
    info.modified = time;
    info.taskId = 3;
    info.slicesWanted = 1;
    return info;
}

// SYSTEMTIME and FILETIME are both UTC here, so the machine's time zone does not shift the
// expected times.
FILETIME TimeOf(const char* http)
{
    SYSTEMTIME st{};
    FILETIME ft{};
    ParseHttpDateA(http, &st);
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// The way back from TimeOf. A date such as "Wed, 03 Feb 2021 04:05:06 GMT" takes 29 characters and
// the terminator, well within the 64.
std::string HttpDate(const FILETIME& t)
{
    SYSTEMTIME st{};
    char text[64] = {};
    FileTimeToSystemTime(&t, &st);
    FormatHttpDateA(&st, text, sizeof text);
    return text;
}

// The last line of what the side sent that starts so ("" when none).
std::string LineOf(const std::string& start)
{
    std::string found;
    // rfind with position 0 can only match at the very start, which makes it a prefix test. Later
    // matches overwrite earlier ones, so a repeated request gives its newest line.
    for (const std::string& l : ExtraLog())
        if (l.rfind(start, 0) == 0) found = l;
    return found;
}

// Apache writes a line after answering: waits until n lines hold part.
bool WaitExtra(const std::string& part, size_t n = 1)
{
    // Waits 500 times 10 ms, so about 5 s at most, and counts once more after the loop so that a
    // line written during the last pause still counts. The count covers the whole log, so part
    // must name something that only this test asks for.
    for (int i = 0; i < 500 && CountExtra(part) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CountExtra(part) >= n;
}

// FILETIME counts 100 ns steps from 1601, Unix time seconds from 1970, 11644473600 s later. For
// 2021-02-03 04:05:06 the division gives 13256798706 and the result is 1612325106. The division
// drops fractions, so times compare in whole seconds, as HTTP dates hold them. The cast comes
// before the subtraction, so a time before 1970 becomes negative instead of wrapping.
long long UnixSeconds(const FILETIME& t)
{
    return (long long)((((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000000ull) - 11644473600ll;
}

}   // namespace

TEST_F(WebDavTransfer, UploadsAreIdenticalOnDiskWithMd5AndTime)
{
    ASSERT_TRUE(Server()->MakeFolder("up"));
    CSyncFileSysWebDav* fs = Open(DigestSide());
    ASSERT_NE(fs, nullptr);
    const FILETIME when = TimeOf("Tue, 02 Mar 2021 10:20:30 GMT");
    const std::string small = LocalFile("small.bin", 100);
    tagTRANSFER_INFO info = Record(100, when);
    info.verify = 1;   // MD5
    // resume goes in and out: it starts at 1 so that the 0 expected after the call shows that
    // StoreFile wrote it.
    int resume = 1;
    ASSERT_EQ(fs->StoreFile(WideFromUtf8(small).c_str(), u"/up/small.bin", &info, &resume, 1), 0u) << LastText(fs);
    EXPECT_EQ(resume, 0);
    EXPECT_TRUE(SameBytes(small, Www("up/small.bin")));
    // One PUT with the whole body, its MD5 in 24 characters and the time.
    ExtraLog("207 PROPPATCH /up/small.bin");
    const std::string line = LineOf("201 PUT /up/small.bin ");
    std::string md5;
    // An MD5 has 16 bytes, which base64 turns into 24 characters. The tool adds a line end, which
    // pop_back removes before the compare.
    RunTool("openssl dgst -md5 -binary " + Quote(small) + " | base64", &md5);
    md5.pop_back();
    EXPECT_EQ(md5.size(), 24u);
    // Apache writes "-" for a request header that was not sent. The brackets are compared as one
    // piece, so a value in the wrong place fails too.
    EXPECT_NE(line.find("[-] [" + md5 + "] [Tue, 02 Mar 2021 10:20:30 GMT]"), std::string::npos) << line;
    EXPECT_EQ(OwnTimeOf("/up/small.bin"), "Tue, 02 Mar 2021 10:20:30 GMT");
    // Without verification no MD5 goes out.
    info.verify = 0;
    ASSERT_EQ(fs->StoreFile(WideFromUtf8(small).c_str(), u"/up/plain.bin", &info, &resume, 1), 0u);
    ExtraLog("207 PROPPATCH /up/plain.bin");
    EXPECT_NE(LineOf("201 PUT /up/plain.bin ").find("[-] [-] [Tue, 02 Mar 2021 10:20:30 GMT]"), std::string::npos);
    fs->Release();
}

// Cancels an upload part-way and then sends the same file whole with the same side, to show that
// an abort leaves nothing behind that spoils the next transfer.
TEST_F(WebDavTransfer, OneGibUploadAbortedThenWhole)
{
    ASSERT_TRUE(Server()->MakeFolder("big"));
    const std::string big = LocalFile("big.bin", 1ull << 30);
    CSyncFileSysWebDav* fs = Open(DigestSide());
    ASSERT_NE(fs, nullptr);
    {
        CRecordingSink sink;
        // 200u << 20 is 209715200 bytes, about a fifth of the file's 1073741824, so the abort
        // falls well inside the body. It has to come from another thread because StoreFile holds
        // this one until it ends.
        sink.AbortFromThread(fs, 200u << 20);
        fs->SetEventSink(&sink, 1);
        tagTRANSFER_INFO info = Record(1ull << 30, TimeOf("Tue, 02 Mar 2021 10:20:30 GMT"));
        int resume = 0;
        EXPECT_EQ(fs->StoreFile(WideFromUtf8(big).c_str(), u"/big/big.bin", &info, &resume, 0), DWORD(ERROR_CANCELLED));
        // An abort reports that the transfer can be resumed: resume went in as 0 and comes back as
        // 1.
        EXPECT_EQ(resume, 1);
        EXPECT_EQ(LastText(fs), "Aborted upload.");
        // The sink is local to this block while the side lives on, so it is detached first. Join
        // then waits for the thread that was given the side.
        fs->SetEventSink(nullptr, 0);
        sink.Join();
    }
    // An aborted side opens again before its next use.
    ASSERT_EQ(fs->Connect(), 1);
    tagTRANSFER_INFO info = Record(1ull << 30, TimeOf("Tue, 02 Mar 2021 10:20:30 GMT"));
    int resume = 1;
    ASSERT_EQ(fs->StoreFile(WideFromUtf8(big).c_str(), u"/big/big.bin", &info, &resume, 1), 0u) << LastText(fs);
    EXPECT_EQ(resume, 0);
    EXPECT_TRUE(SameBytes(big, Www("big/big.bin")));
    fs->Release();
    // The server's folder stays for the whole suite, so the gigabyte is removed here and not left
    // for the later tests.
    RunTool("rm -f " + Quote(Www("big/big.bin")));
}

TEST_F(WebDavTransfer, RefusedWritesAreAccessDenied)
{
    CSyncFileSysWebDav* fs = Open(Side{Port().readOnly, false, "", "", "/"});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->WriteFileData(u"/denied.txt", "no", 2, 1), DWORD(E_ACCESSDENIED));
    // The probe's page was refused too: it neither stays nor is cached.
    EXPECT_EQ(fs->probed, 1);
    EXPECT_FALSE(conformance::Exists(Www("denied.txt")));
    EXPECT_FALSE(conformance::Exists(Www("tmpmdmt.htm")));
    const std::string small = LocalFile("s.bin", 100);
    tagTRANSFER_INFO info = Record(100, TimeOf("Tue, 02 Mar 2021 10:20:30 GMT"));
    int resume = 1;
    EXPECT_NE(fs->StoreFile(WideFromUtf8(small).c_str(), u"/s.bin", &info, &resume, 1), 0u);
    // Unlike an abort, a refusal is not worth resuming: resume went in as 1 and must come back as
    // 0.
    EXPECT_EQ(resume, 0);
    EXPECT_EQ(LastText(fs).rfind("403", 0), 0u) << LastText(fs);
    fs->Release();
}

// Fetches one file in three slices from a server that honours ranges, from one that ignores them
// while the side believes in them, and from the same one after the probe has found that out. The
// bytes and the time must be right in all three cases.
TEST_F(WebDavTransfer, SlicedDownloadsAreIdenticalAlsoWhenRangesAreIgnored)
{
    ASSERT_EQ(0, RunTool("head -c 20000000 /dev/urandom > " + Quote(Www("slices.bin"))));
    struct Case {
        const char* name;
        unsigned port;
        bool forceRanges;   // a server that ignores ranges without saying so
    };
    for (const Case& c : {Case{"ranges", Port().open, false}, Case{"MaxRanges none", Port().noRanges, true},
                          Case{"MaxRanges none, probed", Port().noRanges, false}}) {
        SCOPED_TRACE(c.name);
        // The cases share one cache entry although their ports differ. Without this, the second
        // and third would start with what the first learned about ranges.
        ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
        CSyncFileSysWebDav* fs = Open(Side{c.port, false, "", "", "/"});
        ASSERT_NE(fs, nullptr);
        // Set after Open, over what the probe found. The side then sends three range requests and
        // gets 200 with all 20000000 bytes, so a slice must keep just its own part of the body.
        if (c.forceRanges) fs->SupportResume = 1;
        else EXPECT_EQ(fs->SupportResume, c.port == Port().open ? 1 : 0);   // "Accept-Ranges: none"
        CSharedReadWriteFileMngr manager;
        fs->SetSharedFileMngr(&manager);
        FILETIME time{};
        ULONGLONG size = 0;
        // Size and time come from the server and go into the record, so the local file's time is
        // checked below against what the server reported.
        ASSERT_EQ(fs->QueryFileInfo(u"/slices.bin", &time, &size, nullptr, nullptr), 1);
        tagTRANSFER_INFO info = Record(size, time);
        info.slicesWanted = 3;
        // The last two cases use the same port; the "f" keeps their targets apart, so neither
        // finds the other's finished file.
        const std::string back = local.Join(std::string("back-") + std::to_string(c.port) + (c.forceRanges ? "f" : ""));
        // The log still holds the range requests of the cases before, so only the difference
        // counts: 3 with ranges and 0 without.
        const size_t before = CountExtra("GET /slices.bin [bytes=");
        int resume = 0;
        ASSERT_EQ(fs->FetchFile(u"/slices.bin", WideFromUtf8(back).c_str(), &info, &resume, 1), 0u) << LastText(fs);
        EXPECT_EQ(resume, 0);
        EXPECT_TRUE(SameBytes(Www("slices.bin"), back));
        EXPECT_EQ(CountExtra("GET /slices.bin [bytes=") - before, fs->SupportResume ? 3u : 0u);
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(back).c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(UnixSeconds(data.ftLastWriteTime), UnixSeconds(time));
        fs->SetSharedFileMngr(nullptr);
        fs->Release();
    }
    // A 200 to a request with a range means that the server sent the whole file; an honoured range
    // is answered with 206. These lines prove that the forced case really met a server that
    // ignores ranges.
    const std::vector<std::string> log = ExtraLog();
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("200 GET /slices.bin [bytes=", 0) == 0; }),
              3);   // the server ignored them and the bodies still landed right
}

namespace {

// GET /multi.bin answers a range with multipart/byteranges, its part header
// sent in two pieces; GET /cut.bin announces 1000000 bytes and closes
// after 300000; GET /whole.bin sends 300000 bytes. PUT /busy.txt answers
// 503 at once, PUT /slow.txt after 2 s; PROPFIND finds nothing.
const char* kCannedServer = R"PY(
import http.server, socketserver, time, re
DATA = bytes((i * 7 + i // 251) % 256 for i in range(300000))
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_OPTIONS(self):
        self.send_response_only(200, 'OK')
        self.send_header('Allow', 'OPTIONS, GET, PUT, PROPFIND')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_GET(self):
        print(self.command, self.path, self.headers.get('Range'), flush=True)
        if self.path == '/multi.bin':
            m = re.match(r'bytes=(\d+)-(\d+)', self.headers.get('Range', ''))
            a, b = (int(m.group(1)), int(m.group(2))) if m else (0, len(DATA) - 1)
            head = ('\r\n--XYZ\r\nContent-Type: application/octet-stream\r\nContent-range: bytes %d-%d/%d\r\n\r\n'
                    % (a, b, len(DATA))).encode()
            tail = b'\r\n--XYZ--\r\n'
            self.send_response_only(206, 'Partial Content')
            self.send_header('Content-Type', 'multipart/byteranges; boundary=XYZ')
            self.send_header('Content-Length', str(len(head) + b - a + 1 + len(tail)))
            self.end_headers()
            self.wfile.write(head[:30]); self.wfile.flush(); time.sleep(0.2)
            self.wfile.write(head[30:] + DATA[a:b + 1] + tail)
        elif self.path == '/cut.bin':
            self.send_response_only(200, 'OK')
            self.send_header('Content-Length', '1000000')
            self.end_headers()
            self.wfile.write(DATA); self.wfile.flush()
            self.close_connection = True
        elif self.path == '/whole.bin':
            self.send_response_only(200, 'OK')
            self.send_header('Content-Length', str(len(DATA)))
            self.end_headers()
            self.wfile.write(DATA)
        else:
            self.send_response_only(404, 'Not Found')
            self.send_header('Content-Length', '0')
            self.end_headers()
    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get('Content-Length', '0')))
        self.send_response_only(404, 'Not Found')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_PUT(self):
        self.rfile.read(int(self.headers.get('Content-Length', '0')))
        print(self.command, self.path, flush=True)
        if self.path == '/slow.txt': time.sleep(2)
        self.send_response_only(503, 'Service Unavailable')
        self.send_header('Content-Length', '0')
        self.end_headers()
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// Must stay the same formula as DATA in the python server. 7 * i alone would repeat every 256
// bytes; adding i / 251 breaks that, so data written at a wrong offset shows. For example byte 0
// is 0, while byte 256 is (1792 + 1) % 256 = 1.
std::string CannedData()
{
    std::string out(300000, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char((i * 7 + i / 251) % 256);
    return out;
}

}   // namespace

TEST_F(WebDavTransfer, MultipartAnswersAndPlainDownloads)
{
    ChildProcess server({"/usr/bin/python3", "-c", kCannedServer});
    std::string line;
    // The server binds port 0 and prints the port it got as its first line, before it serves.
    // Reading that line gives the port and also shows that the server is up.
    ASSERT_TRUE(server.ReadLine(line, 10000));
    const unsigned port = unsigned(std::stoul(line));
    auto* fs = new CSyncFileSysWebDav();
    CVykPropertyBag bag;
    Fill(bag, Side{port, false, "", "", "/"});
    GlobalSettings().bDonotDetectServerFeature = 1;   // nothing to learn here
    ASSERT_TRUE(fs->LoadSettings(&bag)) << LastText(fs);
    const std::string data = CannedData();
    {
        // A slice that starts inside the file: its part header comes in two reads.
        const std::string back = local.Join("multi.bin");
        // The first 100000 of the 300000 bytes are already in place and equal to the served ones,
        // so the fetch has the rest to add behind them.
        ASSERT_TRUE(WriteFileBytes(back, data.data(), 100000));
        CSharedReadWriteFileMngr manager;
        fs->SetSharedFileMngr(&manager);
        tagTRANSFER_INFO info = Record(data.size(), TimeOf("Tue, 02 Mar 2021 10:20:30 GMT"));
        int resume = 0;
        // The server cuts its part header after 30 bytes, inside the word "application", and
        // pauses 0.2 s. The side must put the header together over several reads before it knows
        // where the data starts. Any byte of the header or of the closing "--XYZ--" that got into
        // the file would fail the compare below.
        ASSERT_EQ(fs->FetchFile(u"/multi.bin", WideFromUtf8(back).c_str(), &info, &resume, 1), 0u) << LastText(fs);
        const std::vector<unsigned char> got = ReadFileBytes(back);
        EXPECT_EQ(std::string(got.begin(), got.end()), data);
        // The side is used again after this block, where the manager no longer exists.
        fs->SetSharedFileMngr(nullptr);
    }
    // Without PROPFIND and without a known size: the plain download.
    fs->DavSupport = 0;
    const std::string whole = local.Join("whole.bin");
    int resume = 0;
    ASSERT_EQ(fs->FetchFile(u"/whole.bin", WideFromUtf8(whole).c_str(), nullptr, &resume, 1), 0u) << LastText(fs);
    const std::vector<unsigned char> got = ReadFileBytes(whole);
    EXPECT_EQ(std::string(got.begin(), got.end()), data);
    // Cut in the middle: nothing under the target's name, no temporary left.
    const std::string cut = local.Join("cut.bin");
    EXPECT_NE(fs->FetchFile(u"/cut.bin", WideFromUtf8(cut).c_str(), nullptr, &resume, 1), 0u);
    EXPECT_FALSE(conformance::Exists(cut));
    std::string left;
    // -A also lists names that start with a dot, so a hidden temporary would be found as well.
    RunTool("ls -A " + Quote(local.Path()), &left);
    EXPECT_EQ(left.find("~tvx~"), std::string::npos) << left;
    EXPECT_EQ(fs->FetchFile(u"/missing.bin", WideFromUtf8(local.Join("m")).c_str(), nullptr, &resume, 1),
              DWORD(ERROR_FILE_NOT_FOUND));
    fs->Release();
}

TEST_F(WebDavTransfer, A503IsAskedAgainUpToThreeTimesWhileTheAnswersComeWithinTheTimeOut)
{
    ChildProcess server({"/usr/bin/python3", "-c", kCannedServer});
    std::string line;
    ASSERT_TRUE(server.ReadLine(line, 10000));
    const unsigned port = unsigned(std::stoul(line));
    GlobalSettings().bDonotDetectServerFeature = 1;
    struct Case {
        const char16_t* path;
        int raidMember;
        int puts;
    };
    // A quick 503 is sent again after about 1, 2 and 4 s, once only by a
    // RAID member; answers that take 2 s of a 3 s time-out are not asked a
    // third time: the attempts have waited longer than it together.
    for (const Case& c : {Case{u"/busy.txt", 0, 4}, Case{u"/busy.txt", 1, 2}, Case{u"/slow.txt", 0, 2}}) {
        SCOPED_TRACE(Utf8FromWide(c.path) + " raid " + std::to_string(c.raidMember));
        auto* fs = new CSyncFileSysWebDav();
        CVykPropertyBag bag;
        Fill(bag, Side{port, false, "", "", "/"});
        ASSERT_TRUE(fs->LoadSettings(&bag)) << LastText(fs);
        // Has to follow LoadSettings, which would not accept so low a value, and come before the
        // connection is made.
        fs->iTimeOut = 3;   // below the settings' least (30 s), for a short test
        fs->raidMember = c.raidMember;
        ASSERT_TRUE(fs->Connect()) << LastText(fs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(fs->WriteFileData(c.path, "x", 1, 1), 0u);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(LastText(fs).find("Service Unavailable"), std::string::npos) << LastText(fs);
        // The server prints a line for each PUT before it answers, so all of them are written once
        // the call has returned. Reading until 200 pass without a line also empties the pipe for
        // the next case.
        int puts = 0;
        while (server.ReadLine(line, 200)) puts += line == "PUT " + Utf8FromWide(c.path);
        // For /busy.txt the 4 are the first try and three repeats. For /slow.txt the first answer
        // has taken 2 s, below the 3 s time-out, so a second try goes out; together they have then
        // waited 4 s and no third follows.
        EXPECT_EQ(puts, c.puts);
        if (c.puts == 4) EXPECT_GE(took, std::chrono::seconds(7));   // the pauses 1, 2 and 4 s at least
        fs->Release();
    }
}

TEST_F(WebDavTransfer, TimesAreOurPropertyAndA405EndsTheTries)
{
    ASSERT_TRUE(Server()->WriteFile("timed.txt", "timed"));
    CSyncFileSysWebDav* fs = Open(OpenSide());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->CanSetFileTime(), 1);   // the probe set a time
    const FILETIME when = TimeOf("Wed, 03 Feb 2021 04:05:06 GMT");
    ASSERT_EQ(fs->ChangeFileTime(u"/timed.txt", &when), 1) << LastText(fs);
    EXPECT_EQ(OwnTimeOf("/timed.txt"), HttpDate(when));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(fs->ListFolder(u"/", list, capacity, 1, 0, 0), 0u);
    // Without this flag a listing that lacks the file would pass, because the checks in the loop
    // would never run.
    bool seen = false;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        if (std::u16string(item->Name()) != u"timed.txt") continue;
        seen = true;
        EXPECT_EQ(item->timeFlags, 3);
        EXPECT_EQ(UnixSeconds({item->timeLow, item->timeHigh}), UnixSeconds(when));
    }
    // ListFolder allocates the buffer through the reference and the caller frees it; items point
    // into it, so it is freed after the walk.
    std::free(list);
    EXPECT_TRUE(seen);
    fs->Release();

    // The vhost that refuses PROPPATCH: the probe's one try ends them.
    ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
    // Its own folder: a listing that shows our property confirms the times.
    ASSERT_TRUE(Server()->MakeFolder("nopatch"));
    fs = Open(Side{Port().noPropPatch, false, "", "", "/nopatch"});
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->SSTime_F, 0) << [] {
        std::string all;
        for (const std::string& l : ExtraLog())
            if (l.find("PROPPATCH") != std::string::npos) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(fs->CanSetFileTime(), 0);
    const std::string port = " " + std::to_string(Port().noPropPatch);
    // All vhosts write to one log, where a line ends with the port. The leading space in port
    // keeps 8080 from matching 18080, and the size test keeps the subtraction from wrapping on a
    // short line.
    const auto proppatches = [&] {
        size_t n = 0;
        for (const std::string& l : ExtraLog())
            n += l.find(" PROPPATCH ") != std::string::npos && l.size() > port.size() &&
                 l.compare(l.size() - port.size(), port.size(), port) == 0;
        return n;
    };
    for (int i = 0; i < 500 && proppatches() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(proppatches(), 1u);
    EXPECT_EQ(fs->ChangeFileTime(u"/nopatch/timed.txt", &when), 0);
    const std::string small = LocalFile("n.bin", 10);
    tagTRANSFER_INFO info = Record(10, when);
    int resume = 0;
    // A time that cannot be set does not fail the upload. The count below must stay at 1, which
    // shows that neither this call nor ChangeFileTime sent another PROPPATCH.
    EXPECT_EQ(fs->StoreFile(WideFromUtf8(small).c_str(), u"/nopatch/n.bin", &info, &resume, 1), 0u);
    EXPECT_EQ(proppatches(), 1u);
    fs->Release();
}

TEST_F(WebDavTransfer, FoldersMovesAndRemoval)
{
    CSyncFileSysWebDav* fs = Open(OpenSide());
    ASSERT_NE(fs, nullptr);
    const size_t before = ExtraLog().size();
    ASSERT_EQ(fs->MakeFolderTree(u"/tree/a/b/c", 0, 0, 0), 0u) << LastText(fs);
    std::vector<std::string> made;
    // Five lines are due: one try for the deepest folder, refused because its parents are missing,
    // and one for each of the four levels.
    for (int i = 0; i < 200 && CountExtra(" MKCOL /tree/") < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> log = ExtraLog();
    for (size_t i = before; i < log.size(); ++i)
        if (log[i].find(" MKCOL ") != std::string::npos) made.push_back(log[i].substr(0, log[i].find(" [")));
    // Apache logs after answering, so lines may swap; that no level got a
    // 409 (missing parent) shows the order.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"201 MKCOL /tree/", "201 MKCOL /tree/a/", "201 MKCOL /tree/a/b/",
                                              "201 MKCOL /tree/a/b/c/", "409 MKCOL /tree/a/b/c/"}));
    EXPECT_EQ(fs->MakeFolder(u"/tree/a"), 0u);   // there already (405)
    EXPECT_TRUE(WaitExtra("405 MKCOL /tree/a/ "));

    ASSERT_EQ(fs->WriteFileData(u"/tree/a/f.txt", "file", 4, 1), 0u);
    // In WebDAV a DELETE on a folder removes everything below it, so the side itself has to refuse
    // when the folder is not empty. The file checked next must have survived.
    EXPECT_EQ(fs->RemoveFolder(u"/tree/a"), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(conformance::Exists(Www("tree/a/f.txt")));
    EXPECT_EQ(fs->RemoveFile(u"/tree/a/f.txt", 0, 0), 0u);
    EXPECT_TRUE(WaitExtra("204 DELETE /tree/a/f.txt "));
    EXPECT_EQ(fs->RemoveFolder(u"/tree/a/b/c"), 0u) << LastText(fs);
    EXPECT_TRUE(WaitExtra("204 DELETE /tree/a/b/c/ "));   // no body: done
    EXPECT_FALSE(conformance::Exists(Www("tree/a/b/c")));
    // A missing folder and a missing file give different codes, and callers can tell them apart.
    EXPECT_EQ(fs->RemoveFolder(u"/tree/gone"), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(fs->RemoveFile(u"/tree/gone.txt", 0, 0), DWORD(ERROR_FILE_NOT_FOUND));
    fs->Release();
}

TEST_F(WebDavTransfer, MoveOnPort8080CarriesThePort)
{
    // Port 8080 when it is free, else another one that is not the scheme's own.
    ApacheServer s;
    const unsigned port = s.AddPort(IsListeningOnLoopback(8080) ? 0 : 8080);
    const std::string d = s.Dir();
    // This server logs the Destination header, which the shared one is not asked for here. A MOVE
    // names its target there as a full URL, so a port left out would point to the scheme's default
    // port.
    const std::string config = s.DavLockConfig() + "<Directory " +
                               s.Www() + ">\n  DAV On\n  Require all granted\n</Directory>\nLogFormat \"%>s %m %U "
                               "[%{Destination}i]\" moves\nCustomLog " + d + "/moves.log moves\n";
    ASSERT_TRUE(s.Start({"dav", "dav_fs"}, config)) << s.Error();
    ASSERT_TRUE(s.WriteFile("old.txt", "moved"));
    auto* fs = new CSyncFileSysWebDav();
    CVykPropertyBag bag;
    Fill(bag, Side{port, false, "", "", "/"});
    ASSERT_TRUE(fs->LoadSettings(&bag)) << LastText(fs);
    ASSERT_EQ(fs->RenameFile(u"/old.txt", u"/new name.txt"), 0u) << LastText(fs);
    EXPECT_FALSE(conformance::Exists(s.Www() + "/old.txt"));
    EXPECT_TRUE(conformance::Exists(s.Www() + "/new name.txt"));
    std::string log;
    for (int i = 0; i < 100 && log.find("MOVE") == std::string::npos; ++i) {
        RunTool("cat " + Quote(d + "/moves.log"), &log);
        if (log.find("MOVE") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The space in the new name must arrive as %20, while the file on the disk has a real space.
    EXPECT_NE(log.find("201 MOVE /old.txt [http://127.0.0.1:" + std::to_string(port) + "/new%20name.txt]"),
              std::string::npos)
        << log;
    fs->Release();
    ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
}

namespace {

std::string Ini() { return Server()->Dir() + "/userdata/FeatureCache.ini"; }

std::string Section()
{
    WCHAR key[kFeatureCacheKeySize + 1] = {};
    MakeFeatureCacheKey(u"DAV", u"127.0.0.1", u"", key);
    return Utf8FromWide(key);
}

// A value of the section as python's configparser reads it ("" when none).
std::string Value(const std::string& key)
{
    std::string out;
    // optionxform=str keeps the case of the keys, which configparser would otherwise lower. The
    // first two bytes choose between UTF-16 and UTF-8. A missing file, section or key makes python
    // fail with its message dropped, so the result is empty.
    RunTool("python3 -c \"import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
            "b=open(sys.argv[1],'rb').read(); c.read_string(b.decode('utf-16' if b[:2] in (b'\\xff\\xfe',b'\\xfe\\xff') "
            "else 'utf-8')); print(c[sys.argv[2]][sys.argv[3]])\" " +
                Quote(Ini()) + " " + Quote(Section()) + " " + key + " 2>/dev/null",
            &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void MoveCacheTime(long long seconds)
{
    // A negative value makes the entry older. The section must exist, because stoll throws on the
    // empty text that Value returns otherwise.
    const std::string moved = std::to_string(std::stoll(Value("CacheTime")) + seconds);
    // The file is written back in the encoding it had. The substitution changes every CacheTime
    // line, so all sections would get this one's time.
    RunTool("python3 -c \"import sys,re; p=sys.argv[1]; b=open(p,'rb').read(); "
            "enc='utf-16' if b[:2] in (b'\\xff\\xfe',b'\\xfe\\xff') else 'utf-8'; t=b.decode(enc); "
            "t=re.sub(r'CacheTime=\\d+', 'CacheTime='+sys.argv[2], t); open(p,'wb').write(t.encode(enc))\" " +
            Quote(Ini()) + " " + moved);
}

}   // namespace

TEST_F(WebDavTransfer, ProbeUploadsOnceAWeekAndSparesOtherFiles)
{
    ApacheServer& s = *Server();
    ASSERT_TRUE(s.MakeFolder("probe"));
    // A user's file of the page's size under a test name, and a file to ask a range of.
    const std::string mine(46, 'u');
    ASSERT_TRUE(s.WriteFile("probe/tmpmdmt3.htm", mine));
    ASSERT_TRUE(s.WriteFile("probe/range.bin", std::string(1000, 'r')));
    const auto puts = [] { return CountExtra(" PUT /probe/tmpmdmt"); };
    // Each call makes a new side and releases it, so what one opening learned can reach the next
    // only through the cache.
    const auto open = [] {
        CSyncFileSysWebDav* fs = Open(OpenSide("/probe"));
        EXPECT_NE(fs, nullptr);
        if (fs) fs->Release();
    };
    open();
    EXPECT_EQ(puts(), 1u);
    EXPECT_EQ(CountExtra("201 PUT /probe/tmpmdmt.htm"), 1u);
    EXPECT_EQ(CountExtra("204 DELETE /probe/tmpmdmt.htm"), 1u);
    // The range lies in the middle of the 1000 byte file, where a server that honours it sends 101
    // bytes and one that ignores it sends all.
    EXPECT_EQ(CountExtra("GET /probe/range.bin [bytes=500-600]"), 1u);
    EXPECT_EQ(Value("Version"), "65538");
    EXPECT_EQ(Value("ZoneDetectLevel"), "2");
    EXPECT_EQ(Value("SSTime_F"), "16");
    EXPECT_FALSE(conformance::Exists(Www("probe/tmpmdmt.htm")));

    open();   // fresh: nothing uploaded
    EXPECT_EQ(puts(), 1u);
    // The moves add up: 6 days here is still within the week, and the 2 more below pass it.
    MoveCacheTime(-6 * 86400);
    open();
    EXPECT_EQ(puts(), 1u);
    MoveCacheTime(-2 * 86400);   // now 8 days old: probed again
    open();
    EXPECT_EQ(puts(), 2u);

    // A page of ours left by an interrupted probe is taken and removed.
    ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
    // This page has our exact content, while tmpmdmt3.htm has only its size. The side must go by
    // the content, or it would overwrite and delete a user's file.
    ASSERT_TRUE(s.WriteFile("probe/tmpmdmt7.htm", kProbeTestPage));
    open();
    EXPECT_EQ(CountExtra("201 PUT /probe/tmpmdmt7.htm"), 1u);
    EXPECT_FALSE(conformance::Exists(Www("probe/tmpmdmt7.htm")));
    std::string kept;
    RunTool("cat " + Quote(Www("probe/tmpmdmt3.htm")), &kept);
    EXPECT_EQ(kept, mine);

    // The machine-wide switch: no upload and no section.
    ClearFeatureCache(u"DAV", u"127.0.0.1", u"");
    GlobalSettings().bDonotDetectServerFeature = 1;
    const size_t before = puts();
    open();
    EXPECT_EQ(puts(), before);
    EXPECT_EQ(Value("CacheTime"), "");

    // "X-Allow-Put-Last-Modified: T" is not the "t" that means yes.
    auto* fs = new CSyncFileSysWebDav();
    // Starts at 1 so that the 0 after LoadSettings shows that the server's answer switched it off.
    fs->SetLastModifiedWhenUpload = 1;
    CVykPropertyBag bag;
    Fill(bag, Side{Port().lastModified, false, "", "", "/"});
    ASSERT_TRUE(fs->LoadSettings(&bag));
    EXPECT_EQ(fs->SetLastModifiedWhenUpload, 0);
    fs->Release();
}

TEST_F(WebDavTransfer, CopiesOfASideTakeTheProbeResults)
{
    // A file the probe asks a range of.
    ASSERT_TRUE(Server()->MakeFolder("copies"));
    ASSERT_TRUE(Server()->WriteFile("copies/r.bin", std::string(1000, 'r')));
    CSyncFileSysWebDav* fs = Open(Side{Port().noRanges, false, "", "", "/copies"});
    ASSERT_NE(fs, nullptr);
    CSyncFileSysWebDav copy;
    // The copy loads no settings and opens no connection, so the values checked below can only
    // come from fs. rangeUntested is 0 because r.bin gave the probe a file to try a range on.
    copy.CopyStateFrom(fs);
    EXPECT_EQ(copy.probed, 1);
    EXPECT_EQ(copy.SupportResume, 0);
    EXPECT_EQ(copy.rangeUntested, 0);
    EXPECT_EQ(copy.SSTime_F, fs->SSTime_F);
    EXPECT_EQ(copy.CanResume(), 0);
    fs->Release();
}
