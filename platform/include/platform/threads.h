// Threads as waitable objects: a thread's handle is signalled when it ends
// and then holds its exit code. Each thread started here has its message
// queue from the start, so posts to it made before it first looks are kept.
#pragma once

#include "platform/files.h"   // SECURITY_ATTRIBUTES
#include "platform/handles.h"
#include "platform/wintypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Thread priority levels, as Win32 numbers them.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;

// The stack size is a minimum (0 = the default). CREATE_SUSPENDED is not
// available here (ERROR_NOT_SUPPORTED). The new thread's id in *threadId.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The C runtime's shape of the same: the handle as a number, 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlags, unsigned* threadId);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// The pseudo handle of the calling thread ((HANDLE)-2): valid only on that
// thread, never closed, never signalled while the thread waits on it.
HANDLE GetCurrentThread();
