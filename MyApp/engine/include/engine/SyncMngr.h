// The program's run queue: every start of a task (the user, the
// scheduler, the command line, a pipe request, a follow-on start) goes
// through AddTaskToQueue. A started task gets a thread of its own with a
// message queue; the thread creates the task's engine and drives its run
// phases. Scheduled tasks may run one after the other (the sequential
// runner). The desktop program and the service host the same queue; the
// service form (SetServiceHook) runs every phase at once and posts no
// window messages.
//
// Queueing a task and waiting for it (the service's and the command
// line's road):
//     CSyncMngr queue;
//     queue.SetServiceHook(&manager);          // the service only
//     if (queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0))
//         queue.WaitForTask(task, INFINITE);   // task->dwStatus is 0 again
//
// There is no suspending of threads: pausing (SetPaused, and sequential
// running switched on while scheduled tasks run) is cooperative - the run
// waits at the next block of a transfer or before its next item.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/afx.h"
#include "platform/sync.h"
#include "platform/wintypes.h"
#include "tasks/TaskQueue.h"

class CKestranehroniser;
class CTaskMngr;
class CVykPropertyBag;
class CTaskStatistics;
class ISyncNotify;
struct tagSYNC_ITEM;

// Thread messages of a task thread.
constexpr UINT TASK_MSG_START = 1024;           // phases 1 and 2, when not run yet
constexpr UINT TASK_MSG_EXECUTE = 1025;         // phase 4
constexpr UINT TASK_MSG_END = 1026;             // wParam 0 ends the thread now
constexpr UINT TASK_MSG_COMPARE_AGAIN = 1027;   // lParam the item, wParam nonzero the whole subtree

// Requests of WM_SYNC_SYNC_TASK's low word.
constexpr WPARAM SYNC_TASK_START_SCHEDULED = 1;
constexpr WPARAM SYNC_TASK_START_MANUAL = 2;
constexpr WPARAM SYNC_TASK_STOP = 3;

// The registered messages the queue posts: WM_RUNNING_ITEM to the task
// list (wParam 1 started, 0 left the queue; lParam the task) and
// WM_SYNC_SYNC_TASK to the main frame (follow-on requests).
UINT GetRunningItemMessage();
UINT GetSyncSyncTaskMessage();

// The thread object of a task thread or of the sequential runner. Posts go
// to m_nThreadID. The object belongs to its thread and is gone once the
// thread ends; the queue keeps its own reference to the handle for waits.
class CTaskThread : public CWinThread {
public:
    ~CTaskThread() override { m_hThread = nullptr; }   // m_handleRef closes it
    std::shared_ptr<void> m_handleRef;                 // closes m_hThread with its last holder
};

// Constructs an engine for the task; null when memory is short.
CKestranehroniser* CreateEngine(tagSYNC_ITEM* task);

class CSyncMngr : public ITaskQueue {
public:
    CSyncMngr();
    virtual ~CSyncMngr();
    CSyncMngr(const CSyncMngr&) = delete;
    CSyncMngr& operator=(const CSyncMngr&) = delete;

    // Checks, queues and starts a task; kind TASK_START_*, interactive: the
    // run belongs to the task's file view; argA nonzero: no monitoring and
    // no follow-on tasks after the run. Nonzero only when a background
    // start succeeded.
    int AddTaskToQueue(tagSYNC_ITEM* task, int kind, int interactive, uint32_t argA, uint32_t argB) override;
    // Dequeues a waiting task or stops a running one and waits for its
    // thread (ms, 0 for 30 s). False when the task is not queued.
    bool StopTask(tagSYNC_ITEM* task, DWORD ms);
    // Dequeues waiting tasks and stops running ones, without waiting.
    void StopAllTasks(int cancelWindows);
    int SetRunSequentially(int on);
    void RemoveTaskFromQueue(tagSYNC_ITEM* task);
    int FindTask(const tagSYNC_ITEM* task);
    bool IsTaskActive(tagSYNC_ITEM* task);
    bool IsTaskIdle(tagSYNC_ITEM* task) { return !IsTaskActive(task); }
    bool IsTaskThreadEnded(const tagSYNC_ITEM* task);
    // 1 busy, 3 queued, 2 monitoring or ending, 0 idle.
    int GetQueueRunState();
    // A count that grows whenever a task leaves the queue, and a wait of up
    // to ms for it to pass seen.
    uint64_t QueueChanges();
    void WaitQueueChange(uint64_t seen, DWORD ms);
    bool HasRunningThreads();
    // Pauses (on 1) or continues a running task: 0 when it has no engine.
    int SetPaused(tagSYNC_ITEM* task, int on);
    // Priority level 0..3 of a running task, passed to its workers and
    // sides; 0 without engine.
    int SetTaskPriority(tagSYNC_ITEM* task, int level);
    int SetRunBy(tagSYNC_ITEM* task, int flag);
    // The speed-limit switch the Speed Limit command shows: 1 while the
    // running task's bandwidth limit applies (every run starts with it on),
    // 0 when it was switched off or the task runs without a rate limiter.
    // The task's dwSpeedLimitNow follows: the sending limit now in KB/s, 0
    // while switched off.
    int GetSpeedLimit(tagSYNC_ITEM* task);
    // Sets the switch (0 off, any other value on) in the task and in its
    // engine's rate limiter: 0 when it has none, else 1.
    int SetSpeedLimit(tagSYNC_ITEM* task, int value);
    // The sending limit now in KB/s while the switch is on, at least 1 so
    // that a reader taking the figure for the switch sees it on; else 0.
    int GetSpeedLimitKBs(tagSYNC_ITEM* task);
    // Registers the sink again with the task's engine, which asks the
    // sinks' masks anew; 0 when the task has no engine.
    int RefreshNotifySink(tagSYNC_ITEM* task, ISyncNotify* sink);
    // Waits until the task has left the queue: 1 gone, 0 on time-out.
    int WaitForTask(tagSYNC_ITEM* task, DWORD ms);
    // Waits until the queue is empty and no thread is left: 1, 0 on time-out.
    int WaitForAll(DWORD ms);

    // --- the host's parts (not owned) ---
    // The main notification sink every task's engine reports to.
    void SetMainSink(ISyncNotify* sink) { m_mainSink = sink; }
    // The task list (WM_RUNNING_ITEM) and the main frame (WM_SYNC_SYNC_TASK).
    void SetWindows(HWND taskList, HWND mainFrame)
    {
        m_taskListWnd = taskList;
        m_mainFrameWnd = mainFrame;
    }
    // The task manager that follow-on ids and modified flags refer to.
    void SetTaskMngr(CTaskMngr* manager) { m_taskMngr = manager; }
    void SetStatistics(CTaskStatistics* statistics) { m_statistics = statistics; }
    // The service form: no dialogs, no window messages, all phases at once,
    // the run-by mark 2.
    void SetServiceHook(CTaskMngr* manager)
    {
        m_serviceHook = manager;
        m_taskMngr = manager;
    }
    // Opens (or shows) the file view of an interactive run; 1 when shown.
    // Without an opener an interactive start fails.
    using FILE_VIEW_OPENER = int (*)(tagSYNC_ITEM* task, int joining);
    void SetFileViewOpener(FILE_VIEW_OPENER opener) { m_fileViewOpener = opener; }
    // Asks the range of a run whose time filter wants it at each run;
    // IDCANCEL: the run does not start. The service has none.
    using TIME_RANGE_ASKER = INT_PTR (*)(tagSYNC_ITEM* task);
    void SetTimeRangeAsker(TIME_RANGE_ASKER asker) { m_timeRangeAsker = asker; }
    // The asker every queue made afterwards starts with (the desktop's popup).
    static void SetDefaultTimeRangeAsker(TIME_RANGE_ASKER asker);
    // Tells the user that a Dropbox side must sign in again and opens the
    // login on its settings; 1 when the login ended. The service has none.
    using DROPBOX_LOGIN = int (*)(CVykPropertyBag& settings);
    void SetDropboxLogin(DROPBOX_LOGIN login) { m_dropboxLogin = login; }

    // Every start begins here: a Drive side from the old interface loses
    // its stale snapshot; a Dropbox side without a token is sent to its
    // login (none in the service).
    void PrepareCloudDriveSides(tagSYNC_ITEM* task);

    // Thread bodies (public for the thread procedures).
    int RunTaskThread(tagSYNC_ITEM* task);
    int RunQueueSequentially();

private:
    int StartTaskThread(tagSYNC_ITEM* task);
    int TaskThreadLoop(tagSYNC_ITEM* task, CKestranehroniser* engine);
    // A service run, as the task's owner when another user handed it over.
    int RunForOwner(tagSYNC_ITEM* task, CKestranehroniser* engine);
    void ReleaseEngine(tagSYNC_ITEM* task);
    int StartRunner();
    void PostFollowOnTasks(tagSYNC_ITEM* task);
    void PostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const;
    // The handle of the task's thread with a reference of its own; null
    // without thread. Under the lock.
    std::shared_ptr<void> ThreadRefLocked(const tagSYNC_ITEM* task, HANDLE* handle) const;
    int IndexLocked(const tagSYNC_ITEM* task) const;
    void KeepThreadLocked(const CTaskThread* thread);
    void PauseLocked(tagSYNC_ITEM* task, int on);

    std::vector<tagSYNC_ITEM*> m_queue;
    std::set<const tagSYNC_ITEM*> m_stopRequests;   // stopped before their thread had an engine
    CRITICAL_SECTION m_lock;
    std::mutex m_changeLock;
    std::condition_variable m_changed;
    uint64_t m_changes = 0;
    CTaskThread* m_runner = nullptr;
    // Handles of the started threads, kept until seen ended: a thread takes
    // its last steps (queue change, thread state) after leaving the queue.
    std::vector<std::shared_ptr<void>> m_threads;
    int m_runSequentially = 0;
    CTaskMngr* m_serviceHook = nullptr;
    CTaskMngr* m_taskMngr = nullptr;
    CTaskStatistics* m_statistics = nullptr;
    ISyncNotify* m_mainSink = nullptr;
    HWND m_taskListWnd = nullptr;
    HWND m_mainFrameWnd = nullptr;
    FILE_VIEW_OPENER m_fileViewOpener = nullptr;
    TIME_RANGE_ASKER m_timeRangeAsker = DefaultTimeRangeAsker();
    static TIME_RANGE_ASKER DefaultTimeRangeAsker();
    DROPBOX_LOGIN m_dropboxLogin = nullptr;
};
