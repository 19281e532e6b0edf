// A system message box that answers itself: once a second the default
// button's text shows the seconds left ("Yes [9]"), and at the time-out
// the default button is pressed, so a question asked while nobody is
// there does not hold the program for good.
#pragma once

#include <string>

#include "platform/wintypes.h"

// MessageBoxW's result. answered (when given): 1 when the user answered,
// 0 when the time-out did. A box that cannot be found (its caption, text
// or buttons differ) shows no count-down and waits for the user.
int TimedMessageBox(HWND owner, LPCWSTR message, LPCWSTR caption, UINT style, DWORD timeoutMs, int defaultId,
                    int* answered = nullptr);
