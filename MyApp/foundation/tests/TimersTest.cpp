#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/PostThreadMessageRetry.h"
#include "foundation/RateLimiter.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/system.h"

namespace {

class CountingTimer : public CmmTimer {
public:
    void OnTimer() override { ++ticks; }
    int ticks = 0;
};

// Dispatches this thread's messages until done() or the time is up.
template <class F>
void PumpUntil(F done, DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    while (!done() && GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
}

} // namespace

TEST(CmmTimer, ThreadTimersTickThroughTheMessageLoopAndAreLimitedToEight)
{
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (int i = 0; i < 9; ++i) timers.push_back(std::make_unique<CountingTimer>());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(timers[i]->Start(10, 0)) << i;
    EXPECT_FALSE(timers[8]->Start(10, 0));   // a ninth does not start
    EXPECT_FALSE(timers[8]->IsRunning());
    PumpUntil([&] {
        for (int i = 0; i < 8; ++i)
            if (timers[i]->ticks < 2) return false;
        return true;
    }, 5000);
    for (int i = 0; i < 8; ++i) EXPECT_GE(timers[i]->ticks, 2) << i;
    EXPECT_EQ(0, timers[8]->ticks);

    timers[3]->Stop();
    EXPECT_FALSE(timers[3]->IsRunning());
    EXPECT_TRUE(timers[8]->Start(0, 0));   // a freed entry is taken again
    EXPECT_EQ(1u, timers[8]->GetPeriod());
    const int stopped = timers[3]->ticks;
    PumpUntil([&] { return timers[8]->ticks >= 2; }, 5000);
    EXPECT_GE(timers[8]->ticks, 2);
    EXPECT_EQ(stopped, timers[3]->ticks);
    for (auto& t : timers) t->Stop();
}

TEST(CmmTimer, MultimediaModeChoosesItsResolutionFromThePeriod)
{
    CountingTimer t;
    EXPECT_TRUE(t.Start(250, 1));
    EXPECT_EQ(250u, t.GetPeriod());
    EXPECT_EQ(25, t.GetResolution());
    EXPECT_TRUE(t.IsRunning());
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    CountingTimer fast;
    EXPECT_TRUE(fast.Start(0, 1));
    EXPECT_EQ(1u, fast.GetPeriod());
    EXPECT_EQ(1, fast.GetResolution());
}

TEST(PostThreadMessageRetry, RetriesUntilTheTargetHasAQueue)
{
    std::atomic<DWORD> tid{0};
    std::atomic<bool> got{false};
    std::thread late([&] {
        tid = GetCurrentThreadId();
        Sleep(30);   // no queue yet: posts to it fail meanwhile
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const ULONGLONG end = GetTickCount64() + 5000;
        while (!got && GetTickCount64() < end) {
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_USER + 7 && msg.wParam == 42) got = true;
            Sleep(1);
        }
    });
    while (tid.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(PostThreadMessageRetry(tid, WM_USER + 7, 42, 0, 1));   // one try only
    EXPECT_TRUE(PostThreadMessageRetry(tid, WM_USER + 7, 42, 0, 5000));
    late.join();
    EXPECT_TRUE(got);

    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(PostThreadMessageRetry(0x7FFFFFF0u, WM_USER, 0, 0, 20));
    EXPECT_GE(GetTickCount64() - start, 15u);   // nineteen pauses of 1 ms
}
