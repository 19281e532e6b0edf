// The test clock of the desktop layer: the clock itself is the message
// model's (every thread's timers read it); stepping it fires the calling
// thread's timers one due moment after the other.
#include "platform/uiapp.h"

#include "../../posix/TestClock.h"
#include "platform/system.h"

void UiSetTestClock(BOOL on) { tvx_wait::SetTestClock(on != FALSE); }

namespace {

void DispatchDueTimers()
{
    MSG msg;
    // Bounded: a handler that keeps setting timers due now cannot hold
    // the clock.
    for (int n = 0; n < 10000 && PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE); ++n)
        DispatchMessageW(&msg);
}

} // namespace

BOOL UiAdvanceTestClock(DWORD ms)
{
    if (!tvx_wait::TestClockOn()) return FALSE;
    const ULONGLONG target = GetTickCount64() + ms;
    for (;;) {
        DispatchDueTimers();
        const ULONGLONG due = GetThreadQueueNextTimerDue();
        if (due == ~0ULL || due > target) break;
        // A timer due now that did not fire (a filter of its own loop)
        // must not stop the clock either.
        tvx_wait::AdvanceTestClockTo(due > GetTickCount64() ? due : GetTickCount64() + 1);
    }
    tvx_wait::AdvanceTestClockTo(target);
    DispatchDueTimers();
    return TRUE;
}
