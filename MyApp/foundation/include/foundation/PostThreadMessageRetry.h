// Posting to a thread whose queue may be full or not yet there.
#pragma once

#include "platform/wintypes.h"

// PostThreadMessageW, retried after Sleep(1) while it fails, at most
// attempts tries in all (one try for attempts of 1 or less). Returns the
// last try's result; the last error is that try's.
BOOL PostThreadMessageRetry(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, int attempts);
