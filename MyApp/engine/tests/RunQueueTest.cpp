// Tasks run as users run them: a project file saved and loaded again, its
// tasks handed to the run queue, the sides checked with diff and the
// application log read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/ScanCache.h"
#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every state of every task, in order, with the time it was seen.
struct StateSink : ISyncNotify {
    // One report as it came in; the task pointer is kept to tell the tasks apart and is compared,
    // not followed.
    struct Seen {
        const tagSYNC_ITEM* task;
        DWORD status;
        Clock::time_point at;
    };
    // Guards seen, which the run threads append to while the test thread reads it through StatesOf
    // and SpanOf. It does not guard onState, so a test sets that while no task is running.
    std::mutex lock;
    std::vector<Seen> seen;
    std::function<void(tagSYNC_ITEM*, DWORD)> onState;

    // Asks for state changes alone; the other callbacks of the interface have empty bodies.
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return NOTIFY_STATE; }
    void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*) override
    {
        {
            // The inner block ends the lock before onState is called. A callback may therefore
            // block, pause the engine or call StatesOf, which would deadlock if the mutex were
            // still held by the same thread.
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back({task, status, Clock::now()});
        }
        if (onState) onState(task, status);
    }
    void OnProgress(tagSYNC_ITEM*, DWORD, DWORD) override {}
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}

    // The task's states with repeats folded.
    std::vector<DWORD> StatesOf(const tagSYNC_ITEM* task)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<DWORD> out;
        // Only neighbours are folded: 5, 5, 8, 5 would come out as 5, 8, 5. A state that returns
        // later stays visible, so a whole run can be compared with an exact list. Reports of other
        // tasks in between do not break a fold.
        for (const Seen& s : seen)
            if (s.task == task && (out.empty() || out.back() != s.status)) out.push_back(s.status);
        return out;
    }
    // Times of the first and the last report of one task. Both are the default time point when the
    // task was never reported, so a caller has to check for that before comparing spans.
    std::pair<Clock::time_point, Clock::time_point> SpanOf(const tagSYNC_ITEM* task)
    {
        std::lock_guard<std::mutex> hold(lock);
        Clock::time_point first{}, last{};
        for (const Seen& s : seen) {
            if (s.task != task) continue;
            // The default time point stands for "not found yet"; a steady clock reading taken
            // during a test differs from it.
            if (first == Clock::time_point{}) first = s.at;
            last = s.at;
        }
        return {first, last};
    }
};

// Even numbers go to the root and odd ones to sub: three files give f0.bin, sub/f1.bin and f2.bin.
// The content is a run of one letter followed by the tag and the number, so two trees with
// different tags differ in every file they share. An existing folder is no error, since the
// results of mkdir are not looked at, but the parent of root must exist.
void MakeTree(const std::string& root, int files, size_t bytes, const std::string& tag)
{
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/sub").c_str(), 0700);
    for (int i = 0; i < files; ++i) {
        std::string data(bytes, static_cast<char>('a' + i % 26));
        data += tag + std::to_string(i);
        WriteNative(root + (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".bin", data);
    }
}

// Sum of the apparent sizes below a folder, folders included. A missing folder prints nothing on
// the output and counts as 0, which lets a test measure a target before the engine has made it.
long long TreeBytes(const std::string& root)
{
    const std::string out = Shell("du -sb --apparent-size " + root + " 2>/dev/null");
    return out.empty() ? 0 : std::stoll(out);
}

// The run's thread changes the status while the test polls it, so it is read atomically. Plain
// reads of dwStatus in the tests come after a wait for the end of the task or after it has left
// the queue.
DWORD StatusOf(const tagSYNC_ITEM* task) { return __atomic_load_n(&task->dwStatus, __ATOMIC_SEQ_CST); }

// Polls (1 ms) until the condition holds; false after the time.
template <class Condition>
bool WaitUntil(Condition condition, int ms)
{
    // Counts sleeps, not elapsed time, so the real wait can be longer than ms. The check after the
    // loop catches a condition that came true during the last sleep, and gives one look even when
    // ms is 0.
    for (int i = 0; i < ms; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A window only for receiving posts on the calling thread.
HWND MessageWindow()
{
    // The static makes the registration happen once per process. Several tests call this function,
    // and registering the same class name a second time would fail.
    static const ATOM atom = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"RunQueueTestFrame";
        return RegisterClassExW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, u"RunQueueTestFrame", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// The follow-on requests posted to the window so far: (wParam, lParam).
std::vector<std::pair<WPARAM, LPARAM>> TakeFollowOns(HWND frame)
{
    std::vector<std::pair<WPARAM, LPARAM>> out;
    MSG msg;
    // Taking messages out means that a later call returns just the posts made since. Other
    // messages for the window are dropped. A window's messages go to the thread that created it,
    // so this must run on the thread that called MessageWindow.
    while (PeekMessageW(&msg, frame, 0, 0, PM_REMOVE))
        if (msg.message == GetSyncSyncTaskMessage()) out.emplace_back(msg.wParam, msg.lParam);
    return out;
}

// A project of mirror tasks between folders of one temporary folder, saved
// as a task file and loaded back: the queue runs the loaded records.
struct RunQueueTest : ::testing::Test {
    // Declared first because log is built from it, and so destroyed last, after the queue and the
    // managers that work on files inside it.
    TempDir dir;
    std::string log = dir.Join("app.log");
    // AddMirror fills saved and Load reads its file into manager. The queue sees only the records
    // of manager, so a change to a record of saved after Load has no effect on a run.
    CTaskMngr saved, manager;
    StateSink sink;
    // Declared after the sink and the manager it is given pointers to, so it is destroyed before
    // them.
    CSyncMngr queue;
    std::atomic<bool> pausedOnce{false};

    // The engine pauses itself once, on its own thread, as its copies begin.
    void PauseAtCopyStart()
    {
        sink.onState = [this](tagSYNC_ITEM* t, DWORD status) {
            // The exchange comes last in the condition, so a report without an engine does not use
            // up the single pause. Once it is used, the run can be continued without being held
            // again when the same state is reported later. Must be installed before the task is
            // queued.
            if (status == 0x80040005 && t->pEngine && !pausedOnce.exchange(true)) t->pEngine->Pause(1);
        };
    }

    void SetUp() override
    {
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        // The scan cache and resume file go beside the project.
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        // The queue gets its sink and manager before a test can add a task, so the first state of
        // a run is recorded too.
        queue.SetMainSink(&sink);
        queue.SetTaskMngr(&manager);
    }
    void TearDown() override
    {
        // A test that failed halfway may leave a run paused or copying. The runs are stopped and
        // waited for while the sink, the managers and the folder still exist; they are destroyed
        // right after this method.
        queue.StopAllTasks(0);
        queue.WaitForAll(60000);
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
        // The setting is global to the process. Left at 1 it would make the scheduled tasks of a
        // later test wait for each other.
        GlobalSettings().bRunTaskSequentially = 0;
    }

    tagSYNC_ITEM* AddMirror(uint32_t id, const std::string& name)
    {
        auto* t = new tagSYNC_ITEM;
        // Fills all 16 bytes of the GUID with the id, so id 2 gives
        // 02020202-0202-0202-0202-020202020202. memset uses the low byte alone, so ids must stay
        // below 256 to give distinct GUIDs.
        std::memset(&t->guid, static_cast<int>(id), sizeof(GUID));
        t->General.dwTaskID = id;
        t->General.iDirection = DIRECTION_1_TO_2;
        t->Delete.DeleteMode = DELETE_MIRROR;
        SafeCopyW(t->General.szTaskName, WideFromUtf8(name).c_str(), 72);
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(dir.Join(name + "-one")).c_str(), kSideFolderSize);
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(dir.Join(name + "-two")).c_str(), kSideFolderSize);
        // From here the record hangs in the group of saved and the fixture does not delete it. The
        // returned pointer is for setting more options before Load.
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        return t;
    }
    // Saves the project and loads it into the manager the queue uses.
    void Load()
    {
        const std::u16string path = WideFromUtf8(dir.Join("project.qmvr"));
        // The two calls report success differently: saving answers 1, loading answers 0. A failing
        // ASSERT here leaves Load but not the test that called it.
        ASSERT_EQ(1, saved.SaveTaskFile(path.c_str(), 0));
        ASSERT_EQ(0, manager.LoadTaskFile(path.c_str(), 0));
    }
    // The loaded record, which is a different object from the one AddMirror returned.
    tagSYNC_ITEM* Task(uint32_t id) { return manager.FindTaskById(id); }
    std::string LogText()
    {
        // Lines still held in memory have to reach the file before it is read.
        AppLogFlush();
        return ReadNative(log);
    }
    std::string Diff(const std::string& name)
    {
        // Empty output means equal trees. Error output is merged in, so a missing folder gives
        // text as well and cannot pass for equality.
        return Shell("diff -r " + dir.Join(name + "-one") + " " + dir.Join(name + "-two") + " 2>&1");
    }
};

int g_dropboxLogins = 0;
int FakeDropboxLogin(CVykPropertyBag& settings)
{
    // Counts the calls and leaves a token in the settings, as a successful login would. The token
    // is what keeps a second PrepareCloudDriveSides from calling again.
    ++g_dropboxLogins;
    settings.SetString("OAuth2_RefreshToken", u"fresh");
    return 1;
}

TEST_F(RunQueueTest, ADriveSideOfTheOldInterfaceLosesItsSnapshotAndADropboxSideWithoutTokenGoesToItsLogin)
{
    AddMirror(1, "drive");
    Load();
    MakeTree(dir.Join("drive-one"), 3, 100, "d");
    tagSYNC_ITEM* task = Task(1);
    ASSERT_NE(nullptr, task);
    // An ordinary run between local folders comes first, because it makes the snapshot whose
    // removal is checked below.
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));

    // Made by a file of the old interface: the snapshot goes, the mark too.
    tagSYNC_SIDE& side = task->General.Side2;
    side.dwFileSys = SIDE_GOOGLE_DRIVE;
    side.Property.SetInt("V2ToV3", 1);
    // Cleared so that the flag seen afterwards can only come from PrepareCloudDriveSides.
    manager.SetTasksModified(0, 0);
    queue.SetDropboxLogin(FakeDropboxLogin);
    queue.PrepareCloudDriveSides(task);
    EXPECT_EQ(0, side.Property.GetInt("V2ToV3"));
    EXPECT_TRUE(manager.IsTasksModified(0));
    // Answers 0 when there is nothing left to delete.
    EXPECT_EQ(0, DeleteTaskScanCache(task)) << "the snapshot is already gone";
    EXPECT_EQ(0, g_dropboxLogins);

    // Beside a Dropbox side the Drive side is left; the Dropbox side
    // without a token is sent to its login once, then has one.
    task->General.Side1.dwFileSys = SIDE_DROPBOX;
    side.Property.SetInt("V2ToV3", 1);
    manager.SetResultsModified(0, 0);
    queue.PrepareCloudDriveSides(task);
    // The second call must find the token left by the first one, so the count stays at 1.
    queue.PrepareCloudDriveSides(task);
    EXPECT_EQ(1, side.Property.GetInt("V2ToV3"));
    EXPECT_EQ(1, g_dropboxLogins);
    EXPECT_TRUE(manager.IsResultsModified(0));
    // The service asks no one.
    task->General.Side1.Property.SetString("OAuth2_RefreshToken", u"");
    CSyncMngr service;
    service.SetServiceHook(&manager);
    service.SetDropboxLogin(FakeDropboxLogin);
    service.PrepareCloudDriveSides(task);
    // A login made by the service form would have raised the count to 2.
    EXPECT_EQ(1, g_dropboxLogins);
}

TEST_F(RunQueueTest, MirrorTaskRunsFromQueueToEnd)
{
    AddMirror(1, "photos");
    Load();
    MakeTree(dir.Join("photos-one"), 12, 3000, "p");
    // Puts f0.bin and sub/f1.bin on the target with other content: f0.bin has 16 bytes there (10
    // letters, "stale", "0") against 3002 in the source. These two are overwritten, the other ten
    // files are new.
    MakeTree(dir.Join("photos-two"), 2, 10, "stale");
    WriteNative(dir.Join("photos-two/only-in-two.txt"), "gone after the mirror");
    tagSYNC_ITEM* task = Task(1);
    ASSERT_NE(nullptr, task);

    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));

    EXPECT_EQ("", Diff("photos"));
    EXPECT_EQ(0u, task->dwStatus);
    // The engine and thread pointers are cleared by the end of a run, so other code may use them
    // only while the task runs.
    EXPECT_EQ(nullptr, task->pEngine);
    EXPECT_EQ(nullptr, task->pThread);
    EXPECT_EQ(0, task->iRunBy);
    // The 12 copies include the two overwritten files. The folder sub exists on both sides already
    // and adds nothing; compare the 25 of the pause test, where a folder has to be made.
    EXPECT_EQ(13, task->Statistics.nOK) << "12 copies and one deletion";
    EXPECT_EQ(0, task->Statistics.nFail);
    EXPECT_GT(task->ftLast.dwHighDateTime, 0u) << "the last-run time is set";
    EXPECT_TRUE(manager.IsResultsModified(0));
    // The complete path of an undisturbed mirror run, repeats folded, ending with 0 for idle.
    // 0x80040005 is the state in which items are executed; other tests wait for it, or check that
    // it never came.
    const std::vector<DWORD> want = {0x80010001, 0x80010005, 0x80020005, 0x80040005, 0x80040008,
                                     0x8004000A, 0x8000000A, 0};
    EXPECT_EQ(want, sink.StatesOf(task));

    const std::string text = LogText();
    const size_t queued = text.find("Start task manually: photos");
    const size_t start = text.find("Start task. [1] photos");
    const size_t manual = text.find("Task is started manually.");
    const size_t end = text.find("End of the task. -[1] photos");
    ASSERT_NE(std::string::npos, queued) << text;
    ASSERT_NE(std::string::npos, start) << text;
    ASSERT_NE(std::string::npos, manual) << text;
    ASSERT_NE(std::string::npos, end) << text;
    // The order is checked too: the queue's line comes before the run's own lines, and the end
    // line comes last.
    EXPECT_LT(queued, start);
    EXPECT_LT(start, manual);
    EXPECT_LT(manual, end);
    // Hours and minutes are fixed at zero in the pattern, so the run has to take less than a
    // minute, in line with the 60000 ms limit of the wait.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(End Task -\[1\] photos\. Cost time \(h:m:s\.ms\) =0:00:\d\d\.\d\d\d)")))
        << text;

    // The run left its snapshot beside the project; a second run reads it
    // and finds nothing to do.
    EXPECT_TRUE(Exists(dir.Join("project.knn")));
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // The counts belong to one run and start again: 0 here, not the 13 of the run before.
    EXPECT_EQ(0, task->Statistics.nOK);
    EXPECT_EQ(0, task->Statistics.nFail);
    EXPECT_EQ("", Diff("photos"));
}

TEST_F(RunQueueTest, MissingSourceEndsTheRunWithoutTouchingTheTarget)
{
    AddMirror(1, "lost");
    Load();
    // The folder lost-one is never made. A mirror that took a missing source for an empty one
    // would delete these four files.
    MakeTree(dir.Join("lost-two"), 4, 100, "keep");
    tagSYNC_ITEM* task = Task(1);
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_TRUE(Exists(dir.Join("lost-two/f0.bin")));
    EXPECT_NE(0u, task->dwLastError);
    const std::vector<DWORD> states = sink.StatesOf(task);
    EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), 0x80040005u)) << "nothing executed";
    // Even a run that fails goes back to idle as its last report.
    EXPECT_EQ(0u, states.back());
}

TEST_F(RunQueueTest, ScheduledTasksRunOneAfterTheOtherWhenSequential)
{
    for (uint32_t id = 1; id <= 3; ++id) AddMirror(id, "seq" + std::to_string(id));
    Load();
    for (uint32_t id = 1; id <= 3; ++id) MakeTree(dir.Join("seq" + std::to_string(id) + "-one"), 20, 20000, "s");
    // Set before the first start, because the answers of AddTaskToQueue below depend on it: 1 for
    // the start that makes a thread, 0 for those that wait.
    GlobalSettings().bRunTaskSequentially = 1;

    // The first start makes the runner; the others wait in the queue for it.
    EXPECT_EQ(1, queue.AddTaskToQueue(Task(1), TASK_START_SCHEDULER, 0, 0, 0));
    EXPECT_EQ(0, queue.AddTaskToQueue(Task(2), TASK_START_SCHEDULER, 0, 0, 0));
    EXPECT_EQ(0, queue.AddTaskToQueue(Task(3), TASK_START_SCHEDULER, 0, 0, 0));
    // Task 3 is looked at because it is last in line and has two whole runs ahead of it.
    EXPECT_EQ(0x80000001u, StatusOf(Task(3))) << "waits in the queue";
    ASSERT_EQ(1, queue.WaitForAll(120000));

    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ("", Diff("seq" + std::to_string(id)));
        EXPECT_EQ(0u, Task(id)->dwStatus);
        spans.push_back(sink.SpanOf(Task(id)));
        // A task that was never reported has an empty span, which would sort first and pass the
        // overlap check without having run.
        ASSERT_NE(Clock::time_point{}, spans.back().first);
    }
    // Sorted by start time, so the check asks that no two runs overlap and does not depend on
    // which task went first.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "runs overlap";
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Run task [seq2] sequentially.")) << text;
    EXPECT_NE(std::string::npos, text.find("Start task by scheduler: seq3")) << text;
    EXPECT_FALSE(queue.HasRunningThreads());
}

TEST_F(RunQueueTest, StoppingALongCopyReturnsInTimeAndRecordsTheStop)
{
    AddMirror(1, "big");
    Load();
    // 24 files of 4 MiB, about 96 MiB in all, so there is plenty left to copy when the stop
    // arrives.
    MakeTree(dir.Join("big-one"), 24, 4 << 20, "b");
    tagSYNC_ITEM* task = Task(1);
    // Held as its copies begin: a fast disk could otherwise finish them all
    // before a pause from this thread lands.
    PauseAtCopyStart();
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(task) == 0x80040005; }, 30000));
    // Answers 1 because the task is running; the same call on a finished task answers 0, as the
    // pause test shows.
    ASSERT_EQ(1, queue.SetPaused(task, 1));

    const auto before = Clock::now();
    // The task is stopped while paused, so the stop has to get a held engine moving again as well
    // as end it.
    EXPECT_TRUE(queue.StopTask(task, 5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    EXPECT_LT(took, 10000) << "twice the time-out at most";
    EXPECT_EQ(-1, queue.FindTask(task));
    EXPECT_EQ(0u, task->dwStatus);
    // A canceled run stores the pair low 1, high 0 in place of a time. A real time has a high part
    // above 0, which is how the two are told apart.
    EXPECT_EQ(1u, task->ftLast.dwLowDateTime) << "the canceled mark";
    EXPECT_EQ(0u, task->ftLast.dwHighDateTime);
    const std::vector<DWORD> states = sink.StatesOf(task);
    EXPECT_NE(states.end(), std::find(states.begin(), states.end(), 0x8004000Au));
    EXPECT_NE(std::string::npos, LogText().find("End Task -[1] big. Cost time"));
    // Whatever arrived is whole; nothing half-written is left under any name.
    EXPECT_EQ("", Shell("cd " + dir.Join("big-two") + " && find . -type f -exec cmp {} " + dir.Join("big-one") +
                        "/{} \\;"));
    EXPECT_FALSE(queue.StopTask(task, 0)) << "no longer queued";
}

TEST_F(RunQueueTest, PauseHoldsTransfersAndContinueFinishesThemWhole)
{
    AddMirror(1, "hold");
    Load();
    MakeTree(dir.Join("hold-one"), 24, 4 << 20, "h");
    tagSYNC_ITEM* task = Task(1);
    PauseAtCopyStart();
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(task) == 0x80040005; }, 30000));
    ASSERT_EQ(1, queue.SetPaused(task, 1));
    // Gives writes already under way time to finish, so that the first measurement is of a target
    // at rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long held = TreeBytes(dir.Join("hold-two"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(held, TreeBytes(dir.Join("hold-two"))) << "no byte written while paused";
    EXPECT_EQ(0x80040005u, StatusOf(task));
    // The target is still smaller than the source, so the pause did catch the run before its end
    // and the equal sizes above mean something.
    EXPECT_LT(held, TreeBytes(dir.Join("hold-one")));

    ASSERT_EQ(1, queue.SetPaused(task, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_EQ("", Diff("hold"));
    EXPECT_EQ(25, task->Statistics.nOK) << "24 files and their folder";
    EXPECT_EQ(0, task->Statistics.nFail);
    EXPECT_EQ(0, queue.SetPaused(task, 1)) << "nothing runs";
}

TEST_F(RunQueueTest, FollowOnTasksArePostedOnlyAfterARunThatWasNotCanceled)
{
    tagSYNC_ITEM* first = AddMirror(1, "chain");
    AddMirror(2, "next");
    AddMirror(3, "last");
    // With this option on, szArg2 is read as a list of task ids and not as the arguments of a
    // program.
    first->Application.iRunTaskIDs = 1;
    SafeCopyW(first->Application.szArg2, u"2,3,2;9", 260);   // 9 names no task
    Load();
    MakeTree(dir.Join("chain-one"), 3, 100, "c");
    HWND frame = MessageWindow();
    ASSERT_NE(nullptr, frame);
    queue.SetWindows(nullptr, frame);
    tagSYNC_ITEM* task = Task(1);

    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // Traced from "2,3,2;9": both comma and semicolon separate, the order is kept, the repeated 2
    // is posted again and the unknown 9 is dropped. The id travels in lParam; wParam is 2 in each
    // post.
    const std::vector<std::pair<WPARAM, LPARAM>> want = {{2, 2}, {2, 3}, {2, 2}};
    EXPECT_EQ(want, TakeFollowOns(frame));

    // Run parameter A asks for no follow-on tasks.
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 1, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_TRUE(TakeFollowOns(frame).empty());

    // A run stopped before its first item is canceled: none either.
    WriteNative(dir.Join("chain-one/new.txt"), "new");
    // Has no once-only flag, unlike PauseAtCopyStart: the run is held each time it reports this
    // state, until the stop ends it.
    sink.onState = [](tagSYNC_ITEM* t, DWORD status) {
        if (status == 0x80040005 && t->pEngine) t->pEngine->Pause(1);
    };
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(task) == 0x80040005; }, 30000));
    EXPECT_TRUE(queue.StopTask(task, 5000));
    EXPECT_EQ(1u, task->ftLast.dwLowDateTime);
    EXPECT_TRUE(TakeFollowOns(frame).empty());
    // Shows that the stop came before the first item, which is what makes the run count as
    // canceled here.
    EXPECT_FALSE(Exists(dir.Join("chain-two/new.txt")));
    DestroyWindow(frame);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // Moves on by one character after each match, so overlapping matches would be counted too. The
    // log lines searched for cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(RunQueueTest, FailedItemsAreRetriedTheTasksNumberOfTimesAtMost)
{
    for (uint32_t id = 1; id <= 2; ++id) {
        tagSYNC_ITEM* t = AddMirror(id, "retry" + std::to_string(id));
        // Makes a read-only target file an error for the copy; f0.bin gets mode 0444 below and so
        // fails in each pass.
        t->CopyOptions.bProtectReadOnly = 1;
        t->CopyOptions.iRetryCount = id == 1 ? 3 : 0;
    }
    Load();
    for (uint32_t id = 1; id <= 2; ++id) {
        const std::string name = "retry" + std::to_string(id);
        MakeTree(dir.Join(name + "-one"), 2, 50, "new");
        MakeTree(dir.Join(name + "-two"), 2, 10, "old");
        ::chmod(dir.Join(name + "-two/f0.bin").c_str(), 0444);   // protected: fails every pass
        tagSYNC_ITEM* task = Task(id);
        ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
        ASSERT_EQ(1, queue.WaitForTask(task, 60000));
        // One failed file counts once, however many passes tried it: task 1 makes three passes and
        // still shows 1.
        EXPECT_EQ(1, task->Statistics.nFail) << name;
        EXPECT_EQ(1, task->Statistics.nOK) << name << ": the other file, once";
        EXPECT_EQ(ReadNative(dir.Join(name + "-one/sub/f1.bin")), ReadNative(dir.Join(name + "-two/sub/f1.bin")));
    }
    // The counter is raised before it is compared: 3 gives two more passes.
    const std::string text = LogText();
    // With a limit of 3 the counter goes to 1 and 2, both below 3, and each starts a pass; at 3 it
    // stops, so the line appears twice. With a limit of 0 the counter is 1 at the first comparison
    // and no retry is made.
    EXPECT_EQ(2, Count(text, "Retry synchronization.-[1] retry1")) << text;
    EXPECT_EQ(0, Count(text, "Retry synchronization.-[2] retry2")) << text;
    ::chmod(dir.Join("retry1-two/f0.bin").c_str(), 0644);
    ::chmod(dir.Join("retry2-two/f0.bin").c_str(), 0644);
}

TEST_F(RunQueueTest, ServiceFormRunsAllPhasesWithoutWindows)
{
    AddMirror(1, "svc");
    Load();
    MakeTree(dir.Join("svc-one"), 3, 100, "s");
    HWND frame = MessageWindow();
    CSyncMngr service;
    StateSink svcSink;
    // This hook takes the place of SetTaskMngr and puts the manager object into its service form,
    // which starts no interactive runs and posts nothing to windows.
    service.SetServiceHook(&manager);
    service.SetMainSink(&svcSink);
    // Windows are given on purpose, so that the empty message queue at the end is due to the
    // service form and not to a missing target.
    service.SetWindows(frame, frame);
    tagSYNC_ITEM* task = Task(1);
    // Starts at -1 to tell "never reached the execution" from any value the run sets. It is read
    // after WaitForTask, when the run's thread no longer writes it.
    int runBy = -1;
    svcSink.onState = [&](tagSYNC_ITEM* t, DWORD status) {
        if (status == 0x80040005) runBy = t->iRunBy;
    };
    ASSERT_EQ(1, service.AddTaskToQueue(task, TASK_START_MANUAL, 1, 0, 0)) << "never interactive in the service";
    // TearDown stops and waits for the fixture's queue, not for this one, so the test has to see
    // the run end itself.
    ASSERT_EQ(1, service.WaitForTask(task, 60000));
    EXPECT_EQ("", Diff("svc"));
    EXPECT_EQ(2, runBy);
    EXPECT_EQ(0, task->iRunBy);
    EXPECT_TRUE(manager.IsResultsModified(0));
    const std::vector<DWORD> states = svcSink.StatesOf(task);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(0x80010001u, states.front());
    EXPECT_EQ(0u, states.back());
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, frame, 0, 0, PM_REMOVE)) << "no window messages";
    DestroyWindow(frame);
}

// Written by the opener below, so the test can check which task the view was opened for.
tagSYNC_ITEM* g_viewTask = nullptr;

TEST_F(RunQueueTest, InteractiveRunWaitsForTheViewToExecute)
{
    AddMirror(1, "view");
    Load();
    MakeTree(dir.Join("view-one"), 3, 100, "v");
    tagSYNC_ITEM* task = Task(1);
    // Without a file view an interactive start fails and leaves nothing queued.
    EXPECT_EQ(0, queue.AddTaskToQueue(task, TASK_START_MANUAL, 1, 0, 0));
    // Waiting for a task that is not in the queue answers 1 at once. The answer 0 of the start
    // does not tell a failure from an interactive success, so the idle status is checked as well.
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_EQ(0u, task->dwStatus);

    queue.SetFileViewOpener([](tagSYNC_ITEM* t, int) {
        g_viewTask = t;
        return 1;
    });
    EXPECT_EQ(0, queue.AddTaskToQueue(task, TASK_START_MANUAL, 1, 0, 0)) << "interactive starts answer 0";
    EXPECT_EQ(task, g_viewTask);
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(task) == 0x80000005; }, 30000)) << "the plan is shown";
    // Time for a run that did not wait for the view to write something.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Exists(dir.Join("view-two/f0.bin"))) << "nothing done before the view asks";
    // The view asks for the execution, then closes.
    ASSERT_TRUE(WaitUntil([&] { return task->pThread != nullptr; }, 1000));
    // The id is copied while the run is alive, since pThread is cleared when it ends. The view
    // speaks to the run through messages posted to this thread.
    const DWORD thread = task->pThread->m_nThreadID;
    ASSERT_TRUE(PostThreadMessageW(thread, TASK_MSG_EXECUTE, 0, 0));
    // One file of three is enough to show that the execution has begun; the whole tree is compared
    // after the task has ended.
    ASSERT_TRUE(WaitUntil([&] { return Exists(dir.Join("view-two/sub/f1.bin")); }, 30000));
    ASSERT_TRUE(PostThreadMessageW(thread, TASK_MSG_END, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_EQ("", Diff("view"));
    EXPECT_EQ(0u, task->dwStatus);
}

TEST_F(RunQueueTest, SequentialRunningSwitchedOnHoldsRunningScheduledTasksInTurn)
{
    AddMirror(1, "turn1");
    AddMirror(2, "turn2");
    Load();
    MakeTree(dir.Join("turn1-one"), 24, 4 << 20, "a");
    MakeTree(dir.Join("turn2-one"), 24, 4 << 20, "b");
    tagSYNC_ITEM* one = Task(1);
    tagSYNC_ITEM* two = Task(2);
    // Both held at their first item, so that they run side by side.
    sink.onState = [](tagSYNC_ITEM* t, DWORD status) {
        // Pauses whichever task reports the state, because both have to be held; the once-only
        // flag of PauseAtCopyStart would let the second one run through.
        if (status == 0x80040005 && t->pEngine) t->pEngine->Pause(1);
    };
    ASSERT_EQ(1, queue.AddTaskToQueue(one, TASK_START_SCHEDULER, 0, 0, 0));
    ASSERT_EQ(1, queue.AddTaskToQueue(two, TASK_START_SCHEDULER, 0, 0, 0)) << "own threads while not sequential";
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(one) == 0x80040005 && StatusOf(two) == 0x80040005; }, 30000));

    // On: both are held, the runner lets the first go on and holds the
    // second: nothing of it is written while the first still executes.
    const long long held = TreeBytes(dir.Join("turn2-two"));
    EXPECT_EQ(1, queue.SetRunSequentially(1));
    // The runner lifts the hold on the first task from another thread, so the flag is polled and
    // read atomically.
    ASSERT_TRUE(WaitUntil([&] { return __atomic_load_n(&one->bSuspended, __ATOMIC_RELAXED) == 0; }, 30000));
    EXPECT_EQ(1, __atomic_load_n(&two->bSuspended, __ATOMIC_RELAXED));
    for (int i = 0; i < 15; ++i) {
        // The size is taken before the status is read. If the first task is still executing
        // afterwards, it was executing when the size was measured, so the second must not have
        // grown. In the other order the first could end in between and the second rightly start
        // writing.
        const long long now = TreeBytes(dir.Join("turn2-two"));
        if (StatusOf(one) != 0x80040005) break;
        EXPECT_EQ(held, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Off: every held task goes on.
    EXPECT_EQ(0, queue.SetRunSequentially(0));
    // Checked directly after the call, so the hold is lifted by SetRunSequentially itself and not
    // later by the runner.
    EXPECT_EQ(0, __atomic_load_n(&two->bSuspended, __ATOMIC_RELAXED));
    ASSERT_EQ(1, queue.WaitForAll(120000));
    EXPECT_EQ("", Diff("turn1"));
    EXPECT_EQ("", Diff("turn2"));
}

TEST_F(RunQueueTest, AfterTaskProgramRunsOnlyWhenItsSideWasChanged)
{
    tagSYNC_ITEM* t = AddMirror(1, "after");
    const std::string script = dir.Join("after.sh"), marker = dir.Join("ran.txt");
    // The shell runs the script: a file just written may still be open in
    // a child another thread forked meanwhile, and could not be executed.
    WriteNative(script, "echo \"$1\" >> " + marker + "\n");
    SafeCopyW(t->Application.szApp2, u"=>/bin/sh", 260);
    SafeCopyW(t->Application.szArg2, (WideFromUtf8(script) + u" changed").c_str(), 260);
    Load();
    MakeTree(dir.Join("after-one"), 2, 100, "a");
    tagSYNC_ITEM* task = Task(1);

    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // Not waited for (the task file keeps the wait flag with a before-task program only).
    EXPECT_TRUE(WaitUntil([&] { return ReadNative(marker) == "changed\n"; }, 10000)) << "side 2 was written";
    const std::vector<DWORD> states = sink.StatesOf(task);
    const auto at = std::find(states.begin(), states.end(), 0x80010009u);
    ASSERT_NE(states.end(), at);
    // There is an element after the one found, because the states of a finished run end with 0.
    EXPECT_EQ(0x80040009u, *(at + 1));

    // Nothing to do on side 2: the program is not started.
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    // That something does not happen can only be seen by waiting; a wrongly started program would
    // add a second line in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ("changed\n", ReadNative(marker));
}

TEST_F(RunQueueTest, ChangesAboveTheThresholdStopTheRunBeforeItActs)
{
    tagSYNC_ITEM* t = AddMirror(1, "ratio");
    t->Misc.bPercentThreshhold = 1;
    t->Misc.uPercentThreshhold = 50;
    t->Misc.iPercentCompare = 0;   // stop at 50 % or more
    Load();
    MakeTree(dir.Join("ratio-one"), 10, 100, "new");
    MakeTree(dir.Join("ratio-two"), 10, 100, "new");
    // Uses the same even and odd paths as MakeTree, so files 0 to 7 are overwritten and none is
    // added. That makes at least 8 of 10 files differ, 80 % against a limit of 50 %.
    for (int i = 0; i < 8; ++i) WriteNative(dir.Join(std::string(i % 2 ? "ratio-one/sub/f" : "ratio-one/f") +
                                                     std::to_string(i) + ".bin"), "changed");
    tagSYNC_ITEM* task = Task(1);
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_NE("", Diff("ratio")) << "nothing copied";
    EXPECT_EQ("Threshold setting stopped task", U8(task->szLastError));
    EXPECT_NE(std::string::npos, LogText().find("Threshold setting stopped task"));
    const std::vector<DWORD> states = sink.StatesOf(task);
    // The run ended before the execution state, so the limit is checked between the comparison and
    // the first item.
    EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), 0x80040005u));
}

TEST_F(RunQueueTest, StopAllDequeuesWaitingTasksAndStopsTheRunningOne)
{
    for (uint32_t id = 1; id <= 3; ++id) AddMirror(id, "all" + std::to_string(id));
    Load();
    for (uint32_t id = 1; id <= 3; ++id) MakeTree(dir.Join("all" + std::to_string(id) + "-one"), 24, 1 << 20, "x");
    GlobalSettings().bRunTaskSequentially = 1;
    // The first is held at its first item; the others wait for the runner.
    sink.onState = [](tagSYNC_ITEM* t, DWORD status) {
        if (status == 0x80040005 && t->pEngine) t->pEngine->Pause(1);
    };
    ASSERT_EQ(1, queue.AddTaskToQueue(Task(1), TASK_START_SCHEDULER, 0, 0, 0));
    // The answers are not checked here; the test of sequential runs covers them.
    queue.AddTaskToQueue(Task(2), TASK_START_SCHEDULER, 0, 0, 0);
    queue.AddTaskToQueue(Task(3), TASK_START_SCHEDULER, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(Task(1)) == 0x80040005; }, 30000));

    queue.StopAllTasks(0);
    // The waiting tasks are gone as soon as StopAllTasks returns, before any wait. The running one
    // ends on its own thread and needs WaitForAll.
    EXPECT_EQ(-1, queue.FindTask(Task(2)));
    EXPECT_EQ(-1, queue.FindTask(Task(3)));
    EXPECT_EQ(0u, Task(2)->dwStatus);
    ASSERT_EQ(1, queue.WaitForAll(60000));
    EXPECT_EQ(1u, Task(1)->ftLast.dwLowDateTime) << "canceled";
    // Taking a waiting task out of the queue reports no state, so a sink hears nothing of a task
    // that did not start.
    EXPECT_TRUE(sink.StatesOf(Task(2)).empty()) << "never started";
    EXPECT_TRUE(sink.StatesOf(Task(3)).empty());
    EXPECT_FALSE(queue.HasRunningThreads());
}

}   // namespace
