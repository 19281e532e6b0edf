// The logon task: a systemd user unit of the user who registers it,
// "<escaped task name>.service" in $XDG_CONFIG_HOME/systemd/user (else
// ~/.config/systemd/user), pulled in by the graphical session. It starts
// the program with the user's own rights: "run with highest privileges" is
// kept in the unit (X-Tarvenix-Highest) for the options to show and never
// acted on, since a desktop program started as root at logon would hand
// the session root.
#pragma once

#include <string>

#include "platform/wintypes.h"

// 1 when the user's service manager runs (its socket in the runtime
// folder): only then is a logon task of use.
BOOL IsUserManagerRunning();
// The unit file of a task name (systemd's escaping of the name).
std::string LogonTaskUnitPath(const WCHAR* taskName);
// Deletes the task of that name first; with a null or empty path only
// that (0). Otherwise writes and enables the unit: 0, E_INVALIDARG for a
// path or arguments a unit cannot carry (systemd runs no program whose
// name holds a quote or a backslash; arguments are plain words), the file error as an HRESULT
// (1013 for access denied), or HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE)
// when no user manager runs.
HRESULT RegisterLogonTask(const WCHAR* taskName, const WCHAR* path, const WCHAR* arguments, BOOL highest);
inline HRESULT DeleteLogonTask(const WCHAR* taskName) { return RegisterLogonTask(taskName, nullptr, nullptr, FALSE); }
// 0 when the task was found (path, arguments cut to their rooms; highest),
// 1 when not.
HRESULT QueryLogonTask(const WCHAR* taskName, WCHAR* path, int pathRoom, WCHAR* arguments, int argumentsRoom,
                       BOOL* highest);
