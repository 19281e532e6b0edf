// The owner-drawn, scrollable list of protocol and progress lines of the
// file view, the log view, the test-mail dialog and the browse pages. A
// line carries a kind (its colour and mark: 2 ">", 3 "<", 6 "<<", others
// none on screen and " " in copies) and a caller value; its text is kept
// as token ids of the list's own pool. Lines can be selected with the
// mouse, copied (command 1035) and saved (command 13613) as a UTF-16 text
// file "LogYYYYMMDD-HH.txt", proposed in the data folder, which is then
// opened. A third and later reply continuation line ("250-" and the same
// 23 characters after it, a bracketed prefix ignored) replaces the line
// before it.
//
// The parent hears WM_NOTIFY code -2000 (NMMESSAGELIST) when the focus
// line changes through SetSelection: a double click, a release after
// dragging, the arrow keys.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "uikit/TokenConvertor.h"

constexpr int kMessageListNotify = -2000;
struct NMMESSAGELIST {
    NMHDR hdr;
    int one;     // always 1
    int index;   // the new focus line
    int value;   // its caller value, 0 for no line
};

// One line: the token ids in varData.
struct tagMESSAGE_ITEM {
    int height;
    int width;
    int kind;
    int value;
    tagVAR_DATA varData;
    static int Compare(const tagMESSAGE_ITEM*, const tagMESSAGE_ITEM*) { return 0; }
};

class CWndMessageList : public CWnd {
public:
    // The window class of the lists this object creates.
    static constexpr const WCHAR* kClassName = u"VYK_MESSAGE_LIST_CLASS";

    CWndMessageList();
    ~CWndMessageList() override;

    // 1, or 0 for a null window: a window of the list's own is destroyed
    // first; the placeholder is subclassed and laid out.
    virtual int AttachWindow(HWND hwnd);
    virtual void DetachWindow();
    // Dialogs use WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL.
    virtual HWND CreateList(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, UINT id);
    virtual void DestroyList();
    virtual int RemoveAll();
    // The new line's index, or -1. scroll makes it visible.
    virtual int AddMessage(const WCHAR* text, int kind, int value, BOOL scroll);
    virtual int DeleteMessage(int index, BOOL redraw);
    virtual void RedrawMessage(int index);
    virtual int GetSelection() const { return m_focus; }
    // The caller value, 0 for a bad index.
    virtual int GetMessageData(int index) const;
    // Notifies the parent when the focus line changes.
    virtual int SetSelection(int index);
    virtual void Layout(const RECT& client);
    virtual void Paint(HDC dc, const RECT* clip);
    // The owner's DPI changed: every line is measured again.
    void OnDpiChanged(int dpi);

    int GetCount() const { return m_lines.GetCount(); }
    // The line's text, valid until the next call.
    const WCHAR* GetMessageText(int index);
    int GetMessageKind(int index) const;
    int GetFirstVisible() const { return m_top; }
    void GetSelectionRange(int* first, int* last) const
    {
        *first = m_selFirst;
        *last = m_selLast;
    }
    // The text that Copy puts on the clipboard (the selection) and that
    // Save writes (every line).
    std::u16string GetLinesText(int first, int last);
    // Writes every line to path (UTF-16LE with its byte-order mark); FALSE
    // when the file cannot be made.
    BOOL SaveToFile(const WCHAR* path);

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    HFONT MakeFont() const;
    int Dpi() const;
    void Measure(HDC dc, int index);
    void UpdateScrollBar();
    int LineFromPoint(int y) const;
    int LineTop(int index) const;
    int GetLastVisibleLine() const;
    int GetMaxTopLine() const;
    int ScrollTo(int line);
    int EnsureVisible(int line, BOOL top);
    void InvalidateLines(int first, int last, BOOL erase);
    void InvalidateSelection();
    void SetRange(int anchor, int line);
    void OnKey(UINT key);
    void OnVScroll(int code, int pos);
    void Copy();
    void Save();

    CTokenConvertor m_tokens;
    CVarArray<tagMESSAGE_ITEM> m_lines;
    RECT m_text{0, 0, 0, 0};
    int m_totalHeight = 0;
    int m_focus = 0, m_anchor = 0, m_selFirst = 0, m_selLast = 0;
    BOOL m_selecting = FALSE;
    int m_top = -1;
    BOOL m_hasFocus = FALSE;
    int m_markMargin = 16;
    WCHAR m_lastReply[24] = {};
    int m_repeat = 0;
    BOOL m_attached = FALSE;
    int m_dpi = 0;   // set by OnDpiChanged; 0 asks the window
    bool m_inLayout = false;
};
