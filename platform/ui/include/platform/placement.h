// A top-level window's placement: its show state and its normal (restored)
// rectangle in screen coordinates, also while it is minimised or
// maximised. The record is the 44 bytes programs store.
#pragma once

#include "platform/winuser.h"

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44, "the stored record");

constexpr UINT WPF_SETMINPOSITION = 0x1;
constexpr UINT WPF_RESTORETOMAXIMIZED = 0x2;

// length must be sizeof(WINDOWPLACEMENT) (ERROR_INVALID_PARAMETER).
// showCmd: SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or SW_SHOWNORMAL (also for a
// hidden window); the minimised and maximised positions are -1, -1.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Moves the window's normal rectangle there and shows it by showCmd.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
