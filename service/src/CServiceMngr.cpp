#include "service/ServiceMngr.h"

#include <vector>

#include "foundation/ServiceControl.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace {

// Closes both handles when it goes.
struct Handles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~Handles()
    {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
};

DWORD Open(Handles& h, LPCWSTR name, DWORD access)
{
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h.manager) return GetLastError();
    h.service = OpenServiceW(h.manager, name, access);
    return h.service ? 0 : GetLastError();
}

// Polls the state until it is not pending; the last state, or 0 when the
// status could not be read.
DWORD WaitWhile(SC_HANDLE service, DWORD pending, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) return 0;
        if (status.dwCurrentState != pending || GetTickCount64() >= end) return status.dwCurrentState;
        Sleep(100);
    }
}

}   // namespace

void CServiceMngr::SetServiceNames(LPCWSTR name, LPCWSTR displayName, LPCWSTR description)
{
    lstrcpynW(m_name, name ? name : u"", kNameSize);
    lstrcpynW(m_displayName, displayName ? displayName : u"", kNameSize);
    lstrcpynW(m_description, description ? description : u"", kNameSize);
}

DWORD CServiceMngr::Install(LPCWSTR programPath)
{
    Handles h;
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.manager) return GetLastError();
    h.service = CreateServiceW(h.manager, m_name, m_displayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, programPath, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    DWORD created = 0;
    if (!h.service) {
        created = GetLastError();
        // A second install still rewrites the description and the failure
        // actions (and so the unit), and reports that the service exists.
        if (created != ERROR_SERVICE_EXISTS) return created;
        h.service = OpenServiceW(h.manager, m_name, SERVICE_ALL_ACCESS);
        if (!h.service) return created;
    }
    SERVICE_DESCRIPTIONW description{m_description};
    if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_DESCRIPTION, &description) && !created) return GetLastError();
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}};
    SERVICE_FAILURE_ACTIONSW failure{259200, nullptr, nullptr, 3, actions};
    if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) && !created) return GetLastError();
    if (created) return created;
    // The named objects the service shares with its group's desktops.
    return CreateServiceObjectFolder(TRUE);
}

BOOL CServiceMngr::IsInstalled()
{
    Handles h;
    return Open(h, m_name, SERVICE_QUERY_STATUS) == 0;
}

DWORD CServiceMngr::Start()
{
    Handles h;
    if (const DWORD e = Open(h, m_name, SERVICE_START | SERVICE_QUERY_STATUS)) return e;
    if (!StartServiceW(h.service, 0, nullptr)) {
        const DWORD e = GetLastError();
        if (e != ERROR_SERVICE_ALREADY_RUNNING) return e;
    }
    WaitWhile(h.service, SERVICE_START_PENDING, 30000);
    return 0;
}

DWORD CServiceMngr::Stop(DWORD timeoutMs)
{
    Handles h;
    if (const DWORD e = Open(h, m_name, SERVICE_STOP | SERVICE_QUERY_STATUS)) return e;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(h.service, &status)) return GetLastError();
    if (status.dwCurrentState == SERVICE_STOPPED) return 0;
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        const DWORD e = GetLastError();
        if (e != ERROR_SERVICE_NOT_ACTIVE) return e;
    }
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (!QueryServiceStatus(h.service, &status)) return GetLastError();
        if (status.dwCurrentState == SERVICE_STOPPED) return 0;
        if (GetTickCount64() >= end) return ERROR_TIMEOUT;
        Sleep(100);
    }
}

DWORD CServiceMngr::Remove(DWORD timeoutMs)
{
    if (const DWORD e = Stop(timeoutMs)) return e;
    Handles h;
    if (const DWORD e = Open(h, m_name, DELETE | SERVICE_QUERY_STATUS)) return e;
    return DeleteService(h.service) ? 0 : GetLastError();
}

BOOL CServiceMngr::IsRunning()
{
    Handles h;
    if (Open(h, m_name, SERVICE_QUERY_STATUS)) return FALSE;
    return WaitWhile(h.service, SERVICE_START_PENDING, 30000) == SERVICE_RUNNING;
}

BOOL CServiceMngr::RunsUnderAccount()
{
    Handles h;
    if (Open(h, m_name, SERVICE_QUERY_CONFIG)) return FALSE;
    DWORD need = 0;
    QueryServiceConfigW(h.service, nullptr, 0, &need);
    std::vector<BYTE> buffer(need ? need : 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!need || !QueryServiceConfigW(h.service, config, need, &need)) return FALSE;
    const WCHAR* account = config->lpServiceStartName;
    return account && *account && WcsICmp(account, u"LocalSystem") != 0;
}

DWORD CServiceMngr::SendControl(DWORD code) { return SendServiceControlCode(m_name, code); }

DWORD CServiceMngr::SetAccount(LPCWSTR account, LPCWSTR password)
{
    {
        Handles h;
        h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!h.manager) return GetLastError();
        h.service = OpenServiceW(h.manager, m_name, SERVICE_ALL_ACCESS);
        if (!h.service) return GetLastError();
        if (!ChangeServiceConfigW(h.service, SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                  nullptr, nullptr, nullptr, account && *account ? account : u"LocalSystem", password,
                                  nullptr))
            return GetLastError();
    }
    if (IsRunning())
        if (const DWORD e = Stop(30000)) return e;
    return Start();
}
