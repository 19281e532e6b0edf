// Bringing a window of this program to the front.
#pragma once

#include "platform/wintypes.h"

// Restores the window when minimised (shows it otherwise), activates it
// and raises it above its siblings; the thread of the foreground window
// shares its input with the window's thread meanwhile.
void ForceForegroundWindow(HWND hwnd);
