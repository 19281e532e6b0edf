#include "shell/ShellState.h"

#include "foundation/MsgLog.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "tasks/ProductKeys.h"

namespace {

std::u16string PlacementKeyPath() { return std::u16string(kProductKey) + u"\\WindowPosition"; }

}   // namespace

bool LoadWindowPosition(const WCHAR* name, WINDOWPLACEMENT* placement)
{
    HKEY key = nullptr;
    if (!placement || RegOpenKeyExW(HKEY_CURRENT_USER, PlacementKeyPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WINDOWPLACEMENT read{};
    DWORD type = 0, bytes = sizeof read;
    const LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &bytes);
    RegCloseKey(key);
    // Only the whole record: a longer or shorter value is not a placement.
    if (r != ERROR_SUCCESS || type != REG_BINARY || bytes != sizeof read) return false;
    if (read.showCmd == SW_SHOWMINIMIZED || read.showCmd == SW_MINIMIZE)
        read.ptMinPosition = POINT{static_cast<LONG>(0x80000000u), static_cast<LONG>(0x80000000u)};
    *placement = read;
    return true;
}

bool SaveWindowPosition(const WCHAR* name, HWND hwnd, const WCHAR* context)
{
    if (!hwnd || !IsWindow(hwnd)) return false;
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    if (!GetWindowPlacement(hwnd, &p)) {
        AppLogPrintf(u"Save Position - Failed to save data (%s)!", context ? context : u"");
        return false;
    }
    if (!IsWindowVisible(hwnd)) p.showCmd = SW_HIDE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, PlacementKeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&p), sizeof p) == ERROR_SUCCESS;
    RegFlushKey(key);
    RegCloseKey(key);
    return ok;
}

tagSHELL_STATE& ShellState()
{
    static tagSHELL_STATE state;
    return state;
}

std::u16string ShellString(UINT id)
{
    WCHAR text[1024] = {};
    const tagSHELL_STATE& s = ShellState();
    int n = s.hResModule ? LoadStringW(s.hResModule, id, text, 1024) : 0;
    if (n <= 0 && s.hProgramModule) n = LoadStringW(s.hProgramModule, id, text, 1024);
    return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}
