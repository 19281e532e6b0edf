// The service's run queue: the program's CSyncMngr in its service form (no
// windows, no questions, every phase of a run at once, run-by mark 2),
// bound to the document's task manager, whose triggers queue due tasks
// through it.
#include "service/ServiceRunQueue.h"

#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SyncMngr.h"
#include "tasks/Schedule.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

CSyncMngr& Queue()
{
    static CSyncMngr queue;
    return queue;
}

}   // namespace

void SvcSetRunQueueTaskMngr(CTaskMngr* manager)
{
    Queue().SetServiceHook(manager);
    if (manager) manager->SetRunQueue(&Queue());
}

int SvcAddTaskToQueue(tagSYNC_ITEM* task, int reason)
{
    if (!task) return 0;
    return Queue().AddTaskToQueue(task, reason == SVC_START_SCHEDULER ? TASK_START_SCHEDULER : TASK_START_MANUAL, 0,
                                  0, 0);
}

int SvcStopTask(tagSYNC_ITEM* task, DWORD waitMs) { return task && Queue().StopTask(task, waitMs) ? 1 : 0; }

void SvcStopAllTasks() { Queue().StopAllTasks(0); }

void SvcAbortMonitoringTasks(CTaskMngr* manager)
{
    if (!manager) return;
    CSyncGroup* group = manager->GetServiceGroup(0);
    if (!group) return;
    // Monitoring runs are told to stop; the caller waits for the queue.
    for (tagSYNC_ITEM* task : group->tasks)
        if ((__atomic_load_n(&task->dwStatus, __ATOMIC_ACQUIRE) & 0xFF) == 6) Queue().StopTask(task, 1);
}

int SvcGetQueueRunState() { return Queue().GetQueueRunState(); }

void SvcWaitQueueIdle(DWORD pollMs)
{
    for (;;) {
        const uint64_t seen = Queue().QueueChanges();
        // Idle once the task threads have ended too: one still taking its
        // last steps would race the program's exit.
        if (Queue().GetQueueRunState() == 0 && Queue().WaitForAll(pollMs)) return;
        Queue().WaitQueueChange(seen, pollMs);
    }
}

int SvcIsTaskQueued(tagSYNC_ITEM* task) { return task && Queue().IsTaskActive(task) ? 1 : 0; }

int SvcSetTaskPriority(tagSYNC_ITEM* task, int level) { return task ? Queue().SetTaskPriority(task, level) : 0; }

void SvcSetRunQueueSink(ISyncNotify* sink) { Queue().SetMainSink(sink); }

int SvcRefreshNotifySink(tagSYNC_ITEM* task, ISyncNotify* sink)
{
    return task && sink ? Queue().RefreshNotifySink(task, sink) : 0;
}

int SvcSetSpeedLimitSwitch(tagSYNC_ITEM* task, int on) { return task ? Queue().SetSpeedLimit(task, on) : 0; }

int SvcGetSpeedLimitNow(tagSYNC_ITEM* task) { return task ? Queue().GetSpeedLimitKBs(task) : 0; }

// The task manager's triggers leave service tasks to the service: here
// are the service's own, over the active tasks of its group.
int SvcTriggerTasks(CTaskMngr* manager, DWORD eventMask)
{
    CSyncGroup* group = manager ? manager->GetServiceGroup(0) : nullptr;
    if (!group || !eventMask) return 0;
    SYSTEMTIME st{};
    double now = 0;
    ScheduleGetNow(&st, &now);
    int queued = 0;
    const std::vector<tagSYNC_ITEM*> tasks = group->tasks;   // a start may change the group
    for (tagSYNC_ITEM* task : tasks) {
        if (!task->bActive) continue;
        tagSYNC_SCHEDULE& s = task->Schedule;
        bool due = false;
        if ((eventMask & (TRIGGER_PROGRAM_START | TRIGGER_REALTIME)) &&
            (s.ScheduleMode & (SCHEDULE_AT_PROGRAM_START | SCHEDULE_REALTIME))) {
            // A delayed start waits for the timer.
            due = !((eventMask & s.ScheduleMode & SCHEDULE_AT_PROGRAM_START) && s.wStartDelay);
        } else if ((eventMask & TRIGGER_TIMER) && task->iTaskKind == TASK_KIND_ORDINARY) {
            int changed = 0;
            due = ScheduleIsDue(&s, st, now, &changed) != 0;
            if (changed) manager->SetResultsModified(1, 1);
        }
        if (!due) continue;
        task->iRunDirection = task->General.iDirection;
        if (SvcAddTaskToQueue(task, SVC_START_SCHEDULER)) ++queued;
    }
    return queued;
}

void SvcUpdateSchedules(CTaskMngr* manager)
{
    if (manager) manager->UpdateSchedules();
}
