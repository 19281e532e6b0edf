// Event objects. Named events are shared within the process: the same name
// opens the same event (names compare exactly, as object names do).
#pragma once

#include "platform/files.h"   // SECURITY_ATTRIBUTES
#include "platform/handles.h"
#include "platform/wintypes.h"

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset one releases one waiter and resets. A name that
// already exists opens that event (its reset mode and state stay) and sets
// ERROR_ALREADY_EXISTS; otherwise the last error is 0.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// Null with ERROR_FILE_NOT_FOUND when no event has the name.
HANDLE OpenEventW(DWORD access, BOOL inheritHandle, LPCWSTR name);
// ERROR_INVALID_HANDLE for anything but an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (a manual-reset event all of them, an
// auto-reset one at most one; waits for all of several objects are not
// released) and leaves the event reset.
BOOL PulseEvent(HANDLE event);
