// The desktop window manager's functions. The toolkit composes nothing on
// the program's behalf, so composition is off: callers take their classic
// paths, as with a manager that has composition disabled.
#pragma once

#include "platform/winuser.h"

constexpr HRESULT DWM_E_COMPOSITIONDISABLED = static_cast<HRESULT>(0x80263001u);

constexpr DWORD DWMWA_NCRENDERING_ENABLED = 1;
constexpr DWORD DWMWA_NCRENDERING_POLICY = 2;
constexpr DWORD DWMWA_EXTENDED_FRAME_BOUNDS = 9;

struct MARGINS {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};

struct DWM_BLURBEHIND {
    DWORD dwFlags;
    BOOL fEnable;
    HRGN hRgnBlur;
    BOOL fTransitionOnMaximized;
};

// S_OK with *enabled FALSE.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);
// Each DWM_E_COMPOSITIONDISABLED (E_INVALIDARG for null arguments).
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, void* value, DWORD size);
HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size);
HRESULT DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins);
HRESULT DwmEnableBlurBehindWindow(HWND hwnd, const DWM_BLURBEHIND* blur);
HRESULT DwmGetColorizationColor(DWORD* colour, BOOL* opaqueBlend);
