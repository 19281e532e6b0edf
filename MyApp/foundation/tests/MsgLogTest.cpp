#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MsgLog.h"
#include "foundation/VersionText.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/time.h"
#include "support/ChildProcess.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

const std::string kMark = "\xEF\xBB\xBF";
const std::regex kStamp(R"(^\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d,)");

// The lines of a log file after its mark, without their CR LF; the first
// is dropped when the file was trimmed (it may be cut anywhere).
std::vector<std::string> Lines(const std::string& text, bool dropFirst)
{
    std::vector<std::string> lines;
    size_t at = text.compare(0, 3, kMark) == 0 ? 3 : 0;
    if (dropFirst) at = text.find("\r\n", at) + 2;
    while (at < text.size()) {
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

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

} // namespace

TEST(MsgLog, StampsLinesAndAddsLineEndsOnlyWhereMissing)
{
    TempDir dir;
    const std::string path = dir.Join("task.log");
    CMsgLog log;
    EXPECT_EQ(0, log.WriteLineA("before open"));   // no file yet: dropped
    EXPECT_EQ(1, log.Open(W(path).c_str(), 0, 0, 1));
    SYSTEMTIME t;
    GetLocalTime(&t);
    EXPECT_EQ(20 + 9, log.WriteLineA("own end\r\n"));   // stamp, text, no second line end
    EXPECT_EQ(20 + 6 + 2, log.WriteLineA("no end"));
    log.WriteLineA("\n");   // too short to count as a line end
    log.WriteLineA("lf end\n");   // its own line end: LF only
    log.WriteLineW(u"wide \u00e9\u20ac");
    EXPECT_EQ(9, log.PrintfA("%s-%d", "printf", 42));
    EXPECT_EQ(4, log.AppendRawA("raw;"));
    log.AppendRawW(u"raw wide\r\n");
    EXPECT_EQ(-1, NativeSize(path));   // buffered until a flush
    log.Flush();
    const std::string text = ReadNative(path);
    ASSERT_EQ(kMark, text.substr(0, 3));
    const std::vector<std::string> lines = Lines(text, false);
    ASSERT_EQ(6u, lines.size()) << text;
    const char* texts[] = {"own end", "no end", "\n"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], kStamp)) << lines[i];
        EXPECT_EQ(texts[i], lines[i].substr(20)) << i;
    }
    EXPECT_EQ(",lf end\n", lines[3].substr(19, 8));
    EXPECT_EQ(",wide \xC3\xA9\xE2\x82\xAC", lines[3].substr(19 + 8 + 19));
    EXPECT_EQ(",printf-42", lines[4].substr(19));
    EXPECT_EQ("raw;raw wide", lines[5]);
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%u/%02u/%02u-", t.wYear, t.wMonth, t.wDay);
    EXPECT_EQ(stamp, lines[0].substr(0, 11));
}

TEST(MsgLog, ASharedFileStaysExactlyAtItsLimitWithTheMarkInFront)
{
    TempDir dir;
    const std::string path = dir.Join("grow.log");
    CMsgLog log;
    log.Open(W(path).c_str(), 1000, 0, 1);   // raised to the 65536-byte minimum
    const std::string filler(97, 'f');
    int last = -1;
    for (int i = 0; i < 3000; ++i) {
        log.PrintfA("line %d %s", i, filler.c_str());
        last = i;
        if (i % 100 == 99) {
            log.Flush();
            const long long size = NativeSize(path);
            ASSERT_LE(size, 65536) << i;
            if (i > 700) {
                ASSERT_EQ(65536, size) << i;
            }
        }
    }
    log.Flush();
    const std::string text = ReadNative(path);
    EXPECT_EQ(65536u, text.size());
    EXPECT_EQ(kMark, text.substr(0, 3));
    const std::vector<std::string> lines = Lines(text, true);
    EXPECT_EQ("line " + std::to_string(last) + " " + filler, lines.back().substr(20));
    for (const std::string& l : lines) ASSERT_TRUE(std::regex_search(l, kStamp)) << l;
}

TEST(MsgLog, AFileWithoutTheMarkIsReplacedAtTheNextSharedFlush)
{
    TempDir dir;
    const std::string path = dir.Join("old.log");
    const std::string old = "written by something else\r\n";
    ASSERT_TRUE(WriteFileBytes(path, old.data(), old.size()));
    CMsgLog log;
    log.Open(W(path).c_str(), 0x100000, 5, 1);
    log.WriteLineA("new");
    log.Flush();
    const std::string text = ReadNative(path);
    EXPECT_EQ(kMark, text.substr(0, 3));
    EXPECT_EQ(std::string::npos, text.find("something else"));
    EXPECT_EQ(",new\r\n", text.substr(text.size() - 6));
}

TEST(MsgLog, PlainModeStartsAfreshAndStopsAtTheLimit)
{
    TempDir dir;
    const std::string path = dir.Join("plain.log");
    ASSERT_TRUE(WriteFileBytes(path, "old", 3));
    CMsgLog log;
    log.Open(W(path).c_str(), 65536, 5, 0);
    EXPECT_EQ(-1, NativeSize(path));   // deleted by Open
    const std::string filler(200, 'p');
    int written = 0;
    for (int i = 0; i < 2000 && !log.IsStopped(); ++i) {
        if (log.PrintfA("%d %s", i, filler.c_str()) > 0) ++written;
        if (i % 50 == 49) log.Flush();
    }
    log.Flush();
    EXPECT_TRUE(log.IsStopped());
    EXPECT_EQ(0, log.PrintfA("refused"));
    const std::string text = ReadNative(path);
    EXPECT_NE(kMark, text.substr(0, 3));
    EXPECT_GE(text.size(), 65536u);
    EXPECT_LT(text.size(), 65536u + 32768u);   // one buffer past the limit at most
    for (const std::string& l : Lines(text, false)) ASSERT_TRUE(std::regex_search(l, kStamp)) << l;

    // The same path with another mode keeps the first mode.
    log.Open(W(path).c_str(), 65536, 5, 1);
    EXPECT_EQ(0, log.GetMode());
}

TEST(MsgLog, LogsOfOneFileNameShareOneMutexWhateverTheirFolder)
{
    TempDir one;
    TempDir two;
    CMsgLog a;
    CMsgLog b;
    a.Open(W(one.Join("Shared.log")).c_str(), 0, 0, 1);
    EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, FALSE, u"__ZuzMutex_Shared.log"));
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\__ZuzMutex_SHARED.LOG");
    ASSERT_NE(nullptr, m) << GetLastError();
    b.Open(W(two.Join("shared.LOG")).c_str(), 0, 0, 1);
    // Held here by another thread, the mutex keeps both logs from flushing.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        WaitForSingleObject(m, INFINITE);
        held = true;
        while (!release) std::this_thread::yield();
        ReleaseMutex(m);
    });
    while (!held) std::this_thread::yield();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        b.WriteLineA("waits");
        b.Flush();
        wrote = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(wrote);
    release = true;
    holder.join();
    writer.join();
    EXPECT_TRUE(wrote);
    CloseHandle(m);
}

// Another holder of the log's mutex never stops its writers: lines go
// into the buffer at once, a flush gives up after its bound and the lines
// (with one saying why) reach the file once the mutex is free again.
TEST(MsgLog, AMutexHeldElsewhereDelaysTheFileNotTheWriters)
{
    TempDir dir;
    const std::string path = dir.Join("held.log");
    CMsgLog log;
    log.Open(W(path).c_str(), 0, 0, 1);
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\__ZuzMutex_HELD.LOG");
    ASSERT_NE(nullptr, m) << GetLastError();
    std::atomic<bool> held{false}, release{false}, done{false};
    std::thread holder([&] {
        WaitForSingleObject(m, INFINITE);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ReleaseMutex(m);
    });
    while (!held) std::this_thread::yield();
    ULONGLONG wrote = 0, flushed = 0, again = 0;
    std::thread writer([&] {
        const ULONGLONG start = GetTickCount64();
        log.WriteLineA("first line");
        wrote = GetTickCount64() - start;
        log.Flush();
        flushed = GetTickCount64() - start;
        log.WriteLineA("second line");
        log.Flush();
        again = GetTickCount64() - start - flushed;
        done = true;
    });
    const ULONGLONG deadline = GetTickCount64() + 4 * CMsgLog::kLockWaitMs;
    while (!done && GetTickCount64() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(done) << "a writer waited on the mutex without bound";
    release = true;
    holder.join();
    writer.join();
    EXPECT_LT(wrote, 1000u);
    EXPECT_GE(flushed, CMsgLog::kLockWaitMs - 100);
    EXPECT_LT(flushed, CMsgLog::kLockWaitMs + 2000);
    EXPECT_LT(again, 1000u) << "the lock was waited for again at once";
    EXPECT_FALSE(ReadNative(path).find("first line") != std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(CMsgLog::kLockWaitMs));
    log.Flush();
    const std::vector<std::string> lines = Lines(ReadNative(path), false);
    ASSERT_EQ(3u, lines.size()) << ReadNative(path);
    EXPECT_NE(std::string::npos, lines[0].find("first line"));
    EXPECT_NE(std::string::npos, lines[1].find("The log file's lock was not free within 5 s"));
    EXPECT_TRUE(std::regex_search(lines[1], kStamp)) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find("second line"));
    CloseHandle(m);
}

TEST(AppLog, StartBannerAndSystemErrorsInServiceLog)
{
    TempDir dir;
    ::setenv("TARVENIX_MACHINE_DATA_DIR", dir.Path().c_str(), 1);
    AppLogSetPath(nullptr);
    EXPECT_EQ(0, AppLogPrintf(u"dropped %d", 1));   // not open yet
    AppLogStartBanner();
    AppLogSystemError(2);
    EXPECT_EQ(9, AppLogPrintf(u"after %s", u"all"));
    AppLogFlush();
    ::unsetenv("TARVENIX_MACHINE_DATA_DIR");

    const std::vector<std::string> lines = Lines(ReadNative(dir.Join("service.log")), false);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("***** Tarvenix start ****", lines[0].substr(20));
    WCHAR os[255];
    OsEditionName(os, 255);
    EXPECT_EQ("OS Version:" + U8(os), lines[1]);
    EXPECT_EQ("Tarvenix Version:English Version Ver26.0.0.1 ", lines[2]);
    EXPECT_EQ("The system cannot find the file specified.", lines[3].substr(20));
    EXPECT_EQ("after all", lines[4].substr(20));
}

TEST(AppLog, FourProcessesShareOneFileWithinItsLimit)
{
    TempDir dir;
    ::setenv("TARVENIX_MACHINE_DATA_DIR", dir.Path().c_str(), 1);
    const std::string path = dir.Join("service.log");
    constexpr int kProcs = 4;
    constexpr int kLines = 10000;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int p = 0; p < kProcs; ++p)
        children.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{TVX_FOUNDATION_TEST_HELPER, "applog", std::to_string(p), std::to_string(kLines)}));
    ::unsetenv("TARVENIX_MACHINE_DATA_DIR");
    const long long largest = LargestSizeUntilDone(children, path);

    const std::string text = ReadNative(path);
    EXPECT_LE(largest, 0x100000);
    EXPECT_EQ(0x100000u, text.size());   // 4 x 10000 lines are well above 1 MiB
    EXPECT_EQ(kMark, text.substr(0, 3));
    const std::regex line(R"(^\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d,proc (\d) line (\d+) (x*)$)");
    std::map<int, int> lastOf;
    const std::vector<std::string> lines = Lines(text, true);
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "not one whole line: " << l;
        const int proc = std::stoi(m[1]);
        const int n = std::stoi(m[2]);
        ASSERT_EQ(static_cast<size_t>(n % 23), m[3].length()) << l;
        auto it = lastOf.find(proc);
        if (it != lastOf.end()) {
            ASSERT_LT(it->second, n) << "lines of one process out of order: " << l;
        }
        lastOf[proc] = n;
    }
    // Whoever flushed last, every process's final line made it into the file
    // or was trimmed only by newer lines of the others.
    EXPECT_GE(lastOf.size(), 1u);
    for (auto& [proc, n] : lastOf) EXPECT_LT(n, kLines) << proc;
    EXPECT_EQ(kLines - 1, std::max_element(lastOf.begin(), lastOf.end(), [](auto& a, auto& b) { return a.second < b.second; })->second);
}
