/*
 * Checks how CMonitorRecordLog collects records in memory, sorts them by key and writes them in
 * batches to a UTF-16 file with a byte order mark. The usual path is SetFile, AddRecord, then a
 * write caused by Flush, by too many pending records, by naming another file or by the log's
 * destruction. The tests read the file back through iconv and compare whole lines, or look at the
 * raw bytes where the mark and the size limit matter. The records use a fixed time, so the
 * expected lines can be written out in full.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/MonitorRecordLog.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// Gives -1 when stat fails, which the tests use to show that a file has not been created yet; an
// existing empty file gives 0.
long long FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// 2026-12-15 20:13:05 as a FILETIME value.
uint64_t Time(WORD second = 5)
{
    // The 2 after the month is the day of the week, Tuesday, and the 15 behind it is the day.
    SYSTEMTIME st{2026, 12, 2, 15, 20, 13, second, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // A FILETIME is one 64-bit count split into two halves; the high half has to be widened before
    // the shift or its bits would be lost.
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// The file as UTF-8, read by iconv (which takes the FF FE mark as the
// byte order and drops it); "" when iconv refuses it.
std::string Decoded(const std::string& path)
{
    std::string out;
    // This text matches no expected line, so a file that iconv rejects fails the comparison and
    // shows the cause. The path stands in single quotes and must not contain one.
    if (RunTool("iconv -f UTF-16 -t UTF-8 '" + path + "'", &out) != 0) return "<iconv failed>";
    return out;
}

// Splits at CR LF and marks a rest without one, so "a\r\nb" gives "a" and "b<no line end>". A
// missing last line end thus fails a comparison instead of passing unseen. An empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class MonitorRecordLogTest : public ::testing::Test {
protected:
    // English dates and times, whatever the machine's locale.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    void TearDown() override { ::unsetenv("LC_ALL"); }
    std::string Path(const std::string& name) const { return dir.Join(name); }
    TempDir dir;
};

// The id is printed as eight hex digits, 42 as 0000002A, and the kind as a label six characters
// wide; kind 4 gives six blanks. A null or empty action drops its column altogether, while a null
// remark keeps the comma before it, so the number of columns varies with the action alone.
TEST_F(MonitorRecordLogTest, LinesCarryTheirColumnsAndLabels)
{
    struct Case {
        int32_t kind;
        const char16_t* action;
        const char16_t* remark;
        const char* line;
    };
    const Case cases[] = {
        {1, nullptr, u"(By Filter)", "0000002A,12/15/2026-20:13:05,Notify,\\a\\b.txt,(By Filter)"},
        {2, u"RENAME from", nullptr, "0000002A,12/15/2026-20:13:05,Ignore,RENAME from,\\a\\b.txt,"},
        {3, u"", u"OK", "0000002A,12/15/2026-20:13:05,Synchr,\\a\\b.txt,OK"},
        {5, u"ADD", u"Not Exist", "0000002A,12/15/2026-20:13:05,Fail_Q,ADD,\\a\\b.txt,Not Exist"},
        {4, nullptr, nullptr, "0000002A,12/15/2026-20:13:05,      ,\\a\\b.txt,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = Path("lines.txt");
        {
            CMonitorRecordLog log;
            ASSERT_TRUE(log.SetFile(W(path).c_str(), 0));
            log.AddRecord(42, Time(), c.kind, c.action, u"\\a\\b.txt", c.remark);
        }   // written when the log goes
        EXPECT_EQ(std::string(c.line) + "\r\n", Decoded(path));
        ::unlink(path.c_str());
    }
}

// Seven calls leave five records: one has no path and one repeats an existing key. The order shows
// what the key compares: id first, then time, then kind, then the path without regard to case.
// Kind comes before path because \x of kind 3 follows \Z of kind 1, and \a precedes \Z although
// 'Z' has the lower code.
TEST_F(MonitorRecordLogTest, RecordsGoOutInKeyOrderAndTheSameRecordKeepsTheLaterRemark)
{
    const std::string path = Path("order.txt");
    CMonitorRecordLog log;
    ASSERT_TRUE(log.SetFile(W(path).c_str(), 0));
    log.AddRecord(7, Time(9), 1, nullptr, u"\\later", nullptr);
    log.AddRecord(0x80000000u, Time(), 1, nullptr, u"\\high id", nullptr);   // unsigned order
    log.AddRecord(7, Time(), 3, nullptr, u"\\x", u"first remark");
    log.AddRecord(7, Time(), 1, nullptr, u"\\Z", nullptr);
    log.AddRecord(7, Time(), 1, nullptr, u"\\a", nullptr);
    // The repeated record keeps the first spelling \x and its missing action. It takes over just
    // the new remark, whose trailing CR LF is dropped because it would break the line in two.
    log.AddRecord(7, Time(), 3, u"ignored", u"\\X", u"Error text\r\n");        // same key: case ignored
    log.AddRecord(7, Time(), 3, nullptr, nullptr, u"no path");               // not added
    EXPECT_EQ(5u, log.PendingCount());
    EXPECT_EQ(1, log.Flush(0));
    EXPECT_EQ(0u, log.PendingCount());
    EXPECT_EQ(std::vector<std::string>({
                  "00000007,12/15/2026-20:13:05,Notify,\\a,",
                  "00000007,12/15/2026-20:13:05,Notify,\\Z,",
                  "00000007,12/15/2026-20:13:05,Synchr,\\x,Error text",
                  "00000007,12/15/2026-20:13:09,Notify,\\later,",
                  "80000000,12/15/2026-20:13:05,Notify,\\high id,",
              }),
              Lines(Decoded(path)));
}

TEST_F(MonitorRecordLogTest, MoreThan3000PendingWriteTheOldestThird)
{
    const std::string path = Path("batch.txt");
    CMonitorRecordLog log;
    ASSERT_TRUE(log.SetFile(W(path).c_str(), CMonitorRecordLog::kTaskLogLimit));
    // Added newest first, so the order written is the key's, not arrival's.
    for (uint32_t id = 3000; id > 0; --id) log.AddRecord(id, Time(), 1, nullptr, u"\\f", nullptr);
    EXPECT_EQ(3000u, log.PendingCount());
    EXPECT_EQ(-1, FileSize(path));
    log.AddRecord(0, Time(), 1, nullptr, u"\\f", nullptr);
    // 3001 / 3 = 1000 records are written and 2001 stay. Id 0 arrived last but has the lowest key,
    // so it leads the batch, which ends at id 999, hex 3E7.
    EXPECT_EQ(2001u, log.PendingCount());
    const std::vector<std::string> lines = Lines(Decoded(path));
    ASSERT_EQ(1000u, lines.size());
    EXPECT_EQ("00000000,12/15/2026-20:13:05,Notify,\\f,", lines.front());
    EXPECT_EQ("000003E7,12/15/2026-20:13:05,Notify,\\f,", lines.back());
}

TEST_F(MonitorRecordLogTest, FileStartsWithOneMarkAndStaysAtItsLimit)
{
    const std::string path = Path("limit.txt");
    CMonitorRecordLog log;
    ASSERT_TRUE(log.SetFile(W(path).c_str(), 1000));
    // The requested 1000 is raised to 65536, the smallest limit in effect here.
    EXPECT_EQ(65536u, log.GetLimit());
    log.AddRecord(1, Time(), 1, nullptr, u"\\one", nullptr);
    ASSERT_EQ(1, log.Flush(0));
    log.AddRecord(2, Time(), 1, nullptr, u"\\two", nullptr);
    ASSERT_EQ(1, log.Flush(0));
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    // The second batch must be added without another mark; one in the middle of the file would be
    // decoded as a character and spoil the second line.
    EXPECT_EQ(std::vector<std::string>({"00000001,12/15/2026-20:13:05,Notify,\\one,",
                                        "00000002,12/15/2026-20:13:05,Notify,\\two,"}),
              Lines(Decoded(path)));

    // 65000 bytes there and a batch of 1000: the oldest 464 go.
    std::vector<unsigned char> old = {0xFF, 0xFE};
    // Each letter takes two bytes, low byte first. The pattern repeats after 52 bytes and 464 is
    // no multiple of that, so a wrongly placed cut shows up as shifted letters.
    for (int i = 0; old.size() < 65000; ++i) {
        old.push_back(static_cast<unsigned char>('a' + i % 26));
        old.push_back(0);
    }
    ASSERT_TRUE(WriteFileBytes(path, old.data(), old.size()));
    // Measures the line with an empty path, so that the name can fill it up to exactly 500 UTF-16
    // units, which is 1000 bytes, whatever the other columns take.
    tagMONITOR_RECORD probe{3, Time(), 1, nullptr, const_cast<char16_t*>(u""), nullptr};
    std::u16string bare;
    AppendMonitorRecordLine(probe, bare);
    const std::u16string name = u"\\" + std::u16string(500 - bare.size() - 1, u'p');
    log.AddRecord(3, Time(), 1, nullptr, name.c_str(), nullptr);
    ASSERT_EQ(1, log.Flush(0));
    const std::vector<unsigned char> after = ReadFileBytes(path);
    // 65000 + 1000 - 65536 = 464 bytes have to go, taken from behind the mark. The size is
    // asserted first because the comparison below reads that far into the new bytes.
    ASSERT_EQ(65536u, after.size());
    EXPECT_TRUE(std::equal(old.begin() + 2 + 464, old.end(), after.begin() + 2));
    const std::string decoded = Decoded(path);
    // The line is plain ASCII, so its 500 UTF-16 units are also 500 bytes of UTF-8.
    EXPECT_EQ("00000003,12/15/2026-20:13:05,Notify," + Utf8FromWide(name) + ",\r\n", decoded.substr(decoded.size() - 500));

    // A batch of at least the limit replaces the file.
    const std::u16string huge = u"\\" + std::u16string(33000, u'h');
    log.AddRecord(4, Time(), 1, nullptr, huge.c_str(), nullptr);
    ASSERT_EQ(1, log.Flush(0));
    // The line takes over 66000 bytes and is still written whole, so a single batch may leave the
    // file above its limit.
    EXPECT_EQ("00000004,12/15/2026-20:13:05,Notify," + Utf8FromWide(huge) + ",\r\n", Decoded(path));
}

// Without a file Flush returns 0 and keeps the records, and a refused name leaves the log as it
// was. The first accepted name writes nothing. A later change of name writes what is pending to
// the new file, so the first file is never created.
TEST_F(MonitorRecordLogTest, WithoutAFileRecordsWaitForOne)
{
    CMonitorRecordLog log;
    log.AddRecord(1, Time(), 1, nullptr, u"\\waiting", nullptr);
    EXPECT_EQ(0, log.Flush(0));
    EXPECT_EQ(1u, log.PendingCount());
    EXPECT_FALSE(log.SetFile(u"", 0));
    EXPECT_FALSE(log.SetFile(W(dir.Path() + "/" + std::string(300, 'n')).c_str(), 0));
    EXPECT_EQ(0, log.Flush(0));

    const std::string first = Path("first.txt");
    ASSERT_TRUE(log.SetFile(W(first).c_str(), 0));
    EXPECT_EQ(1u, log.PendingCount());   // the first naming writes nothing yet
    log.AddRecord(2, Time(), 1, nullptr, u"\\second", nullptr);
    // Naming another file takes what is pending there.
    const std::string second = Path("second.txt");
    ASSERT_TRUE(log.SetFile(W(second).c_str(), 0));
    EXPECT_EQ(0u, log.PendingCount());
    EXPECT_EQ(-1, FileSize(first));
    EXPECT_EQ(std::vector<std::string>({"00000001,12/15/2026-20:13:05,Notify,\\waiting,",
                                        "00000002,12/15/2026-20:13:05,Notify,\\second,"}),
              Lines(Decoded(second)));
}

// SetFile accepts the folder's path, and the failure shows up at Flush. Unlike a log without a
// file, a failed write drops its records instead of keeping them for another try, and the log goes
// on working once it has a usable name.
TEST_F(MonitorRecordLogTest, FailedWriteLosesTheBatchOnly)
{
    const std::string blocked = Path("blocked");
    ASSERT_EQ(0, ::mkdir(blocked.c_str(), 0700));   // a folder where the file should be
    CMonitorRecordLog log;
    ASSERT_TRUE(log.SetFile(W(blocked).c_str(), 0));
    log.AddRecord(1, Time(), 1, nullptr, u"\\lost", nullptr);
    EXPECT_EQ(0, log.Flush(0));
    EXPECT_EQ(0u, log.PendingCount());
    const std::string good = Path("good.txt");
    ASSERT_TRUE(log.SetFile(W(good).c_str(), 0));
    log.AddRecord(2, Time(), 1, nullptr, u"\\kept", nullptr);
    EXPECT_EQ(1, log.Flush(0));
    EXPECT_EQ("00000002,12/15/2026-20:13:05,Notify,\\kept,\r\n", Decoded(good));
}

} // namespace
