#include "filesys/SyncFileSysNetShare.h"

#include <cstring>

#include <unistd.h>

#include "foundation/MsgLog.h"
#include "foundation/ServiceBuild.h"
#include "platform/errors.h"

namespace {
constexpr uint32_t kPasswordBuffer = 128;   // bytes: 63 characters and the terminator
}

DWORD CSyncFileSysNetShare::GetFileSysType() { return FILESYS_NETSHARE; }

int CSyncFileSysNetShare::LoadSettings(CVykPropertyBag* settings)
{
    CSyncFileSysBasic::LoadSettings(settings);
    return Connect();
}

int CSyncFileSysNetShare::Connect()
{
    const WCHAR* resource = m_settings.GetString("szNetResource");
    if (!resource || !*resource) return 1;
    const WCHAR* user = m_settings.GetString("szNetUser");
    // The service (running as root) first takes on the task's service
    // account for this thread, when one is set; a failed logon still lets
    // the share be tried.
    if (IsServiceBuild() && ::geteuid() == 0) {
        const WCHAR* svcUser = m_settings.GetString("szSvcUser");
        if (svcUser && *svcUser) {
            WCHAR svcPassword[kPasswordBuffer / 2 + 1] = {};
            uint32_t svcSize = kPasswordBuffer;
            if (!m_settings.GetProtectedData("szSvcPassword", svcPassword, &svcSize)) svcPassword[0] = 0;
            m_netLogon.LogonService(svcUser, svcPassword);
            std::memset(svcPassword, 0, sizeof(svcPassword));
        }
    }

    // One byte more than the buffer tells a password that does not fit; a
    // cut password is never sent: the connection fails instead.
    WCHAR password[kPasswordBuffer / 2 + 1] = {};
    uint32_t size = kPasswordBuffer + 2;
    bool havePassword = m_settings.GetProtectedData("szNetPassword", password, &size);
    DWORD error = 0;
    if (havePassword && (size > kPasswordBuffer || password[kPasswordBuffer / 2 - 1] != 0)) error = ERROR_INVALID_PASSWORD;
    if (!havePassword) password[0] = 0;
    if (error == 0) error = m_netLogon.ConnectShare(resource, user ? user : u"", password, FALSE);
    std::memset(password, 0, sizeof(password));
    if (error == 0) return 1;
    AppLogPrintf(u"NetLogon failed.-%s", resource);
    AppLogSystemError(error);
    SetLastErrorCode(error);
    return 0;
}
