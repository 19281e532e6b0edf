/*
 * Keeps the service's tasks in memory and carries out operations on them by task id: loading,
 * saving, replacing, deleting, stopping and reporting state. The runs themselves belong to the
 * service's run queue, which works on the task manager handed over in the constructor. A run can
 * outlast its task's place in the list, so removed records still in the queue wait in m_retired,
 * copies made for runs sit in m_copies, and ReapRetired frees both kinds once the queue no longer
 * holds them.
 */
#include "service/SyncDoc.h"

#include <algorithm>
#include <string>

#include "foundation/MsgLog.h"
#include "platform/wstr.h"
#include "service/PipeProtocol.h"
#include "service/ServiceRunQueue.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

// Holds the document lock for one operation.
struct DocLock {
    // Locks nest: the command pipe holds the document locked while it calls methods that build a
    // DocLock of their own, so Lock must let the same thread in again.
    explicit DocLock(CSyncDoc* doc) : doc(doc) { doc->Lock(); }
    ~DocLock() { doc->Unlock(); }
    CSyncDoc* doc;
};

// DeleteTask waits up to this long for a run to end and keeps the document lock meanwhile.
constexpr DWORD kDeleteWaitMs = 30000;

}   // namespace

CSyncDoc& TheSyncDoc()
{
    static CSyncDoc doc;
    return doc;
}

CSyncDoc::CSyncDoc()
{
    InitializeCriticalSection(&m_lock);
    SvcSetRunQueueTaskMngr(&m_tasks);
}

CSyncDoc::~CSyncDoc()
{
    // Copies whose runs have ended go with the document.
    ReapRetired();
    // The queue has to let go of m_tasks here, because members are destroyed right after this
    // body.
    SvcSetRunQueueTaskMngr(nullptr);
    DeleteCriticalSection(&m_lock);
}

// Takes no lock. The pointer holds good only while the caller keeps the document locked, since
// DeleteTask may free the record.
tagSYNC_ITEM* CSyncDoc::FindTask(uint32_t id) { return m_tasks.FindTaskById(id); }

void CSyncDoc::ReapRetired()
{
    auto ended = [](tagSYNC_ITEM* t) {
        if (SvcIsTaskQueued(t)) return false;
        delete t;
        return true;
    };
    // The predicate deletes as it selects. That works because remove_if calls it exactly once per
    // element and erase then drops the leftover raw pointers without following them.
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(), ended), m_retired.end());
    m_copies.erase(std::remove_if(m_copies.begin(), m_copies.end(), ended), m_copies.end());
}

int CSyncDoc::Load()
{
    DocLock hold(this);
    ReapRetired();
    // Copies still running stay until their threads end.
    for (tagSYNC_ITEM* copy : m_copies) m_retired.push_back(copy);
    m_copies.clear();
    m_tasks.DeleteAllGroups();
    const std::u16string path = GetTaskFilePath(kServiceTaskFile);
    const int code = m_tasks.LoadTaskFile(path.c_str(), 1);
    // Filling the list is not a change to be saved, so the modified flag is cleared after the
    // load.
    m_tasks.SetTasksModified(1, 0);
    m_tasks.LoadResultFile(path.c_str(), 1);
    if (m_tasks.GetTaskCount(0)) SvcUpdateSchedules(&m_tasks);
    return code == 0 ? 1 : 0;
}

// Returns the code of the last file written: the results' code if both were, and 0 if neither
// needed writing.
int CSyncDoc::Save(int resultsOnly)
{
    DocLock hold(this);
    int result = 0;
    if (!resultsOnly && m_tasks.IsTasksModified(1))
        result = m_tasks.SaveTaskFile(GetTaskFilePath(kServiceTaskFile).c_str(), 1);
    if (m_tasks.IsResultsModified(1))
        result = m_tasks.SaveResultFile(GetTaskFilePath(kServiceTaskFile).c_str(), 1);
    return result;
}

// Unlike Save, gives 1 when there is nothing to write, and leaves the results alone.
int CSyncDoc::SaveChangedTasks()
{
    DocLock hold(this);
    if (!m_tasks.IsTasksModified(1)) return 1;
    return m_tasks.SaveTaskFile(GetTaskFilePath(kServiceTaskFile).c_str(), 1);
}

int CSyncDoc::DeleteTask(uint32_t id)
{
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) {
        AppLogPrintf(u"Failed to delete task %d (Can not find the task).", static_cast<int>(id));
        return 0;
    }
    SvcStopTask(task, kDeleteWaitMs);
    // From here FindTask no longer yields the record, so nobody can pick it up by id while it
    // waits to be freed.
    m_tasks.RemoveTask(task);
    m_tasks.SetTasksModified(1, 1);
    // A thread that did not end in time still uses the record: it is freed
    // once that thread has ended.
    if (SvcIsTaskQueued(task)) m_retired.push_back(task);
    else delete task;
    ReapRetired();
    return 1;
}

int CSyncDoc::GetTaskCount() { return m_tasks.GetTaskCount(0); }

int CSyncDoc::IsQueueBusy() { return SvcGetQueueRunState() != 0 ? 1 : 0; }

void CSyncDoc::WaitQueueIdle(DWORD pollMs) { SvcWaitQueueIdle(pollMs); }

// Changes the current run only: iPriorityNow is set once the queue has accepted the level, and the
// task's own CopyOptions.iPriority stays as it was.
int CSyncDoc::SetPriority(uint32_t id, int level)
{
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    if (!task || !SvcSetTaskPriority(task, level)) return 0;
    task->iPriorityNow = level;
    return 1;
}

int CSyncDoc::GetTaskState(uint32_t id, tagSVC_TASK_STATE* state)
{
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) return 0;
    FillTaskState(task, state);
    // The field has 16 bits. A limit of 70000 is reported as 65535; without the cap it would wrap
    // to 4464.
    state->wSpeedLimit = static_cast<uint16_t>(std::min(SvcGetSpeedLimitNow(task), 0xFFFF));
    return 1;
}

// Fills at most count items and returns how many. The caller sizes the array with an earlier
// GetTaskCount, so tasks added in between are left out rather than written past its end.
int CSyncDoc::GetTaskStates(tagSVC_TASK_STATE_ITEM* items, int count)
{
    DocLock hold(this);
    CSyncGroup* group = m_tasks.GetServiceGroup(0);
    int n = 0;
    if (!group) return 0;
    for (tagSYNC_ITEM* task : group->tasks) {
        if (n >= count) break;
        tagSVC_TASK_STATE_ITEM& item = items[n++];
        item.dwTaskID = task->General.dwTaskID;
        item.dwReserved = 0;
        FillTaskState(task, &item.state);
        item.state.wSpeedLimit = static_cast<uint16_t>(std::min(SvcGetSpeedLimitNow(task), 0xFFFF));
        // The desktop shows the level of a running task, else the task's own.
        item.state.dwPriority = static_cast<uint32_t>(task->pEngine ? task->iPriorityNow : task->CopyOptions.iPriority);
    }
    return n;
}

int CSyncDoc::SetSpeedLimit(uint32_t id, int value)
{
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    return task ? SvcSetSpeedLimitSwitch(task, value) : 0;
}

int CSyncDoc::SetRunBy(uint32_t id, int value)
{
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) return 0;
    task->iRunBy = value ? 2 : 0;
    return 1;
}

// Takes no lock itself; the command pipe calls it with the document already locked.
int CSyncDoc::SetTaskActive(uint32_t id, int value)
{
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) return 0;
    task->bActive = value;
    return 1;
}

int CSyncDoc::TriggerTasks(DWORD eventMask)
{
    DocLock hold(this);
    ReapRetired();
    try {
        return SvcTriggerTasks(&m_tasks, eventMask);
    } catch (...) {
        return 0;
    }
}

void CSyncDoc::SetTasksModified(int value) { m_tasks.SetTasksModified(1, value); }

// A nonzero result means the document has taken the record over, by inserting it or by copying and
// deleting it. On 0 the record still belongs to the caller.
uint32_t CSyncDoc::AddOrReplaceTask(tagSYNC_ITEM* record)
{
    if (!record) return 0;
    DocLock hold(this);
    tagSYNC_ITEM* task = record->General.dwTaskID ? FindTask(record->General.dwTaskID) : nullptr;
    if (task) {
        // Waits without limit, because the record a run is using is about to be overwritten.
        SvcStopTask(task, INFINITE);
        CSyncGroup* group = task->owner;
        const uint32_t id = task->General.dwTaskID;
        // The existing object is kept and refilled, so pointers to it stay valid. The copy also
        // overwrites its group and id, which are therefore put back.
        CopySyncItem(task, record);
        task->owner = group;
        task->General.dwTaskID = id;
        task->bServiceTask = 1;
        delete record;
        m_tasks.SetTasksModified(1, 1);
    } else {
        if (!record->General.dwTaskID) record->General.dwTaskID = GetFreeTaskId(&m_tasks, record, 1);
        record->bServiceTask = 1;
        if (!CSyncGroup::InsertTask(m_tasks.GetServiceGroup(1), record, -1)) return 0;
        m_tasks.SetTasksModified(1, 1);
        task = record;
    }
    // Tasks set to run at program start or in real time are queued at once instead of waiting for
    // a later trigger.
    if (task->Schedule.ScheduleMode & (SCHEDULE_AT_PROGRAM_START | SCHEDULE_REALTIME)) {
        task->iRunDirection = task->General.iDirection;
        SvcAddTaskToQueue(task, SVC_START_SCHEDULER);
    }
    return task->General.dwTaskID;
}

void CSyncDoc::AbortMonitoringTasks() { SvcAbortMonitoringTasks(&m_tasks); }

// Actor 0 may do everything. Others need a task whose owner is their own uid, so a task with owner
// 0 is closed to them. An unknown id is allowed, which leaves it to the operation to report that
// there is no such task.
bool CSyncDoc::MayActOn(uint32_t id, uint32_t actor)
{
    if (actor == 0) return true;
    DocLock hold(this);
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) {
        for (tagSYNC_ITEM* copy : m_copies)
            if (copy->General.dwTaskID == id && SvcIsTaskQueued(copy)) task = copy;
    }
    return !task || (task->uOwnerUid != 0 && task->uOwnerUid == actor);
}

// A task missing from the list may still be running as a copy under the same id, so the copies are
// searched next. The wait of 0 means the run may not have ended on return.
int CSyncDoc::StopTask(uint32_t id)
{
    tagSYNC_ITEM* task = FindTask(id);
    if (!task) {
        for (tagSYNC_ITEM* copy : m_copies)
            if (copy->General.dwTaskID == id && SvcIsTaskQueued(copy)) task = copy;
    }
    return task ? SvcStopTask(task, 0) : 0;
}

void CSyncDoc::StopAllTasks()
{
    DocLock hold(this);
    SvcStopAllTasks();
}

void CSyncDoc::AddTaskCopy(tagSYNC_ITEM* copy)
{
    DocLock hold(this);
    // Reaping comes before the copy is added: one not yet queued would be taken for ended and
    // deleted. For the same reason it must be in the queue by the next reap.
    ReapRetired();
    m_copies.push_back(copy);
}
