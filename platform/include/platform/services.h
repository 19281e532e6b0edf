// The service manager, in place of Windows' service control manager.
//
// Installed services are records in the machine-wide registry under
// "SYSTEM\CurrentControlSet\Services\<name>" (ImagePath, DisplayName,
// Description, Start, Type, ErrorControl, ObjectName and the failure
// actions). Where systemd runs the machine, installing also writes the unit
// "<name>.service" into /etc/systemd/system and enables it, and starting
// goes through systemctl; elsewhere starting runs the program as a daemon
// of its own (a new session, no terminal, standard streams on /dev/null).
//
// A running service is the process that holds the lock of its pid file
// "<name>.pid" and serves its control socket "<name>.ctl" in the service
// run folder: $TARVENIX_SERVICE_RUN_DIR, else /run/tarvenix for root, else
// "services" in the user's runtime folder. Status queries and controls
// travel over that socket; the daemon answers only root, its own user and
// members of the group "tarvenix" (SO_PEERCRED), and refuses the others
// with ERROR_ACCESS_DENIED. Controls reach the handler on the thread that
// called StartServiceCtrlDispatcherW, as on Windows.
#pragma once

#include "platform/errors.h"
#include "platform/files.h"   // DELETE
#include "platform/wintypes.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;

constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};

struct SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
};

constexpr DWORD SC_ACTION_NONE = 0;
constexpr DWORD SC_ACTION_RESTART = 1;
struct SC_ACTION {
    DWORD Type;
    DWORD Delay;   // ms
};
struct SERVICE_FAILURE_ACTIONSW {
    DWORD dwResetPeriod;   // s
    LPWSTR lpRebootMsg;
    LPWSTR lpCommand;
    DWORD cActions;
    SC_ACTION* lpsaActions;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Only the local machine (null or empty name) and the active database.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
// binaryPath is the command line of the program (a path with blanks in
// double quotes); dependencies and password are not kept.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR startName, LPCWSTR password);
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
// Null texts and SERVICE_NO_CHANGE numbers keep what is set. The account
// (startName; empty or "LocalSystem": the default, root) is recorded and,
// where systemd runs the machine, given to the unit as the drop-in
// "<name>.service.d/account.conf" holding only "User="; the password is
// not kept anywhere. The handle needs SERVICE_CHANGE_CONFIG.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPath, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR startName, LPCWSTR password, LPCWSTR displayName);
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, LPDWORD bytesNeeded);
BOOL DeleteService(SC_HANDLE service);
// Returns once the service answers on its socket (or has ended:
// ERROR_PROCESS_ABORTED), at most 30 s (ERROR_SERVICE_REQUEST_TIMEOUT).
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// A service that is installed but not running reports SERVICE_STOPPED.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Runs the first entry's service in this process: ServiceMain on a thread
// of its own, controls on the calling thread, until the service reports
// SERVICE_STOPPED and its ServiceMain has returned. Fails with
// ERROR_SERVICE_ALREADY_RUNNING when another process runs it.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Null with ERROR_SERVICE_DOES_NOT_EXIST outside the dispatcher of name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);
// Not Win32: root and the service's own user may send every control;
// other allowed clients (the members of its group) only ask for the status
// and send the codes listed here. A control refused to a member is
// answered ERROR_ACCESS_DENIED and handed to refused (for the service's
// log) with the sender's uid. Called by the service once its handler is in.
void SetMemberServiceControls(const DWORD* codes, int count, void (*refused)(DWORD code, DWORD uid));

// 1 when systemd manages this machine (installs write units then).
BOOL IsSystemdRunning();
// The unit "<name>.service" that an install writes for the service's
// record, as UTF-8 text into text (size bytes, terminated); the length
// needed with the terminator, or 0 when the service is not installed.
DWORD GetServiceUnitText(LPCWSTR name, char* text, DWORD size);
// The same for the account's drop-in (an empty text for the default
// account).
DWORD GetServiceAccountDropInText(LPCWSTR name, char* text, DWORD size);

// Makes the folder where the machine's service keeps its named objects
// ("Global\" names: the log and task-file mutexes, mappings): root only,
// 0700, so no member of the group "tarvenix" can lock or rename them
// (members reach the service through its sockets); with makeGroup also the
// group when the system has none. 0 or the error. The service's start
// makes it again (the run folder does not outlive a reboot).
DWORD CreateServiceObjectFolder(BOOL makeGroup);
