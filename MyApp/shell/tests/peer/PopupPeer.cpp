// A second program instance's popups, for the popup tests: on the parent's
// display and runtime folder it shows two, prints "slots A B", and ends
// when its input does.
#include <sys/select.h>

#include <cstdio>

#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "shell/PopupNotify.h"
#include "shell/ShellState.h"
#include "12-shell.h"

int main(int argc, char** argv)
{
    if (!UiInitialize(argc, argv)) return 1;
    ShellState().hProgramModule = ShellState().hResModule = GetModuleHandleW(nullptr);
    CNotifyWnd a, b;
    if (a.CreatePopup(IDB_NOTIFY_TASK) != 1 || b.CreatePopup(IDB_NOTIFY_TASK) != 1) return 2;
    std::printf("slots %d %d\n", a.Slot(), b.Slot());
    std::fflush(stdout);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(0, &set);
        timeval tv{0, 20000};
        if (select(1, &set, nullptr, nullptr, &tv) > 0) break;
    }
    return 0;
}
