// Connection of a network share with a task's credentials. The password
// goes to the share layer only, which hands it to the SMB library through
// its authentication callback; it is never logged.
#pragma once

#include "platform/wintypes.h"

class CNetLogon {
public:
    CNetLogon() = default;
    virtual ~CNetLogon() = default;

    // 0 or a Win32 error. An empty user or "@" connects without
    // credentials; a refused "name@domain" is tried once more as "name".
    // Paths longer than 256 characters fail with ERROR_FILENAME_EXCED_RANGE.
    static DWORD ConnectShare(const WCHAR* share, const WCHAR* user, const WCHAR* password, BOOL interactive);
    // 1 when the share is connected, else 0.
    static int IsShareConnected(const WCHAR* share);
};
