// Clocks, sleeping and process and thread identity.
#pragma once

#include "platform/wintypes.h"

DWORD GetTickCount();          // milliseconds since an arbitrary start, wraps
ULONGLONG GetTickCount64();    // monotonic
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// UTC now as a FILETIME (100 ns since 1601).
void GetSystemTimeAsFileTime(FILETIME* out);
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);
// A new random identity (version 4); E_FAIL, the identity untouched, when
// the system gives no randomness.
HRESULT CoCreateGuid(GUID* guid);

// Seconds between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kFileTimeUnixEpochSeconds = 11644473600ULL;
constexpr ULONGLONG FileTimeToU64(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// A time of 0 stands for none.
constexpr bool HasTime(const FILETIME& t) { return t.dwHighDateTime != 0 || t.dwLowDateTime != 0; }
constexpr FILETIME FileTimeFromU64(ULONGLONG v)
{
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}
