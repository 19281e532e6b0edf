/*
 * Exercises CLog and CLogHtml against real files in a temporary folder, comparing the return
 * values and the exact bytes left on disk. A log goes through Open (size limited) or OpenPlain
 * (rewritten, no limit given), then writes, then Close; limited logs are also read while still
 * open. The fixture gives each test its own folder, which holds both the log files and the runtime
 * folder of the shared mutex. The later log tests start helper processes to show that writers in
 * different processes wait for each other and share one limit. The last test builds an HTML report
 * and has outside parsers read it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "ResourceIds.h"
#include "engine/Log.h"
#include "engine/LogHtml.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/ChildProcess.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// The UTF-8 byte order mark. Its three bytes count towards a log's limit, so a limit of 100 leaves
// 97 bytes for text.
const std::string kMark = "\xEF\xBB\xBF";

// Makes the UTF-16 path that Open and OpenPlain take. The temporary string lives to the end of the
// full expression, so passing W(path).c_str() straight into a call is valid; keeping that pointer
// for a later statement would not be.
std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// The shared log mutex lives in a runtime folder of the test's own, so a
// test that holds it never slows down the tests running beside it.
class LogTest : public ::testing::Test {
protected:
    // dir is a member, so it exists before SetUp runs and is removed after TearDown; the variable
    // never names a folder that is already gone.
    void SetUp() override { ::setenv("TARVENIX_RUNTIME_DIR", dir.Join("run").c_str(), 1); }
    void TearDown() override { ::unsetenv("TARVENIX_RUNTIME_DIR"); }
    std::string Path(const std::string& name) const { return dir.Join(name); }
    TempDir dir;
};

// Fills a limited log to limit - 1 bytes with one piece of 'o's ending in
// "END".
void FillToJustBelowLimit(CLog& log, int limit)
{
    // Expects a freshly opened log that holds just the mark. With limit 10000 the piece is 9996
    // bytes, and 3 + 9996 gives 9999, one byte short of full, so a following write of two bytes or
    // more has to make room. The ASSERT leaves this helper but not the calling test.
    std::string piece(static_cast<size_t>(limit - 3 - 1), 'o');
    piece.replace(piece.size() - 3, 3, "END");
    ASSERT_EQ(static_cast<int>(piece.size()), log.WriteLogLine(piece.c_str(), FALSE, FALSE));
}

// Works out the size after an overflow: the old content is cut to effective - freed bytes, mark
// included, and then the piece is added. For limit 10000 and a piece of 10 that is 10000 - 2000 +
// 10 = 8010 bytes, of which 7997 are old text. With a piece of 5000 the file ends exactly full at
// 10000.
TEST_F(LogTest, FullLogFreesThePartsRoomAndKeepsTheNewestBytes)
{
    struct Case {
        int limit;        // as given to Open
        int effective;
        size_t piece;
        long long freed;  // the room made before the piece is copied
    };
    const Case cases[] = {
        {0, 102400, 10, 4096},       // min(limit / 5, 4096)
        {10000, 10000, 10, 2000},    // limit / 5
        {10000, 10000, 5000, 5000},  // the piece itself when larger
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.piece);
        const std::string path = Path("full.log");
        CLog log;
        ASSERT_EQ(1, log.Open(W(path).c_str(), c.limit));
        EXPECT_EQ(c.effective, log.GetLimit());
        FillToJustBelowLimit(log, c.effective);
        ASSERT_EQ(c.effective - 1, NativeSize(path));
        // The piece sizes in the table include the CR LF that TRUE adds, hence two letters fewer
        // here.
        const std::string piece(c.piece - 2, 'n');
        EXPECT_EQ(static_cast<int>(c.piece), log.WriteLogLine(piece.c_str(), TRUE, FALSE));
        const std::string text = ReadNative(path);
        ASSERT_EQ(static_cast<size_t>(c.effective - c.freed + static_cast<long long>(c.piece)), text.size());
        EXPECT_EQ(kMark, text.substr(0, 3));
        EXPECT_EQ(piece + "\r\n", text.substr(text.size() - c.piece));
        // The kept bytes are the newest ones of what was there.
        const std::string kept = text.substr(3, text.size() - 3 - c.piece);
        EXPECT_EQ(static_cast<size_t>(c.effective - c.freed - 3), kept.size());
        // The fill ends in END, so finding it right before the new piece shows that the cut took
        // bytes from the front. The search below then shows that nothing foreign, such as a second
        // mark, got in between.
        EXPECT_EQ("END", kept.substr(kept.size() - 3));
        EXPECT_EQ(std::string::npos, kept.find_first_not_of("oEND"));
        log.Close();
        ::unlink(path.c_str());
    }
}

// Dropping the oldest bytes writes a new file, so a writer stopped halfway
// leaves the old log; a second writer that holds the old file writes on
// into the new one.
TEST_F(LogTest, ARewriteIsANewFileThatEveryWriterFollows)
{
    const std::string path = Path("both.log");
    CLog a, b;
    ASSERT_EQ(1, a.Open(W(path).c_str(), 10000));
    ASSERT_EQ(1, b.Open(W(path).c_str(), 10000));
    // Set on the old file before the rewrite, so that finding 0640 at the end shows the new file
    // took over the mode instead of getting a default one.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    FillToJustBelowLimit(a, 10000);
    const long long before = NativeInode(path);
    // 9999 bytes are in use and 13 more do not fit, so this write triggers the rewrite; the
    // changed inode proves that a new file took the old one's place.
    EXPECT_EQ(13, a.WriteLogLine("from a 1234", TRUE, FALSE));
    EXPECT_NE(before, NativeInode(path));
    // b opened the file before it was replaced. Were it to go on writing to its old handle, this
    // text would land in the unlinked file and be missing from the path.
    EXPECT_EQ(8, b.WriteLogLine("from b", TRUE, FALSE));
    EXPECT_EQ(8, a.WriteLogLine("from a", TRUE, FALSE));
    const std::string text = ReadNative(path);
    EXPECT_EQ(kMark, text.substr(0, 3));
    // 13 + 8 + 8 = 29 bytes: the three lines in the order written, with none lost between the two
    // writers.
    EXPECT_EQ("from a 1234\r\nfrom b\r\nfrom a\r\n", text.substr(text.size() - 29));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // No working file of the rewrite may stay behind. grep exits with 1 when it finds nothing,
    // which is the wanted result here, so "|| true" keeps the command successful.
    EXPECT_EQ("", Shell("ls -a " + dir.Path() + " | grep '~rpl' || true"));
}

TEST_F(LogTest, LimitedFileHoldsExactlyTheBytesInUse)
{
    const std::string path = Path("sub/folder/new.log");   // the folders are made
    CLog log;
    ASSERT_EQ(1, log.Open(W(path).c_str(), 0));
    EXPECT_EQ(3, NativeSize(path));
    EXPECT_EQ(7, log.WriteLogLine("first", TRUE, FALSE));
    EXPECT_EQ(9, log.WriteText(u"zweite \u00e4", FALSE, FALSE));
    EXPECT_EQ(kMark + "first\r\nzweite \xC3\xA4", ReadNative(path));
    log.Close();
    EXPECT_EQ(kMark + "first\r\nzweite \xC3\xA4", ReadNative(path));
    EXPECT_EQ(0, log.WriteLogLine("after close", TRUE, FALSE));
    EXPECT_EQ(kMark + "first\r\nzweite \xC3\xA4", ReadNative(path));
}

// Open keeps existing content and makes sure the file starts with the mark. A file without one
// loses its first three bytes to it, an empty file gains it, and a marked file is not marked
// twice. The same CLog is opened three times with no Close between, so each Open also has to
// switch to the new file.
TEST_F(LogTest, OpeningPutsTheMarkInPlace)
{
    const std::string foreign = Path("foreign.log");
    ASSERT_TRUE(WriteFileBytes(foreign, "abcdef", 6));
    const std::string empty = Path("empty.log");
    ASSERT_TRUE(WriteFileBytes(empty, "", 0));
    const std::string marked = Path("marked.log");
    ASSERT_TRUE(WriteFileBytes(marked, (kMark + "old\r\n").data(), 8));

    CLog log;
    ASSERT_EQ(1, log.Open(W(foreign).c_str(), 1000));
    log.WriteLogLine("x", FALSE, FALSE);
    EXPECT_EQ(kMark + "defx", ReadNative(foreign));   // the mark over the first three bytes
    ASSERT_EQ(1, log.Open(W(empty).c_str(), 1000));
    log.WriteLogLine("x", FALSE, FALSE);
    EXPECT_EQ(kMark + "x", ReadNative(empty));
    ASSERT_EQ(1, log.Open(W(marked).c_str(), 1000));
    log.WriteLogLine("new", TRUE, FALSE);
    EXPECT_EQ(kMark + "old\r\nnew\r\n", ReadNative(marked));
}

// The piece is 40 letters and 70 digits, 110 bytes against 97 of room, so its first 13 bytes are
// dropped and the earlier line goes as well. The return value is 100 because the mark, written
// anew with the piece, is counted.
TEST_F(LogTest, PieceLongerThanTheFileKeepsItsEnd)
{
    const std::string path = Path("long.log");
    CLog log;
    ASSERT_EQ(1, log.Open(W(path).c_str(), 100));
    log.WriteLogLine("earlier", TRUE, FALSE);
    std::string piece;
    for (int i = 0; i < 40; ++i) piece += static_cast<char>('A' + i % 26) + std::to_string(i);
    ASSERT_GT(piece.size(), 97u);
    EXPECT_EQ(100, log.WriteLogLine(piece.c_str(), FALSE, FALSE));
    EXPECT_EQ(kMark + piece.substr(piece.size() - 97), ReadNative(path));
}

// Open cuts an oversized file as if room had to be made: a fifth of the limit is left free, so
// that the next small write does not cause another rewrite.
TEST_F(LogTest, FileLongerThanTheLimitIsCutWhenOpened)
{
    const std::string path = Path("grown.log");
    std::string old = kMark;
    for (int i = 0; i < 3000; ++i) old += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteFileBytes(path, old.data(), old.size()));
    CLog log;
    ASSERT_EQ(1, log.Open(W(path).c_str(), 1000));
    EXPECT_EQ(kMark + old.substr(old.size() - 797), ReadNative(path));   // 1000 - 200 free - 3 mark
}

TEST_F(LogTest, RefusesWhatItCannotOpen)
{
    CLog log;
    EXPECT_EQ(0, log.Open(nullptr, 0));
    EXPECT_EQ(0, log.Open(u"", 0));
    // A limit has to leave at least one byte after the three of the mark, so 3 is refused and 4,
    // used below, is the smallest accepted.
    for (int limit : {1, 2, 3, -2}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(0, log.Open(W(Path("bad.log")).c_str(), limit));
        // The error code is read directly after Open, before another call can replace it.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
    // A refused limit must be noticed before the file is created.
    EXPECT_EQ(-1, NativeSize(Path("bad.log")));
    const std::u16string tooLong = W(dir.Path() + "/" + std::string(300, 'n'));
    EXPECT_EQ(0, log.Open(tooLong.c_str(), 0));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_FALSE(log.IsOpen());
    // Still usable after the failures.
    EXPECT_EQ(1, log.Open(W(Path("good.log")).c_str(), 4));
    // The result 4 is the mark plus the one byte kept.
    EXPECT_EQ(4, log.WriteLogLine("xyz", FALSE, FALSE));   // 3 + 3 > 4: one byte kept
    EXPECT_EQ(kMark + "z", ReadNative(Path("good.log")));
}

// OpenPlain drops the old content. The second argument of a write asks for a line end, the third
// for the time prefix. Return values differ from those of a limited log: "x" with a prefix gives 1
// and "a,b,c" with a line end gives 5, so neither extra is counted beside a text. With a null text
// the prefix counts itself, 10 + 1 + 8 + 1 = 20 characters with its closing blank.
TEST_F(LogTest, PlainModeRewritesAndWritesEachPartUnchanged)
{
    const std::string path = Path("plain.log");
    ASSERT_TRUE(WriteFileBytes(path, "old content", 11));
    CLog log;
    ASSERT_EQ(1, log.OpenPlain(W(path).c_str()));
    EXPECT_EQ(kMark, ReadNative(path));
    EXPECT_EQ(0, log.WriteLogLine(nullptr, TRUE, FALSE));   // CR LF only
    EXPECT_EQ(1, log.WriteLogLine("x", FALSE, TRUE));
    EXPECT_EQ(20, log.WriteLogLine(nullptr, FALSE, TRUE));  // the prefix alone
    EXPECT_EQ(5, log.WriteText(u"a,b,c", TRUE, FALSE));
    log.Close();
    const std::string text = ReadNative(path);
    const std::regex expected(kMark + "\r\n" + R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d x\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d a,b,c)" + "\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogTest, PrintfWritesTheWholeTextHoweverLong)
{
    const std::string path = Path("printf.log");
    CLog log;
    ASSERT_EQ(1, log.OpenPlain(W(path).c_str()));
    const std::string big(40000, 'b');
    // "42:" is 3 bytes and ":end" is 4, hence 40000 + 7. Printf adds no line end and no prefix, so
    // the next call continues on the same line.
    EXPECT_EQ(40000 + 7, log.Printf("%d:%s:%s", 42, big.c_str(), "end"));
    EXPECT_EQ(5, log.Printf("%llu", 12345ull));
    log.Close();
    EXPECT_EQ(kMark + "42:" + big + ":end12345", ReadNative(path));
}

TEST_F(LogTest, ResourceTextComesFromTheProgramModule)
{
    const std::string path = Path("resource.log");
    CLog log;
    ASSERT_EQ(1, log.OpenPlain(W(path).c_str()));
    log.WriteResourceText(IDS_CANCELED, TRUE, FALSE);
    log.Close();
    EXPECT_EQ(kMark + "Canceled\r\n", ReadNative(path));
}

// Waits for "held" before starting the writer; otherwise the writer could get the mutex first and
// the test would prove nothing. The pause then gives the writer time to reach the mutex, and
// neither the flag nor the file may have changed until the helper is told to let go.
TEST_F(LogTest, SecondProcessHoldingTheMutexMakesWritesWait)
{
    const std::string path = Path("wait.log");
    CLog log;
    ASSERT_EQ(1, log.Open(W(path).c_str(), 0));
    ChildProcess holder({TVX_ENGINE_TEST_HELPER, "hold-log-mutex"});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    ASSERT_EQ("held", line);
    std::atomic<bool> written{false};
    // From here to the join the checks are EXPECT, not ASSERT. An ASSERT would leave the test with
    // the thread still joinable, and destroying such a std::thread ends the whole program.
    std::thread writer([&] {
        log.WriteLogLine("waited", TRUE, FALSE);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(kMark, ReadNative(path));
    holder.WriteLine("go");
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(holder.ReadLine(line));
    EXPECT_EQ("released", line);
    EXPECT_EQ(0, holder.Wait());
    EXPECT_EQ(kMark + "waited\r\n", ReadNative(path));
}

// Four processes write 8000 lines, more than ten times what the limit holds, so many rewrites
// happen while the others are writing. A line that is cut, mixed or out of order would show that
// some step is not covered by the mutex.
TEST_F(LogTest, SeveralProcessesShareOneLimitedLog)
{
    const std::string path = Path("shared.log");
    constexpr int kLimit = 20000;
    constexpr int kProcs = 4;
    constexpr int kLines = 2000;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int p = 0; p < kProcs; ++p)
        children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            TVX_ENGINE_TEST_HELPER, "write", path, std::to_string(kLimit), std::to_string(p), std::to_string(kLines)}));
    const long long largest = LargestSizeUntilDone(children, path);

    const std::string text = ReadNative(path);
    EXPECT_LE(largest, kLimit);
    EXPECT_LE(text.size(), static_cast<size_t>(kLimit));
    // A rewrite frees 20000 / 5 = 4000 bytes, so the file never drops much below 16000 once it has
    // been full. A smaller one would mean that a rewrite threw away other writers' lines.
    EXPECT_GT(text.size(), static_cast<size_t>(kLimit - 4096));
    ASSERT_EQ(kMark, text.substr(0, 3));
    // After the first (possibly cut) line every line is whole, and each
    // process's lines keep their order.
    const std::regex whole(R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d proc (\d) line (\d+) (x*))");
    std::map<int, int> lastOf;
    // A rewrite cuts at a byte position, not at a line start, so the text up to the first CR LF
    // after the mark is skipped.
    size_t at = text.find("\r\n", 3) + 2;
    int lines = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(std::string::npos, end) << "the last line has no end";
        const std::string l = text.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << "not one whole line: " << l;
        const int proc = std::stoi(m[1]);
        const int k = std::stoi(m[2]);
        EXPECT_EQ(static_cast<size_t>(k % 37), m[3].length()) << l;
        // A process's first surviving line has nothing to be compared with. Later ones must have a
        // higher number, though not the next one.
        if (lastOf.count(proc)) {
            EXPECT_LT(lastOf[proc], k) << l;
        }
        lastOf[proc] = k;
        ++lines;
        at = end + 2;
    }
    EXPECT_GT(lines, 100);
}

// Text arguments are escaped, while WriteHtml and the attributes given to OpenTag go out as they
// are. Colours hold red in the lowest byte, so 0x0000FF becomes #FF0000 and 0x123456 becomes
// #563412. kNoColour leaves the font tag out, whereas 0x000000 is a real colour and writes
// #000000.
TEST_F(LogTest, HtmlDocumentIsWellFormedAndEscapesItsTexts)
{
    const std::string path = Path("report.html");
    CLogHtml html;
    ASSERT_EQ(1, html.OpenPlain(W(path).c_str()));
    html.WriteHead(u"Tarvenix \"2026\"", u"Run <1> & more");
    html.WriteParagraph(u"plain <b>not bold</b>", CLogHtml::kNoColour);
    html.WriteParagraph(u"red", 0x0000FF);
    html.WriteHtml(u"<p>markup <i>kept</i></p>\r\n");
    html.BeginTable();
    html.WriteResourceRow(IDS_CANCELED, IDS_FILE_FOLDER_CONFLICT, IDS_CRYPT_BAD_HEADER, IDS_CANCELED, IDS_CANCELED,
                          0x000000);
    // Between them the three cells hold all five characters that need escaping: < > & ' and ".
    const LPCWSTR three[] = {u"<script>alert(1)</script>", u"a&b", u"x'y\"z"};
    html.WriteRow(3, three, CLogHtml::kNoColour);
    html.WriteRow(3, three, 255);
    html.WriteRow(u"1", u"2", u"3", u"4", u"5", u"six \u00fc", 0x123456);
    html.EndTable();
    html.OpenTag(u"div", u"class=\"end\"");
    html.CloseTag(u"div");
    html.WriteFooter();
    html.Close();

    const std::string text = ReadNative(path);
    EXPECT_EQ(kMark + "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                      "<meta name=\"GENERATOR\" content=\"Tarvenix &quot;2026&quot;\">\r\n"
                      "<title>Run &lt;1&gt; &amp; more</title>\r\n</head>\r\n<body>\r\n"
                      "<p>plain &lt;b&gt;not bold&lt;/b&gt;</p>\r\n"
                      "<p><font color=\"#FF0000\">red</font></p>\r\n"
                      "<p>markup <i>kept</i></p>\r\n"
                      "<div align=\"left\">\r\n<table border=\"1\">\r\n",
              text.substr(0, text.find("<tr>")));
    EXPECT_NE(std::string::npos,
              text.find("<tr><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>a&amp;b</td><td>x&apos;y&quot;z</td></tr>\r\n"))
        << text;
    // The same cells with a colour are laid out differently: each cell ends its own line, whereas
    // the row without colour stays on one.
    EXPECT_NE(std::string::npos, text.find("<tr><td><font color=\"#FF0000\">&lt;script&gt;alert(1)&lt;/script&gt;</font></td>\r\n"
                                           "<td><font color=\"#FF0000\">a&amp;b</font></td>\r\n"
                                           "<td><font color=\"#FF0000\">x&apos;y&quot;z</font></td>\r\n</tr>\r\n"));
    EXPECT_NE(std::string::npos, text.find("<td><font color=\"#563412\">six \xC3\xBC</font></td>\r\n</tr>\r\n"));
    EXPECT_NE(std::string::npos, text.find("<td><font color=\"#000000\">File and Folder confliction.</font></td>"));
    EXPECT_EQ("</table>\r\n</div>\r\n<div class=\"end\"></div>\r\n</body>\r\n</html>\r\n",
              text.substr(text.find("</table>")));

    // 2>&1 puts xmllint's complaints into out, so an empty text means it found nothing to report.
    std::string out;
    EXPECT_EQ(0, RunTool("xmllint --html --noout '" + path + "' 2>&1", &out));
    EXPECT_EQ("", out);
    // An independent parser reads the cells back as the texts given.
    EXPECT_EQ(0, RunTool("python3 -c \"import html.parser,sys\n"
                         "class P(html.parser.HTMLParser):\n"
                         "    cell=None\n"
                         "    def handle_starttag(s,t,a):\n"
                         "        if t=='td': s.cell=''\n"
                         "    def handle_endtag(s,t):\n"
                         "        if t=='td': print(s.cell); s.cell=None\n"
                         "    def handle_data(s,d):\n"
                         "        if s.cell is not None: s.cell+=d\n"
                         "P(convert_charrefs=True).feed(open(sys.argv[1],encoding='utf-8-sig').read())\" '" +
                             path + "' | sed -n 6,8p",
                         &out));
    EXPECT_EQ("<script>alert(1)</script>\na&b\nx'y\"z\n", out);
}

} // namespace
