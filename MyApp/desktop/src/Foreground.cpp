#include "desktop/Foreground.h"

#include "platform/winuser.h"

void ForceForegroundWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return;
    // The toolkit activates across threads itself: no input is attached.
    const bool minimised = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MINIMIZE) != 0;
    ShowWindow(hwnd, minimised ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
