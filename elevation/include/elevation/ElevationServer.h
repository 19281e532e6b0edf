// The elevation helper's dispatcher: one numbered administrator command
// with its typed value, for the user who started the helper. Every
// argument is checked before anything changes: machine settings only
// under the product key and by the names the program writes, firewall
// rules and logon tasks only for the installed program, window messages
// only to that user's main windows. Each command class also needs
// polkit's yes for the caller (pkcheck, asked for the caller's process).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/wintypes.h"
#include "tasks/ElevationRecords.h"

// The process that started the helper and its user.
struct ElevationCaller {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    unsigned long long startTime = 0;   // of the process, for polkit
};

// The caller: the parent process, whose real uid must be the user pkexec
// names (PKEXEC_UID), else this process's own real uid. False when it is
// not (or cannot be read): the helper then ends before reading a frame.
bool IdentifyCaller(ElevationCaller* caller);

// The polkit action of each command class.
inline constexpr const char* kActionService = "org.tarvenix.elevation.service";
inline constexpr const char* kActionAccount = "org.tarvenix.elevation.account";
inline constexpr const char* kActionSettings = "org.tarvenix.elevation.settings";
inline constexpr const char* kActionFirewall = "org.tarvenix.elevation.firewall";
inline constexpr const char* kActionAutostart = "org.tarvenix.elevation.autostart";
// 0 when polkit allows the caller the action (root callers always), else
// ERROR_ACCESS_DENIED. pkcheck runs from an argument vector.
DWORD CheckCallerAuthority(const ElevationCaller& caller, const char* action);

// The command's result: 0, a Win32 error (87 for a value of the wrong type
// or a refused argument, 13 for a damaged record, 5 without polkit's
// yes), an operation's HRESULT, or E_NOTIMPL. The value is wiped after.
DWORD ElevationIoControl(DWORD command, ElevationValue& in, const ElevationCaller& caller);

// Reads frames from in and answers each on out until in ends (or a frame
// is malformed: answered 13, then the session ends). The exit status.
int RunElevationSession(int in, int out, const ElevationCaller& caller);

// The program this helper serves: its own folder (with a trailing '/')
// and the desktop program in it, both resolved.
std::string ElevationProgramFolder();
std::string ElevationDesktopProgram();
