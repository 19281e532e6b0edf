// The result text file and the CSV and HTML exports of a run, read back
// with Python's csv and html.parser.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/RunExports.h"
#include "engine/TaskLog.h"
#include "foundation/CErrorMessage.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"

namespace {

const std::string kPython = "/usr/bin/python3";

FILETIME Local(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A mirror run from one/ to two/ with a backup folder, names that need
// quoting and escaping included.
struct FinishedRun {
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one"), two = dir.Join("two"), backup = dir.Join("backup");

    explicit FinishedRun(int withBackup)
    {
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        ::mkdir(one.c_str(), 0700);
        ::mkdir(two.c_str(), 0700);
        ::mkdir((one + "/sub").c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        if (withBackup) {
            ::mkdir(backup.c_str(), 0700);
            task.Backup.bBackup = 1;
            task.Backup.dwSubFolderMode = SUBFOLDER_NONE;
            SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
        }
        WriteNativeAt(one + "/a,b.txt", "comma", 1600000000);
        WriteNativeAt(one + "/sub/R&D &lt;notes&gt;.txt", "markup", 1600000000);
        WriteNativeAt(one + "/same.txt", "same", 1600000000);
        WriteNativeAt(two + "/same.txt", "same", 1600000000);
        WriteNativeAt(two + "/old.txt", "old", 1600000000);
        engine = new CKestranehroniser(&task);
        task.pEngine = engine;
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ListAndCompare()) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ExecutePlan()) << U8(task.szLastError);
    }
    ~FinishedRun()
    {
        task.pEngine = nullptr;
        engine->Release();
    }
    tagRUN_LOG_INFO Info(const FILETIME& end)
    {
        tagRUN_LOG_INFO info;
        info.pTask = &task;
        info.pTree = engine->GetTree();
        info.pErrors = engine->GetErrorTable();
        info.ftEnd = end;
        info.nSucceeded = static_cast<uint32_t>(task.Statistics.nOK);
        info.nFailed = static_cast<uint32_t>(task.Statistics.nFail);
        info.uCompletedSize = task.Statistics.uDoneBytes;
        return info;
    }
    CFileTreeItem* Item(const char16_t* name) { return engine->GetTree()->FindItem(name, 2); }
};

std::string Python(const std::string& script, const std::string& path)
{
    std::string out;
    const int rc = RunToolWithInput(kPython + " - '" + path + "'", script, &out);
    return rc == 0 ? out : "python failed: " + out;
}

// The CSV's rows as Python's csv module splits them, one per line, cells
// joined with " | ".
std::string CsvRows(const std::string& path)
{
    return Python("import csv,sys\n"
                  "raw=open(sys.argv[1],'rb').read()\n"
                  "assert raw.startswith(b'\\xef\\xbb\\xbf')\n"
                  "for r in csv.reader(raw[3:].decode('utf-8').splitlines()): print(' | '.join(r))\n",
                  path);
}

// The HTML table's rows as html.parser finds them, cells joined with " | ".
std::string HtmlRows(const std::string& path)
{
    return Python("import html.parser,sys\n"
                  "class P(html.parser.HTMLParser):\n"
                  "  def __init__(s): super().__init__(); s.rows=[]; s.cell=None; s.title=''; s.t=False\n"
                  "  def handle_starttag(s,t,a):\n"
                  "    if t=='tr': s.rows.append([])\n"
                  "    if t=='td': s.cell=''\n"
                  "    if t=='title': s.t=True\n"
                  "  def handle_endtag(s,t):\n"
                  "    if t=='td': s.rows[-1].append(s.cell); s.cell=None\n"
                  "    if t=='title': s.t=False\n"
                  "  def handle_data(s,d):\n"
                  "    if s.cell is not None: s.cell+=d\n"
                  "    if s.t: s.title+=d\n"
                  "p=P(); p.feed(open(sys.argv[1],encoding='utf-8-sig').read())\n"
                  "print('title', p.title)\n"
                  "for r in p.rows: print(' | '.join(r))\n",
                  path);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace

TEST(ResultFile, TheLinesComeInOrderWithTheRunsCounts)
{
    FinishedRun r(1);
    const std::string path = r.dir.Join("result.txt");
    ASSERT_EQ(1, WriteResultFile(WideFromUtf8(path).c_str(), &r.task, r.engine->GetErrorTable()));
    EXPECT_EQ("NumbeOfFileSucceeded=4\r\nNumbeOfFileFailed=0\r\nNumbeOfFileBackup=1\r\nNumbeOfFileConflict=0\r\n"
              "LastErrorCode=0\r\nLastErrorString=\"No Error\"\r\n",
              ReadNative(path));

    CErrorMessage* table = NewErrorMessage();
    const DWORD code = table->AddText(u"Server went away");
    r.task.pEngine = nullptr;
    r.task.dwLastError = code;
    ASSERT_EQ(1, WriteResultFile(WideFromUtf8(path).c_str(), &r.task, table));
    const std::string text = ReadNative(path);
    EXPECT_NE(text.find("LastErrorCode=" + std::to_string(code) + "\r\nLastErrorString=\"Server went away\"\r\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(1, WriteResultFile(WideFromUtf8(path).c_str(), &r.task, nullptr));
    EXPECT_NE(ReadNative(path).find("LastErrorString=\"Unknown Error\"\r\n"), std::string::npos);
    table->Release();
    r.task.pEngine = r.engine;
    EXPECT_EQ(0, WriteResultFile(WideFromUtf8(r.dir.Join("missing/result.txt")).c_str(), &r.task, nullptr));
}

TEST(RunExport, CsvHasThePartsColumnsAndNamesWithCommasStayOneField)
{
    FinishedRun r(1);
    SafeCopyW(r.task.Log.szLogFile, WideFromUtf8(r.dir.Join("logs/run.txt")).c_str(), 260);
    r.task.Log.iMaxPreservingDays = 0;
    tagRUN_LOG_INFO info = r.Info(Local(2026, 1, 5, 9, 30, 12));
    WCHAR out[300];
    ASSERT_EQ(1, ExportRunLog(&info, out, 300));
    const std::string path = r.dir.Join("logs/run20260105-093012.csv");
    EXPECT_EQ(path, U8(out));
    const std::vector<std::string> rows = Lines(CsvRows(path));
    ASSERT_GE(rows.size(), 10u) << CsvRows(path);
    EXPECT_EQ(0u, rows[0].rfind("Tarvenix 2026 | ", 0)) << rows[0];
    EXPECT_NE(rows[1].find("09:30:12 [==> Success:4 Failed:0 Completed Size:"), std::string::npos) << rows[1];
    EXPECT_EQ(r.one + "/ ==> " + r.two + "/", rows[2]);
    EXPECT_EQ("Action | File | Time | Size | Result | Backup", rows[3]);
    EXPECT_TRUE(Has(rows, "1==>2 | \\sub |  ")) << CsvRows(path);
    EXPECT_TRUE(Has(rows, "1==>2 | \\a,b.txt |  ")) << CsvRows(path);
    EXPECT_TRUE(Has(rows, "Del 2 | \\old.txt | ")) << CsvRows(path);
    for (const auto& row : rows)
        if (row.find("\\a,b.txt") != std::string::npos) {
            EXPECT_NE(row.find(" | 5 | Success | "), std::string::npos) << row;
        }
    EXPECT_FALSE(Has(rows, "1==>2 | \\same.txt"));   // not acted on
    EXPECT_EQ("Success | 4", rows[rows.size() - 3]);
    EXPECT_EQ("Failed | 0", rows[rows.size() - 2]);
    EXPECT_EQ("Completed Size | " + std::to_string(r.task.Statistics.uDoneBytes), rows.back());
}

TEST(RunExport, OnlyFailedItemsLeaveOutSameAndCancelledItems)
{
    FinishedRun r(0);
    SafeCopyW(r.task.Log.szLogFile, WideFromUtf8(r.dir.Join("logs/run")).c_str(), 260);
    r.task.Log.bOnlyExportFailedItems = 1;
    r.Item(u"a,b.txt")->result = -2;
    r.Item(u"old.txt")->result = -3;
    CFileTreeItem* sub = r.Item(u"sub");
    sub->child->GetItem(0)->result = -1;
    tagRUN_LOG_INFO info = r.Info(Local(2026, 1, 5, 9, 30, 12));
    WCHAR out[300];
    ASSERT_EQ(1, ExportRunLog(&info, out, 300));
    const std::string csv = CsvRows(r.dir.Join("logs/run20260105-093012.csv"));
    const std::vector<std::string> rows = Lines(csv);
    EXPECT_EQ("Action | File | Time | Size | Result", rows[3]);
    EXPECT_TRUE(Has(rows, "1==>2 | \\a,b.txt | ")) << csv;
    EXPECT_NE(csv.find("Failed:Failed, ReadOnly"), std::string::npos) << csv;
    EXPECT_EQ(std::string::npos, csv.find("old.txt")) << csv;
    EXPECT_EQ(std::string::npos, csv.find("notes")) << csv;   // -1 is not a failure
}

TEST(RunExport, HtmlParsesWithTheColumnsAndNamesStayText)
{
    FinishedRun r(1);
    SafeCopyW(r.task.Log.szLogFile, WideFromUtf8(r.dir.Join("logs/run.HTM")).c_str(), 260);
    r.Item(u"a,b.txt")->result = -2;
    r.Item(u"old.txt")->spareByte = 1;   // changed on both sides
    tagRUN_LOG_INFO info = r.Info(Local(2026, 1, 5, 9, 30, 12));
    WCHAR out[300];
    ASSERT_EQ(1, ExportRunLog(&info, out, 300));
    const std::string path = r.dir.Join("logs/run20260105-093012.HTM");
    EXPECT_EQ(path, U8(out));
    const std::string parsed = HtmlRows(path);
    const std::vector<std::string> rows = Lines(parsed);
    ASSERT_GE(rows.size(), 5u) << parsed;
    EXPECT_NE(rows[0].find("09:30:12 [==> Success:4"), std::string::npos) << rows[0];
    EXPECT_EQ("Action | File | Time | Size | Result | Backup", rows[1]);
    EXPECT_TRUE(Has(rows, "1==>2 | \\sub\\R&D &lt;notes&gt;.txt | ")) << parsed;
    EXPECT_TRUE(Has(rows, "1==>2 | \\a,b.txt | ")) << parsed;
    // A failed row is red, a good one plain.
    const std::string html = ReadNative(path);
    const size_t failed = html.find("a,b.txt");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_NE(html.rfind("<tr><td><font color=\"#FF0000\">", failed), std::string::npos);
    EXPECT_NE(html.find("<tr><td>1==&gt;2</td><td>\\sub</td>"), std::string::npos) << html;
    EXPECT_NE(std::string::npos, html.find("R&amp;D &amp;lt;notes&amp;gt;.txt"));
    const size_t conflict = html.find("\\old.txt");
    ASSERT_NE(conflict, std::string::npos);
    EXPECT_EQ(html.find("<td><font color=\"#ff8800\">", conflict), html.find("</td>", conflict) + 5) << html;
}

TEST(RunExport, OldExportsAreDeletedByAge)
{
    TempDir dir;
    const std::string base = dir.Join("run");
    struct Case {
        const char* name;
        FILETIME now;
        bool kept;
    } cases[] = {
        {"run20260101-000000.csv", Local(2026, 1, 5, 0, 0, 1), false},
        {"run20260101-000000.csv", Local(2026, 1, 4, 0, 0, 0), true},
        {"run20260101-000000.HTML", Local(2026, 1, 5, 0, 0, 1), false},
        {"run20260101.csv", Local(2026, 1, 9, 0, 0, 0), true},
        {"run20260101-000000.htm", Local(2026, 1, 9, 0, 0, 0), true},
        {"run20260101-0000001.csv", Local(2026, 1, 9, 0, 0, 0), true},
        {"other20260101-000000.csv", Local(2026, 1, 9, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Join(c.name);
        WriteNative(path, "x");
        DeleteOldExports(WideFromUtf8(base).c_str(), 3, &c.now);
        EXPECT_EQ(c.kept, Exists(path)) << c.name;
        ::unlink(path.c_str());
    }
}

TEST(RunExport, DateStamps)
{
    struct Case {
        const char16_t* text;
        int result;
        size_t consumed;
    } cases[] = {
        {u"20260105", 1, 8},           {u"20260105-093012.csv", 2, 15}, {u"20260105,20260110", 3, 17},
        {u"20260105-0930", 0, 0},      {u"20260105x", 1, 8},           {u"19990105", 0, 0},
        {u"20261305", 0, 0},           {u"20260105-250000", 0, 0},     {u"20260105,19990101", 1, 17},
        {u"2026010", 0, 0},            {u"20260105-0930121", 0, 0},
    };
    for (const Case& c : cases) {
        SYSTEMTIME a{}, b{};
        const WCHAR* end = nullptr;
        EXPECT_EQ(c.result, ParseDateStamp(c.text, &a, &b, &end)) << U8(c.text);
        if (c.result) {
            EXPECT_EQ(c.consumed, static_cast<size_t>(end - c.text)) << U8(c.text);
        }
    }
    SYSTEMTIME a{}, b{};
    ASSERT_EQ(3, ParseDateStamp(u"20260105,20260110", &a, &b, nullptr));
    EXPECT_EQ(10, b.wDay);
    EXPECT_EQ(23, b.wHour);
}
