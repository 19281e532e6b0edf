// The task list of one tab: an owner-drawn report list with a row per
// task of the group (check box = the task's bActive, three lines of
// overview and a live status cell), the row order kept with the group's
// task array, check-box changes written into the tasks and, for the
// service's tasks, sent to the service; the service's run states fetched
// over the command pipe.
#pragma once

#include <string>

#include "platform/afxwin.h"
#include "uikit/CDrawPercentage.h"
#include "uikit/CVykScrollbar.h"
#include "uikit/ListCtrl_DragAndDrop.h"
#include "uikit/VykHeaderControl.h"

class CCmdUI;
class CSyncGroup;
struct tagSYNC_ITEM;

// The task sheet (the settings pages) on a working record: true when it
// ended with OK or Finish, the record then holding the pages' values.
// page 0: as the command opens it; 1 again on the Backup page, 2 on the
// General page (a property sheet then, never the wizard).
using TaskSheetRunner = bool (*)(HWND parent, tagSYNC_ITEM* working, bool newTask, int page, tagSYNC_ITEM* edited);
void SetTaskSheetRunner(TaskSheetRunner runner);
bool HasTaskSheetRunner();
// A task's stored runs in its owner's log database, its scan cache, its
// resume data and, for a service task, the service's copy.
void DeleteTaskRunData(tagSYNC_ITEM* task);
// The task open in the task sheet (null when none).
tagSYNC_ITEM* TaskOpenInSheet();

// The registered clipboard formats of task data (user's and service's).
UINT TaskClipboardFormat();
UINT ServiceTaskClipboardFormat();

class CListViewTask : public CWnd {
public:
    CListViewTask() = default;
    ~CListViewTask() override;

    // Hidden child of parent at rect; fails without a group.
    BOOL CreateList(HWND parent, const RECT& rect, UINT id);
    int FillRows();
    // Inserts (index -1: the top) or updates the task's row; its index or -1.
    int SetRow(tagSYNC_ITEM* task, int index, BOOL insert, BOOL select);
    int FindTaskRow(const tagSYNC_ITEM* task) const;
    int BuildColumns();
    // The column titles again from the language module.
    void RetitleColumns();
    void LayoutColumns(int width);
    void SetAppearance(HFONT font, HIMAGELIST rowImages, HBRUSH brush, BOOL retitle);
    void ApplyDpiChange(UINT dpi, HFONT font, HIMAGELIST rowImages);
    int Reload();
    void RedrawStatus(tagSYNC_ITEM* task);
    void RedrawRow(tagSYNC_ITEM* task);
    void RepaintTaskRow(tagSYNC_ITEM* task) { RedrawRow(task); }
    // The run states of the service's tasks ("getstates:"); 1.
    int RefreshServiceStates();
    // "getstate:" for one service task; its service run state.
    int QueryServiceTaskState(tagSYNC_ITEM* task);
    int IsAcceptedFormat(UINT format) const;
    tagSYNC_ITEM* CurrentTask() const { return m_current; }
    // The selected task started or stopped: the service's through the
    // command pipe, the user's through the run queue. 1 when asked.
    int StartCurrentTask();
    int StopCurrentTask();
    // The status cell's three lines, as the status column's text.
    std::u16string StatusText(const tagSYNC_ITEM* task) const;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The list's task commands (ids of the Task and Edit menus): whether
    // the list answers the id, its enable state, its handler.
    static bool IsListCommand(UINT id);
    void UpdateTaskCommand(UINT id, CCmdUI* ui);
    void DispatchTaskCommand(UINT id);
    // The task sheet for a new task placed before row (-1: none) or for
    // the current task; 1 when a task was made or changed.
    int EditTask(BOOL newTask, int row);
    // Row and group entry of task removed; with deleteData also its runs,
    // scan cache, resume data and the service's copy. The record stays
    // the caller's.
    int DeleteTask(tagSYNC_ITEM* task, BOOL selectNext, BOOL deleteData);
    int DetachTask(tagSYNC_ITEM* task) { return DeleteTask(task, TRUE, FALSE); }
    // New: a new GUID and a place in the group at row (-1: the end); the
    // run counters cleared and the row inserted or updated, selected.
    int AddOrUpdateTask(tagSYNC_ITEM* task, int row, BOOL isNew);
    int MoveRow(int from, int to);
    void MoveTaskToTop(tagSYNC_ITEM* task);
    // A task XML block dropped or pasted at row: 0 nothing, 1 a new task,
    // 2 a task moved here. foreign: from another process (always a copy).
    int PasteTasks(int row, UINT format, HGLOBAL data, BOOL copy, BOOL foreign = FALSE);
    // The tab's checked tasks queued (not the service's while it runs them).
    int StartTabTasks();
    void CopyCurrentTask();
    int PasteFromClipboard();
    void ExportCurrentTask();

    CSyncGroup* m_group = nullptr;
    HFONT m_font = nullptr;
    HIMAGELIST m_rowImages = nullptr;
    HBRUSH m_brush = nullptr;
    CListCtrl_DragAndDrop m_list;
    CVykHeaderControl m_header;
    CVykScrollbar m_scrollbars;
    CDrawPercentage m_percent;
    int m_created = 0;
    int m_overview = 1, m_description = 0;
    int m_lastWidth = 0;
    // Set by the view: whether the service's notify pipe is connected.
    bool m_serviceLost = false;

private:
    LRESULT OnListNotify(NMHDR* hdr);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* cd);
    void DrawRow(HDC dc, int row, const RECT& bounds, UINT parts);
    void OnItemChanged(const NMLISTVIEW* nm);
    void OnHeaderCheck(BOOL checked);
    void SetActive(tagSYNC_ITEM* task, int active);
    void OpenContextMenu(POINT screen);
    void Resize(int cx, int cy);
    int StatusColumn() const { return m_overview + m_description; }

    bool IsServiceRun(tagSYNC_ITEM* task);
    void ExploreSide(int side);

    tagSYNC_ITEM* m_current = nullptr;
    int m_filling = 0;
    bool m_inWheel = false;
};
