// Controlling the system's service by kind, with the rights of the calling
// process. The desktop program falls back to the elevation helper when this
// fails; the helper runs the same function with administrator rights.
#pragma once

#include "platform/wintypes.h"

// The service's name with the service manager.
constexpr const WCHAR* kServiceName = u"TarvenixSvc";

// Kinds: 1 start, 2 stop (waiting up to 5000 ms), 3 install, 4 stop and
// remove (waiting up to 5000 ms), 5 send the control code value to the
// running service (ERROR_SERVICE_NOT_ACTIVE when it does not run); any
// other kind does nothing and gives 0. Kinds 1 to 4 run the service
// program's own command line ("Start", "Stop", "Install", "UnInstall"),
// found with GetServiceExePath. 0 or a Win32 error; the start and install
// results go to the application log.
DWORD ControlServiceByKind(int kind, DWORD value);
// Sets the account the service runs as (null or empty: the default, root)
// and starts it again with it (stopping it first, waiting up to 30 s,
// when it runs). The password is handed to the service manager and kept
// nowhere here. 0 or a Win32 error.
DWORD SetServiceAccount(LPCWSTR account, LPCWSTR password);
// A user-defined control code to the running service of that name: 0,
// ERROR_SERVICE_NOT_ACTIVE when it does not run, or the error.
DWORD SendServiceControlCode(LPCWSTR name, DWORD code);
