#include "shell/ShellServices.h"

#include <algorithm>
#include <map>

#include "foundation/MsgLog.h"
#include "platform/registry.h"
#include "platform/sessionpower.h"
#include "platform/winuser.h"
#include "shell/ShellState.h"
#include "tasks/ProductKeys.h"
#include "12-shell.h"

void CDlgMngr::AddWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::find(m_windows.begin(), m_windows.end(), hwnd) == m_windows.end()) m_windows.push_back(hwnd);
}

void CDlgMngr::RemoveWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), hwnd), m_windows.end());
}

HWND CDlgMngr::GetOpenWindow()
{
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_windows.empty()) {
        if (IsWindow(m_windows.front())) return m_windows.front();
        m_windows.erase(m_windows.begin());
    }
    return nullptr;
}

CDlgMngr& TheDlgMngr()
{
    static auto* manager = new CDlgMngr;
    return *manager;
}

DWORD CQueryCancelAutoplay::DriveMask(LPCWSTR path)
{
    if (!path) return 0;
    const WCHAR c = path[0];
    if (c >= u'A' && c <= u'Z') return 1u << (c - u'A');
    if (c >= u'a' && c <= u'z') return 1u << (c - u'a');
    return 0;
}

HRESULT CQueryCancelAutoplay::AllowAutoPlay(LPCWSTR path, DWORD, LPCWSTR, DWORD) const
{
    const DWORD mask = DriveMask(path);
    if (!mask) return S_OK;
    return IsWindow(m_hwnd) && SendMessageW(m_hwnd, m_message, mask, 0) != 0 ? S_FALSE : S_OK;
}

namespace {

std::mutex g_autoplayLock;
DWORD g_autoplayNext = 1;
std::map<DWORD, CQueryCancelAutoplay>& AutoplayCancellers()
{
    static auto* table = new std::map<DWORD, CQueryCancelAutoplay>;
    return *table;
}

}   // namespace

HRESULT RegisterAutoplayCanceller(HWND hwnd, UINT message, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    std::lock_guard<std::mutex> lock(g_autoplayLock);
    *cookie = g_autoplayNext++;
    AutoplayCancellers().emplace(*cookie, CQueryCancelAutoplay(hwnd, message));
    return S_OK;
}

void RevokeAutoplayCanceller(DWORD cookie)
{
    std::lock_guard<std::mutex> lock(g_autoplayLock);
    AutoplayCancellers().erase(cookie);
}

HRESULT QueryAutoplayCancellers(LPCWSTR path)
{
    std::vector<CQueryCancelAutoplay> cancellers;
    {
        std::lock_guard<std::mutex> lock(g_autoplayLock);
        for (const auto& [cookie, c] : AutoplayCancellers()) cancellers.push_back(c);
    }
    for (const CQueryCancelAutoplay& c : cancellers)
        if (c.AllowAutoPlay(path, 0, nullptr, 0) == S_FALSE) return S_FALSE;
    return S_OK;
}

BOOL EnablePrivilege(HANDLE, LPCWSTR, BOOL) { return TRUE; }

BOOL ShutdownSystem(UINT flags)
{
    if (!EnablePrivilege(nullptr, u"SeShutdownPrivilege", TRUE)) return FALSE;
    if (ExitWindowsEx(flags, 0)) return TRUE;
    AppLogPrintf(u"The computer could not be shut down: %s", SessionManagerError().c_str());
    AppLogFlush();
    return FALSE;
}

BOOL LockComputer()
{
    if (LockWorkStation()) return TRUE;
    AppLogPrintf(u"The computer could not be locked: %s", SessionManagerError().c_str());
    AppLogFlush();
    return FALSE;
}

namespace {

std::u16string PlacementKey() { return std::u16string(kProductKey) + u"\\WindowPosition"; }

}   // namespace

BOOL LoadWindowPosition(LPCWSTR name, WINDOWPLACEMENT* placement)
{
    if (!name || !placement) return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, PlacementKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    WINDOWPLACEMENT p{};
    DWORD type = 0, size = sizeof p;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&p), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != sizeof p) return FALSE;
    if (p.showCmd == SW_SHOWMINIMIZED || p.showCmd == SW_MINIMIZE)
        p.ptMinPosition = POINT{static_cast<LONG>(0x80000000u), static_cast<LONG>(0x80000000u)};
    *placement = p;
    return TRUE;
}

BOOL SaveWindowPosition(LPCWSTR name, HWND hwnd, LPCWSTR context)
{
    if (!name || !IsWindow(hwnd)) return FALSE;
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    if (!GetWindowPlacement(hwnd, &p)) {
        AppLogPrintf(ShellString(IDS_SAVE_POSITION_FAILED).c_str(), context ? context : u"");
        AppLogFlush();
        return FALSE;
    }
    if (!IsWindowVisible(hwnd)) p.showCmd = SW_HIDE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, PlacementKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&p), sizeof p);
    RegFlushKey(key);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
