// The task manager's triggers: next starts of every task, whether any task
// waits for the timer or an event, and the queueing of the tasks an event
// or the timer makes due.
#include "tasks/Schedule.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"

namespace {

// All three walks over the groups apply this test, so a task is reached only through a group that
// is neither a list nor a search.
bool CountsForTriggers(const CSyncGroup* group) { return group->type != GROUP_LIST && group->type != GROUP_SEARCH; }

bool OwnerSelected(const tagSYNC_ITEM* task, int ownerMask)
{
    if (ownerMask == OWNER_MASK_BOTH) return true;
    return task->bServiceTask ? (ownerMask & OWNER_MASK_SERVICE) != 0 : (ownerMask & OWNER_MASK_USER) != 0;
}

}   // namespace

void CTaskMngr::UpdateSchedules()
{
    SYSTEMTIME st;
    double now = 0;
    // The clock is read once, before the loop, so every task is computed against the same moment.
    ScheduleGetNow(&st, &now);
    for (CSyncGroup* group : groups) {
        if (!CountsForTriggers(group)) continue;
        for (tagSYNC_ITEM* task : group->tasks) ScheduleNextStart(&task->Schedule, st, now, 0);
    }
}

// Stops at the first task that still has something to wait for. The result is 1 or 0, not a number
// of tasks.
int CTaskMngr::HasTriggeredTasks(int ownerMask) const
{
    for (const CSyncGroup* group : groups) {
        if (!CountsForTriggers(group)) continue;
        for (const tagSYNC_ITEM* task : group->tasks) {
            if (!task->bActive || !OwnerSelected(task, ownerMask)) continue;
            const tagSYNC_SCHEDULE& s = task->Schedule;
            if (s.ScheduleMode & SCHEDULE_REALTIME) return 1;
            // A one-time schedule that has already run is used up and no longer counts.
            if ((s.ScheduleMode & SCHEDULE_TIMED) && s.wType && !(s.wType == SCHEDULE_ONCE && s.wRunCount)) return 1;
            // A delayed program start needs the timer only until it has been started.
            if ((s.ScheduleMode & SCHEDULE_AT_PROGRAM_START) && s.wStartDelay && !s.bStarted) return 1;
        }
    }
    return 0;
}

// Returns how many times a task was accepted by the queue. Without an event or a run queue nothing
// is looked at.
int CTaskMngr::TriggerTasks(uint32_t eventMask, const tagSYNC_ITEM* excluded, int ownerMask)
{
    if (eventMask == 0 || !m_runQueue) return 0;
    SYSTEMTIME st;
    double now = 0;
    ScheduleGetNow(&st, &now);
    int queued = 0;
    for (CSyncGroup* group : groups) {
        if (!CountsForTriggers(group)) continue;
        // A start may change the group's tasks (a follow-on): walk a copy.
        const std::vector<tagSYNC_ITEM*> tasks = group->tasks;
        for (tagSYNC_ITEM* task : tasks) {
            if (task == excluded || !task->bActive || !OwnerSelected(task, ownerMask)) continue;
            tagSYNC_SCHEDULE& s = task->Schedule;
            const uint32_t startEvents = TRIGGER_PROGRAM_START | TRIGGER_REALTIME;
            // Either start event reaches tasks with either mode: a program start also queues a
            // real-time task, not just one set to start with the program.
            if ((eventMask & startEvents) && (s.ScheduleMode & (SCHEDULE_AT_PROGRAM_START | SCHEDULE_REALTIME))) {
                // The service starts its own tasks; a delayed start waits
                // for the timer.
                if (task->bServiceTask) continue;
                // The three-way AND works because the event and the schedule mode use the same bit
                // for a program start. The continue leaves the timer block below unvisited for
                // this task as well.
                if ((eventMask & s.ScheduleMode & SCHEDULE_AT_PROGRAM_START) && s.wStartDelay) continue;
                // A run takes its direction from iRunDirection, so the configured one is put back
                // before queueing; a value left from another run would otherwise carry over.
                task->iRunDirection = task->General.iDirection;
                if (m_runQueue->AddTaskToQueue(task, TASK_START_SCHEDULER, 0, 0, 0)) ++queued;
            }
            if ((eventMask & TRIGGER_TIMER) && !task->bServiceTask && task->iTaskKind == TASK_KIND_ORDINARY) {
                // Due and changed are separate answers. A schedule can change without a start, and
                // a start the queue refuses may still have moved it, so the results are marked
                // modified in either case.
                int changed = 0;
                const int due = ScheduleIsDue(&s, st, now, &changed);
                if (due) {
                    task->iRunDirection = task->General.iDirection;
                    if (m_runQueue->AddTaskToQueue(task, TASK_START_SCHEDULER, 0, 0, 0)) ++queued;
                }
                if (changed) SetResultsModified(task->bServiceTask, 1);
            }
        }
    }
    return queued;
}
