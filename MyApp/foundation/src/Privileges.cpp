#include "foundation/Privileges.h"

#include <cstring>
#include <vector>

#include "platform/heap.h"

namespace {

constexpr DWORD kFirstPreviousBytes = 2048;

TOKEN_PRIVILEGES* NewBlock(DWORD bytes) { return static_cast<TOKEN_PRIVILEGES*>(HeapAlloc(GetProcessHeap(), 0, bytes)); }

void FreeBlock(TOKEN_PRIVILEGES* block)
{
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

DWORD BlockBytes(DWORD count) { return static_cast<DWORD>(sizeof(DWORD) + count * sizeof(LUID_AND_ATTRIBUTES)); }

// The earlier state of both adjustments: the first one's entries, then the
// second one's for privileges the first did not touch.
TOKEN_PRIVILEGES* Merge(TOKEN_PRIVILEGES* first, TOKEN_PRIVILEGES* second)
{
    std::vector<LUID_AND_ATTRIBUTES> all(first->Privileges, first->Privileges + first->PrivilegeCount);
    for (DWORD i = 0; i < second->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& e = second->Privileges[i];
        bool seen = false;
        for (const LUID_AND_ATTRIBUTES& a : all)
            seen = seen || (a.Luid.LowPart == e.Luid.LowPart && a.Luid.HighPart == e.Luid.HighPart);
        if (!seen) all.push_back(e);
    }
    TOKEN_PRIVILEGES* merged = NewBlock(BlockBytes(static_cast<DWORD>(all.size())));
    if (!merged) return nullptr;
    merged->PrivilegeCount = static_cast<DWORD>(all.size());
    if (!all.empty()) std::memcpy(merged->Privileges, all.data(), all.size() * sizeof(LUID_AND_ATTRIBUTES));
    return merged;
}

} // namespace

BOOL AdjustPrivileges(const WCHAR* const* names, int count, BOOL remove, TOKEN_PRIVILEGES** previous)
{
    if (previous) *previous = nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | (previous ? TOKEN_QUERY : 0), &token))
        return FALSE;
    const DWORD n = count > 0 ? static_cast<DWORD>(count) : 0;
    TOKEN_PRIVILEGES* wanted = NewBlock(BlockBytes(n));
    if (!wanted) {
        CloseHandle(token);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    wanted->PrivilegeCount = 0;
    for (DWORD i = 0; i < n; ++i) {
        LUID_AND_ATTRIBUTES& e = wanted->Privileges[wanted->PrivilegeCount];
        if (!names || !LookupPrivilegeValueW(nullptr, names[i], &e.Luid)) continue;
        e.Attributes = remove ? SE_PRIVILEGE_REMOVED : SE_PRIVILEGE_ENABLED;
        ++wanted->PrivilegeCount;
    }
    BOOL ok = FALSE;
    if (!previous) {
        ok = AdjustTokenPrivileges(token, FALSE, wanted, 0, nullptr, nullptr);
    } else {
        DWORD bytes = kFirstPreviousBytes, need = 0;
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            TOKEN_PRIVILEGES* block = NewBlock(bytes);
            if (!block) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                break;
            }
            ok = AdjustTokenPrivileges(token, FALSE, wanted, bytes, block, &need);
            if (ok) {
                *previous = block;
                break;
            }
            const DWORD rc = GetLastError();
            FreeBlock(block);
            SetLastError(rc);
            if (rc != ERROR_INSUFFICIENT_BUFFER || need <= bytes) break;
            bytes = need;   // the one retry with the size asked for
        }
    }
    const DWORD rc = GetLastError();
    FreeBlock(wanted);
    CloseHandle(token);
    SetLastError(rc);
    return ok;
}

void PrivilegeEnablerInit(PrivilegeEnabler* enabler)
{
    if (!enabler) return;
    enabler->saved = nullptr;
    // Privileges exist here (answered from capabilities), as on the NT family.
    enabler->active = TRUE;
}

void PrivilegeEnablerFree(PrivilegeEnabler* enabler)
{
    if (enabler && enabler->active) PrivilegeEnablerRestore(enabler);
}

BOOL PrivilegeEnablerAdjust(PrivilegeEnabler* enabler, const WCHAR* const* names, int count, BOOL remove, BOOL save)
{
    if (!enabler || !enabler->active) return FALSE;
    if (!save) return AdjustPrivileges(names, count, remove, nullptr);
    TOKEN_PRIVILEGES* earlier = nullptr;
    const BOOL ok = AdjustPrivileges(names, count, remove, &earlier);
    if (!earlier) return ok;
    if (!enabler->saved) {
        enabler->saved = earlier;
        return ok;
    }
    const DWORD rc = GetLastError();
    TOKEN_PRIVILEGES* merged = Merge(enabler->saved, earlier);
    FreeBlock(earlier);
    if (merged) {
        FreeBlock(enabler->saved);
        enabler->saved = merged;
    }
    SetLastError(rc);
    return ok;
}

BOOL PrivilegeEnablerRestore(PrivilegeEnabler* enabler)
{
    if (!enabler || !enabler->active || !enabler->saved) return FALSE;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        AdjustTokenPrivileges(token, FALSE, enabler->saved, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    FreeBlock(enabler->saved);
    enabler->saved = nullptr;
    return TRUE;
}

BOOL EnableBackupPrivileges(PrivilegeEnabler* enabler, BOOL save)
{
    static const WCHAR* const kNames[] = {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_CHANGE_NOTIFY_NAME,
                                          SE_CREATE_GLOBAL_NAME, SE_IMPERSONATE_NAME};
    PrivilegeEnablerRestore(enabler);
    return PrivilegeEnablerAdjust(enabler, kNames, 5, FALSE, save);
}
