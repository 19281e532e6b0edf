// Finding the main window of a running instance by its window class.
#pragma once

#include <string>

#include "platform/wintypes.h"

inline constexpr const WCHAR* kMainWndClass = u"Tarvenix_MainWnd_Class";

// The class of instance n: the plain name when n modulo 10000 is 0, else
// the name, a colon and n.
std::u16string MainWindowClassName(unsigned n);
// n 0: the plain class; n above 0: "<class>:n"; n -1: the first window of
// the plain class or of any "<class>:<number>" (every instance number).
HWND FindMainWindow(int n);
