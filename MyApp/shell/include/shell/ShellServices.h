// Small services of the desktop shell: the list of open task result
// windows, the AutoPlay canceller, powering off and locking through the
// session's login manager, and saved window placements.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/winuser.h"
#include "platform/wintypes.h"

// The open result windows of tasks (file and log views); any thread.
class CDlgMngr {
public:
    virtual ~CDlgMngr() = default;
    void AddWindow(HWND hwnd);
    void RemoveWindow(HWND hwnd);
    // The first listed window that still exists (dead ones are dropped on
    // the way); null when none.
    HWND GetOpenWindow();

private:
    std::mutex m_lock;
    std::vector<HWND> m_windows;
};
CDlgMngr& TheDlgMngr();

// Asks a window whether a newly arrived volume's AutoPlay is to be
// cancelled: message (wParam the drive mask, bit 0 for A) sent to it.
class CQueryCancelAutoplay {
public:
    CQueryCancelAutoplay(HWND hwnd, UINT message) : m_hwnd(hwnd), m_message(message) {}
    // S_FALSE (cancel) when the window answers non-zero; S_OK otherwise and
    // for a path that does not begin with a drive letter.
    HRESULT AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label, DWORD serial) const;
    static DWORD DriveMask(LPCWSTR path);

private:
    HWND m_hwnd;
    UINT m_message;
};
// The process's cancellers, by cookie; the device path asks them all.
HRESULT RegisterAutoplayCanceller(HWND hwnd, UINT message, DWORD* cookie);
void RevokeAutoplayCanceller(DWORD cookie);
// S_FALSE when one of the registered windows cancels it.
HRESULT QueryAutoplayCancellers(LPCWSTR path);

// Powers the machine off (EWX_POWEROFF); FALSE with the reason in the
// application log when the login manager cannot or will not.
BOOL ShutdownSystem(UINT flags);
BOOL LockComputer();
// Nothing to enable here: processes hold no privileges to switch. TRUE.
BOOL EnablePrivilege(HANDLE token, LPCWSTR privilege, BOOL enable);

// Per-user placements under the product key's "WindowPosition" (44-byte
// records). Load: FALSE for a missing or over-long value; a minimised
// one's minimised position reads as 0x80000000, 0x80000000.
BOOL LoadWindowPosition(LPCWSTR name, WINDOWPLACEMENT* placement);
// A hidden window is stored with show command 0; a failure to read the
// placement is logged with context.
BOOL SaveWindowPosition(LPCWSTR name, HWND hwnd, LPCWSTR context);
