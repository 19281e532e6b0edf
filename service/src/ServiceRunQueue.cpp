// The call point between the service and the run queue.
//
// TASK START: every service task starts in SvcAddTaskToQueue below. The
// shared run queue (its task threads and the run phases of the engine)
// takes this place once it is there; until then each queued task runs here
// on a thread of its own, through the engine's side set-up, scan and
// compare, and execution, with the service build's log lines.
#include "service/ServiceRunQueue.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "engine/Kestranehroniser.h"
#include "foundation/MsgLog.h"
#include "platform/system.h"
#include "platform/time.h"
#include "tasks/Schedule.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

struct Entry {
    tagSYNC_ITEM* task = nullptr;
    std::thread thread;
    std::atomic<bool> done{false};
};

std::mutex g_lock;
std::list<Entry*> g_queue;
CTaskMngr* g_manager = nullptr;

const WCHAR* Title(const tagSYNC_ITEM* task) { return task->General.szTaskName; }

void RunTask(Entry* entry)
{
    tagSYNC_ITEM* task = entry->task;
    // The roots for the time of this run (date macros, changed folders).
    task->General.ResolveRootPaths();
    if (task->Backup.bBackup) task->Backup.SideB.ResolveRootPath();
    CKestranehroniser* engine = new CKestranehroniser(task);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        task->pEngine = engine;
    }
    const ULONGLONG started = GetTickCount64();
    const int ok = engine->InitFileSystems(1) && engine->ScanAndCompare() && engine->ExecutePlan();
    engine->CloseFileSystems();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (!engine->IsStopped()) SetTaskLastRunTime(task, &now);
    AppLogPrintf(u"Task [%s] ended: %d done, %d failed (%u ms).", Title(task), task->Statistics.nOK,
                 task->Statistics.nFail, static_cast<unsigned>(GetTickCount64() - started));
    if (!ok && task->szLastError[0]) AppLogPrintf(u"Task [%s] error: %s", Title(task), task->szLastError);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        task->pEngine = nullptr;
        task->dwStatus = 0;
        task->iRunBy = 0;
        if (g_manager) g_manager->SetTaskResultsModified(task);
    }
    engine->Release();
    entry->done = true;
}

// Joins and drops the entries whose runs have ended. Under g_lock.
void ReapEnded()
{
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        Entry* e = *it;
        if (e->done) {
            e->thread.join();
            delete e;
            it = g_queue.erase(it);
        } else {
            ++it;
        }
    }
}

Entry* FindEntry(const tagSYNC_ITEM* task)
{
    for (Entry* e : g_queue)
        if (e->task == task) return e;
    return nullptr;
}

}   // namespace

void SvcSetRunQueueTaskMngr(CTaskMngr* manager)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_manager = manager;
}

int SvcAddTaskToQueue(tagSYNC_ITEM* task, int reason)
{
    if (!task) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    ReapEnded();
    if (FindEntry(task)) {
        AppLogPrintf(u"Skip running task [%s]. \r\n", Title(task));
        return 0;
    }
    AppLogPrintf(reason == SVC_START_SCHEDULER ? u"Start task by scheduler: %s" : u"Start task manually: %s",
                 Title(task));
    auto* entry = new Entry;
    entry->task = task;
    task->dwStatus = TASK_STATUS_QUEUED;
    task->iRunBy = 2;
    task->bByScheduler = reason == SVC_START_SCHEDULER ? 1 : 0;
    try {
        entry->thread = std::thread(RunTask, entry);
    } catch (...) {
        delete entry;
        task->dwStatus = 0;
        task->iRunBy = 0;
        AppLogPrintf(u"Failed to add task to queue: %s", Title(task));
        return 0;
    }
    g_queue.push_back(entry);
    return 1;
}

int SvcStopTask(tagSYNC_ITEM* task, DWORD waitMs)
{
    if (waitMs == 0) waitMs = 30000;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ReapEnded();
        if (!FindEntry(task)) return 0;
        if (task->pEngine) task->pEngine->Abort();
    }
    const ULONGLONG end = GetTickCount64() + waitMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            // An abort before the engine existed is repeated once it does.
            if (task->pEngine) task->pEngine->Abort();
            Entry* e = FindEntry(task);
            if (!e || e->done) {
                ReapEnded();
                return 1;
            }
        }
        if (waitMs != INFINITE && GetTickCount64() >= end) return 1;
        Sleep(20);
    }
}

void SvcStopAllTasks()
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (Entry* e : g_queue)
        if (e->task->pEngine) e->task->pEngine->Abort();
    ReapEnded();
}

void SvcAbortMonitoringTasks()
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (Entry* e : g_queue)
        if ((e->task->dwStatus & 0xFF) == 6 && e->task->pEngine) e->task->pEngine->Abort();
}

int SvcGetQueueRunState()
{
    std::lock_guard<std::mutex> hold(g_lock);
    ReapEnded();
    return g_queue.empty() ? 0 : 1;
}

int SvcIsTaskQueued(const tagSYNC_ITEM* task)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ReapEnded();
    return FindEntry(task) ? 1 : 0;
}

int SvcSetSpeedLimit(tagSYNC_ITEM* task, DWORD kbPerSecond)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return task && task->pEngine ? 1 : 0;
}

int SvcSetTaskPriority(tagSYNC_ITEM* task, int level)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return task && task->pEngine && level >= 0 && level <= 3 ? 1 : 0;
}

int SvcTriggerTasks(CTaskMngr* manager, DWORD eventMask)
{
    if (!manager) return 0;
    CSyncGroup* group = manager->GetServiceGroup(0);
    if (!group) return 0;
    SYSTEMTIME st{};
    double now = 0;
    ScheduleGetNow(&st, &now);
    int queued = 0;
    for (tagSYNC_ITEM* task : group->tasks) {
        if (!task->bActive) continue;
        bool due = false;
        if ((eventMask & 1) && (task->Schedule.ScheduleMode & (SCHEDULE_AT_PROGRAM_START | SCHEDULE_REALTIME)))
            due = true;
        int changed = 0;
        if (!due && (eventMask & 8) && (task->Schedule.ScheduleMode & SCHEDULE_TIMED) &&
            ScheduleIsDue(&task->Schedule, st, now, &changed))
            due = true;
        if (changed) manager->SetTasksModified(1, 1);
        if (!due || SvcIsTaskQueued(task)) continue;
        task->iRunDirection = task->General.iDirection;
        queued += SvcAddTaskToQueue(task, SVC_START_SCHEDULER);
    }
    return queued;
}

void SvcUpdateSchedules(CTaskMngr* manager)
{
    SYSTEMTIME st{};
    double now = 0;
    ScheduleGetNow(&st, &now);
    for (CSyncGroup* group : manager->groups)
        if (group->OwnsTasks())
            for (tagSYNC_ITEM* task : group->tasks) ScheduleNextStart(&task->Schedule, st, now, 0);
}
