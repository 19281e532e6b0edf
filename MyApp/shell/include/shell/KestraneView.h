// The main form view: one tab per task group with that group's task list,
// the receiver of the engines' notifications (CNotifyQueue) and of the
// service's notify pipe, the run queue's window, and the router of the
// task commands to the list of the current tab.
#pragma once

#include <memory>
#include <vector>

#include "engine/NotifyQueue.h"
#include "platform/afxwin.h"
#include "service/PipeClient.h"
#include "shell/ListViewTask.h"
#include "uikit/TabCtrl_DragAndDrop.h"

class CSyncGroup;
class CNotifyWnd;
class CSyncMngr;

// Message 1025 posted at start-up and 1029 after a tab change, each with
// its own values (others are ignored).
constexpr UINT kViewStartupMessage = 1025;
constexpr WPARAM kViewStartupW = 0xAA5555AA;
constexpr LPARAM kViewStartupL = 0x55AA55AA;
constexpr UINT kViewTabMessage = 1029;
constexpr WPARAM kViewTabW = 927;
constexpr LPARAM kViewTabL = 816;
// A protected tab stays open this long after its password.
constexpr DWORD kGroupUnlockMs = 60000;

struct CViewGroup {
    CSyncGroup* group = nullptr;
    CListViewTask list;
};

class CKestraneView : public CFormView, public CNotifyQueue {
public:
    CKestraneView();
    ~CKestraneView() override;

    BOOL CreateEx(DWORD, LPCWSTR, LPCWSTR, DWORD, const RECT& rect, HWND parent, UINT id, LPVOID) override;
    void OnInitialUpdate() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;

    CListViewTask* AddGroupTab(CSyncGroup* group, BOOL add, BOOL select, BOOL reuse);
    int ShowGroup(CViewGroup* view, BOOL checkOnly, BOOL selectTab);
    int SelectTabAt(int index, BOOL checkOnly, BOOL select);
    void RebuildTabs();
    void CloseAllTabs(DWORD waitMs, BOOL noPump);
    CListViewTask* FindListByGroupKind(uint32_t kind);
    CListViewTask* FindListOfTask(const tagSYNC_ITEM* task);
    void RefreshTaskRow(tagSYNC_ITEM* task);
    void LayoutView();
    // After the main frame switched the language module: the built-in tab
    // texts and every list's column titles again.
    void ApplyLanguage();
    CViewGroup* CurrentGroup() const { return m_current; }
    CTabCtrl_DragAndDrop& Tabs() { return m_tabs; }
    CSvcNotifyReceiver& NotifyReceiver() { return m_receiver; }
    CSyncMngr* RunQueue() const { return m_queue.get(); }
    // The service's tasks from "getstates:" (start, after Stop All, each minute).
    void RefreshServiceStates();
    // Start All Checked: every checked task of every tab queued (a service
    // task the service runs now is left to it); the number queued.
    int StartAllChecked();
    // Delete Task: the current task after the question, with its data.
    int DeleteCurrentTask();
    // Import Task: a task file chosen by the user into the fitting tab.
    int ImportTaskFromFile(const WCHAR* path);
    // The window shown again: the popups of the tasks close.
    void CloseTaskPopups();
    // The shut-down bar below the tabs: its two check boxes set from the
    // shut-down request (the second enabled only with it), then the layout.
    void ShowPowerOffBar(BOOL show);
    BOOL IsPowerOffBarShown() const { return m_powerBar; }
    // Delete Tab: a user tab with its tasks and their data (after the
    // question), or the Search Result tab alone.
    int DeleteCurrentTab(BOOL ask);
    // The "Search Result" tab with these tasks (they keep their groups).
    CListViewTask* ShowSearchResult(const std::vector<tagSYNC_ITEM*>& found);
    // Add Tab: a user group of that name with its tab, selected.
    CListViewTask* AddNamedTab(const std::u16string& name);
    // Rename Tab: the current group's name (empty: the kind's own text).
    int RenameCurrentTab(const std::u16string& name);
    // Set Password of the current tab (empty: no protection).
    int SetCurrentTabPassword(const std::u16string& password);
    // The task out of every list that only shows it (Running, Search
    // Result) before its record goes.
    void ForgetTask(tagSYNC_ITEM* task);
    // The schedule timer runs while some active task has a timed schedule,
    // a real-time monitor or a delayed start; evaluated again after tasks
    // come, change or go.
    void UpdateScheduleTimer();
    bool ScheduleTimerRuns() const { return m_scheduleTimer; }
    // One tick of the schedule timer at the local time now (OLE days):
    // the temporary folder cleaned every TempClearDays, due timed tasks
    // queued every 5 s, the project saved once a minute when changed. The
    // number of tasks queued.
    int OnScheduleTick(double now);
    // The tasks that start with the program or monitor in real time.
    int TriggerAtStart();
    // A second start's request: kind 1 or 2 (low word; the run mode in the
    // high word) queues the task of that id, 3 stops it; 0 for no such task.
    int OnTaskRequest(WPARAM kindAndMode, LPARAM id);
    // A volume came at path: the device tasks (and one-way monitor tasks)
    // with a local side on it; start queues them. 1 when one matched.
    int DeviceArrival(const WCHAR* path, bool start);
    // A volume went: its device tasks stop.
    void DeviceRemoval(const WCHAR* path);
    // The access-password prompt for a protected tab: nonzero when the
    // password matched. None: the access-password dialog asks.
    int (*m_askPassword)(HWND owner, const WCHAR* password) = nullptr;

protected:
    void HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) override;
    void HandleProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs) override;

private:
    void OnStartup();
    BOOL OnPreviewCommand(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info);
    void BuildListFont();
    int OnTabNotify(NMHDR* hdr, LRESULT* result);
    void UpdateServiceLost();
    void ToggleHiddenGroups();
    void OpenTabMenu();
    void StartExitTimer();
    void OnExitTick();
    void ExitWhenIdle();
    BOOL OnQueryEndSession();
    void OnPowerBroadcast(WPARAM event);
    // The first cleaning of the temporary folder three hours from now.
    void DelayTempCleaning(double now);
    void OnPowerOffCheck(UINT id);
    // A task's popup while the window is in the tray (null: popups off or
    // closed by the user).
    CNotifyWnd* GetTaskPopup(tagSYNC_ITEM* task, bool create);

    CTabCtrl_DragAndDrop m_tabs;
    std::vector<CViewGroup*> m_groups;
    CViewGroup* m_current = nullptr;
    int m_previousTab = -1;
    DWORD m_unlockTick = 0;
    CViewGroup* m_unlocked = nullptr;
    CListViewTask* m_running = nullptr;
    HFONT m_font = nullptr;
    HIMAGELIST m_rowImages = nullptr;
    HBRUSH m_brush = nullptr;
    std::unique_ptr<CSyncMngr> m_queue;
    CSvcNotifyReceiver m_receiver;
    bool m_serviceLost = false;
    bool m_showHidden = false;
    bool m_exitTimer = false;
    int m_exitTicks = 0;
    BOOL m_powerBar = FALSE;
    int m_blinks = 0;
    bool m_scheduleTimer = false;
    double m_cleanStamp = 0;
    double m_lastTriggerCheck = 0;
    double m_lastAutoSave = 0;
};

// The view's schedule timer evaluated again (nothing without a view).
void ViewUpdateScheduleTimer();

// The one view, and its run queue (null before the view exists).
CKestraneView* MainView();
CSyncMngr* ViewRunQueue();

// The window of a previewed run (the task file view), set by the program
// before the main view is made: Task > Preview and 1621-1626 need it.
using TaskFileViewOpener = int (*)(tagSYNC_ITEM* task, int joining);
void SetTaskFileViewOpener(TaskFileViewOpener opener);
// Closes the windows a task's result views keep open on it; called
// before the task's record is freed (its deletion, a project closing).
using TaskViewsCloser = void (*)(tagSYNC_ITEM* task);
void SetTaskViewsCloser(TaskViewsCloser closer);
