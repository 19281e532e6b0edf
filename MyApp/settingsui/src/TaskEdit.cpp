#include "settingsui/TaskEdit.h"

#include <random>

#include "foundation/MsgLog.h"
#include "platform/system.h"
#include "settingsui/MyPropertyPage.h"
#include "settingsui/PropertyPageApp.h"
#include "settingsui/PropertyPageBackup.h"
#include "settingsui/PropertyPageCopy.h"
#include "settingsui/PropertyPageDelete.h"
#include "settingsui/PropertyPageEncryption.h"
#include "settingsui/PropertyPageExclusion.h"
#include "settingsui/PropertyPageFilter.h"
#include "settingsui/PropertyPageGeneral.h"
#include "settingsui/PropertyPageMisc.h"
#include "settingsui/PropertyPageRename.h"
#include "settingsui/PropertyPageSchedule.h"
#include "settingsui/PropertyPageSpeedLimit.h"
#include "settingsui/PropertyPageLog.h"
#include "settingsui/PropertyPageVss.h"
#include "settingsui/TaskWizard.h"
#include "shell/InstanceMngr.h"
#include "shell/ProjectDoc.h"
#include "tasks/GlobalSettings.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "12-shell.h"
#include "13-settingsui.h"

namespace {

void NewTaskGuid(GUID* guid)
{
    std::random_device random;
    auto* bytes = reinterpret_cast<unsigned char*>(guid);
    for (size_t i = 0; i < sizeof *guid; ++i) bytes[i] = static_cast<unsigned char>(random());
    guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
}

}   // namespace

bool RunTaskSheet(HWND parent, bool newTask)
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    c.bNewTask = newTask;
    c.bFinished = false;
    if (GlobalSettings().dwNoEncrypt) c.working.Encryption.dwEncryptOpt = ENCRYPT_NONE;
    CTaskWizard sheet(newTask ? IDS_TASK_WIZARD : IDS_TASK_PROPERTIES, parent);
    // The pages in the sheet's order; those still to come are left out.
    CPropertyPageGeneral general(IDD_PAGE_GENERAL, 0);
    CPropertyPageBackup backup;
    CPropertyPageExclusion exclusion(IDD_PAGE_EXCLUSION);
    CPropertyPageFilter filter(IDD_PAGE_FILTER);
    CPropertyPageCopy copy;
    CPropertyPageEncryption encryption;
    CPropertyPageDelete del;
    CPropertyPageRename rename;
    CPropertyPageSchedule schedule;
    if (const void* prepared = PreparedScheduleTemplate()) {
        schedule.m_psp.dwFlags |= PSP_DLGINDIRECT;
        schedule.m_psp.pResource = prepared;
    }
    CPropertyPageSpeedLimit speed;
    CPropertyPageLog log;
    CPropertyPageApp app;
    CPropertyPageMisc misc;
    CPropertyPageVss vss;
    c.pVssPage = &vss;
    c.pSpeedLimitPage = &speed;
    c.pRenamePage = &rename;
    c.pMiscPage = &misc;
    sheet.AddTaskPage(&general, true);
    sheet.AddTaskPage(&backup, true);
    sheet.AddTaskPage(&exclusion, true);
    sheet.AddTaskPage(&filter, true);
    sheet.AddTaskPage(&copy, true);
    sheet.AddTaskPage(&vss, newTask || CanUseShadowCopy(&c.working));
    // Shown in the wizard or unless a side is a zip file; not there at all
    // while encryption is off program-wide.
    c.pEncryptionPage = &encryption;
    const bool zipSide = c.working.General.Side1.dwFileSys == SIDE_ZIP || c.working.General.Side2.dwFileSys == SIDE_ZIP;
    if (!GlobalSettings().dwNoEncrypt) sheet.AddTaskPage(&encryption, newTask || !zipSide);
    else c.pEncryptionPage = nullptr;
    // Not for two-way tasks nor mail stores (the General page follows them).
    sheet.AddTaskPage(&rename, newTask || (c.working.General.iDirection != DIRECTION_BOTH &&
                                           !((c.working.General.Side1.dwFileSys | c.working.General.Side2.dwFileSys) &
                                             (SIDE_OUTLOOK | SIDE_WINDOWS_MAIL))));
    sheet.AddTaskPage(&del, true);
    sheet.AddTaskPage(&schedule, true);
    // Shown once a side is remote (the General page inserts it).
    sheet.AddTaskPage(&speed, IsRemoteSideKindNoRaid(c.working.General.Side1.dwFileSys) ||
                                  IsRemoteSideKindNoRaid(c.working.General.Side2.dwFileSys));
    sheet.AddTaskPage(&log, true);
    sheet.AddTaskPage(&app, true);
    sheet.AddTaskPage(&misc, true);
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_WIZARDHASFINISH;
    if (newTask) sheet.SetWizardMode();
    const INT_PTR result = sheet.DoModal();
    TheInstanceMngr().SetInstanceWindow(nullptr);
    c.pSheet = nullptr;
    c.pVssPage = nullptr;
    c.pSpeedLimitPage = nullptr;
    c.pRenamePage = nullptr;
    c.pMiscPage = nullptr;
    c.pEncryptionPage = nullptr;
    return result == IDOK || result == ID_WIZFINISH;
}

tagSYNC_ITEM* AddTaskWithWizard(HWND parent, CTaskMngr& tasks)
{
    ResetTaskSheet();
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    c.pTasks = &tasks;
    c.working.General.dwTaskID = GetFreeTaskId(&tasks, nullptr, 1);
    if (!RunTaskSheet(parent, true)) {
        ResetTaskSheet();
        return nullptr;
    }
    NormaliseClosedTaskSheet(&c.working);
    auto* task = new tagSYNC_ITEM;
    CopySyncItem(task, &c.working);
    NewTaskGuid(&task->guid);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    task->ftLastFullBack = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Without its next start a timed schedule would never fall due.
    SYSTEMTIME st{};
    double today = 0;
    ScheduleGetNow(&st, &today);
    ScheduleNextStart(&task->Schedule, st, today, 1);
    CSyncGroup::InsertTask(tasks.GetDefaultGroup(1), task, -1);
    tasks.SetTasksModified(0, 1);
    ResetTaskSheet();
    AppLogPrintf(u"Task %u added: %s", task->General.dwTaskID, task->General.szTaskName);
    AppLogFlush();
    return task;
}

bool OnTaskSheetCommand(HWND frame, UINT id)
{
    if (id != ID_TASK_ADD) return false;
    AddTaskWithWizard(frame, ShellTasks());
    return true;
}

bool RunTaskSheetOnRecord(HWND parent, tagSYNC_ITEM* working, bool newTask, int page, tagSYNC_ITEM* edited)
{
    (void)page;   // the sheet opens on its first page; the question said which one to look at
    ResetTaskSheet();
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    c.pTasks = &ShellTasks();
    c.pEditedTask = edited;
    CopySyncItem(&c.working, working);
    const bool ok = RunTaskSheet(parent, newTask);
    if (ok) CopySyncItem(working, &c.working);
    ResetTaskSheet();
    return ok;
}
