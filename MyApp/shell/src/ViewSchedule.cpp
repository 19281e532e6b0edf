// The main view's schedule timer and the system's events: the program's
// own tasks start at their times, with the program, after a resume, when
// their volume comes, and at a second start's request.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/SyncMngr.h"
#include "filesys/TempFileMngr.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/KestraneView.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"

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
    AppLogFlush();
}

void CKestraneView::DelayTempCleaning(double now)
{
    m_cleanStamp = now - static_cast<double>(GetTempClearDays()) + 0.125;
}

int CKestraneView::TriggerAtStart()
{
    const int queued = ShellTasks().TriggerTasks(TRIGGER_PROGRAM_START, nullptr, OWNER_MASK_BOTH);
    if (queued) {
        AppLogPrintf(u"Tasks started with the program: %d", queued);
        AppLogFlush();
    }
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
        if (queued) {
            AppLogPrintf(u"Scheduled tasks started: %d", queued);
            AppLogFlush();
        }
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

int CKestraneView::OnTaskRequest(WPARAM kindAndMode, LPARAM id)
{
    tagSYNC_ITEM* task = ShellTasks().FindTaskById(static_cast<uint32_t>(id));
    if (!task) return 0;
    const int kind = LOWORD(kindAndMode);
    if (kind == 1 || kind == 2) {
        task->iRunDirection = task->General.iDirection;
        const int source = kindAndMode == 1 ? TASK_START_SCHEDULER : TASK_START_MANUAL;
        return RunQueue()->AddTaskToQueue(task, source, HIWORD(kindAndMode), 0, 0);
    }
    if (kind == 3) return RunQueue()->StopTask(task, 0) ? 1 : 0;
    return 0;
}

namespace {

constexpr uint32_t kScheduleOnDevice = 0x04;
constexpr uint32_t kScheduleMonitor = 0x20;

bool ViewSideIsLocal(const tagSYNC_SIDE& side) { return (side.dwFileSys & ~static_cast<DWORD>(SIDE_SHARE)) == 0; }

// The side lies on the volume: by its recorded identity, or without one
// by its folder below the volume's path.
bool ViewSideOnVolume(const tagSYNC_SIDE& side, const WCHAR* path, const WCHAR* identity)
{
    if (!ViewSideIsLocal(side)) return false;
    if (identity[0]) return side.szDevice[0] && WcsICmp(side.szDevice, identity) == 0;
    const size_t n = WcsLen(path);
    return !side.szDevice[0] && n && WcsNICmp(side.szFolder, path, n) == 0;
}

// Whether an active task waits for a volume (a device start or a monitor)
// with a side the test accepts: only then is a new volume probed (the
// probe may wait seconds on this thread for a volume still settling).
template <class SideTest>
bool ViewAnyDeviceTask(SideTest&& accepts)
{
    for (CSyncGroup* group : ShellTasks().groups)
        if (group->OwnsTasks())
            for (const tagSYNC_ITEM* task : group->tasks)
                if (task->bActive && (task->Schedule.ScheduleMode & (kScheduleOnDevice | kScheduleMonitor)) &&
                    (accepts(task->General.Side1) || accepts(task->General.Side2)))
                    return true;
    return false;
}

bool ViewAnyDeviceTask() { return ViewAnyDeviceTask(ViewSideIsLocal); }
bool ViewAnyDeviceTaskWithIdentity()
{
    return ViewAnyDeviceTask([](const tagSYNC_SIDE& side) { return side.szDevice[0] != 0; });
}

bool ViewVolumeIdentity(const WCHAR* path, WCHAR* identity)
{
    WCHAR root[MAX_PATH] = {};
    int kind = 0;
    identity[0] = 0;
    return GetVolumeIdentity(path, identity, MAX_PATH, root, &kind) != 0;
}

}   // namespace

int CKestraneView::DeviceArrival(const WCHAR* path, bool start)
{
    if (!path || !*path || !ViewAnyDeviceTask()) return 0;
    WCHAR identity[MAX_PATH] = {};
    // The tasks on that volume; a volume no task lives on is not waited for.
    std::vector<tagSYNC_ITEM*> found;
    const auto collect = [&] {
        found.clear();
        for (CSyncGroup* group : ShellTasks().groups) {
            if (!group->OwnsTasks()) continue;
            for (tagSYNC_ITEM* task : group->tasks) {
                const uint32_t mode = task->Schedule.ScheduleMode;
                if (!task->bActive || !(mode & (kScheduleOnDevice | kScheduleMonitor))) continue;
                const bool one = ViewSideOnVolume(task->General.Side1, path, identity);
                const bool two = ViewSideOnVolume(task->General.Side2, path, identity);
                if (!one && !two) continue;
                // A monitored task without the device start: one way from the volume only.
                if (!(mode & kScheduleOnDevice) &&
                    !((task->General.iDirection == DIRECTION_1_TO_2 && one) ||
                      (task->General.iDirection == DIRECTION_2_TO_1 && two)))
                    continue;
                found.push_back(task);
            }
        }
    };
    // A volume just mounted may not answer at once: up to four looks.
    bool ready = false;
    for (int attempt = 0; attempt < 4 && !ready; ++attempt) {
        if (attempt) ::Sleep(3000);
        ready = ViewVolumeIdentity(path, identity);
        collect();
        // Without the identity yet, a task with a recorded one may still be on it.
        if (found.empty() && (ready || !ViewAnyDeviceTaskWithIdentity())) return 0;
        if (ready && start) {
            std::u16string pattern = path;
            if (pattern.back() != u'/' && pattern.back() != u'\\') pattern += u'/';
            BYTE* list = nullptr;
            int32_t capacity = 0;
            ready = ListLocalFolder((pattern + u"*.*").c_str(), list, capacity, 0, 0) == 0 && list &&
                    CFileListWalk(list, capacity).Next() != nullptr;
            std::free(list);
        }
    }
    if (!ready || found.empty()) return 0;
    if (start)
        for (tagSYNC_ITEM* task : found) {
            task->iRunDirection = task->General.iDirection;
            if (RunQueue()->AddTaskToQueue(task, TASK_START_DEVICE, 0, 0, 0))
                AppLogPrintf(u"Task %u started: its volume came", task->General.dwTaskID);
        }
    return 1;
}

void CKestraneView::DeviceRemoval(const WCHAR* path)
{
    if (!path || !*path || !ViewAnyDeviceTask()) return;
    WCHAR identity[MAX_PATH] = {};
    ViewVolumeIdentity(path, identity);
    for (CSyncGroup* group : ShellTasks().groups) {
        if (!group->OwnsTasks()) continue;
        for (tagSYNC_ITEM* task : group->tasks) {
            if (!(task->Schedule.ScheduleMode & kScheduleOnDevice)) continue;
            if (!ViewSideOnVolume(task->General.Side1, path, identity) &&
                !ViewSideOnVolume(task->General.Side2, path, identity))
                continue;
            if (RunQueue()->StopTask(task, 0)) AppLogPrintf(u"Task %u stopped: its volume went", task->General.dwTaskID);
        }
    }
}
