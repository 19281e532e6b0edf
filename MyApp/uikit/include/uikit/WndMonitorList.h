// The window that shows what the real-time monitor of one task does: one
// line per monitor event (id, local date and time, kind, up to three
// texts), kept sorted by id, time, kind and second text; an equal event
// only replaces the line's third text. The list observes the task's
// engine in this process, or the service's notify pipe for a service
// task, and receives the events on its own thread through the queue's
// "WM_SYNC_NOTIFY". At most about 500 lines are kept: beyond that the
// oldest go, half a page (at least 1) at a time. Copy (1035) puts the
// selected lines on the clipboard; Save (13613) writes every line to an
// HTML file "MonitorLogYYYYMMDD-HH.html", proposed in the data folder,
// which is then opened.
//
//     auto* list = new CWndMonitorList;
//     list->SetAutoDelete(TRUE);
//     list->SetTask(task, &receiver);
//     task->pMonitorList = list;
//     list->CreateEx(0, nullptr, u"RealtimeView", 0, rect, nullptr, 0);
#pragma once

#include <cstdint>
#include <string>

#include "engine/NotifyQueue.h"
#include "foundation/BinArray.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "platform/wintypes.h"

class CKestranehroniser;
class CSvcNotifyReceiver;
struct tagSYNC_ITEM;

// Kinds: 1 Notify, 2 Ignore, 3 Synchr, 4 Proces, 5 Fail_Q.
struct tagMONITOR_EVENT {
    uint32_t id;
    uint64_t time;   // FILETIME value, local time
    int kind;
    std::u16string text1, text2, text3;
    bool has1 = false, has2 = false, has3 = false;
};

struct NMMONITORLIST {
    NMHDR hdr;
    int one;   // always 1
    int index;
    const tagMONITOR_EVENT* event;   // null out of range
};

// The texts of one line: on screen and in copies (label "Notify,", six
// blanks for kind 4) or in the HTML file (label "Notify", "Proces", texts
// as UTF-8 with &, < and > escaped, the class for kinds 1 to 5).
std::u16string MonitorLineText(const tagMONITOR_EVENT& event);
std::string MonitorLineHtml(const tagMONITOR_EVENT& event);

class CWndMonitorList : public CWnd, public CNotifyQueue {
public:
    static constexpr const WCHAR* kClassName = u"VYK_MONITOR_LIST_CLASS";
    static constexpr int kMaxEvents = 500;
    static constexpr UINT_PTR kRefreshTimer = 100;

    CWndMonitorList();
    ~CWndMonitorList() override;

    // Before the window is made. receiver: the main view's service
    // receiver, for service tasks.
    void SetTask(tagSYNC_ITEM* task, CSvcNotifyReceiver* receiver);
    // The object deletes itself when its window is gone (for lists made
    // with new whose window the user closes).
    void SetAutoDelete(BOOL on);

    virtual int AttachWindow(HWND hwnd);
    virtual void DetachWindow();
    virtual HWND CreateList(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, UINT id);
    virtual void DestroyList();
    virtual int RemoveAll();
    // Takes the event; the index of its line.
    virtual int AddEvent(tagMONITOR_EVENT* event);
    // Lines to repaint in *first ... *last; 1 when there are some.
    virtual int DeleteEvent(int index, int* first, int* last);
    virtual int GetSelection() const { return m_focus; }
    virtual int SetSelection(int index);
    virtual void Layout(const RECT& rect);
    virtual void Paint(HDC dc, const RECT& rect);
    // The task's state changed (from the task list).
    virtual void OnTaskState(tagSYNC_ITEM* task, DWORD state);

    int GetCount() const { return static_cast<int>(m_events.Count()); }
    const tagMONITOR_EVENT* GetEvent(int index) const;
    int GetFirstVisible() const { return m_top; }
    int GetPage() const { return m_page; }
    int GetObserveMode() const { return m_observeMode; }
    BOOL IsObserving() const { return m_observing; }
    void GetSelectionRange(int* first, int* last) const
    {
        *first = m_selFirst;
        *last = m_selLast;
    }
    // What Copy puts on the clipboard; what Save writes.
    std::u16string GetLinesText(int first, int last) const;
    BOOL SaveHtml(const WCHAR* path) const;

    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PostNcDestroy() override;

    DWORD GetNotifyMask(tagSYNC_ITEM* task) override;

protected:
    void HandleMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action, LPCWSTR path,
                             LPCWSTR remark) override;

private:
    int StartObserving();
    void StopObserving();
    void SendOwnRecord(uint64_t time, UINT remarkId);
    int LineFromY(int y) const;
    int LastTopLine() const;
    void ScrollToLine(int line, BOOL redraw);
    void HScroll(int offset);
    void InvalidateRange(int first, int last);
    void MakeVisible(int line);
    void SetRange(int line);
    void OnKey(UINT key);
    void UpdateVScroll();
    void Copy();
    void Save();

    tagSYNC_ITEM* m_task = nullptr;
    CSvcNotifyReceiver* m_receiver = nullptr;
    int m_observeMode = 0;
    BOOL m_observing = FALSE;
    CBinArray m_events;
    HFONT m_font = nullptr;   // the stock font, not deleted
    HBRUSH m_white = nullptr;
    int m_lineHeight = 16;
    RECT m_list{0, 0, 0, 0};
    int m_page = 0;
    int m_top = -1;
    int m_hOffset = 3;
    int m_widest = 300;
    int m_focus = -1, m_selFirst = -1, m_selLast = -1, m_anchor = -1;
    BOOL m_selecting = FALSE, m_hasFocus = FALSE;
    UINT_PTR m_timer = 0;
    uint64_t m_lastEvent = 0;
    BOOL m_attached = FALSE;
    BOOL m_autoDelete = FALSE;
    bool m_svcSink = false;                   // registered with the receiver
    CKestranehroniser* m_engine = nullptr;   // registered with it
};
