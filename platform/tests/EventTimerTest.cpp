/*
 * Exercises events and multimedia timers with real threads and real time. The event tests start
 * waiters, signal, join them and then compare how many woke. The timer tests hand the address of a
 * TickCounter to CountTick, which runs as the timer's callback and records its calls in atomics
 * that the test thread polls. Waits have generous upper limits, so a slow machine delays a result
 * and does not change it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/mmtimer.h"
#include "platform/system.h"

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet)
{
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { woke += WaitForSingleObject(e, 5000) == WAIT_OBJECT_0; });
    // A waiter that has not reached its wait yet is released too, because a manual-reset event
    // stays signalled; the test therefore needs no handshake before this call.
    EXPECT_TRUE(SetEvent(e));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, woke.load());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    EXPECT_TRUE(CloseHandle(e));
}

TEST(Event, AutoResetReleasesOneWaiter)
{
    // The third argument creates the event already signalled, so the first wait succeeds without a
    // SetEvent.
    HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));   // reset by the first wait
    CloseHandle(e);
}

TEST(Event, PulseReleasesOnlyThreadsAlreadyWaiting)
{
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> waiting{0};
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // Counted before the wait begins, so a full count shows that the threads run, not that
            // they are blocked.
            ++waiting;
            woke += WaitForSingleObject(e, 10000) == WAIT_OBJECT_0;
        });
    while (waiting.load() < 4) std::this_thread::yield();
    Sleep(50);   // let them reach the wait
    EXPECT_TRUE(PulseEvent(e));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(4, woke.load());
    // The pulse left it not signalled: a later waiter times out.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 20));
    CloseHandle(e);
}

TEST(Event, WrongHandlesAreRefused)
{
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

namespace {

struct TickCounter {
    std::atomic<int> calls{0};
    // Raised last, so AwaitFirstCall does not go on while the first call is still inside
    // timeKillEvent.
    std::atomic<int> returned{0};   // calls that ran to their end
    std::atomic<UINT> lastId{0};
    std::atomic<bool> killFromInside{false};
};

void CountTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    // The user value is the counter's address, so the counter has to outlive the timer's last
    // call.
    auto* c = reinterpret_cast<TickCounter*>(user);
    c->lastId = id;
    ++c->calls;
    if (c->killFromInside) timeKillEvent(id);
    ++c->returned;
}

// Waits (up to 10 s: a loaded machine runs the timer thread late) until the
// first call returned, then ten periods more for any call that should not come.
void AwaitFirstCall(const TickCounter& c)
{
    const ULONGLONG start = GetTickCount64();
    while (c.returned.load() < 1 && GetTickCount64() - start < 10000) Sleep(5);
    Sleep(100);
}

} // namespace

TEST(MmTimer, PeriodicTimerTicksAtItsPeriodUntilKilled)
{
    TIMECAPS caps{};
    ASSERT_EQ(TIMERR_NOERROR, timeGetDevCaps(&caps, sizeof caps));
    EXPECT_EQ(1u, caps.wPeriodMin);
    EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(25));
    TickCounter c;
    const ULONGLONG start = GetTickCount64();
    // With TIME_KILL_SYNCHRONOUS, timeKillEvent returns after a running callback has ended, so the
    // count read next is final and the counter on the stack can go.
    UINT id = timeSetEvent(50, 5, &CountTick, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(0u, id);
    while (c.calls.load() < 6 && GetTickCount64() - start < 5000) Sleep(5);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));
    const int atKill = c.calls.load();
    EXPECT_GE(atKill, 6);
    EXPECT_GE(elapsed, 300u);   // six calls need six periods
    EXPECT_EQ(id, c.lastId.load());
    Sleep(120);
    EXPECT_EQ(atKill, c.calls.load());   // none after the kill returned
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeKillEvent(id));
    EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(25));
}

TEST(MmTimer, OneShotCallsOnceAndATimerMayKillItself)
{
    TickCounter once;
    UINT id = timeSetEvent(10, 1, &CountTick, reinterpret_cast<DWORD_PTR>(&once), TIME_ONESHOT);
    ASSERT_NE(0u, id);
    AwaitFirstCall(once);
    EXPECT_EQ(1, once.calls.load());
    // The result is left unchecked, as a one-shot that has fired may already be gone.
    timeKillEvent(id);

    TickCounter self;
    self.killFromInside = true;
    id = timeSetEvent(10, 1, &CountTick, reinterpret_cast<DWORD_PTR>(&self), TIME_PERIODIC);
    ASSERT_NE(0u, id);
    AwaitFirstCall(self);
    // A periodic timer of 10 ms would have added about ten calls during the last sleep had the
    // kill from its own callback not worked.
    EXPECT_EQ(1, self.calls.load());
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeKillEvent(id));
}

TEST(MmTimer, RefusesBadArguments)
{
    EXPECT_EQ(TIMERR_STRUCT, timeGetDevCaps(nullptr, sizeof(TIMECAPS)));
    EXPECT_EQ(TIMERR_NOCANDO, timeBeginPeriod(0));
    EXPECT_EQ(0u, timeSetEvent(0, 1, &CountTick, 0, TIME_PERIODIC));
    EXPECT_EQ(0u, timeSetEvent(10, 1, nullptr, 0, TIME_PERIODIC));
}
