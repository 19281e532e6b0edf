// The screens of the desktop as monitors: the whole rectangle and the work
// area (without panels) of the screen a window is on.
#pragma once

#include "platform/wingdi.h"
#include "platform/wintypes.h"

using HMONITOR = void*;

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

// The screen that holds most of the window; for a window on no screen (or
// not of the GUI thread) the primary one, or null with
// MONITOR_DEFAULTTONULL.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// FALSE with ERROR_INVALID_PARAMETER for an unknown monitor or a cbSize
// smaller than the structure.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// The monitor with the largest share of the rectangle (the one holding the
// point); otherwise null, the primary or the nearest one as flags say.
// Null without a GUI application.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
// The sizes and fonts of captions and menus (cbSize set by the caller).
struct NONCLIENTMETRICSW {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
    int iPaddedBorderWidth;
};
// SPI_GETWORKAREA (the primary monitor's work area into a RECT) and
// SPI_GETNONCLIENTMETRICS (at the screen's DPI); FALSE with
// ERROR_NOT_SUPPORTED for the rest.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);
// SPI_GETNONCLIENTMETRICS for a DPI: sizes and font heights scaled to it.
BOOL SystemParametersInfoForDpi(UINT action, UINT uiParam, void* pvParam, UINT winIni, UINT dpi);
