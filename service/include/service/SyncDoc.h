// The service's document: the tasks of the service's task file (owner 1,
// the service group) in the task manager, with one lock that orders the
// main loop and the command threads. Lock order: the document's, then the
// run queue's, then the engine's.
#pragma once

#include <vector>

#include "platform/sync.h"
#include "platform/wintypes.h"
#include "tasks/TaskMngr.h"

struct tagSYNC_ITEM;
struct tagSVC_TASK_STATE;
struct tagSVC_TASK_STATE_ITEM;

class CSyncDoc {
public:
    CSyncDoc();
    ~CSyncDoc();
    CSyncDoc(const CSyncDoc&) = delete;
    CSyncDoc& operator=(const CSyncDoc&) = delete;

    // Replaces every group and task (temporary copies too) by the task file
    // and its results; 1 when the task file was read.
    int Load();
    // Writes what is marked modified: the task file unless resultsOnly,
    // then the result file. The last writer's result, 0 when nothing was
    // written.
    int Save(int resultsOnly);
    // The task file only, when a run changed a task's settings (a host key
    // taken at first use); 1 when nothing was to save or it was saved.
    int SaveChangedTasks();
    // Stops the task (30 s), takes it out of its group and frees it once
    // its thread has ended; 0 when there is no such task.
    int DeleteTask(uint32_t id);
    int GetTaskCount();
    int IsQueueBusy();
    // Returns once the queue is idle (woken as a task leaves it, and looking
    // again every pollMs).
    void WaitQueueIdle(DWORD pollMs);
    int SetPriority(uint32_t id, int level);
    // 1 with the record filled, 0 when there is no such task.
    int GetTaskState(uint32_t id, tagSVC_TASK_STATE* state);
    // Up to count records of the service group's tasks in their order; the
    // number filled.
    int GetTaskStates(tagSVC_TASK_STATE_ITEM* items, int count);
    // Switches the running task's bandwidth limit on (non-zero) or off; 0
    // when the task does not run with a rate limiter.
    int SetSpeedLimit(uint32_t id, int value);
    int SetRunBy(uint32_t id, int value);
    int SetTaskActive(uint32_t id, int value);
    int TriggerTasks(DWORD eventMask);
    void SetTasksModified(int value);
    // Takes the record (made by the caller): a task with the same id is
    // stopped and takes its settings (the record is freed then), else the
    // record is added under a free id. A task that starts at once (run at
    // start, real-time monitor) is queued. The task id, or 0.
    uint32_t AddOrReplaceTask(tagSYNC_ITEM* record);
    void AbortMonitoringTasks();
    int StopTask(uint32_t id);
    void StopAllTasks();

    // A temporary copy of a task for one run: never written to the task
    // file, gone at the next load. The document owns it.
    void AddTaskCopy(tagSYNC_ITEM* copy);

    // Whether the local user actor (0 for root and the service's own user)
    // may act on the task with this id (or on its running copy): root on
    // every task, anyone else on their own only. True when there is no
    // such task; the operation then fails on its own. Call under the lock
    // and keep it through the operation, so the owner cannot change between.
    bool MayActOn(uint32_t id, uint32_t actor);

    void Lock() { EnterCriticalSection(&m_lock); }
    void Unlock() { LeaveCriticalSection(&m_lock); }
    CTaskMngr* GetTaskMngr() { return &m_tasks; }
    tagSYNC_ITEM* FindTask(uint32_t id);

private:
    // Frees the records whose threads have ended.
    void ReapRetired();

    CRITICAL_SECTION m_lock;
    CTaskMngr m_tasks;
    std::vector<tagSYNC_ITEM*> m_copies;    // temporary run copies
    std::vector<tagSYNC_ITEM*> m_retired;   // deleted, thread still running
};

// The document of the process.
CSyncDoc& TheSyncDoc();
