// Small controls dialogs put over ordinary statics: the splitter bar, the
// link and the transparent bitmap.
//
// CSizeBar: dragged by the user; a tracker follows the pointer in a
// top-most overlay window (no drawing on the screen itself, which a
// compositing desktop does not allow), and on release the parent is sent
// "WM_SIZEBAR" (wParam the bar's id, lParam the new y of a horizontal bar
// or x of a vertical one, in the parent's client coordinates, clamped to
// m_limit). Escape or cancel mode ends the drag without a message.
#pragma once

#include "platform/afxcmn.h"

UINT SizeBarMessage();   // the registered "WM_SIZEBAR"

class CSizeBar : public CStatic {
public:
    CSizeBar();
    ~CSizeBar() override;
    // The overlay's picture of the tracker.
    virtual void DrawTracker(HDC dc, const RECT* rect);
    // Wider than high: moves up and down. Asked once, then remembered.
    bool IsHorizontal();
    bool IsDragging() const { return m_dragging; }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    RECT m_limit{};   // where the bar may be dropped (parent client coordinates)

private:
    POINT ToParent(LPARAM lParam) const;
    void ClampPoint(POINT& p) const;
    void ShowTracker();
    void EndDrag();
    static LRESULT TrackerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_parent = nullptr;
    int m_horizontal = -1;
    bool m_dragging = false;
    RECT m_tracker{};   // screen coordinates
    POINT m_start{}, m_current{};
    HWND m_previousFocus = nullptr;
    HWND m_overlay = nullptr;
};
