// Whether a process, or the process that owns a window, runs with
// administrator rights (effective user id 0 here).
#pragma once

#include "platform/wintypes.h"

// Null (or the current-process pseudo handle) asks about this process.
// Nonzero when elevated; 0 when not or when it cannot be looked at.
BOOL IsProcessElevated(HANDLE process);
// 0 for a window without a process or one that is gone.
BOOL IsWindowProcessElevated(HWND hwnd);
