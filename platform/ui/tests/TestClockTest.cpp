// The test clock: it stands still until moved, stepping it fires the due
// timers in order, inside modal loops too, and other threads' timers read
// the same clock.
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "platform/uiapp.h"

using namespace uitest;

namespace {

struct CFired {
    UINT_PTR id;
    LONG messageTime;
    ULONGLONG tick;
};
std::vector<CFired> g_fired;

LRESULT ClockProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        g_fired.push_back({wParam, GetMessageTime(), GetTickCount64()});
        if (wParam == 2) KillTimer(hwnd, 2);   // the 5 s one is a one-shot
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The 300 ms timer fired at every 300 ms up to 4800 before the 5 s one, which
// fired at 5000 exactly; each with its due moment as message time and tick.
void ExpectStepped(ULONGLONG t0)
{
    ASSERT_EQ(17u, g_fired.size());
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(1u, g_fired[i].id) << i;
        EXPECT_EQ(t0 + 300 * (i + 1), g_fired[i].tick) << i;
    }
    EXPECT_EQ(2u, g_fired[16].id);
    EXPECT_EQ(t0 + 5000, g_fired[16].tick);
    for (const CFired& f : g_fired) EXPECT_EQ(static_cast<LONG>(static_cast<DWORD>(f.tick)), f.messageTime);
}

struct CClockOn {
    CClockOn() { UiSetTestClock(TRUE); }
    ~CClockOn() { UiSetTestClock(FALSE); }
};

} // namespace

TEST(TestClock, StandsStillAndStepsTimersInOrderWithoutSleeping)
{
    static const bool registered = RegisterTestClass(u"TvxUiClockWindow", ClockProc);
    ASSERT_TRUE(registered);
    const HWND w = CreateWindowExW(0, u"TvxUiClockWindow", u"clock", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    EXPECT_FALSE(UiAdvanceTestClock(10));   // only while it is on
    ULONGLONG t0 = 0;
    const auto realStart = std::chrono::steady_clock::now();
    {
        CClockOn on;
        t0 = GetTickCount64();
        ASSERT_NE(0u, SetTimer(w, 1, 300, nullptr));
        ASSERT_NE(0u, SetTimer(w, 2, 5000, nullptr));
        // Real time passes: the clock and the timers stand.
        MSG msg;
        for (int i = 0; i < 3; ++i) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT);
            EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
        }
        EXPECT_EQ(t0, GetTickCount64());

        g_fired.clear();
        EXPECT_TRUE(UiAdvanceTestClock(5000));
        ExpectStepped(t0);
        EXPECT_EQ(t0 + 5000, GetTickCount64());
        KillTimer(w, 1);
    }
    // Off again: the clock runs on from where it stood.
    EXPECT_GE(GetTickCount64(), t0 + 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
    DestroyWindow(w);
}

TEST(TestClock, StepsInsideAModalLoop)
{
    ULONGLONG t0 = 0;
    const auto realStart = std::chrono::steady_clock::now();
    CClockOn on;
    CScript s;
    s.extra = [&](HWND d, UINT message, WPARAM wParam, LPARAM, bool& handled) -> INT_PTR {
        if (message != WM_TIMER) return 0;
        handled = true;
        g_fired.push_back({wParam, GetMessageTime(), GetTickCount64()});
        if (wParam == 2) {
            KillTimer(d, 1);
            KillTimer(d, 2);
            EndDialog(d, 42);
        }
        return TRUE;
    };
    s.steps = {[&](HWND d) {
        g_fired.clear();
        t0 = GetTickCount64();
        SetTimer(d, 1, 300, nullptr);
        SetTimer(d, 2, 5000, nullptr);
        UiAdvanceTestClock(5000);
        return true;
    }};
    EXPECT_EQ(42, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc,
                                  reinterpret_cast<LPARAM>(&s)));
    ExpectStepped(t0);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

TEST(TestClock, OtherThreadsTimersFireWhenItMoves)
{
    CClockOn on;
    const ULONGLONG t0 = GetTickCount64();
    std::atomic<ULONGLONG> firedAt{0};
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        const UINT_PTR id = SetTimer(nullptr, 0, 1000, nullptr);
        ready = true;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            if (msg.message == WM_TIMER && msg.wParam == id) {
                firedAt = GetTickCount64();
                break;
            }
        KillTimer(nullptr, id);
    });
    while (!ready) Sleep(1);
    Sleep(50);
    EXPECT_EQ(0u, firedAt.load());
    UiAdvanceTestClock(1500);
    worker.join();
    EXPECT_EQ(t0 + 1500, firedAt.load());   // woken where the clock stood
}
