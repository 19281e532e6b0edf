// Theme-coloured scroll bars for one list or tree view, drawn in the
// control's non-client area: the object subclasses the control, reserves
// and paints the bars, answers hit tests and turns clicks and thumb drags
// into the scroll messages the control understands. The layer's scroll
// observer tells it about every range and position change, the ones the
// control makes by itself included.
#pragma once

#include "platform/scrollbar.h"
#include "platform/winuser.h"

class CVykScrollbar {
public:
    // The first one in the process installs the scroll observer.
    CVykScrollbar();
    CVykScrollbar(const CVykScrollbar&) = delete;
    CVykScrollbar& operator=(const CVykScrollbar&) = delete;
    // The owner detaches first.
    virtual ~CVykScrollbar();

    // 1 attached (also again to the same control), 0 for a null window or
    // a failed subclass. Another control first gives the old one back.
    int Attach(HWND control);
    // The control that was attached, null if none.
    HWND Detach();

    // Pressed parts.
    enum { kNone, kLeft, kRight, kHThumb, kUp, kDown, kVThumb };

    struct CRange {
        int min = 0, max = 0, page = 1, pos = 0;
    };

    // Read-only views for the owner's drawing and tests; window coordinates.
    const RECT& GetHThumb() const { return m_hThumb; }
    const RECT& GetVThumb() const { return m_vThumb; }
    const RECT& GetHBar() const { return m_hBar; }
    const RECT& GetVBar() const { return m_vBar; }
    const CRange& GetHRange() const { return m_h; }
    const CRange& GetVRange() const { return m_v; }
    int GetTopInset() const { return m_topInset; }
    int GetHorzBorder() const { return m_horzBorder; }
    int GetVertBorder() const { return m_vertBorder; }
    int GetPressedPart() const { return m_pressed; }

    // The observer's entry for one change (before it takes effect).
    void OnScrollChange(int bar, const SCROLLINFO& info);

private:
    static LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT CallPrevious(UINT message, WPARAM wParam, LPARAM lParam);
    void Unhook();
    void ReadMetrics(int dpi);
    void ReadStyle();
    void Layout(int width, int height);
    void PlaceThumb(int bar, int pos);
    void Paint(HDC given);
    void Repaint() { Paint(nullptr); }
    int TrackStart(int bar) const;
    int TrackEnd(int bar) const;
    int PixelToPosition(int bar, int x) const;
    void ThumbStep(int bar, POINT window, bool tracking);
    void ReadInfo(int bar, UINT mask);
    LRESULT Press(WPARAM code, LPARAM lParam);
    LRESULT Move(LRESULT code, POINT screen, bool nonClient, WPARAM wParam, LPARAM lParam);
    LRESULT Release(LRESULT code, POINT screen, bool nonClient, WPARAM wParam, LPARAM lParam);
    POINT ToWindow(POINT screen) const;

    HWND m_hwnd = nullptr;
    int m_kind = 0;   // 1 list view, 2 tree view, 0 other
    DWORD m_style = 0;
    int m_topInset = 0;
    int m_horzBorder = 1, m_vertBorder = 1;
    int m_vBarWidth = 16, m_vThumbMin = 16, m_hBarHeight = 16, m_hThumbMin = 16;
    int m_captured = 0, m_hot = 0;
    int m_pressed = kNone;
    RECT m_vBar{}, m_hBar{}, m_leftArrow{}, m_rightArrow{}, m_hThumb{}, m_upArrow{}, m_downArrow{}, m_vThumb{};
    CRange m_v;
    int m_itemHeight = 0;
    CRange m_h;
    WNDPROC m_previous = nullptr;
    int m_dpi = 96;
};

// The observer with the system functions' arguments and results: the
// attached bar sees the call, then the system function runs once.
int SetScrollPosHook(HWND hwnd, int bar, int pos, BOOL redraw);
int SetScrollInfoHook(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
