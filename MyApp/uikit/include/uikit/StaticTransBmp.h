// A bitmap over a subclassed static, drawn with a transparent key colour
// (-1: the bitmap's top-left pixel), whole or a source rectangle of it.
// A bitmap loaded from a resource id is the object's; one taken from the
// static (STM_GETIMAGE) stays the static's.
#pragma once

#include "platform/messages.h"
#include "platform/wingdi.h"

class CStaticTransBmp {
public:
    CStaticTransBmp() = default;
    CStaticTransBmp(const CStaticTransBmp&) = delete;
    CStaticTransBmp& operator=(const CStaticTransBmp&) = delete;
    virtual ~CStaticTransBmp();

    // Null window undoes the subclassing. True.
    bool Attach(HWND window, UINT bitmapId, const RECT* source, COLORREF key, BOOL resize, BOOL fillBackground);
    // False when the bitmap cannot be loaded.
    bool SetBitmap(UINT bitmapId, const RECT* source);
    HBITMAP Bitmap() const { return m_bitmap; }

    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Release();
    void Detach();

    HWND m_hWnd = nullptr;
    WNDPROC m_previous = nullptr;
    UINT m_id = 0;
    HBITMAP m_bitmap = nullptr;
    bool m_owned = false;
    RECT m_source{};
    COLORREF m_key = static_cast<COLORREF>(-1);
    BOOL m_fill = FALSE;
};
