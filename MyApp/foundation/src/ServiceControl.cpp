#include "foundation/ServiceControl.h"

#include "foundation/InstallPaths.h"
#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/wstr.h"

namespace {

// The waits of stop and remove.
constexpr const WCHAR* kWait = u"T:5000";

DWORD RunServiceCommand(const WCHAR* command, const WCHAR* wait = nullptr)
{
    WCHAR program[4096];
    if (!GetServiceExePath(program, 4096)) return ERROR_FILE_NOT_FOUND;
    const WCHAR* argv[] = {program, command, wait, nullptr};
    const HANDLE process = CreateProcessFromArgv(argv, wait ? 3 : 2);
    if (!process) return GetLastError();
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    const DWORD e = GetExitCodeProcess(process, &code) ? code : GetLastError();
    CloseHandle(process);
    return e;
}

bool IsInstalled()
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    const SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

void LogResult(const WCHAR* format, DWORD e)
{
    AppLogWrite(WcsFormat(format, e).c_str());
    AppLogSystemError(e);
}

} // namespace

DWORD ControlServiceByKind(int kind, DWORD value)
{
    switch (kind) {
    case 1: {
        const DWORD e = RunServiceCommand(u"Start");
        LogResult(u"Start Service, %X", e);
        return e;
    }
    case 2:
        return RunServiceCommand(u"Stop", kWait);
    case 3: {
        // The program's exit status cannot carry ERROR_SERVICE_EXISTS.
        const bool existed = IsInstalled();
        DWORD e = RunServiceCommand(u"Install");
        if (existed) e = ERROR_SERVICE_EXISTS;
        LogResult(u"Install Service, %X", e);
        return e;
    }
    case 4:
        return RunServiceCommand(u"UnInstall", kWait);
    case 5:
        return SendServiceControlCode(kServiceName, value);
    default:
        return 0;
    }
}

DWORD SetServiceAccount(LPCWSTR account, LPCWSTR password)
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return GetLastError();
    DWORD e = 0;
    bool running = false;
    if (const SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
        if (!ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                  nullptr, nullptr, nullptr, account && *account ? account : u"LocalSystem",
                                  password, nullptr))
            e = GetLastError();
        CloseServiceHandle(service);
    } else {
        e = GetLastError();
    }
    CloseServiceHandle(manager);
    if (e) return e;
    // The new account takes effect with the next start.
    if (running) RunServiceCommand(u"Stop", u"T:30000");
    return RunServiceCommand(u"Start");
}

DWORD SendServiceControlCode(LPCWSTR name, DWORD code)
{
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return GetLastError();
    DWORD e = 0;
    if (const SC_HANDLE service = OpenServiceW(manager, name, SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) e = GetLastError();
        else if (status.dwCurrentState != SERVICE_RUNNING) e = ERROR_SERVICE_NOT_ACTIVE;
        else if (!ControlService(service, code, &status)) e = GetLastError();
        CloseServiceHandle(service);
    } else {
        e = GetLastError();
    }
    CloseServiceHandle(manager);
    return e;
}
