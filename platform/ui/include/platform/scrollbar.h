// Scroll bars of windows: the standard bars of a window (SB_HORZ,
// SB_VERT) with their range, page and position. The layer's list, tree
// and list box controls show theirs; other windows keep the values for
// their own drawing. An observer hears every change, also the ones the
// controls make by themselves (items added, the user scrolling), which is
// what custom-drawn bars follow.
#pragma once

#include "platform/winuser.h"

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

constexpr UINT SIF_RANGE = 0x01;
constexpr UINT SIF_PAGE = 0x02;
constexpr UINT SIF_POS = 0x04;
constexpr UINT SIF_DISABLENOSCROLL = 0x08;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};

// The new position; the position is kept within nMin ... nMax - nPage + 1.
// 0 with ERROR_INVALID_PARAMETER for SB_CTL, a bad bar or record.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// The previous position.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
// Shows or hides a window's standard bars (SB_HORZ, SB_VERT or SB_BOTH)
// by its WS_HSCROLL and WS_VSCROLL styles; the client area follows (a
// WM_SIZE when it changes). The bars' values stay.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

// Called on the window's thread before a SetScrollInfo or SetScrollPos
// call takes effect (SetScrollPos and SetScrollRange as the SIF_POS or
// SIF_RANGE record they amount to), and after a control changed a bar by
// itself (a full record, redraw TRUE). Returns the previous observer;
// null: none.
using UiScrollObserver = void (*)(HWND hwnd, int bar, const SCROLLINFO* change, BOOL redraw);
UiScrollObserver UiSetScrollObserver(UiScrollObserver observer);
