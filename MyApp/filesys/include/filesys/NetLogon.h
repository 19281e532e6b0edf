// Connection of a network share with a task's credentials, and the logon
// of a configured user. The password goes to the share layer only, which
// hands it to the SMB library through its authentication callback; it is
// never logged.
//
// The desktop program connects shares directly. In the service (one
// object per file system, engine, worker and restorer) the object also
// keeps the shares it connected: a share still alive is reused without a
// new connection, a dead one is connected again, and all of them are
// cancelled when the object goes. There a task's service account can be
// logged on: the password is checked by PAM and the calling thread then
// reaches files with that user's rights (its file-system identity and
// groups; other threads keep theirs) until Logoff.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CNetLogon {
public:
    CNetLogon() = default;
    virtual ~CNetLogon();
    CNetLogon(const CNetLogon&) = delete;
    CNetLogon& operator=(const CNetLogon&) = delete;

    // 0 or a Win32 error. An empty user or "@" connects without
    // credentials; a refused "name@domain" is tried once more as "name".
    // Paths longer than 256 characters fail with ERROR_FILENAME_EXCED_RANGE.
    DWORD ConnectShare(const WCHAR* share, const WCHAR* user, const WCHAR* password, BOOL interactive);
    // 1 when the share is connected, else 0.
    static int IsShareConnected(const WCHAR* share);
    // 1 when this object connected the share (the name as given, case
    // counts).
    int IsShareListed(const WCHAR* share);
    void CancelAllShares();

    // 0 or the error (ERROR_LOGON_FAILURE for a refused user or password).
    // With newCredentials the user only travels with outgoing connections:
    // nothing is checked or changed here. A logged-on object (state 1)
    // returns 0 at once.
    DWORD Logon(const WCHAR* user, const WCHAR* password, BOOL newCredentials);
    DWORD LogonService(const WCHAR* user, const WCHAR* password) { return Logon(user, password, FALSE); }
    // Gives the calling thread its own identity back.
    void Logoff();
    // 0 not logged on, 1 logged on as the user, 2 with new credentials.
    int GetState() const { return m_state; }

private:
    int m_state = 0;
    bool m_identityChanged = false;
    std::mutex m_lock;
    std::vector<std::u16string> m_shares;
};
