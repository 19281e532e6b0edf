// The themed caption of a top-level window whose system frame is not
// wanted: the window is subclassed, its client area starts below a band of
// its own (gradient, small icon, title, minimise, maximise or restore and
// close drawn from two PNG strips), hit tests and clicks become system
// commands, the system menu is the kit's list. The window keeps its real
// title and activation handling: both messages are passed on.
#pragma once

#include <string>

#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "uikit/DwmLoader.h"

class CVykDrawCaption {
public:
    // Element indexes of the rectangles.
    enum { kIcon, kTitle, kMinimize, kMaximize, kClose, kElements };

    CVykDrawCaption();
    CVykDrawCaption(const CVykDrawCaption&) = delete;
    CVykDrawCaption& operator=(const CVykDrawCaption&) = delete;
    virtual ~CVykDrawCaption();

    // 1 attached (again to the same window: nothing changes), 0 for a null
    // window or a failed subclass. Another window attached before is given
    // back its procedure first.
    int Attach(HWND hwnd);
    // The window that was attached, null if none.
    HWND Detach();
    // Stores the DPI and recomputes the caption height and the layout; the
    // owner's move to the suggested rectangle repaints.
    void OnDpiChanged(int dpiX, int dpiY);
    int IsCompositionEnabled();

    // Screen point; HTNOWHERE when detached or outside the window.
    LRESULT HitTest(POINT screen) const;
    // The kit's list of the system menu at a screen point (items sent as
    // WM_SYSCOMMAND); 1.
    int ShowSystemMenu(POINT screen);

    HWND GetHwnd() const { return m_hwnd; }
    int GetCaptionHeight() const { return m_captionHeight; }
    int GetBorderWidth() const { return m_border; }
    // Caption height + 2 x border + 4.
    int GetBandHeight() const { return m_captionHeight + 2 * m_border + 4; }
    // Window coordinates.
    RECT GetElementRect(int element) const { return m_rects[element]; }
    const std::u16string* GetTitle() const { return m_hasTitle ? &m_title : nullptr; }
    int IsActive() const { return m_active; }

private:
    static LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT CallPrevious(UINT message, WPARAM wParam, LPARAM lParam);
    void UnhookWindow();
    void Layout();
    void CopyTitle(LPCWSTR text);
    void PaintNonClient(HDC given, bool whole);
    void PaintBand(HDC dc, int width);
    void PaintButton(int element, bool hot);
    // True when the move counts as handled.
    bool TrackHot(LRESULT code);
    LRESULT HitTestClient(LPARAM clientPoint) const;
    LRESULT OnLeftDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnLeftUp(UINT message, WPARAM code, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    int Scale(int n) const { return MulDiv(n, m_dpiY, 96); }
    int ElementOf(LRESULT code) const;

    HWND m_hwnd = nullptr;
    CDwmLoader m_dwm;
    int m_captionHeight;
    int m_border = 1;
    int m_savedPolicy = 0;
    LRESULT m_captured = 0;
    LRESULT m_hot = 0;
    int m_active = 1;
    std::u16string m_title;
    bool m_hasTitle = false;
    DWORD m_style = 0;
    int m_placement = 0;           // 0 normal, 1 maximised, 2 minimised
    int m_placementBeforeMin = 0;
    int m_dpiX = 96, m_dpiY = 96;
    RECT m_rects[kElements]{};
    POINT m_lastPress{};
    DWORD m_lastPressTime = 0;
    WNDPROC m_previous = nullptr;
};

// The colour the caption's button images are multiplied by (its HSL
// lightness raised to at least 0.3).
void SetCaptionTintColor(COLORREF color);
