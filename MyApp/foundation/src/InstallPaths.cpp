#include "foundation/InstallPaths.h"

#include <string>

#include "foundation/PathUtils.h"
#include "platform/registry.h"
#include "platform/wstr.h"

namespace {

constexpr const WCHAR* kProductKey = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr DWORD kMaxInstallDir = 260;

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

bool StoredInstallDir(std::u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR text[kMaxInstallDir + 1] = {};
    DWORD type = 0, bytes = kMaxInstallDir * sizeof(WCHAR);
    const LSTATUS r = RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    size_t n = 0;
    while (n < bytes / sizeof(WCHAR) && text[n]) ++n;
    if (n == 0) return false;
    out.assign(text, n);
    if (!IsSeparator(out.back())) out += u'/';
    return true;
}

} // namespace

int GetInstallDir(WCHAR* buffer, int size)
{
    std::u16string dir;
    if (!StoredInstallDir(dir)) {
        WCHAR folder[4096];
        if (GetProgramFolder(folder, 4096)) dir = folder;
    }
    const int length = static_cast<int>(dir.size());
    if (!buffer) return length;
    if (size <= 0) return 0;
    if (length >= size) {
        buffer[0] = 0;
        return 0;
    }
    dir.copy(buffer, dir.size());
    buffer[length] = 0;
    return length;
}

int GetServiceExePath(WCHAR* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    WCHAR folder[4096];
    if (!GetProgramFolder(folder, 4096)) return 0;
    const std::u16string path = std::u16string(folder) + kServiceProgramName;
    if (static_cast<int>(path.size()) >= size) return 0;
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return static_cast<int>(path.size());
}
