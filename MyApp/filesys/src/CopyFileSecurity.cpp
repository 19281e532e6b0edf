#include <atomic>
#include <cstdlib>
#include <cstring>

#include "filesys/LocalFileOps.h"
#include "platform/errors.h"
#include "platform/filesecurity.h"
#include "platform/security.h"

namespace {

constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                      BACKUP_SECURITY_INFORMATION;

BOOL Enable(const WCHAR* const* names, int count)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
    BOOL all = TRUE;
    for (int i = 0; i < count; ++i) {
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, names[i], &p.Privileges[0].Luid) ||
            !AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
            all = FALSE;
    }
    CloseHandle(token);
    return all;
}

std::atomic<bool> g_backupRestoreEnabled{false};

} // namespace

DWORD CopyFileSecurity(LPCWSTR source, LPCWSTR target)
{
    DWORD needed = 0;
    if (!GetFileSecurityW(source, kAll, nullptr, 0, &needed)) {
        const DWORD e = GetLastError();
        if (e != ERROR_INSUFFICIENT_BUFFER) return 0;
    }
    if (needed == 0) return 0;
    void* descriptor = std::calloc(1, needed);
    if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD result = 0;
    if (!GetFileSecurityW(source, kAll, descriptor, needed, &needed)) result = GetLastError();
    else if (!SetFileSecurityW(target, kAll, descriptor)) result = GetLastError();
    std::free(descriptor);
    return result;
}

BOOL EnableSecurityCopyPrivileges()
{
    static const WCHAR* const names[] = {SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME, SE_BACKUP_NAME,
                                         SE_RESTORE_NAME};
    return Enable(names, 4);
}

BOOL EnableBackupRestorePrivileges()
{
    if (g_backupRestoreEnabled.load()) return TRUE;
    static const WCHAR* const names[] = {SE_BACKUP_NAME, SE_RESTORE_NAME};
    if (!Enable(names, 2)) return FALSE;
    g_backupRestoreEnabled.store(true);
    return TRUE;
}
