// The screens of the desktop as monitors: the whole rectangle and the work
// area (without panels) of the screen a window is on.
#pragma once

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
