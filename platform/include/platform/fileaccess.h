// Granting accounts access to a file or folder: allow entries in its
// access list (the POSIX access ACL here), the other entries kept.
#pragma once

#include "platform/wintypes.h"

// Gives each account exactly the access of mask (an entry the account
// had is replaced; no inheritance). Accounts: a user or group of this
// machine (a "DOMAIN\" part is ignored); "SYSTEM" is root, "Administrators"
// the administrators' group (sudo, else wheel, else root); null means the
// calling user, SYSTEM and Administrators. Read rights become r, write and
// append rights w, execute rights x (a folder's read right also x, to
// list and enter it); GENERIC_ALL all three.
// 0, or ERROR_NONE_MAPPED (1332) for an unknown account,
// ERROR_NOT_SUPPORTED where the file system keeps no ACLs, or the error of
// the path.
DWORD GrantAccessToFile(LPCWSTR path, LPCWSTR account, DWORD mask);
