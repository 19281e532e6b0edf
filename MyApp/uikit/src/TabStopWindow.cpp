/*
 * Finds the nearest sibling with WS_TABSTOP in either direction; without one it returns the last
 * sibling reached, or null if there was none.
 */
#include "uikit/TabStopWindow.h"

namespace {

HWND WalkTabStop(HWND window, UINT direction)
{
    HWND last = nullptr;
    for (HWND w = window ? GetWindow(window, direction) : nullptr; w; w = GetWindow(w, direction)) {
        last = w;
        if (GetWindowLongPtrW(w, GWL_STYLE) & WS_TABSTOP) return w;
    }
    return last;
}

} // namespace

HWND NextTabStopWindow(HWND window) { return WalkTabStop(window, GW_HWNDNEXT); }

HWND PrevTabStopWindow(HWND window) { return WalkTabStop(window, GW_HWNDPREV); }
