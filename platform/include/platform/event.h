// Unnamed events in the Win32 shape. A manual-reset event stays signalled
// until reset and releases every waiter; an auto-reset event releases one
// waiter and resets itself. Handles are waited on with WaitForSingleObject
// and closed with CloseHandle (handles.h).
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

struct SECURITY_ATTRIBUTES;

// Null with ERROR_NOT_SUPPORTED for a named event: only unnamed events are
// offered here. The security attributes are accepted and ignored.
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
// Each fails with ERROR_INVALID_HANDLE for a handle that is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (all of them for a
// manual-reset event, one for an auto-reset event) and leaves the event
// not signalled; a thread that starts waiting afterwards waits for the
// next signal.
BOOL PulseEvent(HANDLE event);
