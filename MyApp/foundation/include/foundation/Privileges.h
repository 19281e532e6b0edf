// Token privileges of the process: enabling the ones the file operations
// need and putting the earlier state back. What a privilege means here is
// the layer's (platform/security.h): held when the process has the Linux
// capabilities behind it.
#pragma once

#include "platform/security.h"

// Enables (or, with remove, removes) the named privileges in one
// adjustment; names that cannot be looked up are left out. With previous
// non-null it receives the earlier state in a new heap block (freed with
// HeapFree on the process heap), or null on failure. The result follows
// AdjustTokenPrivileges: 1 also when not every privilege was held
// (GetLastError() then says ERROR_NOT_ALL_ASSIGNED).
BOOL AdjustPrivileges(const WCHAR* const* names, int count, BOOL remove, TOKEN_PRIVILEGES** previous);

// Lives on the stack of the code that needs privileges and puts the saved
// state back when it ends.
struct PrivilegeEnabler {
    TOKEN_PRIVILEGES* saved;   // owned; null when nothing is saved
    BOOL active;
};

void PrivilegeEnablerInit(PrivilegeEnabler* enabler);
// Restores a saved state.
void PrivilegeEnablerFree(PrivilegeEnabler* enabler);
// 0 when not active, else AdjustPrivileges, keeping the earlier state in
// the enabler when save is set. A second saving adjustment adds only the
// privileges the first did not touch, so a restore goes back to the state
// before the first.
BOOL PrivilegeEnablerAdjust(PrivilegeEnabler* enabler, const WCHAR* const* names, int count, BOOL remove,
                            BOOL save);
// 1 when a saved state was put back (and freed), 0 when not active or
// nothing was saved.
BOOL PrivilegeEnablerRestore(PrivilegeEnabler* enabler);
// Restores any saved state, then enables SeBackupPrivilege,
// SeRestorePrivilege, SeChangeNotifyPrivilege, SeCreateGlobalPrivilege and
// SeImpersonatePrivilege.
BOOL EnableBackupPrivileges(PrivilegeEnabler* enabler, BOOL save);
