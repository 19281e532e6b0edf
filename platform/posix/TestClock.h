// Inside the layer: the clock tests step. While it is on, GetTickCount64
// (and with it message times, timers and the waits of the message pump)
// stands still and moves only when told; the kernel waits keep real time.
#pragma once

#include "platform/wintypes.h"

namespace tvx_wait {

bool TestClockOn();
// On: the clock stands at the tick it shows now. Off: it runs on from
// where it stands, never backwards.
void SetTestClock(bool on);
// Moves the standing clock on to `to` (never back) and wakes every queue,
// so that timers now due fire in their threads.
void AdvanceTestClockTo(ULONGLONG to);
// The clock part of it alone, without the wake-ups.
void SetTestClockNowOnly(ULONGLONG to);

} // namespace tvx_wait
