// Showing a window under the window manager.
#pragma once

#include <QTest>
#include <QWidget>

#include "UiTestSupport.h"

namespace uitest {

// Shows a top-level window and waits until it is on the screen. On a busy
// machine a first map is now and then never exposed: it is mapped again.
inline bool ShowUntilExposed(HWND hwnd, int show)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) ShowWindow(hwnd, SW_HIDE);
        ShowWindow(hwnd, show);
        if (QTest::qWaitForWindowExposed(WidgetOf(hwnd)->window(), 7000)) return true;
    }
    return false;
}

} // namespace uitest
