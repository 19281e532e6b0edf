// Installing, starting, stopping and removing one service through the
// platform's service manager (platform/services.h).
#pragma once

#include "platform/wintypes.h"

class CServiceMngr {
public:
    static constexpr int kNameSize = 256;

    // Each cut to 256 characters.
    void SetServiceNames(LPCWSTR name, LPCWSTR displayName, LPCWSTR description);
    const WCHAR* GetName() const { return m_name; }

    // Creates the service (own process, automatic start, normal error
    // control), then sets the description and the failure actions (restart
    // after 10 s, three times, reset after three days); 0 or the error.
    DWORD Install(LPCWSTR programPath);
    BOOL IsInstalled();
    // ERROR_SERVICE_DOES_NOT_EXIST when not installed; 0 also when it
    // already runs. Waits while the service reports start-pending.
    DWORD Start();
    // 0 once stopped (also when it was not running); ERROR_TIMEOUT when it
    // did not stop within timeoutMs. A stop under way is waited for, not
    // asked again.
    DWORD Stop(DWORD timeoutMs);
    // Stops, then deletes the service; 0 or the error.
    DWORD Remove(DWORD timeoutMs);
    // Running, after a pending start has been waited out.
    BOOL IsRunning();
    // Configured to run as an account other than the default (root).
    BOOL RunsUnderAccount();
    // 0, ERROR_SERVICE_NOT_ACTIVE when it does not run, or the error.
    DWORD SendControl(DWORD code);
    // The account (null or empty: the default); then the service starts
    // again with it (stopped first, waiting up to 30 s, when it runs).
    DWORD SetAccount(LPCWSTR account, LPCWSTR password);

private:
    WCHAR m_name[kNameSize] = {};
    WCHAR m_displayName[kNameSize] = {};
    WCHAR m_description[kNameSize] = {};
};
