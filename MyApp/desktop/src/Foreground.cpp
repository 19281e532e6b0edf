#include "desktop/Foreground.h"

#include "platform/winuser.h"

void ForceForegroundWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return;
    // Another thread's input is borrowed only while the window comes up.
    const HWND foreground = GetForegroundWindow();
    const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD windowThread = GetWindowThreadProcessId(hwnd, nullptr);
    const bool attached = foregroundThread && windowThread && foregroundThread != windowThread &&
                          AttachThreadInput(foregroundThread, windowThread, TRUE);
    const bool minimised = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MINIMIZE) != 0;
    ShowWindow(hwnd, minimised ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (attached) AttachThreadInput(foregroundThread, windowThread, FALSE);
}
