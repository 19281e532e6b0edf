#include "filesys/SyncFileSysNetShare.h"

#include <cstring>

#include "foundation/MsgLog.h"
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
