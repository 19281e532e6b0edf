/*
 * Win32 clock, sleep, id and GUID calls on top of Linux system calls. Tick counts come from the
 * monotonic clock plus g_offset, or stand at g_testNow while the test clock is on; Sleep, the
 * performance counter and the file time keep to the real clocks.
 */
#include "platform/system.h"

#include "TestClock.h"

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

ULONGLONG MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ULL + static_cast<ULONGLONG>(ts.tv_nsec);
}

// The test clock: while on, the tick stands at g_testNow. After it the
// real clock runs on with the lead it took (g_offset), so ticks never go
// back.
std::atomic<bool> g_testOn{false};
std::atomic<ULONGLONG> g_testNow{0};
std::atomic<ULONGLONG> g_offset{0};

// Milliseconds, with the lead of all earlier test clock runs already in it.
ULONGLONG RealTick() { return MonotonicNanoseconds() / 1000000ULL + g_offset.load(std::memory_order_relaxed); }

} // namespace

// Wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64()
{
    if (g_testOn.load(std::memory_order_acquire)) return g_testNow.load(std::memory_order_acquire);
    return RealTick();
}

namespace tvx_wait {

bool TestClockOn() { return g_testOn.load(std::memory_order_acquire); }

void SetTestClock(bool on)
{
    if (on == g_testOn.load()) return;
    if (on) {
        // Set before the flag, so a reader that sees the clock on also sees its start value.
        g_testNow = RealTick();
        g_testOn = true;
        return;
    }
    const ULONGLONG stood = g_testNow.load(), real = RealTick();
    // Standing at 5000 with the real tick at 3200 adds 1800, so ticks go on from 5000. If real
    // time is ahead, nothing is added.
    if (stood > real) g_offset += stood - real;
    g_testOn = false;
}

void SetTestClockNowOnly(ULONGLONG to)
{
    ULONGLONG now = g_testNow.load();
    // Moves forward only; a failed exchange reloads now, so a larger value set meanwhile wins.
    while (to > now && !g_testNow.compare_exchange_weak(now, to)) {
    }
}

} // namespace tvx_wait

void Sleep(DWORD milliseconds)
{
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early with the rest left in ts, and the loop sleeps that rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Asked on every window message: the id is kept per thread rather than
// asked of the kernel each time; a forked child's thread asks again.
namespace {
thread_local DWORD t_threadId = 0;
}

DWORD GetCurrentThreadId()
{
    if (t_threadId == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
        (void)registered;
        t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
    }
    return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void GetSystemTimeAsFileTime(FILETIME* out)
{
    if (!out) return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const ULONGLONG v = (static_cast<ULONGLONG>(ts.tv_sec) + kFileTimeUnixEpochSeconds) * 10000000ULL +
                        static_cast<ULONGLONG>(ts.tv_nsec) / 100;
    *out = FileTimeFromU64(v);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* out)
{
    if (!out) return FALSE;
    out->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out)
{
    if (!out) return FALSE;
    out->QuadPart = 1000000000LL;
    return TRUE;
}

HRESULT CoCreateGuid(GUID* guid)
{
    GUID g{};
    if (!guid || ::getrandom(&g, sizeof g, 0) != static_cast<ssize_t>(sizeof g)) return E_FAIL;
    // Version 4 and the RFC variant: Data3 0xABCD becomes 0x4BCD, a first Data4 byte of 0xFF
    // becomes 0xBF.
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    *guid = g;
    return S_OK;
}
