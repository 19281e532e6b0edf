// Waiting while the calling thread's messages keep moving. Threads that own
// windows wait with these, never with a bare wait: their windows keep
// answering and other threads' SendMessage calls to them do not deadlock.
// Handlers of the dispatched messages run re-entrantly inside the wait.
#pragma once

#include "platform/wintypes.h"

// 1 when the handle is signalled (or abandoned), 0 on time-out, failure or
// WM_QUIT. WM_QUIT is posted again (exit code 0) so that the caller's own
// loop finds it. Never 0 for a time-out before the full time has passed.
int WaitWithMessagePump(HANDLE handle, DWORD timeoutMs);
// As above; also 0 as soon as the window (when not null) no longer exists.
int WaitWithMessagePumpForWindow(HWND hwnd, HANDLE handle, DWORD timeoutMs);
// Lets the time pass (at most 60000 ms) while window messages are
// dispatched. Thread messages (no window) are dispatched only with
// dispatchAll; otherwise they are taken from the queue and dropped. 0.
int SleepWithMessagePump(DWORD timeMs, BOOL dispatchAll);

// The millisecond clock the waits measure time with: null restores
// GetTickCount64. For tests that let minutes pass at once.
using MessagePumpClock = ULONGLONG (*)();
void SetMessagePumpClock(MessagePumpClock clock);
