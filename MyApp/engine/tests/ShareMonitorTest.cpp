// The real-time monitor over a network share: the share side is watched
// through the server's change notices, and a change another client makes
// on the share reaches the local side.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "engine/Kestranehroniser.h"
#include "engine/MonitorQueue.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/dirwatch.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/netshare.h"
#include "support/NativeFiles.h"
#include "support/SmbServerSuite.h"
#include "support/TempDir.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

constexpr char kPassword[] = "engine-share-monitor";

// Ten times real time, from an hour past an 8-hour boundary: a change
// settles in 0.7 s.
uint64_t g_fastBase = 0, g_fastStart = 0;
uint64_t FastClock() { return g_fastBase + (NowFileTime() - g_fastStart) * 10; }

bool WaitFor(const std::function<bool()>& done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ShareMonitor : public SmbServerSuite<kPassword> {
protected:
    void SetUp() override
    {
        SmbServerSuite::SetUp();
        if (HasFatalFailure()) return;
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        ::mkdir(local.c_str(), 0700);
        g_fastStart = NowFileTime();
        g_fastBase = g_fastStart - g_fastStart % kMonitorSwitchPeriod + 3600 * kMonitorSecond;
        CKestranehroniser::SetMonitorClock(FastClock);
    }
    void TearDown() override
    {
        if (runner.joinable()) {
            engine->Abort();
            runner.join();
        }
        if (engine) engine->Release();
        CKestranehroniser::SetMonitorClock(nullptr);
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
        WNetCancelConnection2W(server->SharePath().c_str(), 0, TRUE);
    }
    // A both-ways monitored task from the local folder to folder on the share.
    void Start(const std::u16string& shareFolder)
    {
        task.General.dwTaskID = 9;
        SafeCopyW(task.General.szTaskName, u"share watched", 72);
        task.General.iDirection = DIRECTION_BOTH;
        task.iRunDirection = DIRECTION_BOTH;
        task.Schedule.ScheduleMode = SCHEDULE_REALTIME;
        task.Misc.DoFullSyncAtBegin = 1;
        task.Misc.MonitorIgnoreSubChange = 0;   // the parent folders watched too
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(local).c_str(), kSideFolderSize);
        tagSYNC_SIDE& share = task.General.Side2;
        share.dwFileSys = SIDE_SHARE;
        const std::u16string folder = server->SharePath() + shareFolder;
        SafeCopyW(share.szFolder, folder.c_str(), kSideFolderSize);
        share.Property.SetString("szNetResource", server->SharePath().c_str());
        share.Property.SetString("szNetUser", WideFromUtf8(server->User()).c_str());
        share.Property.SetProtectedString("szNetPassword", WideFromUtf8(kPassword).c_str());
        engine = new CKestranehroniser(&task);
        runner = std::thread([this] {
            engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                        CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_MONITOR);
        });
        ASSERT_TRUE(WaitFor([this] { return engine->IsMonitoring() != 0; }));
    }
    std::string LogText()
    {
        AppLogFlush();
        return ReadNative(log);
    }

    TempDir dir;
    std::string local = dir.Join("local"), log = dir.Join("app.log");
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::thread runner;
};

}   // namespace

TEST_F(ShareMonitor, TheShareSideIsWatchedAndAFileAnotherClientMakesArrives)
{
    ::mkdir((server->ShareFolder() + "/top").c_str(), 0777);
    Start(u"\\top");
    if (HasFatalFailure()) return;
    // Both roots with their subtrees and the local root's parent; a root
    // right below the share has no parent watch.
    EXPECT_TRUE(WaitFor([this] { return Count(LogText(), "CreateFile successfully") >= 3; })) << LogText();

    // Another client of the share (this process, through the library the
    // watch waits in).
    NETRESOURCEW r{};
    std::u16string resource = server->SharePath();
    r.dwType = RESOURCETYPE_DISK;
    r.lpRemoteName = resource.data();
    ASSERT_EQ(0u, WNetAddConnection2W(&r, WideFromUtf8(kPassword).c_str(), WideFromUtf8(server->User()).c_str(), 0));
    HANDLE h = CreateFileW((resource + u"\\top\\by client.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(WaitFor([this] { return ReadNative(local + "/by client.txt") == "hello"; })) << LogText();
    EXPECT_EQ(3u, Count(LogText(), "CreateFile successfully")) << LogText();
}

TEST_F(ShareMonitor, AShareThatCannotBeWatchedIsCaughtUpByFullSyncs)
{
    ::mkdir((server->ShareFolder() + "/busy").c_str(), 0777);
    NETRESOURCEW r{};
    std::u16string resource = server->SharePath();
    r.dwType = RESOURCETYPE_DISK;
    r.lpRemoteName = resource.data();
    ASSERT_EQ(0u, WNetAddConnection2W(&r, WideFromUtf8(kPassword).c_str(), WideFromUtf8(server->User()).c_str(), 0));
    // The process's one share watch is taken: the task's share side gets none.
    CDirectoryWatch other;
    ASSERT_EQ(0u, other.Open((resource + u"\\busy").c_str(), 1, FILE_NOTIFY_CHANGE_FILE_NAME));
    Start(u"\\busy");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([this] { return Count(LogText(), "CreateFile Error") >= 1; })) << LogText();

    HANDLE h = CreateFileW((resource + u"\\busy\\unwatched.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "caught up", 9, &n, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(WaitFor([this] { return ReadNative(local + "/unwatched.txt") == "caught up"; }, 30)) << LogText();
    EXPECT_LE(1u, Count(LogText(), "Full sync")) << LogText();
}
