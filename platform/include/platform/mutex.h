// Mutexes, named ones shared across processes. A named mutex is a lock
// file in the private runtime folder (see below) held with flock; the
// kernel drops the lock when its holder dies, and the next waiter then
// gets WAIT_ABANDONED (the holder leaves its mark in the file while it
// owns the mutex). The owning thread may wait again and must release as
// often. Handles are waited on with WaitForSingleObject and closed with
// CloseHandle (handles.h).
//
// Names: "Global\NAME" lives in <runtime>/global, "Local\NAME" and plain
// names in <runtime>/local, where <runtime> is $TARVENIX_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/tarvenix, else /tmp/tarvenix-<uid>. Both folders are the
// user's own (0700, owner checked), so objects are never shared with other
// users. Names compare case-sensitively, as on Windows; a '\' after the
// prefix is refused (ERROR_INVALID_NAME).
#pragma once

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/wintypes.h"

struct SECURITY_ATTRIBUTES;

constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

// Null on failure with the last error set. On success the last error is
// ERROR_ALREADY_EXISTS when the named mutex was open somewhere (this or
// another process), else 0; initial ownership is taken only by the
// creator. The security attributes are accepted; objects are always
// owner-only here.
HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no process has the mutex open.
HANDLE OpenMutexW(DWORD access, BOOL inheritHandle, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);
