// The main view's schedule timer and the system's events that move
// schedules: the program's own tasks start at their times, with the
// program, after a resume and after a clock change.
#include "engine/SyncMngr.h"
#include "filesys/TempFileMngr.h"
#include "foundation/MsgLog.h"
#include "platform/winuser.h"
#include "shell/KestraneView.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/Schedule.h"
#include "tasks/TaskMngr.h"

namespace {

constexpr UINT_PTR kViewScheduleTimer = 100;
constexpr UINT kViewScheduleTimerMs = 1000;
constexpr double kViewScheduleSecond = 1.0 / 86400;
// PBT_ events of WM_POWERBROADCAST.
constexpr WPARAM kPowerQuerySuspend = 0, kPowerSuspend = 4, kPowerResumeCritical = 6, kPowerResumeSuspend = 7;

double ViewScheduleNow()
{
    SYSTEMTIME st;
    double now = 0;
    ScheduleGetNow(&st, &now);
    return now;
}

}   // namespace

void ViewUpdateScheduleTimer()
{
    if (CKestraneView* view = MainView()) view->UpdateScheduleTimer();
}

void CKestraneView::UpdateScheduleTimer()
{
    if (!m_hWnd) return;
    const bool wanted = ShellTasks().HasTriggeredTasks(OWNER_MASK_BOTH) != 0;
    if (wanted == m_scheduleTimer) return;
    if (wanted) ::SetTimer(m_hWnd, kViewScheduleTimer, kViewScheduleTimerMs, nullptr);
    else ::KillTimer(m_hWnd, kViewScheduleTimer);
    m_scheduleTimer = wanted;
    AppLogPrintf(u"Schedule timer %s", wanted ? u"started" : u"stopped");
}

void CKestraneView::DelayTempCleaning(double now)
{
    m_cleanStamp = now - static_cast<double>(GetTempClearDays()) + 0.125;
}

int CKestraneView::TriggerAtStart()
{
    const int queued = ShellTasks().TriggerTasks(TRIGGER_PROGRAM_START, nullptr, OWNER_MASK_BOTH);
    if (queued) AppLogPrintf(u"Tasks started with the program: %d", queued);
    return queued;
}

int CKestraneView::OnScheduleTick(double now)
{
    int queued = 0;
    if (now - m_cleanStamp > static_cast<double>(GetTempClearDays())) {
        CleanTempFolder();
        m_cleanStamp = now;
    }
    if (now - m_lastTriggerCheck > 5 * kViewScheduleSecond) {
        m_lastTriggerCheck = now;
        queued = ShellTasks().TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH);
        if (queued) AppLogPrintf(u"Scheduled tasks started: %d", queued);
    }
    if (now - m_lastAutoSave > 60 * kViewScheduleSecond) {
        m_lastAutoSave = now;
        auto* doc = static_cast<CKestraneDoc*>(GetDocument());
        if (doc && doc->IsModified() && doc->DoFileSave()) AppLogPrintf(u"Project saved by the schedule timer");
    }
    return queued;
}

void CKestraneView::OnPowerBroadcast(WPARAM event)
{
    switch (event) {
    case kPowerQuerySuspend:
        if (auto* doc = static_cast<CKestraneDoc*>(GetDocument()); doc && doc->IsModified()) doc->DoFileSave();
        break;
    case kPowerSuspend:
        // Running tasks get a few seconds to finish.
        RunQueue()->WaitForAll(5000);
        break;
    case kPowerResumeCritical:
    case kPowerResumeSuspend:
        DelayTempCleaning(ViewScheduleNow());
        ShellTasks().UpdateSchedules();
        TriggerAtStart();
        break;
    default:
        break;
    }
}
