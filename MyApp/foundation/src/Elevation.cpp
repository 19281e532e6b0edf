#include "foundation/Elevation.h"

#include "platform/messages.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/shellfolders.h"
#include "platform/system.h"

BOOL IsProcessElevated(HANDLE process)
{
    if (!process || process == GetCurrentProcess()) return IsProcessIdElevated(GetCurrentProcessId());
    const DWORD pid = GetProcessId(process);
    return pid ? IsProcessIdElevated(pid) : FALSE;
}

BOOL IsWindowProcessElevated(HWND hwnd)
{
    DWORD pid = 0;
    if (!hwnd || !GetWindowThreadProcessId(hwnd, &pid) || !pid) return FALSE;
    return IsProcessIdElevated(pid);
}
