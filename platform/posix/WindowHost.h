// Inside the layer: how the desktop layer (platform/ui) gives the windows
// of a GUI thread their toolkit widgets. The message model keeps the window
// table; the host is told of every window it makes and ends, and answers
// DefWindowProcW and TranslateMessage first.
#pragma once

#include "platform/messages.h"

namespace tvx_wait {

struct CWindowHost {
    // After the window is in the table, before WM_NCCREATE (the parent of
    // a message-only window is HWND_MESSAGE in cs).
    void (*created)(HWND hwnd, const CREATESTRUCTW& cs);
    // After WM_CREATE succeeded: a WS_VISIBLE window is shown now.
    void (*afterCreate)(HWND hwnd);
    // After WM_NCDESTROY, once the window has left the table.
    void (*destroyed)(HWND hwnd);
    // DefWindowProcW asks first; true when the host answered (in *result).
    bool (*defProc)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // TranslateMessage of a key message.
    BOOL (*translate)(const MSG* msg);
    // A message GetMessageW or PeekMessageW (PM_REMOVE) took from the
    // queue: the key state follows the input as it is taken.
    void (*retrieved)(const MSG* msg);
    // After SetParent changed the window's parent.
    void (*reparented)(HWND hwnd);
    // After SetWindowLongPtrW changed GWL_STYLE or GWL_EXSTYLE (null: not told).
    void (*styleChanged)(HWND hwnd, int index, LONG_PTR before, LONG_PTR after) = nullptr;
};

// Puts messages for windows of the calling thread in front of everything
// posted so far, in their order: the characters TranslateMessage makes are
// taken next, as on Windows.
BOOL PostMessagesNext(const MSG* messages, size_t count);

// Restacks a window among its siblings: HWND_TOP (null) and the topmost
// handles put it first, HWND_BOTTOM last, a sibling's handle right after
// that sibling. GetWindow walks the new order.
BOOL SetWindowZOrder(HWND hwnd, HWND insertAfter);

// Set once by the desktop layer; null until then.
void SetWindowHost(const CWindowHost* host);

} // namespace tvx_wait
