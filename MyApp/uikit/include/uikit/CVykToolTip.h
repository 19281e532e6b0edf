// The kit's tool tip: a balloon (white rounded box, thin black frame, a
// tail pointing down at the tool) with lines of plain text. Tools are
// entries (window, id, rectangle, text); a mouse hook of the GUI thread
// shows every pointer move and click to all tool tips, so users relay
// nothing. Shown 300 ms after the pointer enters a tool, hidden on a
// click, on leaving the tool or after 5 seconds. GUI thread only.
#pragma once

#include "platform/afxwin.h"

struct tagVYK_TOOL {
    HWND hwnd;
    int id;     // 0: the whole window
    RECT rect;  // client coordinates of hwnd (window ones in a non-client area)
    WCHAR* text;   // owned, may be null
    int flags;     // kept, not interpreted
};

class CVykToolTip : public CWnd {
public:
    CVykToolTip() = default;
    ~CVykToolTip() override;

    HWND Create(HWND ownerWnd);
    // rect null: the client rectangle of hwnd; text null keeps the entry's.
    bool SetTool(HWND hwnd, int id, const RECT* rect, LPCWSTR text, int flags);
    bool SetToolFromResource(HWND hwnd, int id, const RECT* rect, UINT stringId, bool cutAtLineFeed);
    bool AddWindowTool(HWND hwnd, UINT stringId);
    bool RemoveTool(HWND hwnd, int id);
    // For a control that got the keyboard focus: the pointer does not hide
    // it during the next 3 seconds.
    void ShowForFocus(HWND hwnd, int id, LPCWSTR text);
    void Hide();
    // One mouse message as the hook passes it (point in the window's client
    // coordinates, or relative to its window rectangle for non-client ones).
    void Relay(HWND hwnd, UINT message, POINT point);

    // The box's size after measuring the text with the GUI font.
    SIZE MeasureBox(HDC dc) const;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    HWND m_hOwner = nullptr;
    HRGN m_hRgn = nullptr;
    HRGN m_hFrameRgn = nullptr;
    RECT m_textRect{0, 0, 0, 0};
    RECT m_windowRect{0, 0, 0, 0};
    tagVYK_TOOL* m_tools = nullptr;
    int m_toolCount = 0;
    int m_toolCapacity = 0;
    int m_current = -1;
    COLORREF m_backColor = 0x00FFFFFF;
    COLORREF m_frameColor = 0;
    WCHAR* m_text = nullptr;   // owned
    DWORD m_focusShowTick = 0;
    UINT_PTR m_hideTimer = 0;
    UINT_PTR m_showTimer = 0;
    POINT m_tail[3]{};   // in window coordinates

private:
    int Find(HWND hwnd, int id) const;
    void SetText(LPCWSTR text);
    void Show();
};

// The program's tool tip; its window is made when the main window is, or
// by the first bar laid out without it.
extern CVykToolTip g_appToolTip;
// The tool tip of the kit's combo boxes, its window made whenever missing.
CVykToolTip* GetSharedToolTip();
// The string resource as a new buffer (delete[]); null for 0 or a missing one.
WCHAR* LoadResString(UINT stringId);
