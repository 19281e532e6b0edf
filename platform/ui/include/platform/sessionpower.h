// Ending and locking the user's session through the system's login
// manager (logind on the system bus): ExitWindowsEx with EWX_POWEROFF asks
// it to power the machine off, LockWorkStation to lock the caller's
// session. Both fail (FALSE, GetLastError ERROR_SERVICE_NOT_ACTIVE for an
// unreachable manager, ERROR_ACCESS_DENIED when it refuses, ERROR_NOT_SUPPORTED
// for other EWX_ kinds) with the manager's own reason kept per thread.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;
constexpr UINT EWX_FORCEIFHUNG = 0x10;

BOOL ExitWindowsEx(UINT flags, DWORD reason);
BOOL LockWorkStation();
// Why the calling thread's last call above failed, "" after a success.
std::u16string SessionManagerError();
