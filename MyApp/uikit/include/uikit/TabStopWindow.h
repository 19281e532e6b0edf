// The keyboard walk of the task pages' self-painted controls: the
// sibling that takes the focus after (before) a control's last (first)
// own stop.
#pragma once

#include "platform/winuser.h"

// The next sibling in z-order with WS_TABSTOP; when none has it, the last
// sibling looked at; null when the window has no following sibling.
HWND NextTabStopWindow(HWND window);
// The same towards the preceding siblings.
HWND PrevTabStopWindow(HWND window);
