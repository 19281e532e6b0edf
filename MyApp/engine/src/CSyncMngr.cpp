// The run queue and the task threads (engine/SyncMngr.h).
#include "engine/SyncMngr.h"

#include "foundation/RateLimiter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/Kestranehroniser.h"
#include "engine/ScanCache.h"
#include "filesys/FileTree.h"
#include "foundation/MessagePump.h"
#include "foundation/MsgLog.h"
#include "foundation/RateLimiter.h"
#include "foundation/ServiceBuild.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/logon.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "ResourceIds.h"

namespace {

constexpr DWORD kStopWaitMs = 30000;

bool IsMonitorTask(const tagSYNC_ITEM* t) { return (t->Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0; }
bool IsCanceledMark(const FILETIME& t) { return t.dwLowDateTime == 1 && t.dwHighDateTime == 0; }

// Lowers the calling thread's scheduling priority for the idle and
// below-normal levels; raising it needs rights a task does not have.
void ApplyThreadPriority(int level)
{
    const int priority = TaskPriorityToThreadPriority(level);
    const int nice = priority == THREAD_PRIORITY_IDLE ? 19 : priority == THREAD_PRIORITY_BELOW_NORMAL ? 10 : 0;
    if (nice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

// A thread held at its start until Resume: the creator stores the thread
// object where the thread will look for it before the thread runs.
struct tagTHREAD_START {
    CSyncMngr* queue;
    tagSYNC_ITEM* task;   // null: the sequential runner
    HANDLE gate;
    int level;
};

DWORD QueueThreadProc(LPVOID parameter)
{
    auto* start = static_cast<tagTHREAD_START*>(parameter);
    WaitForSingleObject(start->gate, INFINITE);
    CloseHandle(start->gate);
    CSyncMngr* queue = start->queue;
    tagSYNC_ITEM* task = start->task;
    const int level = start->level;
    delete start;
    ApplyThreadPriority(level);
    try {
        return static_cast<DWORD>(task ? queue->RunTaskThread(task) : queue->RunQueueSequentially());
    } catch (...) {
        return 0;
    }
}

CTaskThread* CreateHeldThread(CSyncMngr* queue, tagSYNC_ITEM* task, int level, HANDLE* gate)
{
    auto* start = new (std::nothrow) tagTHREAD_START{queue, task, CreateEventW(nullptr, TRUE, FALSE, nullptr), level};
    auto* thread = new (std::nothrow) CTaskThread;
    if (!start || !start->gate || !thread) {
        if (start && start->gate) CloseHandle(start->gate);
        delete start;
        delete thread;
        return nullptr;
    }
    *gate = start->gate;
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, QueueThreadProc, start, 0, &id);
    if (!handle) {
        CloseHandle(start->gate);
        delete start;
        delete thread;
        return nullptr;
    }
    thread->m_hThread = handle;
    thread->m_nThreadID = id;
    thread->m_handleRef = std::shared_ptr<void>(handle, [](void* h) { CloseHandle(h); });
    return thread;
}

}   // namespace

UINT GetRunningItemMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_RUNNING_ITEM");
    return message;
}

UINT GetSyncSyncTaskMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_SYNC_SYNC_TASK");
    return message;
}

CKestranehroniser* CreateEngine(tagSYNC_ITEM* task)
{
    try {
        return new (std::nothrow) CKestranehroniser(task);
    } catch (...) {
        return nullptr;
    }
}

CSyncMngr::CSyncMngr()
{
    InitializeCriticalSection(&m_lock);
    m_runSequentially = GlobalSettings().bRunTaskSequentially != 0;
}

CSyncMngr::~CSyncMngr()
{
    StopAllTasks(0);
    // The threads use the queue to their last step.
    WaitForAll(INFINITE);
    DeleteCriticalSection(&m_lock);
}

int CSyncMngr::IndexLocked(const tagSYNC_ITEM* task) const
{
    const auto at = std::find(m_queue.begin(), m_queue.end(), task);
    return at == m_queue.end() ? -1 : static_cast<int>(at - m_queue.begin());
}

int CSyncMngr::FindTask(const tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    const int at = IndexLocked(task);
    LeaveCriticalSection(&m_lock);
    return at;
}

void CSyncMngr::KeepThreadLocked(const CTaskThread* thread)
{
    std::erase_if(m_threads, [](const std::shared_ptr<void>& h) {
        DWORD code = 0;
        return GetExitCodeThread(h.get(), &code) && code != STILL_ACTIVE;
    });
    m_threads.push_back(thread->m_handleRef);
}

std::shared_ptr<void> CSyncMngr::ThreadRefLocked(const tagSYNC_ITEM* task, HANDLE* handle) const
{
    *handle = task->pThread ? task->pThread->m_hThread : nullptr;
    return task->pThread ? static_cast<const CTaskThread*>(task->pThread)->m_handleRef : nullptr;
}

void CSyncMngr::PostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (hwnd && !m_serviceHook) PostMessageW(hwnd, message, wParam, lParam);
}

int CSyncMngr::SetRunBy(tagSYNC_ITEM* task, int flag)
{
    task->iRunBy = flag ? (m_serviceHook ? 2 : 1) : 0;
    return 1;
}

void CSyncMngr::PauseLocked(tagSYNC_ITEM* task, int on)
{
    // Read without the lock by whoever shows the task.
    __atomic_store_n(&task->bSuspended, on ? 1 : 0, __ATOMIC_RELAXED);
    if (task->pEngine) task->pEngine->Pause(on);
}

void CSyncMngr::PrepareCloudDriveSides(tagSYNC_ITEM* task)
{
    tagSYNC_SIDE* sides[] = {&task->General.Side1, &task->General.Side2};
    const bool dropbox = sides[0]->dwFileSys == SIDE_DROPBOX || sides[1]->dwFileSys == SIDE_DROPBOX;
    if (!dropbox) {
        // A side written by the old Drive interface: its snapshot holds
        // the old item ids, so the next run lists afresh.
        for (tagSYNC_SIDE* side : sides) {
            if (side->dwFileSys != SIDE_GOOGLE_DRIVE || !side->Property.GetInt("V2ToV3")) continue;
            DeleteTaskScanCache(task);
            side->Property.SetInt("V2ToV3", 0);
            if (m_taskMngr) m_taskMngr->SetTasksModified(task->bServiceTask ? 1 : 0, 1);
        }
        return;
    }
    // The service asks no one: such a side fails at its logon.
    if (m_serviceHook || !m_dropboxLogin) return;
    for (tagSYNC_SIDE* side : sides) {
        if (side->dwFileSys != SIDE_DROPBOX) continue;
        auto hasToken = [&] {
            const WCHAR* token = side->Property.GetString("OAuth2_RefreshToken");
            return token && *token;
        };
        if (hasToken()) continue;
        if (m_dropboxLogin(side->Property) && hasToken() && m_taskMngr)
            m_taskMngr->SetResultsModified(task->bServiceTask ? 1 : 0, 1);
    }
}

namespace {
std::atomic<CSyncMngr::TIME_RANGE_ASKER> g_defaultTimeRangeAsker{nullptr};
}   // namespace

void CSyncMngr::SetDefaultTimeRangeAsker(TIME_RANGE_ASKER asker) { g_defaultTimeRangeAsker = asker; }

CSyncMngr::TIME_RANGE_ASKER CSyncMngr::DefaultTimeRangeAsker() { return g_defaultTimeRangeAsker.load(); }

int CSyncMngr::AddTaskToQueue(tagSYNC_ITEM* task, int kind, int interactive, uint32_t argA, uint32_t argB)
{
    if (!task) return 0;
    m_runSequentially = GlobalSettings().bRunTaskSequentially != 0;
    if (m_serviceHook) interactive = 0;
    PrepareCloudDriveSides(task);

    // The range is asked before the run is queued; Cancel starts nothing.
    bool rangeAsked = false;
    if (m_timeRangeAsker && !m_serviceHook && task->Filter.bDesignatedTimeRange &&
        task->Filter.iTimeType == TIMEFILTER_ASK) {
        EnterCriticalSection(&m_lock);
        const bool already = IndexLocked(task) >= 0;
        LeaveCriticalSection(&m_lock);
        if (!already) {
            ++task->nModalDepth;
            const INT_PTR answer = m_timeRangeAsker(task);
            --task->nModalDepth;
            if (answer == IDCANCEL) {
                AppLogPrintf(u"Time range not given, task not started: %s", task->General.szTaskName);
                return 0;
            }
            rangeAsked = true;
        }
    }

    EnterCriticalSection(&m_lock);
    const bool queued = IndexLocked(task) >= 0;
    bool joining = false;
    if (!queued) {
        if (task->nModalDepth > 0 && !m_serviceHook) {
            LeaveCriticalSection(&m_lock);
            AppLogPrintf(u"Skip the synchronizing task [%s]. \r\n", task->General.szTaskName);
            return 0;
        }
        task->bByScheduler = static_cast<uint32_t>(kind);
        task->bRunStarted = task->bStartFlag = interactive ? 1 : 0;
        task->pEngine = nullptr;
        task->dwLastError = 0;
        m_queue.push_back(task);
        task->dwStatus = TASK_STATUS_QUEUED;
    } else if (interactive) {
        const uint32_t s = __atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE);
        if (s == 0 || (s >= 0x80040008u && s <= 0x8004000Au)) {
            LeaveCriticalSection(&m_lock);
            return 0;
        }
        joining = true;
    } else if (__atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE) != TASK_STATUS_QUEUED && !IsTaskThreadEnded(task)) {
        LeaveCriticalSection(&m_lock);
        AppLogPrintf(u"Skip running task [%s]. \r\n", task->General.szTaskName);
        return 0;
    }
    // Under the lock: a sequential runner may start the queued task as soon
    // as the lock is free, and its run reads these.
    task->Schedule.bStarted = 1;
    task->dwStartArg1 = argA;
    task->dwStartArg2 = argB;
    const bool askTimeRange = task->Filter.bDesignatedTimeRange && task->Filter.iTimeType == TIMEFILTER_ASK;
    if (!askTimeRange) task->Filter.iTimeType2 = task->Filter.iTimeType;
    if (!rangeAsked) {   // the popup set the run's own choice
        task->Filter.bBackupNoChanged2 = task->Filter.bBackupNoChanged;
        task->Backup.dwSubFolderModeRun = task->Backup.dwSubFolderMode;
    }
    SetRunBy(task, 1);
    task->bRunStarted = interactive ? 1 : 0;
    LeaveCriticalSection(&m_lock);

    AppLogPrintf(kind ? u"Start task by scheduler: %s" : u"Start task manually: %s", task->General.szTaskName);
    PostToWindow(m_taskListWnd, GetRunningItemMessage(), 1, reinterpret_cast<LPARAM>(task));

    int result = 0;
    bool failed = false;
    if (interactive) {
        // The run lives in its file view: without one it does not start.
        if (!m_fileViewOpener || !StartTaskThread(task)) {
            failed = !joining;
        } else if (!m_fileViewOpener(task, joining ? 1 : 0) && !joining) {
            EnterCriticalSection(&m_lock);
            HANDLE handle = nullptr;
            const std::shared_ptr<void> ref = ThreadRefLocked(task, &handle);
            if (task->pThread) PostThreadMessageW(task->pThread->m_nThreadID, TASK_MSG_END, 0, 0);
            if (task->pEngine) task->pEngine->Abort();
            else m_stopRequests.insert(task);
            LeaveCriticalSection(&m_lock);
            if (handle) WaitWithMessagePump(handle, kStopWaitMs);
            failed = true;
        }
        if (failed) {
            RemoveTaskFromQueue(task);
            task->iRunBy = 0;
            __atomic_store_n(&task->dwStatus, 0, __ATOMIC_RELEASE);   // a thread slow to stop may still post
        }
        return 0;
    }
    EnterCriticalSection(&m_lock);
    if (IsMonitorTask(task) || kind == TASK_START_MANUAL || !m_runSequentially) {
        result = StartTaskThread(task);
        failed = !result;
    } else {
        task->dwStatus = TASK_STATUS_QUEUED;
        AppLogPrintf(u"Run task [%s] sequentially.", task->General.szTaskName);
        if (!m_runner) {
            result = StartRunner();
            failed = !result;
        }
    }
    LeaveCriticalSection(&m_lock);
    if (failed) {
        RemoveTaskFromQueue(task);
        task->iRunBy = 0;
        task->dwStatus = 0;
        return 0;
    }
    return result;
}

int CSyncMngr::StartTaskThread(tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    task->iPriorityNow = static_cast<int32_t>(task->CopyOptions.iPriority);
    if (!task->pThread) {
        HANDLE gate = nullptr;
        CWinThread* thread = CreateHeldThread(this, task, task->iPriorityNow, &gate);
        if (!thread) {
            LeaveCriticalSection(&m_lock);
            return 0;
        }
        thread->m_bAutoDelete = TRUE;
        task->pThread = thread;
        KeepThreadLocked(static_cast<CTaskThread*>(thread));
        SetEvent(gate);   // the thread closes it
    }
    PauseLocked(task, 0);
    LeaveCriticalSection(&m_lock);
    return 1;
}

int CSyncMngr::StartRunner()
{
    HANDLE gate = nullptr;
    CTaskThread* runner = CreateHeldThread(this, nullptr, 0, &gate);
    if (!runner) return 0;
    m_runner = runner;
    KeepThreadLocked(runner);
    SetEvent(gate);
    return 1;
}

int CSyncMngr::RunTaskThread(tagSYNC_ITEM* task)
{
    int result = 0;
    CKestranehroniser* engine = CreateEngine(task);
    if (!engine) {
        task->dwLastError = static_cast<uint32_t>(E_OUTOFMEMORY);
    } else {
        engine->SetTaskMngr(m_taskMngr);
        engine->SetStatistics(m_statistics);
        EnterCriticalSection(&m_lock);
        task->pEngine = engine;
        // What the queue asked before the thread had an engine.
        if (task->bSuspended) engine->Pause(1);
        if (m_stopRequests.erase(task)) engine->Abort();
        LeaveCriticalSection(&m_lock);
        try {
            if (m_serviceHook) {
                if (m_mainSink) engine->AddNotifySink(m_mainSink);
                result = RunForOwner(task, engine);
            } else {
                result = TaskThreadLoop(task, engine);
            }
        } catch (...) {
            result = 0;
        }
        engine->CloseFileSystems();
        if (m_serviceHook) m_serviceHook->SetTaskResultsModified(task);
        else if (task->iTaskKind != TASK_KIND_SHELL_ENCRYPT && m_taskMngr)
            m_taskMngr->SetResultsModified(task->bServiceTask, 1);
        SetRunBy(task, 0);
        engine->PostStatus(0, nullptr);
        ReleaseEngine(task);
    }
    // The record is idle before it leaves the queue: whoever waits for it
    // finds it ready for the next start.
    EnterCriticalSection(&m_lock);
    CWinThread* self = task->pThread;
    task->pThread = nullptr;
    __atomic_store_n(&task->bSuspended, 0, __ATOMIC_RELAXED);
    task->iRunBy = 0;
    __atomic_store_n(&task->dwStatus, 0, __ATOMIC_RELEASE);
    LeaveCriticalSection(&m_lock);
    RemoveTaskFromQueue(task);
    delete self;   // the queue's waits hold their own reference to the handle
    return result;
}

int CSyncMngr::RunForOwner(tagSYNC_ITEM* task, CKestranehroniser* engine)
{
    if (!IsServiceBuild() || !task->uOwnerUid) return engine->Run(CKestranehroniser::RUN_ALL_PHASES);
    // A task another user handed over reaches files with that user's rights
    // only (the run's workers inherit them); the engine's own files are
    // written with the service's.
    CActAsLocalUser owner(task->uOwnerUid);
    if (const DWORD e = owner.Error()) {
        AppLogPrintf(u"Task %u not run: it acts for user %u, who cannot be taken on (error %u).",
                     task->General.dwTaskID, task->uOwnerUid, e);
        task->dwLastError = e;
        return 0;
    }
    return engine->Run(CKestranehroniser::RUN_ALL_PHASES);
}

int CSyncMngr::TaskThreadLoop(tagSYNC_ITEM* task, CKestranehroniser* engine)
{
    if (!engine) {
        task->dwLastError = static_cast<uint32_t>(E_OUTOFMEMORY);
        return 0;
    }
    if (m_mainSink) engine->AddNotifySink(m_mainSink);
    MSG msg = {};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    int result = 1;
    msg = {};
    msg.message = TASK_MSG_START;
    bool started = false, executed = false, first = true;
    int endCount = 0;
    for (;; first = false) {
        const bool interactive = task->bRunStarted != 0;
        if (interactive && !first) {
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
            if (msg.hwnd) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
                continue;
            }
        }
        if (msg.message == TASK_MSG_END) {
            if (!interactive) ++endCount;
            if (msg.wParam == 0 || endCount > 3) break;
        }
        if (msg.message == TASK_MSG_COMPARE_AGAIN) {
            auto* item = reinterpret_cast<CFileTreeItem*>(msg.lParam);
            engine->CompareAgain(item ? item->child : nullptr, msg.wParam ? -1 : 1);
            continue;
        }
        if (engine->IsStopped() && !interactive) break;
        if (!started || (interactive && !engine->IsCompared() && msg.message == TASK_MSG_START)) {
            result = engine->Run(CKestranehroniser::RUN_PHASE_START);
            if (!result && !interactive) break;
            result = engine->Run(CKestranehroniser::RUN_PHASE_SCAN);
            started = true;
            // A scan that could not open or list the sides ends a
            // background run here.
            if (!result && !interactive) break;
        }
        if (engine->IsStopped()) {
            if (!interactive) break;
            if (msg.message != TASK_MSG_EXECUTE) continue;
        }
        if (!interactive && !executed) {
            if (IsChangeRatioOverThreshold(task)) {
                engine->SetTaskErrorId(IDS_THRESHOLD_STOPPED, 1, 1);
                break;
            }
        } else if (msg.message != TASK_MSG_EXECUTE) {
            continue;
        }
        result = engine->Run(CKestranehroniser::RUN_PHASE_EXECUTE);
        executed = true;
        if (engine->IsStopped()) {
            if (task->bRunStarted) continue;
            break;
        }
        if (!task->bRunStarted && IsMonitorTask(task)) {
            engine->Run(CKestranehroniser::RUN_PHASE_AFTER);
            if (!engine->IsStopped() && !task->dwStartArg1) engine->Run(CKestranehroniser::RUN_PHASE_MONITOR);
            if (!task->bRunStarted) break;
            engine->PostStatus(TASK_STATUS_ENDED, nullptr);
        }
        if (!task->bRunStarted) break;
    }
    engine->Run(CKestranehroniser::RUN_PHASE_END);
    engine->PostStatus(0, nullptr);
    return result;
}

void CSyncMngr::ReleaseEngine(tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    CKestranehroniser* engine = task->pEngine;
    task->pEngine = nullptr;
    LeaveCriticalSection(&m_lock);
    if (engine) engine->Release();
}

void CSyncMngr::PostFollowOnTasks(tagSYNC_ITEM* task)
{
    const tagSYNC_APPLICATION& app = task->Application;
    if (task->dwStartArg1 || !app.iRunTaskIDs || IsCanceledMark(task->ftLast) ||
        (task->dwLastError != 0 && task->Statistics.nOK <= 0))
        return;
    // Decimal ids, each followed by one separator of any kind.
    const WCHAR* p = app.szArg2;
    while (*p) {
        if (*p < u'0' || *p > u'9') {
            ++p;
            continue;
        }
        uint32_t id = 0;
        while (*p >= u'0' && *p <= u'9') id = id * 10 + static_cast<uint32_t>(*p++ - u'0');
        if (*p) ++p;
        if (!m_taskMngr || !m_taskMngr->FindTaskById(id)) continue;
        if (task->bStartFlag && id == task->General.dwTaskID) continue;
        PostToWindow(m_mainFrameWnd, GetSyncSyncTaskMessage(), (static_cast<WPARAM>(task->bStartFlag & 0xFFFF) << 16) | 2,
                     static_cast<LPARAM>(id));
    }
}

void CSyncMngr::RemoveTaskFromQueue(tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    const int at = IndexLocked(task);
    if (at >= 0) m_queue.erase(m_queue.begin() + at);
    m_stopRequests.erase(task);
    PostFollowOnTasks(task);
    task->bStartFlag = 0;
    LeaveCriticalSection(&m_lock);
    {
        std::lock_guard<std::mutex> hold(m_changeLock);
        ++m_changes;
    }
    m_changed.notify_all();
    PostToWindow(m_taskListWnd, GetRunningItemMessage(), 0, reinterpret_cast<LPARAM>(task));
}

uint64_t CSyncMngr::QueueChanges()
{
    std::lock_guard<std::mutex> hold(m_changeLock);
    return m_changes;
}

void CSyncMngr::WaitQueueChange(uint64_t seen, DWORD ms)
{
    std::unique_lock<std::mutex> hold(m_changeLock);
    m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_changes != seen; });
}

bool CSyncMngr::IsTaskThreadEnded(const tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    HANDLE handle = nullptr;
    const std::shared_ptr<void> ref = ThreadRefLocked(task, &handle);
    DWORD code = 0;
    const bool ended = !handle || !GetExitCodeThread(handle, &code) || code != STILL_ACTIVE;
    LeaveCriticalSection(&m_lock);
    return ended;
}

bool CSyncMngr::IsTaskActive(tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    bool active = IndexLocked(task) >= 0;
    // A queued task whose thread has ended is gone.
    if (active && task->pThread && IsTaskThreadEnded(task)) {
        active = false;
        LeaveCriticalSection(&m_lock);
        RemoveTaskFromQueue(task);
        return false;
    }
    LeaveCriticalSection(&m_lock);
    return active;
}

bool CSyncMngr::HasRunningThreads()
{
    EnterCriticalSection(&m_lock);
    bool any = m_runner != nullptr;
    for (const tagSYNC_ITEM* t : m_queue) any = any || t->pThread;
    LeaveCriticalSection(&m_lock);
    return any;
}

int CSyncMngr::GetQueueRunState()
{
    EnterCriticalSection(&m_lock);
    int state = 0;
    for (tagSYNC_ITEM* t : m_queue) {
        if (t->pThread && IsTaskThreadEnded(t)) t->dwStatus = TASK_STATUS_ENDED;
        const int s = GetTaskRunState(t);
        if (s == 1) {
            state = 1;
            break;
        }
        if (s == 3 || (s == 2 && state == 0)) state = s;
    }
    LeaveCriticalSection(&m_lock);
    return state;
}

bool CSyncMngr::StopTask(tagSYNC_ITEM* task, DWORD ms)
{
    EnterCriticalSection(&m_lock);
    if (IndexLocked(task) < 0) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    HANDLE handle = nullptr;
    std::shared_ptr<void> ref;
    if (__atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE) == TASK_STATUS_QUEUED && !task->pThread) {
        task->dwStatus = 0;
        SetRunBy(task, 0);
    } else {
        if (task->pEngine) task->pEngine->Abort();
        else m_stopRequests.insert(task);   // its thread aborts the engine as soon as it has one
        if (task->bSuspended) PauseLocked(task, 0);
        ref = ThreadRefLocked(task, &handle);
        if (ms && handle) {
            LeaveCriticalSection(&m_lock);
            WaitWithMessagePump(handle, ms);
            EnterCriticalSection(&m_lock);
        }
    }
    ref = ThreadRefLocked(task, &handle);
    LeaveCriticalSection(&m_lock);
    if (handle) WaitWithMessagePump(handle, ms ? ms : kStopWaitMs);
    // A thread that did not end in time keeps its task queued, so that the
    // task cannot be started a second time beside it.
    if (!handle || IsTaskThreadEnded(task)) RemoveTaskFromQueue(task);
    return true;
}

void CSyncMngr::StopAllTasks(int cancelWindows)
{
    (void)cancelWindows;   // the file views and monitor lists close with their runs
    EnterCriticalSection(&m_lock);
    const std::vector<tagSYNC_ITEM*> visit = m_queue;
    for (tagSYNC_ITEM* t : visit) {
        if (__atomic_load_n(&t->dwStatus, __ATOMIC_ACQUIRE) == TASK_STATUS_QUEUED && !t->pThread) {
            t->dwStatus = 0;
            SetRunBy(t, 0);
            const int at = IndexLocked(t);
            if (at >= 0) m_queue.erase(m_queue.begin() + at);
        } else {
            if (t->pEngine) t->pEngine->Abort();
            else m_stopRequests.insert(t);
            if (t->bSuspended) PauseLocked(t, 0);
        }
        PostToWindow(m_taskListWnd, GetRunningItemMessage(), 0, reinterpret_cast<LPARAM>(t));
    }
    LeaveCriticalSection(&m_lock);
}

int CSyncMngr::SetRunSequentially(int on)
{
    on = on ? 1 : 0;
    EnterCriticalSection(&m_lock);
    if (on == m_runSequentially) {
        LeaveCriticalSection(&m_lock);
        return on;
    }
    m_runSequentially = on;
    if (on) {
        bool waiting = false;
        for (tagSYNC_ITEM* t : m_queue) {
            if (!t->pThread) {
                waiting = true;
            } else if (!IsMonitorTask(t) && t->bByScheduler && !t->bSuspended) {
                PauseLocked(t, 1);
                waiting = true;
            }
        }
        if (!m_runner && waiting) StartRunner();
    } else {
        const std::vector<tagSYNC_ITEM*> visit = m_queue;
        for (tagSYNC_ITEM* t : visit)
            if (!StartTaskThread(t)) RemoveTaskFromQueue(t);
    }
    LeaveCriticalSection(&m_lock);
    return on;
}

int CSyncMngr::RunQueueSequentially()
{
    size_t position = 0;
    int processed = 0;
    for (;;) {
        EnterCriticalSection(&m_lock);
        if (m_queue.empty()) break;
        if (position >= m_queue.size()) {
            if (!processed) break;
            position = 0;
            processed = 0;
            LeaveCriticalSection(&m_lock);
            continue;
        }
        tagSYNC_ITEM* task = m_queue[position];
        if (task->bRunStarted || IsMonitorTask(task)) {
            ++position;
            LeaveCriticalSection(&m_lock);
            Sleep(50);
            continue;
        }
        ++processed;
        HANDLE handle = nullptr;
        std::shared_ptr<void> ref;
        if (task->pThread) {
            if (task->bSuspended) PauseLocked(task, 0);
            ref = ThreadRefLocked(task, &handle);
        } else if (StartTaskThread(task)) {
            ref = ThreadRefLocked(task, &handle);
        } else {
            task->dwStatus = 0;
            task->iRunBy = 0;
            LeaveCriticalSection(&m_lock);
            RemoveTaskFromQueue(task);
            continue;
        }
        LeaveCriticalSection(&m_lock);
        if (handle) WaitForSingleObject(handle, INFINITE);
    }
    // Still under the lock: the runner is gone before anyone looks again.
    CWinThread* self = m_runner;
    m_runner = nullptr;
    LeaveCriticalSection(&m_lock);
    delete self;
    return 0;
}

int CSyncMngr::SetPaused(tagSYNC_ITEM* task, int on)
{
    EnterCriticalSection(&m_lock);
    const int ok = IndexLocked(task) >= 0 && task->pEngine != nullptr;
    if (ok) task->pEngine->Pause(on);
    LeaveCriticalSection(&m_lock);
    return ok;
}

int CSyncMngr::SetTaskPriority(tagSYNC_ITEM* task, int level)
{
    EnterCriticalSection(&m_lock);
    const int ok = task->pEngine != nullptr;
    if (ok) {
        task->iPriorityNow = level;
        task->pEngine->SetWorkerPriority(level);
    }
    LeaveCriticalSection(&m_lock);
    return ok;
}

int CSyncMngr::GetSpeedLimit(tagSYNC_ITEM* task)
{
    EnterCriticalSection(&m_lock);
    CRateLimiter* limiter = task->pEngine ? task->pEngine->GetRateLimiter() : nullptr;
    const int on = limiter && limiter->GetLimitSwitch() ? 1 : 0;
    if (limiter) task->dwSpeedLimitNow = limiter->GetCurrentLimitKBs(0);
    LeaveCriticalSection(&m_lock);
    return on;
}

int CSyncMngr::SetSpeedLimit(tagSYNC_ITEM* task, int value)
{
    EnterCriticalSection(&m_lock);
    CRateLimiter* limiter = task->pEngine ? task->pEngine->GetRateLimiter() : nullptr;
    if (limiter) {
        limiter->SetLimitSwitch(value ? 1 : 0);
        task->dwSpeedLimitNow = limiter->GetCurrentLimitKBs(0);
    }
    LeaveCriticalSection(&m_lock);
    return limiter ? 1 : 0;
}

int CSyncMngr::GetSpeedLimitKBs(tagSYNC_ITEM* task)
{
    if (!GetSpeedLimit(task)) return 0;
    return static_cast<int>(std::max<uint32_t>(task->dwSpeedLimitNow, 1));
}

int CSyncMngr::RefreshNotifySink(tagSYNC_ITEM* task, ISyncNotify* sink)
{
    EnterCriticalSection(&m_lock);
    const int ok = task->pEngine != nullptr;
    if (ok) task->pEngine->AddNotifySink(sink);
    LeaveCriticalSection(&m_lock);
    return ok;
}

int CSyncMngr::WaitForTask(tagSYNC_ITEM* task, DWORD ms)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        EnterCriticalSection(&m_lock);
        if (IndexLocked(task) < 0) {
            LeaveCriticalSection(&m_lock);
            return 1;
        }
        HANDLE handle = nullptr;
        const std::shared_ptr<void> ref = ThreadRefLocked(task, &handle);
        LeaveCriticalSection(&m_lock);
        const ULONGLONG spent = GetTickCount64() - start;
        if (ms != INFINITE && spent >= ms) return 0;
        const DWORD slice = ms == INFINITE ? 1000 : static_cast<DWORD>(std::min<ULONGLONG>(ms - spent, 1000));
        // Its thread, or (waiting for the runner) a short pause.
        if (handle) WaitForSingleObject(handle, slice);
        else Sleep(std::min<DWORD>(slice, 20));
    }
}

int CSyncMngr::WaitForAll(DWORD ms)
{
    const ULONGLONG start = GetTickCount64();
    const auto left = [&]() -> DWORD {
        if (ms == INFINITE) return INFINITE;
        const ULONGLONG spent = GetTickCount64() - start;
        return spent >= ms ? 0 : static_cast<DWORD>(ms - spent);
    };
    for (;;) {
        EnterCriticalSection(&m_lock);
        tagSYNC_ITEM* first = m_queue.empty() ? nullptr : m_queue.front();
        HANDLE runner = nullptr;
        const std::shared_ptr<void> ref = m_runner ? m_runner->m_handleRef : nullptr;
        if (m_runner) runner = m_runner->m_hThread;
        std::vector<std::shared_ptr<void>> threads;
        if (!first && !runner) threads = m_threads;
        LeaveCriticalSection(&m_lock);
        if (!first && !runner) {
            // An empty queue: its threads end a moment after leaving it.
            for (const std::shared_ptr<void>& h : threads)
                if (WaitForSingleObject(h.get(), left()) != WAIT_OBJECT_0) return 0;
            return 1;
        }
        const DWORD rest = left();
        if (rest == 0) return 0;
        if (first) {
            if (!WaitForTask(first, rest)) return 0;
        } else {
            WaitForSingleObject(runner, rest == INFINITE ? 1000 : std::min<DWORD>(rest, 1000));
        }
    }
}
