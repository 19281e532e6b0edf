/*
 * Draws a static control's bitmap with one colour left transparent, by replacing the control's
 * window procedure. Attach picks the bitmap, from a resource or from the control itself, may fit
 * the window to it, and then installs the hook. SetBitmap changes the picture later and repaints.
 * m_owned records whether the bitmap was loaded here, since only then may Release delete it.
 */
#include "uikit/StaticTransBmp.h"

#include "desktop/Drawing.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "uikit/Dib24.h"

namespace {

HBITMAP LoadOwnBitmap(UINT id)
{
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_BITMAP);
    return LoadBitmapW(module, MAKEINTRESOURCEW(id));
}

}   // namespace

CStaticTransBmp::~CStaticTransBmp()
{
    // The window is unhooked first, so no paint can reach a bitmap that has been deleted.
    Detach();
    Release();
}

void CStaticTransBmp::Release()
{
    if (m_owned && m_bitmap) DeleteObject(m_bitmap);
    m_bitmap = nullptr;
    m_owned = false;
}

void CStaticTransBmp::Detach()
{
    if (m_hWnd && m_previous) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    }
    m_hWnd = nullptr;
    m_previous = nullptr;
}

bool CStaticTransBmp::Attach(HWND window, UINT bitmapId, const RECT* source, COLORREF key, BOOL resize,
                             BOOL fillBackground)
{
    // Set ahead of the null check, so even a call that only detaches changes it.
    m_fill = fillBackground;
    if (!window) {
        Detach();
        return true;
    }
    Detach();
    // An id of 0 keeps the bitmap already held, if there is one.
    if (bitmapId) {
        Release();
        if ((m_bitmap = LoadOwnBitmap(bitmapId))) m_owned = true;
    }
    m_key = key;
    m_id = bitmapId;
    // An empty rectangle stands for the whole bitmap; painting tests for left equal to right.
    m_source = source ? *source : RECT{};
    // Also the fallback when the resource fails to load. This image belongs to the control, so
    // m_owned stays false.
    if (!m_bitmap) m_bitmap = reinterpret_cast<HBITMAP>(SendMessageW(window, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (resize && m_bitmap) {
        // The size comes from the source part: left 16 and right 48 make the window 32 wide.
        // Without a part the bitmap's own size is used.
        int w = m_source.right - m_source.left, h = m_source.bottom - m_source.top;
        if (!source) {
            BITMAP bm{};
            GetObjectW(m_bitmap, sizeof bm, &bm);
            w = bm.bmWidth;
            h = bm.bmHeight;
        }
        SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    m_hWnd = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CStaticTransBmp::SubclassProc)));
    return true;
}

bool CStaticTransBmp::SetBitmap(UINT bitmapId, const RECT* source)
{
    bool ok = true;
    // The same id skips loading and changes only the part shown, which suits pictures that hold
    // several states side by side.
    if (bitmapId != m_id) {
        Release();
        if (bitmapId) {
            if ((m_bitmap = LoadOwnBitmap(bitmapId))) m_owned = true;
            else ok = false;
        }
    }
    m_id = bitmapId;
    m_source = source ? *source : RECT{};
    if (m_hWnd) {
        // Reached with id 0 or after a failed load. In the second case the control's own image is
        // shown, yet the result is still false.
        if (!m_bitmap) m_bitmap = reinterpret_cast<HBITMAP>(SendMessageW(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
        HWND parent = GetParent(m_hWnd);
        RECT r{};
        GetWindowRect(m_hWnd, &r);
        // A RECT has the layout of two POINTs, so its corners are converted from screen to parent
        // coordinates one after the other.
        ScreenToClient(parent, reinterpret_cast<POINT*>(&r));
        ScreenToClient(parent, reinterpret_cast<POINT*>(&r) + 1);
        // The parent paints first to restore the background, otherwise the old picture would show
        // through the transparent pixels of the new one.
        RedrawWindow(parent, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    return ok;
}

LRESULT CStaticTransBmp::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CStaticTransBmp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || self->m_hWnd != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->WindowProc(hwnd, message, wParam, lParam);
}

LRESULT CStaticTransBmp::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Detach clears m_previous, but WM_NCDESTROY still has to reach the old procedure.
    const WNDPROC previous = m_previous;
    if (message == WM_NCDESTROY) {
        Detach();
        return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r{};
        GetClientRect(hwnd, &r);
        if (m_fill) FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        if (m_bitmap) {
            if (m_source.left == m_source.right) DrawTransparentBitmap(dc, &r, m_bitmap, m_key, FALSE);
            else DrawTransparentBitmapPart(dc, &r, m_bitmap, &m_source, m_key, FALSE);
        }
        EndPaint(hwnd, &ps);
    }
    // WM_PAINT gets here as well. BeginPaint has already emptied the update region, so the old
    // procedure has nothing left to draw over the picture.
    return CallWindowProcW(previous, hwnd, message, wParam, lParam);
}
