#include "filesys/NetLogon.h"

#include <algorithm>
#include <string>

#include "foundation/ServiceBuild.h"
#include "platform/errors.h"
#include "platform/logon.h"
#include "platform/netshare.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kMaxSharePath = 256;

DWORD Add(std::u16string& remote, const WCHAR* user, const WCHAR* password, DWORD flags)
{
    NETRESOURCEW r{};
    r.dwScope = RESOURCE_GLOBALNET;
    r.dwType = RESOURCETYPE_DISK;
    r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    std::u16string comment;
    r.lpRemoteName = remote.data();
    r.lpComment = comment.data();
    return WNetAddConnection2W(&r, password, user, flags);
}

bool Retried(DWORD e)
{
    return e == ERROR_BAD_NET_NAME || e == ERROR_INVALID_PASSWORD || e == ERROR_NO_NET_OR_BAD_PATH ||
           e == ERROR_NO_NETWORK || e == ERROR_LOGON_FAILURE;
}

DWORD Answer(DWORD e, BOOL interactive)
{
    if (e == 0 || e == ERROR_ALREADY_ASSIGNED || e == ERROR_DEVICE_ALREADY_REMEMBERED) return 0;
    if (interactive && e == ERROR_NO_SUCH_LOGON_SESSION) return 0;
    return e;
}

} // namespace

CNetLogon::~CNetLogon()
{
    CancelAllShares();
    Logoff();
}

DWORD CNetLogon::ConnectShare(const WCHAR* share, const WCHAR* user, const WCHAR* password, BOOL interactive)
{
    if (!share || !*share) return ERROR_BAD_NET_NAME;
    std::u16string remote(share);
    if (remote.size() > kMaxSharePath) return ERROR_FILENAME_EXCED_RANGE;
    if (!remote.empty() && remote.back() == u'\\') remote.pop_back();
    if (!user || !*user || WcsICmp(user, u"@") == 0) {
        user = nullptr;
        password = nullptr;
    }
    if (IsServiceBuild()) {
        // The service's own connections: a live one is used again, a dead
        // one made anew.
        std::lock_guard<std::mutex> hold(m_lock);
        if (std::find(m_shares.begin(), m_shares.end(), remote) != m_shares.end()) {
            if (IsShareConnected(remote.c_str())) return 0;
            WNetCancelConnection2W(remote.c_str(), 0, FALSE);
        } else {
            m_shares.push_back(remote);
        }
    }
    const DWORD flags = CONNECT_TEMPORARY | (interactive ? CONNECT_INTERACTIVE : 0);
    DWORD e = Add(remote, user, password, flags);
    if (e && Retried(e) && user) {
        const WCHAR* at = WcsChr(user, u'@');
        if (!at) return e;
        // The same password under the bare account name.
        const std::u16string name(user, static_cast<size_t>(at - user));
        e = Add(remote, name.c_str(), password, flags);
    }
    return Answer(e, interactive);
}

int CNetLogon::IsShareConnected(const WCHAR* share)
{
    if (!share) return 0;
    NETRESOURCEW r{};
    r.dwScope = RESOURCE_CONNECTED;
    r.dwType = RESOURCETYPE_DISK;
    std::u16string remote(share);
    r.lpRemoteName = remote.data();
    NETCONNECTINFOSTRUCT info{};
    info.cbStructure = sizeof info;
    return MultinetGetConnectionPerformanceW(&r, &info) == 0 ? 1 : 0;
}

int CNetLogon::IsShareListed(const WCHAR* share)
{
    if (!share) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_shares.begin(), m_shares.end(), std::u16string(share)) != m_shares.end() ? 1 : 0;
}

void CNetLogon::CancelAllShares()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const std::u16string& name : m_shares) WNetCancelConnection2W(name.c_str(), 0, FALSE);
    m_shares.clear();
}

DWORD CNetLogon::Logon(const WCHAR* user, const WCHAR* password, BOOL newCredentials)
{
    if (m_state == 1) return 0;
    Logoff();
    if (!user || !*user) return ERROR_LOGON_FAILURE;
    if (newCredentials) {
        // Outgoing connections carry their own user and password here.
        m_state = 2;
        return 0;
    }
    // A local account: ".\name" and "name" are the same user; "name@domain"
    // is handed to PAM as it stands.
    std::u16string name(user);
    if (name.find(u'@') == std::u16string::npos && name.rfind(u".\\", 0) == 0) name = name.substr(2);
    LOGON_IDENTITY identity;
    if (const DWORD e = LogonLocalUser(name, password ? password : u"", &identity)) return e;
    if (const DWORD e = ImpersonateLocalUser(identity)) return e;
    m_identityChanged = true;
    m_state = 1;
    return 0;
}

void CNetLogon::Logoff()
{
    if (m_identityChanged) RevertLocalUser();
    m_identityChanged = false;
    m_state = 0;
}
