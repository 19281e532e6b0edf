// Multimedia timers in the Win32 shape. Each timer event runs on a thread
// of its own that calls the callback at the requested period, scheduled
// against a monotonic clock so that late calls do not add up; a callback
// that runs longer than the period delays the next call instead of
// piling calls up. Resolutions are accepted and checked, the kernel's
// timers being finer than any the callers ask for.
#pragma once

#include "platform/wintypes.h"

using MMRESULT = UINT;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr MMRESULT TIMERR_STRUCT = 129;

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// (timer id, message 0, user value, 0, 0)
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

// Periods from 1 ms to 1,000,000 ms. TIMERR_STRUCT for a null record or a
// size below sizeof(TIMECAPS).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// TIMERR_NOCANDO for a resolution outside the periods above.
MMRESULT timeBeginPeriod(UINT resolution);
MMRESULT timeEndPeriod(UINT resolution);
// Milliseconds since an arbitrary start, wrapping.
DWORD timeGetTime();

// The timer id (nonzero), or 0 for a delay or resolution outside the
// periods above or a null callback. The first call comes one delay after
// the start; TIME_ONESHOT calls once, TIME_PERIODIC until killed. A
// one-shot timer's id stays taken until timeKillEvent frees it.
UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// When it returns no further call of that timer's callback starts, and one
// already running has finished (unless it is the caller itself, killing
// its own timer from inside the callback). MMSYSERR_INVALPARAM for an
// unknown id.
MMRESULT timeKillEvent(UINT timerId);
