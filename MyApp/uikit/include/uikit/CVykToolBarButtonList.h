// The popup window that shows a button list as a vertical menu: a bar
// button's drop-down, a submenu of another list, or a stand-alone popup
// menu. A frameless top-most tool window that takes no focus unless in
// keyboard mode; the mouse is captured explicitly, so a click anywhere
// else (another program's window too) closes the chain.
#pragma once

#include "platform/afxwin.h"
#include "uikit/CVykWndToolListBase.h"

// ShowPopup directions.
constexpr int VTB_POPUP_RIGHT = 1;
constexpr int VTB_POPUP_BELOW = 2;
// ShowAt flags.
constexpr UINT VTB_SHOW_MODAL = 0x0100;
constexpr UINT VTB_SHOW_SYSCOMMAND = 0x20000;

class CVykToolBarButtonList : public CWnd, public CVykWndToolListBase {
public:
    CVykToolBarButtonList();
    ~CVykToolBarButtonList() override;

    bool CreatePopup(HWND owner, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id);
    // anchor: screen rectangle (a point as an empty one). With modal, returns
    // only after the popup closed.
    bool ShowPopup(CVykWndToolListBase* opener, HWND ownerWnd, int direction, const RECT& anchor, bool modal,
                   bool keyboardMode);
    bool ShowAt(UINT flags, int x, int y, HWND ownerWnd);

    void CaptureMouse() override;
    void ReleaseMouse() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    CVykWndToolListBase* m_opener = nullptr;
    int m_rightDown = 0;
    int m_keyboardMode = 0;
    // The key that opened the list, which the layer hands to it once more
    // (ignored then, for a moment).
    UINT m_openedByKey = 0;
    DWORD m_openedAt = 0;
    UINT_PTR m_focusTimer = 0;
    int m_focusTicks = 0;

private:
    void RunModalLoop();
    int m_holdTicks = 0;
};

// Moves rect (its size kept) next to anchor inside the work area of the
// monitor nearest it: below (flipped above at the bottom) or to the right
// (flipped to the left at the right edge).
void PlacePopupRect(RECT& rect, const RECT& anchor, int direction);
