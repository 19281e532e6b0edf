// The task list's commands on its current task and on its tab's tasks, and
// the task XML exchange of the list (clipboard, drag and drop, export).
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

#include "engine/ScanCache.h"
#include "engine/SyncMngr.h"
#include "engine/TaskLog.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "foundation/ShellApi.h"
#include "platform/clipboard.h"
#include "platform/commdlg.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "shell/KestraneView.h"
#include "shell/ListViewTask.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "shell/TaskExchange.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "tasks/UiSettings.h"
#include "uikit/DialogHelpers.h"
#include "12-shell.h"

namespace {

TaskSheetRunner g_sheetRunner = nullptr;
// The existing task EditTask has open, null for a new task or when no sheet is up. StartTabTasks
// skips it, so Start All does not run settings that are about to be overwritten. Each exit of
// EditTask after setting it has to clear it again.
tagSYNC_ITEM* g_taskInSheet = nullptr;

int TaskMessage(HWND owner, UINT id, UINT flags)
{
    const std::u16string text = ShellString(id);
    return MessageBoxW(owner, text.c_str(), ShellState().szCaption.c_str(), flags);
}

// The run-state class of a task in this program's queue: 1 or 2 while
// queued or running.
bool RunsHere(tagSYNC_ITEM* t)
{
    CSyncMngr* queue = ViewRunQueue();
    return queue && queue->IsTaskActive(t);
}

std::u16string OwnerTaskFile(int owner) { return GetTaskFilePath(owner ? kServiceTaskFile : kUserTaskFile); }

// Whether the clipboard holds task data (service format only for the
// service's tab), asked of the desktop at most once a second.
bool ClipboardHasTask(bool serviceOnly)
{
    static DWORD asked = 0;
    static bool service = false, any = false;
    const DWORD now = GetTickCount();
    // asked is 0 until the first call. With asked at 5000, a call at 5900 returns the kept answer
    // and one at 6001 asks again. The unsigned subtraction stays right when the tick count wraps
    // past zero.
    if (!asked || now - asked > 1000) {
        service = IsClipboardFormatAvailable(ServiceTaskClipboardFormat());
        any = service || IsClipboardFormatAvailable(TaskClipboardFormat());
        // A tick count of exactly 0 is stored as 1, since 0 means never asked.
        asked = now ? now : 1;
    }
    return serviceOnly ? service : any;
}

bool SameFolder(const WCHAR* a, const WCHAR* b) { return WcsICmp(a, b) == 0; }

}   // namespace

// The log database of the task's owner and the task's stored run data
// there, in the scan cache and in the resume file.
void DeleteTaskRunData(tagSYNC_ITEM* t)
{
    WCHAR database[1024] = {};
    // The service is told first about its own task. The two deletions at the end run whether or
    // not the log's path could be built, so an unusable path costs only the log cleanup.
    if (t->bServiceTask) SvcDeleteTask(t->General.dwTaskID);
    if (GetTaskFileSiblingChecked(t->bServiceTask ? kServiceTaskFile : kUserTaskFile, database, 1024, u".knl"))
        DeleteTaskLog(database, t, nullptr);
    DeleteTaskScanCache(t);
    DeleteTaskResumeData(t);
}

void SetTaskSheetRunner(TaskSheetRunner runner) { g_sheetRunner = runner; }
bool HasTaskSheetRunner() { return g_sheetRunner != nullptr; }
tagSYNC_ITEM* TaskOpenInSheet() { return g_taskInSheet; }

// Keep this in step with UpdateTaskCommand and DispatchTaskCommand. The sort ids count as known
// although dispatching does nothing with them, since the update handler greys them.
bool CListViewTask::IsListCommand(UINT id)
{
    switch (id) {
    case ID_TASK_ADD:
    case ID_TASK_MODIFY:
    case ID_TASK_DELETE:
    case ID_TASK_START:
    case ID_TASK_STOP:
    case ID_TAB_START:
    case ID_TAB_STOP:
    case ID_TASK_EXPORT:
    case ID_EDIT_COPY:
    case ID_EDIT_PASTE:
    case ID_TASK_SPEED_LIMIT:
    case ID_TASK_EXPLORE1:
    case ID_TASK_EXPLORE2:
        return true;
    default:
        return (id >= ID_TASK_PRIORITY_NORMAL && id <= ID_TASK_PRIORITY_IDLE) ||
               (id >= ID_TASK_SORT_FIRST && id <= ID_TASK_SORT_LAST);
    }
}

// Only iRunBy 2 means that the service runs the task; Stop is enabled for other nonzero values
// too. Speed limit and priority changes go to the service for 2 and otherwise to the local queue.
bool CListViewTask::IsServiceRun(tagSYNC_ITEM* t) { return t->bServiceTask && t->iRunBy == 2; }

// For service tasks this reads the stored iRunBy and does not ask the service. on starts FALSE, so
// an unknown id, or a command that needs a task when there is none, ends up greyed.
void CListViewTask::UpdateTaskCommand(UINT id, CCmdUI* ui)
{
    tagSYNC_ITEM* t = m_current;
    CSyncMngr* queue = ViewRunQueue();
    BOOL on = FALSE;
    switch (id) {
    case ID_TASK_ADD:
        on = g_sheetRunner != nullptr;
        break;
    case ID_TASK_MODIFY:
    case ID_TASK_DELETE:
        on = t && (t->bServiceTask ? t->iRunBy == 0 : !RunsHere(t));
        break;
    case ID_TASK_START:
        // Status 0x80000001 keeps Start available even for a task that still counts as queued or
        // running.
        on = t && ((t->bServiceTask ? t->iRunBy == 0 : !RunsHere(t)) || t->dwStatus == 0x80000001u);
        break;
    case ID_TASK_STOP:
        on = t && (t->bServiceTask ? t->iRunBy != 0 : RunsHere(t));
        break;
    case ID_TAB_START:
        // One active task that is not open in the sheet is enough. StartTabTasks then asks the
        // service about each service task, so the command can be enabled and still queue nothing.
        for (tagSYNC_ITEM* x : m_group->tasks)
            if (x->bActive && x != g_taskInSheet) on = TRUE;
        break;
    case ID_TAB_STOP:
        on = m_group->GetRunState() != 0;
        break;
    case ID_TASK_EXPORT:
    case ID_EDIT_COPY:
        on = t != nullptr;
        break;
    case ID_EDIT_PASTE:
        // The desktop's clipboard is asked for a menu being opened (at most
        // once a second), never at the idle updates; the command itself
        // finds out when there is nothing to paste.
        on = !ui->m_hMenu || ClipboardHasTask(m_group->type == GROUP_SERVICE);
        break;
    case ID_TASK_SPEED_LIMIT: {
        const bool remote = t && (IsRemoteSideKindNoRaid(t->General.Side1.dwFileSys) ||
                                  IsRemoteSideKindNoRaid(t->General.Side2.dwFileSys));
        on = remote && t->BandwidthLimit.bLimitSpeed;
        if (on && IsServiceRun(t)) ui->SetCheck(t->dwSpeedLimitNow ? 1 : 0);
        else if (on && RunsHere(t) && queue) ui->SetCheck(queue->GetSpeedLimit(t) ? 1 : 0);
        break;
    }
    case ID_TASK_EXPLORE1:
    case ID_TASK_EXPLORE2: {
        const tagSYNC_SIDE* side = t ? (id == ID_TASK_EXPLORE1 ? &t->General.Side1 : &t->General.Side2) : nullptr;
        on = side && !IsMailStoreSideKind(side->dwFileSys) && side->szFolder[0];
        break;
    }
    default:
        if (id >= ID_TASK_PRIORITY_NORMAL && id <= ID_TASK_PRIORITY_IDLE) {
            on = t && (IsServiceRun(t) || RunsHere(t));
            if (on) ui->SetRadio(static_cast<int>(id - ID_TASK_PRIORITY_NORMAL) == t->iPriorityNow);
        } else if (id >= ID_TASK_SORT_FIRST && id <= ID_TASK_SORT_LAST) {
            // Sorting is not built: offered greyed rather than doing nothing.
            on = FALSE;
        }
        break;
    }
    ui->Enable(on);
}

// The conditions are tested again here, because the state can change between the update and the
// click. For Modify and Start the service is asked directly through QueryServiceTaskState instead
// of relying on the stored iRunBy.
void CListViewTask::DispatchTaskCommand(UINT id)
{
    tagSYNC_ITEM* t = m_current;
    const HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    CSyncMngr* queue = ViewRunQueue();
    switch (id) {
    case ID_TASK_ADD:
        EditTask(TRUE, t ? FindTaskRow(t) : -1);
        return;
    case ID_TASK_MODIFY:
        if (!t) return;
        if (t->bServiceTask && QueryServiceTaskState(t) == 2) {
            TaskMessage(owner, IDS_TASK_RUN_BY_SERVICE, MB_OK | MB_ICONINFORMATION);
            return;
        }
        if (RunsHere(t)) {
            TaskMessage(owner, IDS_TASK_RUNNING_NO_SETUP, MB_OK | MB_ICONINFORMATION);
            return;
        }
        EditTask(FALSE, FindTaskRow(t));
        return;
    case ID_TASK_START:
        if (!t) return;
        if (t->bServiceTask && QueryServiceTaskState(t) == 2) {
            TaskMessage(owner, IDS_TASK_RUN_BY_SERVICE, MB_OK | MB_ICONINFORMATION);
            return;
        }
        if (StartCurrentTask() && !t->bServiceTask) MoveTaskToTop(t);
        return;
    case ID_TASK_STOP:
        StopCurrentTask();
        return;
    case ID_TAB_START:
        StartTabTasks();
        return;
    case ID_TAB_STOP:
        if (queue) queue->StopAllTasks(0);
        RefreshServiceStates();
        return;
    case ID_EDIT_COPY:
        CopyCurrentTask();
        return;
    case ID_EDIT_PASTE:
        PasteFromClipboard();
        return;
    case ID_TASK_EXPORT:
        ExportCurrentTask();
        return;
    case ID_TASK_SPEED_LIMIT:
        if (!t || !t->BandwidthLimit.bLimitSpeed) return;
        if (IsServiceRun(t)) {
            // The wanted value is the opposite of the current one, so a nonzero limit gives 0. The
            // task's own field changes only when the service answers 1; a refused call leaves the
            // check mark as it was.
            int value = t->dwSpeedLimitNow ? 0 : 1;
            if (SvcSetSpeedLimit(t->General.dwTaskID, &value) == 1) t->dwSpeedLimitNow = static_cast<uint32_t>(value);
        } else if (queue && RunsHere(t)) {
            queue->SetSpeedLimit(t, queue->GetSpeedLimit(t) ? 0 : 1);
        }
        return;
    case ID_TASK_EXPLORE1:
    case ID_TASK_EXPLORE2:
        ExploreSide(id == ID_TASK_EXPLORE1 ? 1 : 2);
        return;
    default:
        if (t && id >= ID_TASK_PRIORITY_NORMAL && id <= ID_TASK_PRIORITY_IDLE) {
            const int level = static_cast<int>(id - ID_TASK_PRIORITY_NORMAL);
            if (IsServiceRun(t)) {
                if (SvcSetTaskPriority(t->General.dwTaskID, level) == 1) t->iPriorityNow = level;
            } else if (queue && RunsHere(t)) {
                queue->SetTaskPriority(t, level);
                t->iPriorityNow = level;
            }
        }
        return;
    }
}

void CListViewTask::ExploreSide(int index)
{
    tagSYNC_ITEM* t = m_current;
    if (!t) return;
    const tagSYNC_SIDE& side = index == 1 ? t->General.Side1 : t->General.Side2;
    const DWORD kind = side.dwFileSys;
    // Tested before the remote and folder cases. A kind without a console address also ends here,
    // so it never falls through to Explorer with a path that is not a local folder.
    if (kind & (SIDE_MASK_OBJECT_STORE | SIDE_RAID | SIDE_MASK_CLOUD_DRIVE)) {
        if (const WCHAR* url = GetFileSysTypeConsoleUrl(kind))
            ShellApi_ShellExecute(nullptr, u"open", url, nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    if (IsRemoteSideKindNoRaid(kind)) {
        // The address as shown, never with the password in it.
        WCHAR address[812] = {};
        if (!FormatTaskSideAddress(t, index - 1, address, 812, 7)) return;
        // ShellExecute reports failure by a value of 32 or less; the same call is then tried once
        // more and its result is ignored.
        if (reinterpret_cast<intptr_t>(ShellApi_ShellExecute(nullptr, u"open", address, nullptr, nullptr,
                                                             SW_SHOWNORMAL)) <= 32)
            ShellApi_ShellExecute(nullptr, u"open", address, nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    if (IsMailStoreSideKind(kind)) return;
    WCHAR path[520] = {};
    SplitLabeledPath(side.szFolder, nullptr, path);
    ShellApi_ShellExecute(nullptr, u"explore", path, nullptr, nullptr, SW_SHOWNORMAL);
}

int CListViewTask::StartTabTasks()
{
    CSyncMngr* queue = ViewRunQueue();
    if (!queue) return 0;
    int queued = 0;
    // Looping over a copy keeps the iterators valid if a call in the loop changes the group's own
    // list.
    const std::vector<tagSYNC_ITEM*> tasks = m_group->tasks;
    for (tagSYNC_ITEM* t : tasks) {
        if (!t->bActive || t == g_taskInSheet) continue;
        if (t->bServiceTask && QueryServiceTaskState(t) == 2) continue;
        // Starts from the configured direction, so one chosen for an earlier run does not carry
        // over.
        t->iRunDirection = t->General.iDirection;
        if (queue->AddTaskToQueue(t, TASK_START_MANUAL, 0, 0, 0)) ++queued;
    }
    return queued;
}

// ---- rows and the group

int CListViewTask::DeleteTask(tagSYNC_ITEM* task, BOOL selectNext, BOOL deleteData)
{
    // The task is still read after RemoveTaskPointer, so the object has to stay alive until this
    // method returns. Its row is looked up only afterwards, and a task without a row here is still
    // taken out of the group.
    if (!task) return 0;
    if (deleteData) {
        HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        DeleteTaskRunData(task);
        SetCursor(old);
    }
    m_group->RemoveTaskPointer(task);
    const int row = FindTaskRow(task);
    if (row >= 0) {
        ++m_filling;
        m_list.DeleteItem(row);
        --m_filling;
    }
    if (m_current == task) m_current = nullptr;
    if (m_group->type != GROUP_LIST && m_group->type != GROUP_SEARCH)
        ShellTasks().SetTasksModified(task->bServiceTask, 1);
    if (selectNext && row >= 0) {
        const int n = m_list.GetItemCount();
        if (n > 0) {
            // Picks the row that moved up, or else the last one: deleting row 2 of 5 selects row 2
            // again, deleting row 4 of 5 selects row 3.
            const int next = row < n ? row : n - 1;
            m_list.SetItemState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_list.EnsureVisible(next, FALSE);
        }
    }
    return 1;
}

// The placing step of both EditTask and PasteTasks: it resets the run history, gives a new task
// its identity, puts it in the group and shows its row. An edited task loses its run count,
// dMaxLap and last run time as well.
int CListViewTask::AddOrUpdateTask(tagSYNC_ITEM* task, int row, BOOL isNew)
{
    if (!task) return 0;
    task->Schedule.wRunCount = 0;
    task->Schedule.dMaxLap = 0;
    const FILETIME zero{};
    SetTaskLastRunTime(task, &zero);
    if (task->Schedule.ScheduleMode & SCHEDULE_TIMED) {
        task->Schedule.dNextStartTime = 0;
        SYSTEMTIME st{};
        GetLocalTime(&st);
        ScheduleNextStart(&task->Schedule, st, NowOleDate(), 0);
    }
    if (isNew) {
        // A pasted task arrives with the guid of its original. Without a new one, FindTaskByGuid
        // could return the wrong task of the two.
        CoCreateGuid(&task->guid);
        if (!CSyncGroup::InsertTask(m_group, task, row)) {
            ShellTasks().SetTasksModified(task->bServiceTask, 1);
            return 0;
        }
    }
    const int at = isNew ? (row < 0 ? m_list.GetItemCount() : row) : FindTaskRow(task);
    const int placed = SetRow(task, at, isNew, TRUE);
    ShellTasks().SetTasksModified(task->bServiceTask, 1);
    return placed >= 0 ? 1 : 0;
}

// Moves a task within the list and mirrors the move in the group's vector, whose order follows the
// rows. to is a position counted before the move; a negative or too large one means the end.
// Returns 0 only when from holds no task.
int CListViewTask::MoveRow(int from, int to)
{
    auto* task = from >= 0 && from < m_list.GetItemCount() ? reinterpret_cast<tagSYNC_ITEM*>(m_list.GetItemData(from))
                                                             : nullptr;
    if (!task) return 0;
    if (from == to) return 1;
    const int n = m_list.GetItemCount();
    if (to < 0 || to > n) to = n;
    ++m_filling;
    int now = to;
    // Moving up deletes first; moving down inserts first and so ends one row higher. With 5 rows,
    // 3 to 1 lands on 1, while 1 to 4 inserts at 4, deletes row 1 and lands on 3.
    if (to < from) {
        m_list.DeleteItem(from);
        SetRow(task, to, TRUE, TRUE);
    } else {
        SetRow(task, to, TRUE, TRUE);
        m_list.DeleteItem(from);
        now = to - 1;
    }
    --m_filling;
    auto& v = m_group->tasks;
    // The task leaves the vector before it is put back, so now means the same place in both. The
    // cap to the vector's size covers a group with fewer tasks than the list has rows.
    const auto at = std::find(v.begin(), v.end(), task);
    if (at != v.end()) v.erase(at);
    v.insert(v.begin() + std::min<size_t>(static_cast<size_t>(now), v.size()), task);
    if (m_group->OwnsTasks()) task->owner = m_group;
    m_current = task;
    m_list.SetItemState(now, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ShellTasks().SetTasksModified(task->bServiceTask, 1);
    return 1;
}

void CListViewTask::MoveTaskToTop(tagSYNC_ITEM* task)
{
    if (!UiSettings().bMoveTaskTopTop) return;
    const int row = FindTaskRow(task);
    if (row > 0) MoveRow(row, 0);
}

// ---- the task sheet

int CListViewTask::EditTask(BOOL newTask, int row)
{
    if (!g_sheetRunner) return 0;
    const HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    CTaskMngr& tasks = ShellTasks();
    tagSYNC_ITEM* edited = newTask ? nullptr : m_current;
    if (!newTask && !edited) return 0;
    // The sheet edits this copy. Cancelling therefore leaves the real task untouched, and the old
    // values stay available for the comparisons below.
    auto working = std::make_unique<tagSYNC_ITEM>();
    if (newTask) {
        working->General.dwTaskID = GetFreeTaskId(&tasks, nullptr, m_current ? m_current->General.dwTaskID : 1);
        working->bServiceTask = m_group->type == GROUP_SERVICE ? 1 : 0;
    } else {
        CopySyncItem(working.get(), edited);
    }
    g_taskInSheet = edited;
    int page = 0;
    // Runs again only when the user answers Yes to the backup question: the sheet then reopens on
    // page 1 with the entries made so far. If backup is still off after that, the question comes
    // again; No accepts the settings as they are.
    for (;;) {
        const bool ok = g_sheetRunner(owner, working.get(), newTask && page == 0, page, edited);
        if (!ok) {
            g_taskInSheet = nullptr;
            return 0;
        }
        NormaliseClosedTaskSheet(working.get());
        const tagSYNC_DELETE& d = working->Delete;
        if (!working->Backup.bBackup &&
            (d.DeleteMode == 1 || d.DeleteMode == 3 || d.bDeleteOldFiles || d.DeleteMode2 == 2) &&
            TaskMessage(owner, IDS_BACKUP_QUESTION, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            page = 1;
            continue;
        }
        break;
    }
    HCURSOR oldCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // A password the user did not want kept is not kept in the task either.
    if (!working->Encryption.bRememberPassword)
        OPENSSL_cleanse(working->Encryption.szCryptPassword, sizeof working->Encryption.szCryptPassword);
    // An edited task is overwritten in place, so the pointers held by the group and the list row
    // stay valid. A new one is owned by fresh until it has been placed.
    tagSYNC_ITEM* target = edited;
    std::unique_ptr<tagSYNC_ITEM> fresh;
    if (newTask) {
        fresh = std::make_unique<tagSYNC_ITEM>();
        target = fresh.get();
    } else {
        // Compared before CopySyncItem overwrites edited. After a change of folder, filter or
        // target layout the stored scan and resume data no longer fit the task, so both are
        // dropped.
        const bool folders = !SameFolder(edited->General.Side1.szFolder, working->General.Side1.szFolder) ||
                             !SameFolder(edited->General.Side2.szFolder, working->General.Side2.szFolder);
        if (folders || edited->Filter.bIncludeDir != working->Filter.bIncludeDir ||
            edited->Filter.bExclude != working->Filter.bExclude ||
            edited->Rename.bCopyToSameDirectory != working->Rename.bCopyToSameDirectory) {
            DeleteTaskScanCache(edited);
            DeleteTaskResumeData(edited);
            AppLogPrintf(u"Task %u: scan cache cleared", edited->General.dwTaskID);
        }
        if (working->Encryption.dwEncryptOpt) {
            // 1 marks a change to encrypting, 2 a change away from it, 0 no change. Off wins when
            // both happen: names switched off while ZIP is switched on gives 2.
            const bool off = (edited->Encryption.bEncryptName && !working->Encryption.bEncryptName) ||
                             (edited->Encryption.bAsZIP && !working->Encryption.bAsZIP);
            const bool on = (!edited->Encryption.bEncryptName && working->Encryption.bEncryptName) ||
                            (!edited->Encryption.bAsZIP && working->Encryption.bAsZIP);
            working->Encryption.iEncryptDecryptOnce = off ? 2 : on ? 1 : 0;
        }
    }
    if (newTask && working->Encryption.dwEncryptOpt)
        working->Encryption.iEncryptDecryptOnce = working->Encryption.bEncryptName ? 1 : 2;
    const uint32_t oldFullBackup = edited ? edited->Backup.dwFullBackupMinutes : 0;
    CopySyncItem(target, working.get());
    if (target->Schedule.ScheduleMode & SCHEDULE_AT_PROGRAM_START) target->Schedule.bStarted = 1;
    // A new task of the Running or Search Result tab goes to the default
    // group (those tabs only show tasks of others; their kinds stay).
    CListViewTask* placeIn = this;
    if (newTask && (m_group->type == GROUP_LIST || m_group->type == GROUP_SEARCH)) {
        CSyncGroup* home = tasks.GetDefaultGroup(1);
        CKestraneView* view = MainView();
        // The tab of the default group supplies the list to insert into; without a main view the
        // task goes through this list. The row came from this list and means nothing in another,
        // hence the -1 below.
        CListViewTask* list = view ? view->AddGroupTab(home, FALSE, TRUE, TRUE) : nullptr;
        if (list) placeIn = list;
        target->bServiceTask = 0;
        row = -1;
    }
    if (newTask) target->owner = placeIn->m_group;
    if (!placeIn->AddOrUpdateTask(target, row, newTask)) {
        SetCursor(oldCursor);
        g_taskInSheet = nullptr;
        return 0;
    }
    if (newTask) fresh.release();
    // The full backup interval is counted from now for a new task or a changed interval; an
    // unchanged one keeps its rhythm.
    if (newTask || target->Backup.dwFullBackupMinutes != oldFullBackup) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        target->ftLastFullBack = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }
    if (target->bServiceTask) {
        const int r = SvcSetupTask(target);
        AppLogPrintf(u"Service task %u set up: %d", target->General.dwTaskID, r);
    }
    tasks.SetTasksModified(target->bServiceTask, 1);
    // A real-time task has to be running to notice changes, so it is queued at once. One of the
    // service is not started here; only the states are refreshed.
    if (target->Schedule.ScheduleMode & SCHEDULE_REALTIME) {
        if (!target->bServiceTask) {
            if (CSyncMngr* queue = ViewRunQueue()) {
                target->iRunDirection = target->General.iDirection;
                queue->AddTaskToQueue(target, TASK_START_MANUAL, 0, 0, 0);
            }
        } else {
            RefreshServiceStates();
        }
    }
    SetCursor(oldCursor);
    g_taskInSheet = nullptr;
    ViewUpdateScheduleTimer();
    AppLogPrintf(newTask ? u"Task %u added: %s" : u"Task %u changed: %s", target->General.dwTaskID,
                 target->General.szTaskName);
    AppLogFlush();
    return 1;
}

// ---- task XML: clipboard, drag and drop, export

void CListViewTask::CopyCurrentTask()
{
    tagSYNC_ITEM* t = m_current;
    if (!t || !OpenClipboard(m_hWnd)) return;
    EmptyClipboard();
    const std::u16string file = OwnerTaskFile(t->bServiceTask);
    // The service format is tried first and the ordinary one only when no block could be made.
    // PasteFromClipboard asks in the same order.
    HGLOBAL block = MakeTaskXmlBlock(t, m_group, ServiceTaskClipboardFormat(), file.c_str());
    UINT format = ServiceTaskClipboardFormat();
    if (!block) {
        block = MakeTaskXmlBlock(t, m_group, TaskClipboardFormat(), file.c_str());
        format = TaskClipboardFormat();
    }
    // On success the system owns the block and it must not be freed; on failure it is still ours.
    if (block && !SetClipboardData(format, block)) GlobalFree(block);
    CloseClipboard();
    AppLogPrintf(u"Task %u copied: %s", t->General.dwTaskID, block ? u"yes" : u"no");
    AppLogFlush();
}

int CListViewTask::PasteFromClipboard()
{
    if (!OpenClipboard(m_hWnd)) return 0;
    UINT format = ServiceTaskClipboardFormat();
    // The handle belongs to the clipboard and is good only until CloseClipboard, so the paste runs
    // in between and frees nothing.
    HGLOBAL data = GetClipboardData(format);
    if (!data && m_group->type != GROUP_SERVICE) {
        format = TaskClipboardFormat();
        data = GetClipboardData(format);
    }
    const int row = m_current ? FindTaskRow(m_current) : 0;
    const int r = data ? PasteTasks(row, format, data, TRUE) : 0;
    CloseClipboard();
    AppLogPrintf(u"Paste: %d", r);
    AppLogFlush();
    return r;
}

// Turns a block of task XML into a task at row. With copy FALSE and data from this program's own
// task file, an existing task of the same kind is moved instead. Returns 0 when nothing was added,
// 1 for a new task, and 2 for a move or a new task the service did not take.
int CListViewTask::PasteTasks(int row, UINT format, HGLOBAL data, BOOL copy, BOOL foreign)
{
    if (!IsAcceptedFormat(format) || !data) return 0;
    const void* bytes = GlobalLock(data);
    if (!bytes) return 0;
    auto task = std::make_unique<tagSYNC_ITEM>();
    tagTASK_XML_SOURCE source;
    task->owner = m_group;
    const bool read = ReadTaskXmlBlock(bytes, GlobalSize(data), task.get(), &source);
    GlobalUnlock(data);
    if (!read) {
        AppLogPrintf(u"Task data refused: %s", foreign ? u"from another program" : u"damaged or newer");
        AppLogFlush();
        return 0;
    }
    CTaskMngr& tasks = ShellTasks();
    const int targetOwner = m_group->type == GROUP_SERVICE ? 1 : 0;
    // A guid names one of our tasks only if the data came from this program's own task file, so
    // the source's path is compared with that of the same owner kind.
    const bool sameFile = WcsICmp(source.projectFile.c_str(), OwnerTaskFile(source.sourceKind).c_str()) == 0;
    // Data of another program is never taken for a task of ours.
    if (sameFile && !copy && !foreign) {
        tagSYNC_ITEM* existing = tasks.FindTaskByGuid(task->guid);
        if (existing && existing->bServiceTask == targetOwner) {
            if (m_group->FindTask(existing) >= 0) {
                MoveRow(FindTaskRow(existing), row);
                return 2;
            }
            CSyncGroup* from = tasks.GetTaskGroup(existing);
            CListViewTask* fromList = nullptr;
            if (CKestraneView* view = MainView()) fromList = view->FindListOfTask(existing);
            if (fromList && fromList != this) fromList->DetachTask(existing);
            else if (from) from->RemoveTaskPointer(existing);
            CSyncGroup::InsertTask(m_group, existing, row);
            SetRow(existing, row < 0 ? m_list.GetItemCount() : row, TRUE, TRUE);
            tasks.SetTasksModified(targetOwner, 1);
            ViewUpdateScheduleTimer();
            AppLogPrintf(u"Task %u moved to another tab", existing->General.dwTaskID);
            AppLogFlush();
            return 2;
        }
        // existing is set here only when its kind differs from the tab's, since equal kinds
        // returned above. A user task dropped on the service tab with none of the mode bits 0x20,
        // 0x08 or 0x01 gets a timed schedule and runs every 3 minutes.
        if (existing && targetOwner && !(task->Schedule.ScheduleMode & 0x29)) {
            task->Schedule.ScheduleMode |= SCHEDULE_TIMED;
            task->Schedule.wType = SCHEDULE_EVERY_MINUTES;
            task->Schedule.EveryMinutes.wMinutes = 3;
        }
    }
    task->bServiceTask = targetOwner;
    task->General.dwTaskID = GetFreeTaskId(&tasks, nullptr, 1);
    // These fields describe a run or a window of the source task. Clearing them keeps the new task
    // from pointing to objects it does not have.
    task->dwStatus = 0;
    task->pEngine = nullptr;
    task->pThread = nullptr;
    task->pFileView = nullptr;
    task->pMonitorList = nullptr;
    task->pLogView = nullptr;
    task->pNotifyWindow = nullptr;
    // Kept because release() below empties task, while the pointer is still needed for the log
    // line and the service.
    tagSYNC_ITEM* made = task.get();
    if (!AddOrUpdateTask(made, row, TRUE)) return 0;
    task.release();
    tasks.SetTasksModified(targetOwner, 1);
    ViewUpdateScheduleTimer();
    AppLogPrintf(u"Task %u pasted", made->General.dwTaskID);
    AppLogFlush();
    // A task the service did not take: a dragged source keeps its task and
    // logs (reported as a copy, so the source deletes nothing).
    if (targetOwner && SvcSetupTask(made) != 1) return 2;
    return 1;
}

void CListViewTask::ExportCurrentTask()
{
    tagSYNC_ITEM* t = m_current;
    if (!t) return;
    const HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    WCHAR path[MAX_PATH] = {};
    if (!ShowFileDialog(owner, path, MAX_PATH, nullptr, IDS_EXPORT_FILTER, IDS_EXPORT_TITLE, OFN_EXPLORER,
                        u"qmvi", TRUE))
        return;
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const int ok = WriteTaskExportFile(path, t, m_group);
    SetCursor(old);
    AppLogPrintf(u"Task %u export: %d", t->General.dwTaskID, ok);
    AppLogFlush();
    TaskMessage(owner, ok ? IDS_EXPORT_DONE : IDS_EXPORT_FAILED, MB_OK | MB_ICONINFORMATION);
}
