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
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every state of every task, in order, with the time it was seen.
struct StateSink : ISyncNotify {
    struct Seen {
        const tagSYNC_ITEM* task;
        DWORD status;
        Clock::time_point at;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::function<void(tagSYNC_ITEM*, DWORD)> onState;

    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return NOTIFY_STATE; }
    void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*) override
    {
        {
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
        for (const Seen& s : seen)
            if (s.task == task && (out.empty() || out.back() != s.status)) out.push_back(s.status);
        return out;
    }
    std::pair<Clock::time_point, Clock::time_point> SpanOf(const tagSYNC_ITEM* task)
    {
        std::lock_guard<std::mutex> hold(lock);
        Clock::time_point first{}, last{};
        for (const Seen& s : seen) {
            if (s.task != task) continue;
            if (first == Clock::time_point{}) first = s.at;
            last = s.at;
        }
        return {first, last};
    }
};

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

// A project of mirror tasks between folders of one temporary folder, saved
// as a task file and loaded back: the queue runs the loaded records.
struct RunQueueTest : ::testing::Test {
    TempDir dir;
    std::string log = dir.Join("app.log");
    CTaskMngr saved, manager;
    StateSink sink;
    CSyncMngr queue;

    void SetUp() override
    {
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        // The scan cache and resume file go beside the project.
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        queue.SetMainSink(&sink);
        queue.SetTaskMngr(&manager);
    }
    void TearDown() override
    {
        queue.StopAllTasks(0);
        queue.WaitForAll(60000);
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
        GlobalSettings().bRunTaskSequentially = 0;
    }

    tagSYNC_ITEM* AddMirror(uint32_t id, const std::string& name)
    {
        auto* t = new tagSYNC_ITEM;
        std::memset(&t->guid, static_cast<int>(id), sizeof(GUID));
        t->General.dwTaskID = id;
        t->General.iDirection = DIRECTION_1_TO_2;
        t->Delete.DeleteMode = DELETE_MIRROR;
        SafeCopyW(t->General.szTaskName, WideFromUtf8(name).c_str(), 72);
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(dir.Join(name + "-one")).c_str(), kSideFolderSize);
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(dir.Join(name + "-two")).c_str(), kSideFolderSize);
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        return t;
    }
    // Saves the project and loads it into the manager the queue uses.
    void Load()
    {
        const std::u16string path = WideFromUtf8(dir.Join("project.qmvr"));
        ASSERT_EQ(1, saved.SaveTaskFile(path.c_str(), 0));
        ASSERT_EQ(0, manager.LoadTaskFile(path.c_str(), 0));
    }
    tagSYNC_ITEM* Task(uint32_t id) { return manager.FindTaskById(id); }
    std::string LogText()
    {
        AppLogFlush();
        return ReadNative(log);
    }
    std::string Diff(const std::string& name)
    {
        return Shell("diff -r " + dir.Join(name + "-one") + " " + dir.Join(name + "-two") + " 2>&1");
    }
};

TEST_F(RunQueueTest, MirrorTaskRunsFromQueueToEnd)
{
    AddMirror(1, "photos");
    Load();
    MakeTree(dir.Join("photos-one"), 12, 3000, "p");
    MakeTree(dir.Join("photos-two"), 2, 10, "stale");
    WriteNative(dir.Join("photos-two/only-in-two.txt"), "gone after the mirror");
    tagSYNC_ITEM* task = Task(1);
    ASSERT_NE(nullptr, task);

    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));

    EXPECT_EQ("", Diff("photos"));
    EXPECT_EQ(0u, task->dwStatus);
    EXPECT_EQ(nullptr, task->pEngine);
    EXPECT_EQ(nullptr, task->pThread);
    EXPECT_EQ(0, task->iRunBy);
    EXPECT_EQ(13, task->Statistics.nOK) << "12 copies and one deletion";
    EXPECT_EQ(0, task->Statistics.nFail);
    EXPECT_GT(task->ftLast.dwHighDateTime, 0u) << "the last-run time is set";
    EXPECT_TRUE(manager.IsResultsModified(0));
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
    EXPECT_LT(queued, start);
    EXPECT_LT(start, manual);
    EXPECT_LT(manual, end);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(End Task -\[1\] photos\. Cost time \(h:m:s\.ms\) =0:00:\d\d\.\d\d\d)")))
        << text;

    // The run left its snapshot beside the project; a second run reads it
    // and finds nothing to do.
    EXPECT_TRUE(Exists(dir.Join("project.knn")));
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_EQ(0, task->Statistics.nOK);
    EXPECT_EQ(0, task->Statistics.nFail);
    EXPECT_EQ("", Diff("photos"));
}

TEST_F(RunQueueTest, MissingSourceEndsTheRunWithoutTouchingTheTarget)
{
    AddMirror(1, "lost");
    Load();
    MakeTree(dir.Join("lost-two"), 4, 100, "keep");
    tagSYNC_ITEM* task = Task(1);
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForTask(task, 60000));
    EXPECT_TRUE(Exists(dir.Join("lost-two/f0.bin")));
    EXPECT_NE(0u, task->dwLastError);
    const std::vector<DWORD> states = sink.StatesOf(task);
    EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), 0x80040005u)) << "nothing executed";
    EXPECT_EQ(0u, states.back());
}

TEST_F(RunQueueTest, ScheduledTasksRunOneAfterTheOtherWhenSequential)
{
    for (uint32_t id = 1; id <= 3; ++id) AddMirror(id, "seq" + std::to_string(id));
    Load();
    for (uint32_t id = 1; id <= 3; ++id) MakeTree(dir.Join("seq" + std::to_string(id) + "-one"), 20, 20000, "s");
    GlobalSettings().bRunTaskSequentially = 1;

    // The first start makes the runner; the others wait in the queue for it.
    EXPECT_EQ(1, queue.AddTaskToQueue(Task(1), TASK_START_SCHEDULER, 0, 0, 0));
    EXPECT_EQ(0, queue.AddTaskToQueue(Task(2), TASK_START_SCHEDULER, 0, 0, 0));
    EXPECT_EQ(0, queue.AddTaskToQueue(Task(3), TASK_START_SCHEDULER, 0, 0, 0));
    ASSERT_EQ(1, queue.WaitForAll(120000));

    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ("", Diff("seq" + std::to_string(id)));
        EXPECT_EQ(0u, Task(id)->dwStatus);
        spans.push_back(sink.SpanOf(Task(id)));
        ASSERT_NE(Clock::time_point{}, spans.back().first);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "runs overlap";
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Run task [seq2] sequentially.")) << text;
    EXPECT_NE(std::string::npos, text.find("Start task by scheduler: seq3")) << text;
    EXPECT_FALSE(queue.HasRunningThreads());
}

}   // namespace
