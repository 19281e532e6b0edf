// Security descriptors of the shared objects and the named mutexes every
// program of the system shares.
//
// Shared objects are the user's own here: the layer creates named mutexes
// and shared memory owner-only (0600 files in a 0700 runtime folder), and
// the descriptor below grants nobody else anything. "Global\" names are
// the exception where the service is installed: they live in its group's
// folder (0660 files of the group "tarvenix"), shared by the service and
// the desktop programs of the group's members.
#pragma once

#include "platform/security.h"

// A new descriptor (revision 1) for shared objects, or null when out of
// memory. Free it with FreeSecurity.
PSECURITY_DESCRIPTOR CreateSharedObjectSecurity();
// Frees the descriptor's DACL when it has one, then the descriptor.
void FreeSecurity(PSECURITY_DESCRIPTOR descriptor);

// A handle of the named mutex, or null with the last error set. With
// global the name is tried first as "Global\" + name, then as given; a
// creation refused with ERROR_ACCESS_DENIED opens the existing mutex
// instead. GetLastError() is ERROR_ALREADY_EXISTS when it existed.
HANDLE CreateGlobalMutex(BOOL initiallyOwned, LPCWSTR name, BOOL global);
