// The run queue as the service's document reaches it: queue, stop and the
// queue's state. Every start of a service task goes through
// SvcAddTaskToQueue; this header is the one place that binds the service
// to the program's run queue (engine/SyncMngr.h, in its service form).
#pragma once

#include "platform/wintypes.h"

class CTaskMngr;
class ISyncNotify;
struct tagSYNC_ITEM;

constexpr int SVC_START_MANUAL = 0;
constexpr int SVC_START_SCHEDULER = 1;

// The task manager whose result flags the runs set (the document's).
void SvcSetRunQueueTaskMngr(CTaskMngr* manager);
// Queues and starts the task (reason SVC_START_*): 1 queued, 0 not (the
// task's thread still runs, or starting failed; both logged).
int SvcAddTaskToQueue(tagSYNC_ITEM* task, int reason);
// Aborts the task and waits for its thread (0: 30000 ms, INFINITE allowed);
// 1 when the task was queued.
int SvcStopTask(tagSYNC_ITEM* task, DWORD waitMs);
void SvcStopAllTasks();
// Stops every service task that is monitoring in real time, without
// waiting.
void SvcAbortMonitoringTasks(CTaskMngr* manager);
// 0 when nothing is queued or running.
int SvcGetQueueRunState();
// Returns once nothing is queued or running: woken as a task leaves the
// queue, and looking again every pollMs in any case.
void SvcWaitQueueIdle(DWORD pollMs);
// 1 when the task is queued or running.
int SvcIsTaskQueued(tagSYNC_ITEM* task);
// The priority (0-3) of a running task; 0 when it has no engine.
int SvcSetTaskPriority(tagSYNC_ITEM* task, int level);
// The sink every run's engine reports to (the notify pipe's sender).
void SvcSetRunQueueSink(ISyncNotify* sink);
int SvcRefreshNotifySink(tagSYNC_ITEM* task, ISyncNotify* sink);
// The running task's bandwidth limit switched on (any value but 0) or off;
// 0 without a rate limiter. The limit now in KB/s while it is on (at least
// 1, so that the desktop, which reads the figure as the switch, shows it
// on), 0 when it is off or there is none.
int SvcSetSpeedLimitSwitch(tagSYNC_ITEM* task, int on);
int SvcGetSpeedLimitNow(tagSYNC_ITEM* task);
// Queues the active service tasks that are due for the events of mask (1
// program start: schedule bits 0x21; 8 timed schedules); the count queued.
int SvcTriggerTasks(CTaskMngr* manager, DWORD eventMask);
// Every task's next scheduled start for the current local time.
void SvcUpdateSchedules(CTaskMngr* manager);
