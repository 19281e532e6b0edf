// Token privileges and security descriptors, answered from what Linux has.
//
// A privilege is held when the process has the Linux capabilities that
// give the same power in its effective set (root normally has all of
// them); privileges whose use needs no power on Linux are always held:
//   SeBackupPrivilege            CAP_DAC_READ_SEARCH (read any file)
//   SeRestorePrivilege           CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER
//   SeTakeOwnershipPrivilege     CAP_CHOWN
//   SeSecurityPrivilege          CAP_SYS_ADMIN (security extended attributes)
//   SeManageVolumePrivilege      CAP_SYS_ADMIN
//   SeImpersonatePrivilege       CAP_SETUID, CAP_SETGID
//   SeDebugPrivilege             CAP_SYS_PTRACE
//   SeShutdownPrivilege          CAP_SYS_BOOT
//   SeSystemtimePrivilege, SeTimeZonePrivilege   CAP_SYS_TIME
//   SeChangeNotifyPrivilege      always (watching changes needs nothing;
//                                traversal checks are not bypassed)
//   SeCreateGlobalPrivilege      always ("Global\" objects are the user's own)
//   SeCreateSymbolicLinkPrivilege always
// Enabling a privilege that is not held fails as on Windows
// (ERROR_NOT_ALL_ASSIGNED). The token's enabled flags are kept per process;
// Linux has no switch per use, so a disabled privilege whose capabilities
// the process has still gives their power. Removing privileges is not
// supported (ERROR_NOT_SUPPORTED), as nothing could honour it.
#pragma once

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/wintypes.h"

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];   // PrivilegeCount entries
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12 && sizeof(TOKEN_PRIVILEGES) == 16);

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;
constexpr DWORD SE_PRIVILEGE_USED_FOR_ACCESS = 0x80000000u;

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

enum TOKEN_INFORMATION_CLASS { TokenPrivileges = 3 };

constexpr const WCHAR* SE_SECURITY_NAME = u"SeSecurityPrivilege";
constexpr const WCHAR* SE_TAKE_OWNERSHIP_NAME = u"SeTakeOwnershipPrivilege";
constexpr const WCHAR* SE_SYSTEMTIME_NAME = u"SeSystemtimePrivilege";
constexpr const WCHAR* SE_BACKUP_NAME = u"SeBackupPrivilege";
constexpr const WCHAR* SE_RESTORE_NAME = u"SeRestorePrivilege";
constexpr const WCHAR* SE_SHUTDOWN_NAME = u"SeShutdownPrivilege";
constexpr const WCHAR* SE_DEBUG_NAME = u"SeDebugPrivilege";
constexpr const WCHAR* SE_CHANGE_NOTIFY_NAME = u"SeChangeNotifyPrivilege";
constexpr const WCHAR* SE_MANAGE_VOLUME_NAME = u"SeManageVolumePrivilege";
constexpr const WCHAR* SE_IMPERSONATE_NAME = u"SeImpersonatePrivilege";
constexpr const WCHAR* SE_CREATE_GLOBAL_NAME = u"SeCreateGlobalPrivilege";
constexpr const WCHAR* SE_TIME_ZONE_NAME = u"SeTimeZonePrivilege";
constexpr const WCHAR* SE_CREATE_SYMBOLIC_LINK_NAME = u"SeCreateSymbolicLinkPrivilege";

// The pseudo handle of the calling process, as on Windows.
inline HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

// Only the calling process's token can be opened.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// system must be null or empty (this machine). ERROR_NO_SUCH_PRIVILEGE for
// a name not in the table above.
BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, PLUID luid);
// As on Windows: TRUE with the last error ERROR_SUCCESS or
// ERROR_NOT_ALL_ASSIGNED; previousState receives the earlier state of the
// privileges that changed (ERROR_INSUFFICIENT_BUFFER and no change when
// it does not fit; returnLength then says the size). Needs a token opened
// with TOKEN_ADJUST_PRIVILEGES, and TOKEN_QUERY for previousState.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength);
// TokenPrivileges only: the held privileges with their attributes.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         LPDWORD returnLength);

// Security descriptors. Named objects of this layer (mutexes, mappings,
// registry hives) are always created owner-only; a descriptor is accepted
// where Win32 takes one and grants nobody else anything.
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr WORD SE_DACL_PRESENT = 0x0004;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;

struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    void* Owner;
    void* Group;
    PACL Sacl;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;

// ERROR_UNKNOWN_REVISION for any revision but 1.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
