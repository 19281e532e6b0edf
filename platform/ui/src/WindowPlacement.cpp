/*
 * Reads and restores a window's show state together with its normal rectangle, frame included.
 * Both calls refuse a structure whose length is not set to its size, and then a handle Find does
 * not know. Restoring goes through MoveWindow and ShowWindow, so the window gets their usual
 * messages.
 */
#include "platform/placement.h"

#include <QWidget>

#include "UiWindow.h"
#include "platform/errors.h"

using namespace tvx_ui;

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* p)
{
    if (!p || p->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QWidget* top = TopWidget(*w);
    p->flags = 0;
    p->showCmd = top->isMinimized() ? SW_SHOWMINIMIZED : top->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    p->ptMinPosition = POINT{-1, -1};
    p->ptMaxPosition = POINT{-1, -1};
    if (top->isMinimized() || top->isMaximized()) {
        // The frame's margins as they are now, around the remembered rectangle.
        const QRect n = top->normalGeometry().isValid() ? top->normalGeometry() : top->geometry();
        // normalGeometry leaves the frame out, so the margins are added to match GetWindowRect: a
        // client at 104, 130 with margins 4 left and 30 top starts at 100, 100.
        const QRect r = n.marginsAdded(w->wmFrame);
        p->rcNormalPosition = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    } else {
        GetWindowRect(hwnd, &p->rcNormalPosition);
    }
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* p)
{
    if (!p || p->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT& r = p->rcNormalPosition;
    if (r.right > r.left && r.bottom > r.top) MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    ShowWindow(hwnd, static_cast<int>(p->showCmd));
    return TRUE;
}
