#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/MessagePump.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/messages.h"
#include "platform/system.h"

namespace {

constexpr DWORD kLong = 10000;

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

LRESULT PumpTestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (handler && *handler && message >= WM_USER) return (*handler)(hwnd, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A message-only window of this thread whose WM_USER... messages go to the
// handler.
class PumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PumpTestProc;
        wc.lpszClassName = u"TvxPumpTest";
        if (!RegisterClassExW(&wc)) {
            ASSERT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
        }
        m_hwnd = CreateWindowExW(0, u"TvxPumpTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &m_handler);
        ASSERT_NE(nullptr, m_hwnd);
        m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    void TearDown() override
    {
        if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
        CloseHandle(m_event);
    }

    Handler m_handler;
    HWND m_hwnd = nullptr;
    HANDLE m_event = nullptr;
};

} // namespace

TEST_F(PumpTest, SignalledHandleReturnsAtOnceWithoutDispatching)
{
    int handled = 0;
    m_handler = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; };
    SetEvent(m_event);
    ASSERT_TRUE(PostMessageW(m_hwnd, WM_USER, 0, 0));
    EXPECT_EQ(1, WaitWithMessagePump(m_event, kLong));
    EXPECT_EQ(0, handled);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, m_hwnd, 0, 0, PM_REMOVE));   // still queued
}

TEST_F(PumpTest, DispatchesWhileWaitingAndAnswersOtherThreadsSends)
{
    std::atomic<int> handled{0};
    m_handler = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        ++handled;
        return m == WM_USER + 1 ? static_cast<LRESULT>(wp + 1) : 0;
    };
    ASSERT_TRUE(PostMessageW(m_hwnd, WM_USER, 0, 0));
    std::atomic<LRESULT> answer{0};
    // A worker that needs this thread (a send) before it can finish: a bare
    // wait would deadlock here.
    std::thread worker([&] {
        answer = SendMessageW(m_hwnd, WM_USER + 1, 41, 0);
        SetEvent(m_event);
    });
    EXPECT_EQ(1, WaitWithMessagePump(m_event, kLong));
    worker.join();
    EXPECT_EQ(42, answer.load());
    EXPECT_EQ(2, handled.load());
}

TEST_F(PumpTest, QuitEndsTheWaitAndIsFoundAgain)
{
    PostQuitMessage(7);
    EXPECT_EQ(0, WaitWithMessagePump(m_event, kLong));
    MSG msg;
    EXPECT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(0u, msg.wParam);   // posted again with exit code 0
}

TEST_F(PumpTest, TimesOutOnlyAfterTheFullTime)
{
    // Messages keep arriving during the wait; they must not shorten it.
    m_handler = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            PostMessageW(m_hwnd, WM_USER, 0, 0);
            Sleep(5);
        }
    });
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0, WaitWithMessagePump(m_event, 60));
    EXPECT_GE(GetTickCount64() - start, 60u);
    stop = true;
    poster.join();
    EXPECT_EQ(0, WaitWithMessagePump(nullptr, 0));   // a failing wait gives 0
}

TEST_F(PumpTest, WindowDestroyedDuringTheWaitEndsIt)
{
    m_handler = [](HWND hwnd, UINT, WPARAM, LPARAM) -> LRESULT {
        DestroyWindow(hwnd);
        return 0;
    };
    ASSERT_TRUE(PostMessageW(m_hwnd, WM_USER, 0, 0));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0, WaitWithMessagePumpForWindow(m_hwnd, m_event, kLong));
    EXPECT_LT(GetTickCount64() - start, kLong / 2);
    EXPECT_FALSE(IsWindow(m_hwnd));
    SetEvent(m_event);
    EXPECT_EQ(0, WaitWithMessagePumpForWindow(m_hwnd, m_event, 0));   // gone before the wait
}

TEST_F(PumpTest, SleepDispatchesThreadMessagesOnlyWhenAsked)
{
    static std::atomic<int> threadTicks{0};
    threadTicks = 0;
    std::atomic<int> windowMessages{0};
    m_handler = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++windowMessages; };
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++threadTicks; });
    ASSERT_NE(0u, timer);
    ASSERT_TRUE(PostMessageW(m_hwnd, WM_USER, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0, SleepWithMessagePump(80, FALSE));
    EXPECT_GE(GetTickCount64() - start, 80u);
    EXPECT_EQ(0, threadTicks.load());
    EXPECT_EQ(1, windowMessages.load());
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), WM_USER, WM_USER, PM_REMOVE))
        << "the thread message was dropped";

    EXPECT_EQ(0, SleepWithMessagePump(80, TRUE));
    EXPECT_GT(threadTicks.load(), 0);
    KillTimer(nullptr, timer);
}

namespace {

std::atomic<ULONGLONG> g_fakeNow{0};
// Every reading moves the test clock on by seven seconds.
ULONGLONG SteppingClock() { return g_fakeNow.fetch_add(7000) + 7000; }

} // namespace

TEST_F(PumpTest, SleepIsCappedAtOneMinuteOfTheClock)
{
    g_fakeNow = 0;
    SetMessagePumpClock(&SteppingClock);
    // A thread timer wakes the wait, so the clock is read again and again.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    ASSERT_NE(0u, timer);
    EXPECT_EQ(0, SleepWithMessagePump(90000, FALSE));
    const ULONGLONG slept = g_fakeNow.load() - 7000;   // from the first reading
    KillTimer(nullptr, timer);
    SetMessagePumpClock(nullptr);
    EXPECT_GE(slept, 60000u);
    EXPECT_LT(slept, 60000u + 2 * 7000u);
}
