#include "platform/security.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wstr.h"

namespace {

// Linux capability numbers.
constexpr int kChown = 0, kDacOverride = 1, kDacReadSearch = 2, kFowner = 3, kSetgid = 6, kSetuid = 7,
              kSysPtrace = 19, kSysAdmin = 21, kSysBoot = 22, kSysTime = 25;
constexpr ULONGLONG Cap(int n) { return 1ULL << n; }

struct Privilege {
    const WCHAR* name;
    DWORD luid;           // the number Windows gives it
    ULONGLONG caps;       // what it takes here; 0: nothing
};

constexpr Privilege kPrivileges[] = {
    {u"SeSecurityPrivilege", 8, Cap(kSysAdmin)},
    {u"SeTakeOwnershipPrivilege", 9, Cap(kChown)},
    {u"SeSystemtimePrivilege", 12, Cap(kSysTime)},
    {u"SeBackupPrivilege", 17, Cap(kDacReadSearch)},
    {u"SeRestorePrivilege", 18, Cap(kDacOverride) | Cap(kChown) | Cap(kFowner)},
    {u"SeShutdownPrivilege", 19, Cap(kSysBoot)},
    {u"SeDebugPrivilege", 20, Cap(kSysPtrace)},
    {u"SeChangeNotifyPrivilege", 23, 0},
    {u"SeManageVolumePrivilege", 28, Cap(kSysAdmin)},
    {u"SeImpersonatePrivilege", 29, Cap(kSetuid) | Cap(kSetgid)},
    {u"SeCreateGlobalPrivilege", 30, 0},
    {u"SeTimeZonePrivilege", 34, Cap(kSysTime)},
    {u"SeCreateSymbolicLinkPrivilege", 35, 0},
};
constexpr size_t kCount = sizeof kPrivileges / sizeof kPrivileges[0];

// The process token: which privileges are enabled. Those that need nothing
// start enabled, as Windows enables them by default.
struct TokenState {
    std::mutex mutex;
    bool enabled[kCount];
    TokenState()
    {
        for (size_t i = 0; i < kCount; ++i) enabled[i] = kPrivileges[i].caps == 0;
    }
};

TokenState& Token()
{
    static TokenState* t = new TokenState;
    return *t;
}

ULONGLONG EffectiveCaps()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

bool Held(size_t i, ULONGLONG caps) { return (kPrivileges[i].caps & caps) == kPrivileges[i].caps; }

int FindLuid(const LUID& luid)
{
    if (luid.HighPart != 0) return -1;
    for (size_t i = 0; i < kCount; ++i)
        if (kPrivileges[i].luid == luid.LowPart) return static_cast<int>(i);
    return -1;
}

DWORD Attributes(size_t i, bool enabled)
{
    return (enabled ? SE_PRIVILEGE_ENABLED : 0) | (kPrivileges[i].caps == 0 ? SE_PRIVILEGE_ENABLED_BY_DEFAULT : 0);
}

DWORD PrivilegesBytes(size_t n) { return static_cast<DWORD>(sizeof(DWORD) + n * sizeof(LUID_AND_ATTRIBUTES)); }

class CTokenObject final : public CKernelObject {
public:
    explicit CTokenObject(DWORD access) : CKernelObject(Kind::Other), m_access(access) {}
    const DWORD m_access;
};

CTokenObject* TokenFromHandle(HANDLE h) { return dynamic_cast<CTokenObject*>(ObjectFromHandle(h)); }

BOOL Fail(DWORD rc)
{
    SetLastError(rc);
    return FALSE;
}

} // namespace

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token)
{
    if (!token) return Fail(ERROR_INVALID_PARAMETER);
    if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
    *token = HandleFromObject(new CTokenObject(access));
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, PLUID luid)
{
    if (system && *system) return Fail(ERROR_NOT_SUPPORTED);
    if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
    for (const Privilege& p : kPrivileges) {
        if (WcsICmp(p.name, name) != 0) continue;
        luid->LowPart = p.luid;
        luid->HighPart = 0;
        return TRUE;
    }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength)
{
    CTokenObject* t = TokenFromHandle(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
    if (!(t->m_access & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
    if (previousState && !(t->m_access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    if (!disableAll && !newState) return Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG caps = EffectiveCaps();
    TokenState& state = Token();
    std::lock_guard<std::mutex> lock(state.mutex);

    bool want[kCount];
    std::memcpy(want, state.enabled, sizeof want);
    bool notAll = false;
    if (disableAll) {
        for (size_t i = 0; i < kCount; ++i) want[i] = false;
    } else {
        for (DWORD n = 0; n < newState->PrivilegeCount; ++n) {
            const LUID_AND_ATTRIBUTES& e = newState->Privileges[n];
            if (e.Attributes & SE_PRIVILEGE_REMOVED) return Fail(ERROR_NOT_SUPPORTED);
            const int i = FindLuid(e.Luid);
            if (i < 0 || !Held(static_cast<size_t>(i), caps)) {
                notAll = true;
                continue;
            }
            want[i] = (e.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < kCount; ++i)
        if (want[i] != state.enabled[i] && Held(i, caps)) changed.push_back(i);
    if (previousState) {
        const DWORD need = PrivilegesBytes(changed.size());
        if (returnLength) *returnLength = need;
        if (bufferLength < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
        previousState->PrivilegeCount = static_cast<DWORD>(changed.size());
        LUID_AND_ATTRIBUTES* out = previousState->Privileges;
        for (size_t n = 0; n < changed.size(); ++n) {
            out[n].Luid = LUID{kPrivileges[changed[n]].luid, 0};
            out[n].Attributes = Attributes(changed[n], state.enabled[changed[n]]);
        }
    }
    for (size_t i : changed) state.enabled[i] = want[i];
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength)
{
    CTokenObject* t = TokenFromHandle(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
    if (!(t->m_access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    if (infoClass != TokenPrivileges || !returnLength) return Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG caps = EffectiveCaps();
    TokenState& state = Token();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<size_t> held;
    for (size_t i = 0; i < kCount; ++i)
        if (Held(i, caps)) held.push_back(i);
    *returnLength = PrivilegesBytes(held.size());
    if (!info || infoLength < *returnLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* out = static_cast<TOKEN_PRIVILEGES*>(info);
    out->PrivilegeCount = static_cast<DWORD>(held.size());
    LUID_AND_ATTRIBUTES* e = out->Privileges;
    for (size_t n = 0; n < held.size(); ++n) {
        e[n].Luid = LUID{kPrivileges[held[n]].luid, 0};
        e[n].Attributes = Attributes(held[n], state.enabled[held[n]]);
    }
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
    if (revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = static_cast<BYTE>(revision);
    return TRUE;
}
