#include "desktop/InstallSwitches.h"

#include <atomic>
#include <string>

#include "desktop/UiServices.h"
#include "foundation/InstallPaths.h"
#include "foundation/MessagePump.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "tasks/RunProgram.h"

namespace {

std::atomic<ProgramStarter> g_starter{nullptr};

constexpr UINT kMbSetForeground = 0x00010000;
constexpr UINT kMbTopmost = 0x00040000;
constexpr UINT kAppTitleId = 57344;
constexpr int kCloseAttempts = 10;
constexpr DWORD kCloseIntervalMs = 1000;
constexpr DWORD kServiceWaitMs = 5000;

// Waits up to the interval for the window to go, checking every 100 ms.
bool WaitUntilGone(HWND hwnd)
{
    for (DWORD waited = 0; waited < kCloseIntervalMs; waited += 100) {
        if (!IsWindow(hwnd)) return true;
        SleepWithMessagePump(100, FALSE);
    }
    return !IsWindow(hwnd);
}

// False when the user chose to stop closing instances.
bool CloseInstance(HWND hwnd)
{
    if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_MINIMIZE) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd);
    } else {
        PostMessageW(hwnd, WM_COMMAND, kCommandRestoreMainWindow, 0);
    }
    for (int i = 0; i < kCloseAttempts; ++i) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        if (WaitUntilGone(hwnd)) return true;
    }
    // Show the user which instance waits: its dialog, else its main window.
    HWND flash = GetInstanceDialogWindow();
    if (!flash) flash = hwnd;
    FlashWindow(flash, FALSE);
    FlashWindow(flash, TRUE);
    WCHAR caption[256] = {};
    if (LoadStringW(nullptr, kAppTitleId, caption, 256) <= 0) lstrcpynW(caption, u"Tarvenix 2026", 256);
    return ShowMessageBox(nullptr, u"Please exit program first,\rBefore install or uninstall.", caption,
                          MB_ICONINFORMATION | MB_OKCANCEL | kMbSetForeground | kMbTopmost) == IDOK;
}

} // namespace

void SetProgramStarter(ProgramStarter starter) { g_starter = starter; }

void RunInstallSwitch()
{
    ServiceControlElevated(nullptr, 3, 0);
    WCHAR program[4096];
    if (!GetModuleFileNameW(nullptr, program, 4096)) return;
    const ProgramStarter start = g_starter.load();
    const std::vector<std::u16string> none;
    if (HANDLE process = start ? start(program, none, 0) : RunProgram(program, none, 0)) CloseHandle(process);
}

void RunUninstallSwitch()
{
    ServiceControlElevated(nullptr, 2, kServiceWaitMs);
    ServiceControlElevated(nullptr, 4, kServiceWaitMs);
    while (HWND hwnd = FindInstanceMainWindow(-1)) {
        if (!CloseInstance(hwnd)) break;
    }
    WCHAR dir[4096];
    if (!GetInstallDir(dir, 4096)) return;
    const std::u16string module = std::u16string(dir) + u"TarvenixApp.0000";
    DeleteFileW(module.c_str());   // a missing file is no error
}
