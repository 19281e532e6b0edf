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

class CSyncGroup;
struct tagSYNC_ITEM;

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

    tagSYNC_ITEM* m_current = nullptr;
    int m_filling = 0;
    bool m_inWheel = false;
};
