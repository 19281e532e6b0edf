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

constexpr UINT_PTR kScheduleTimer = 100;
constexpr UINT kScheduleTimerMs = 1000;
constexpr double kSecond = 1.0 / 86400;
// PBT_ events of WM_POWERBROADCAST.
constexpr WPARAM kQuerySuspend = 0, kSuspend = 4, kResumeCritical = 6, kResumeSuspend = 7;

double LocalNow()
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
    if (wanted) ::SetTimer(m_hWnd, kScheduleTimer, kScheduleTimerMs, nullptr);
    else ::KillTimer(m_hWnd, kScheduleTimer);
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
    if (now - m_lastTriggerCheck > 5 * kSecond) {
        m_lastTriggerCheck = now;
        queued = ShellTasks().TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH);
        if (queued) AppLogPrintf(u"Scheduled tasks started: %d", queued);
    }
    if (now - m_lastAutoSave > 60 * kSecond) {
        m_lastAutoSave = now;
        auto* doc = static_cast<CKestraneDoc*>(GetDocument());
        if (doc && doc->IsModified() && doc->DoFileSave()) AppLogPrintf(u"Project saved by the schedule timer");
    }
    return queued;
}

void CKestraneView::OnPowerBroadcast(WPARAM event)
{
    switch (event) {
    case kQuerySuspend:
        if (auto* doc = static_cast<CKestraneDoc*>(GetDocument()); doc && doc->IsModified()) doc->DoFileSave();
        break;
    case kSuspend:
        // Running tasks get a few seconds to finish.
        RunQueue()->WaitForAll(5000);
        break;
    case kResumeCritical:
    case kResumeSuspend:
        DelayTempCleaning(LocalNow());
        ShellTasks().UpdateSchedules();
        TriggerAtStart();
        break;
    default:
        break;
    }
}
