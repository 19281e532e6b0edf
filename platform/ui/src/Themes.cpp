// The window manager's composition and visual styles, both absent here:
// the answers send callers down their classic paths.
#include "platform/dwmapi.h"
#include "platform/errors.h"
#include "platform/uxtheme.h"

HRESULT DwmIsCompositionEnabled(BOOL* enabled)
{
    // Composition being off is a valid answer, not an error: the caller gets S_OK with FALSE.
    if (!enabled) return E_INVALIDARG;
    *enabled = FALSE;
    return S_OK;
}

HRESULT DwmGetWindowAttribute(HWND, DWORD, void* value, DWORD size)
{
    // Arguments are checked first: a null value or a size of 0 gives E_INVALIDARG, anything else
    // DWM_E_COMPOSITIONDISABLED with the buffer left unwritten.
    return value && size ? DWM_E_COMPOSITIONDISABLED : E_INVALIDARG;
}

HRESULT DwmSetWindowAttribute(HWND, DWORD, const void* value, DWORD size)
{
    return value && size ? DWM_E_COMPOSITIONDISABLED : E_INVALIDARG;
}

HRESULT DwmExtendFrameIntoClientArea(HWND, const MARGINS* margins)
{
    return margins ? DWM_E_COMPOSITIONDISABLED : E_INVALIDARG;
}

HRESULT DwmEnableBlurBehindWindow(HWND, const DWM_BLURBEHIND* blur)
{
    return blur ? DWM_E_COMPOSITIONDISABLED : E_INVALIDARG;
}

HRESULT DwmGetColorizationColor(DWORD* colour, BOOL* opaqueBlend)
{
    return colour && opaqueBlend ? DWM_E_COMPOSITIONDISABLED : E_INVALIDARG;
}

BOOL IsAppThemed() { return FALSE; }

BOOL IsThemeActive() { return FALSE; }

HTHEME OpenThemeData(HWND, LPCWSTR)
{
    // GetLastError then returns the HRESULT's bits, not a Win32 code.
    SetLastError(static_cast<DWORD>(E_NOTIMPL));
    return nullptr;
}

// OpenThemeData gives out no handle, so no HTHEME reaching this or the drawing calls below can be
// valid; their output rectangles stay unwritten.
HRESULT CloseThemeData(HTHEME) { return E_HANDLE; }

HRESULT DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) { return E_HANDLE; }

HRESULT GetThemeBackgroundContentRect(HTHEME, HDC, int, int, const RECT*, RECT*) { return E_HANDLE; }

HRESULT GetThemeTextExtent(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, const RECT*, RECT*) { return E_HANDLE; }

HRESULT DrawThemeText(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*) { return E_HANDLE; }

// Takes no theme handle, hence E_NOTIMPL instead of E_HANDLE.
HRESULT DrawThemeParentBackground(HWND, HDC, const RECT*) { return E_NOTIMPL; }
