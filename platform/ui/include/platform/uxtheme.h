// Visual styles. The toolkit's own style draws the controls and no visual
// style is active, so the themed functions answer that none is there and
// callers paint with the classic frame controls.
#pragma once

#include "platform/winuser.h"

using HTHEME = struct CThemeTag*;

constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

// FALSE.
BOOL IsAppThemed();
BOOL IsThemeActive();
// Null (GetLastError: E_NOTIMPL's code, as without a style).
HTHEME OpenThemeData(HWND hwnd, LPCWSTR classList);
// E_HANDLE for any theme handle, as none is ever opened.
HRESULT CloseThemeData(HTHEME theme);
HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip);
HRESULT GetThemeBackgroundContentRect(HTHEME theme, HDC dc, int part, int state, const RECT* bounds, RECT* content);
HRESULT GetThemeTextExtent(HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int count, DWORD flags,
                           const RECT* bounds, RECT* extent);
HRESULT DrawThemeText(HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int count, DWORD flags,
                      DWORD flags2, const RECT* rect);
// No style draws a parent's background: E_NOTIMPL, and the caller fills.
HRESULT DrawThemeParentBackground(HWND hwnd, HDC dc, const RECT* rect);
