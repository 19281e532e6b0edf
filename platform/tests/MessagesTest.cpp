/*
 * Tests the message side of the platform layer: thread queues, posts, sends between threads,
 * window life cycle, timers, registered messages, waits and input attachment. A window from
 * MakeWindow carries a pointer to the test's Handler, and TestProc passes its messages there or on
 * to DefWindowProcW. WindowThread supplies a second thread with such a window and a running loop;
 * tests of a target that does not pump use a plain std::thread. The tests work on the queue of the
 * thread that runs them, so leftovers from one could disturb the next; DrainQueue clears them.
 * Atomics, events and joins carry results between threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace {

// Generous: a loaded two-core machine may take its time.
constexpr DWORD kLong = 10000;

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Each window keeps its handler in GWLP_USERDATA, put there at WM_NCCREATE.
LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Stored before the lookup below, so WM_NCCREATE itself already reaches the handler. The
    // life-cycle test counts on finding it first in its log.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Both tests are needed: the pointer is null when the window was made without a handler, and
    // calling an empty std::function would throw. A test that passes an empty Handler therefore
    // gets the default behaviour.
    if (handler && *handler) return (*handler)(hwnd, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr const char16_t* kClass = u"TvxTestWindow";

// Runs before each MakeWindow. The first call in the process registers the class; later ones find
// ERROR_CLASS_ALREADY_EXISTS, which counts as success. ASSERT_EQ needs a function that returns
// void, and a failure leaves only this helper, not the test.
void EnsureClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = kClass;
    // Room for two 8-byte values, at offsets 0 and 8. The life-cycle test writes at 8 and expects
    // 16, the first offset past the end, to be refused.
    wc.cbWndExtra = 16;
    if (!RegisterClassExW(&wc)) {
        ASSERT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    }
}

// The window belongs to the calling thread, which must be the one to pump for it and destroy it.
// Only the handler's address is passed on, so the Handler must outlive the window. The result is
// null when creation fails, for example when the handler answers WM_CREATE with -1.
HWND MakeWindow(Handler* handler)
{
    EnsureClass();
    return CreateWindowExW(0, kClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, handler);
}

// Runs the usual loop until WM_QUIT; the exit code is WM_QUIT's wParam.
DWORD RunLoop()
{
    MSG msg;
    BOOL r;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so a plain truth test would loop on
    // errors. Here both end the loop, and the return below tells them apart.
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return r == 0 ? static_cast<DWORD>(msg.wParam) : 0xFFFFFFFFu;
}

// A thread with a message-only window and a message loop.
class WindowThread {
public:
    // Returns once the new thread has made its window, so hwnd() can be read without a lock. The
    // event must exist before the thread starts, because Main signals it. A constructor cannot use
    // ASSERT_EQ, so a time-out is recorded and the test goes on; tests can check hwnd() for null.
    explicit WindowThread(Handler handler) : m_handler(std::move(handler))
    {
        m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = CreateThread(nullptr, 0, &WindowThread::Main, this, 0, &m_tid);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_ready, kLong));
    }
    // The thread uses m_handler and the members of this object, so it has to end before they go.
    // Handlers also capture locals of the test by reference; declaring those before the
    // WindowThread keeps them alive until this wait is over.
    ~WindowThread()
    {
        PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, kLong);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
    }
    HWND hwnd() const { return m_hwnd; }
    DWORD tid() const { return m_tid; }
    HANDLE thread() const { return m_thread; }

private:
    static DWORD Main(LPVOID p)
    {
        auto* self = static_cast<WindowThread*>(p);
        // The window comes before the signal: whoever waits on m_ready then sees m_hwnd set, and
        // the thread has a queue that can take the WM_QUIT of the destructor.
        self->m_hwnd = MakeWindow(&self->m_handler);
        SetEvent(self->m_ready);
        const DWORD code = RunLoop();
        // A handler may have let WM_CLOSE destroy the window already. If it still exists it must
        // be destroyed here, since another thread is refused.
        if (IsWindow(self->m_hwnd)) DestroyWindow(self->m_hwnd);
        return code;
    }
    // Main gets the address of this member, so the object must stay where it is while the thread
    // runs.
    Handler m_handler;
    HANDLE m_ready = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_tid = 0;
    HWND m_hwnd = nullptr;
};

// Drops what earlier steps of a test left in this thread's queue.
void DrainQueue()
{
    MSG msg;
    // Takes messages without dispatching them, so neither a window procedure nor a timer callback
    // runs for them. PM_REMOVE is what makes the loop end. A pending WM_QUIT is swallowed too.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

} // namespace

TEST(ThreadMessages, PostsKeepTheirOrderAndQuitEndsTheLoop)
{
    std::vector<WPARAM> seen;
    // A lambda used as a thread procedure cannot capture, so the vector's address travels through
    // the LPVOID argument. The vector needs no lock: the new thread alone writes it, and the test
    // reads it after the thread has ended.
    struct Ctx {
        std::vector<WPARAM>* seen;
    } ctx{&seen};
    DWORD tid = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            MSG msg;
            BOOL r;
            while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0)
                if (msg.message == WM_USER) c->seen->push_back(msg.wParam);
            return r == 0 ? static_cast<DWORD>(msg.wParam) : 0xFFFFFFFFu;
        },
        &ctx, 0, &tid);
    ASSERT_NE(nullptr, thread);
    // Posted from two threads in turn; each poster's order holds.
    for (WPARAM i = 0; i < 500; ++i) ASSERT_TRUE(PostThreadMessageW(tid, WM_USER, i, 0));
    // Starts after the loop above has finished, so the expected order over both posters is simply
    // 0 to 999 and seen[i] must equal i. WM_QUIT is posted last, and its wParam of 42 becomes the
    // thread's exit code.
    std::thread other([&] {
        for (WPARAM i = 500; i < 1000; ++i) PostThreadMessageW(tid, WM_USER, i, 0);
        PostThreadMessageW(tid, WM_QUIT, 42, 0);
    });
    other.join();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(42u, code);
    ASSERT_EQ(1000u, seen.size());
    for (WPARAM i = 0; i < 1000; ++i) ASSERT_EQ(i, seen[i]);
    CloseHandle(thread);

    // Its queue ended with it.
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());
}

TEST(ThreadMessages, QuitComesAfterThePostedMessagesAndIgnoresFilters)
{
    DrainQueue();
    // Quit is requested before the message is posted, yet the first GetMessageW must deliver
    // WM_USER + 1. WM_QUIT shows up only when no posted message is left.
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0));
    MSG msg;
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(WM_USER + 1, msg.message);
    EXPECT_EQ(0, GetMessageW(&msg, nullptr, WM_APP, WM_APP));   // WM_QUIT whatever the filter
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));   // taken once
}

TEST(ThreadMessages, PeekHonoursRemoveFlagAndFilters)
{
    DrainQueue();
    const DWORD me = GetCurrentThreadId();
    // The number is also the wParam. Against the range WM_USER + 30 to + 35 used below, + 5 lies
    // under it, + 30 inside and + 40 over it.
    for (UINT m : {WM_USER + 5, WM_USER + 30, WM_USER + 40}) ASSERT_TRUE(PostThreadMessageW(me, m, m, 0));
    Handler none;
    HWND hwnd = MakeWindow(&none);
    ASSERT_NE(nullptr, hwnd);
    // This one is inside the range as well, but it was posted after WM_USER + 30, so the two
    // filtered peeks must both give + 30.
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 31, 0, 0));

    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 30, WM_USER + 35, PM_NOREMOVE));
    EXPECT_EQ(WM_USER + 30, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 30, WM_USER + 35, PM_REMOVE));   // still there
    EXPECT_EQ(WM_USER + 30, msg.message);
    // (HWND)-1 takes thread messages only, a window takes its own only.
    HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    // WM_USER + 31 is still queued and matches the range, but it is addressed to a window, so this
    // peek must not find it.
    EXPECT_FALSE(PeekMessageW(&msg, threadOnly, WM_USER + 31, WM_USER + 31, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 31, msg.message);
    EXPECT_EQ(hwnd, msg.hwnd);
    // WM_USER + 5 and + 40 are still waiting at this point; a peek for one window must pass over
    // them.
    EXPECT_FALSE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    // The rest in posting order.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 5, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 40, msg.message);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(hwnd);
}

TEST(ThreadMessages, PostFailures)
{
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());

    DrainQueue();
    const DWORD me = GetCurrentThreadId();
    // Counts the successful posts. The queue takes 10000, the next post fails and leaves the count
    // and the last error for the checks below. The bound of 20000 stops the loop should the layer
    // have no limit.
    int posted = 0;
    while (PostThreadMessageW(me, WM_USER, 0, 0) && posted < 20000) ++posted;
    EXPECT_EQ(10000, posted);
    EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
    // The queue is full here, and a later test on this thread could not post to it.
    DrainQueue();
}

TEST(SendMessage, FromAnotherThreadReturnsTheAnswerAfterTheTargetHandledIt)
{
    // Written on the target's thread and read on this one. Both atomics are declared before the
    // target, so they outlive its thread.
    std::atomic<DWORD> handledOn{0};
    std::atomic<bool> handled{false};
    WindowThread target([&](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // Other messages must get the default answer. WM_NCCREATE is among them, and a 0 for it
        // would make the window's creation fail.
        if (m != WM_USER) return DefWindowProcW(hwnd, m, wp, lp);
        Sleep(50);   // the sender must still be waiting
        handledOn = GetCurrentThreadId();
        handled = true;
        return static_cast<LRESULT>(wp * 2 + lp);
    });
    ASSERT_NE(nullptr, target.hwnd());
    EXPECT_EQ(target.tid(), GetWindowThreadProcessId(target.hwnd(), nullptr));
    // The handler computes 20 * 2 + 1 = 41. The checks after it need no further wait, because the
    // send returns only once the handler is done.
    EXPECT_EQ(41, SendMessageW(target.hwnd(), WM_USER, 20, 1));
    EXPECT_TRUE(handled.load());
    EXPECT_EQ(target.tid(), handledOn.load());

    DWORD_PTR answer = 0;
    // With a time-out the return value only says that the send worked; the handler's answer, 3 * 2
    // + 0 = 6, comes through the last argument.
    EXPECT_EQ(1, SendMessageTimeoutW(target.hwnd(), WM_USER, 3, 0, SMTO_NORMAL, kLong, &answer));
    EXPECT_EQ(6u, answer);
}

TEST(SendMessage, OnTheSameThreadCallsTheProcedureDirectly)
{
    // A plain variable is enough, since the handler runs inside SendMessageW on this very thread.
    DWORD calledOn = 0;
    Handler h = [&](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != WM_USER) return DefWindowProcW(hwnd, m, wp, lp);
        calledOn = GetCurrentThreadId();
        return 7;
    };
    HWND hwnd = MakeWindow(&h);
    EXPECT_EQ(7, SendMessageW(hwnd, WM_USER, 0, 0));   // no message loop runs
    EXPECT_EQ(GetCurrentThreadId(), calledOn);
    DestroyWindow(hwnd);
}

TEST(SendMessage, AWaitingSenderHandlesSendsToItself)
{
    // The target answers by first sending back to the sender's window,
    // which only works when the waiting sender handles it.
    Handler mine = [](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        return m == WM_USER + 1 ? 100 : DefWindowProcW(hwnd, m, wp, lp);
    };
    // Owned by the test's thread, which will be blocked in SendMessageW when the target sends to
    // it.
    HWND back = MakeWindow(&mine);
    WindowThread target([&](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != WM_USER) return DefWindowProcW(hwnd, m, wp, lp);
        // The inner send yields 100 and the target adds 1, so the outer one must give 101. If the
        // waiting sender did not serve its own window, both threads would wait for each other.
        return SendMessageW(back, WM_USER + 1, 0, 0) + 1;
    });
    EXPECT_EQ(101, SendMessageW(target.hwnd(), WM_USER, 0, 0));
    DestroyWindow(back);
}

TEST(SendMessage, TimeoutWhenTheTargetDoesNotPumpAndZeroWhenItEnds)
{
    // Manual reset, so one SetEvent lets both waits of the busy thread through: the first frees it
    // to pump, the second then returns at once.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> handled{0};
    Handler h = [&](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) ++handled;
        return DefWindowProcW(hwnd, m, wp, lp);
    };
    // Doubles as the signal that the window exists; the test polls it before sending.
    std::atomic<HWND> hwnd{nullptr};
    std::thread busy([&] {
        hwnd = MakeWindow(&h);
        WaitForSingleObject(release, kLong);   // a bare wait: sends are not handled
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        WaitForSingleObject(release, INFINITE);
    });
    while (!hwnd.load()) Sleep(1);
    const ULONGLONG start = GetTickCount64();
    // A value other than 0, so that the check below proves the failed send has cleared it.
    DWORD_PTR answer = 123;
    EXPECT_EQ(0, SendMessageTimeoutW(hwnd, WM_USER, 0, 0, SMTO_NORMAL, 100, &answer));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    // One millisecond less than the time-out, for the rounding of two tick readings.
    EXPECT_GE(GetTickCount64() - start, 99u);
    EXPECT_EQ(0u, answer);
    EXPECT_EQ(0, handled.load());
    SetEvent(release);   // it pumps once: the timed-out message is still handled
    // The join comes before the count is read, so the late handling has certainly finished.
    busy.join();
    EXPECT_EQ(1, handled.load());
    // The thread ended and its window with it.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(0, SendMessageW(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    CloseHandle(release);

    // A sender waiting on a thread that ends without pumping gets 0.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> doomed{nullptr};
    std::thread quitter([&] {
        doomed = MakeWindow(&h);
        WaitForSingleObject(go, kLong);
    });
    while (!doomed.load()) Sleep(1);
    // The delay gives the send below time to be waiting when the quitter's thread ends. The error
    // tells the cases apart: ERROR_TIMEOUT would mean that the full kLong had run out, while
    // ERROR_INVALID_WINDOW_HANDLE means that the window went away.
    std::thread ender([&] {
        Sleep(50);
        SetEvent(go);
    });
    EXPECT_EQ(0, SendMessageTimeoutW(doomed, WM_USER, 0, 0, SMTO_NORMAL, kLong, &answer));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    ender.join();
    quitter.join();
    CloseHandle(go);
}

TEST(Windows, CreationDestructionAndWindowData)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"TvxTwice";
    const ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(0, atom);
    // Atoms for names start at 0xC000. Smaller values are integer atoms.
    EXPECT_GE(atom, 0xC000);
    wc.lpszClassName = u"tvxTWICE";   // class names ignore case
    EXPECT_EQ(0, RegisterClassExW(&wc));
    EXPECT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(nullptr, CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_CANNOT_FIND_WND_CLASS, GetLastError());
    // The atom stands in for the class name. This window also keeps the class in use, so
    // unregistering is refused until it is destroyed.
    HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, byAtom);
    EXPECT_FALSE(UnregisterClassW(u"TvxTwice", nullptr));
    EXPECT_EQ(ERROR_CLASS_HAS_WINDOWS, GetLastError());
    EXPECT_TRUE(DestroyWindow(byAtom));
    EXPECT_TRUE(UnregisterClassW(u"TvxTwice", nullptr));

    // The order of the life-cycle messages, and a refusing WM_CREATE.
    std::vector<UINT> log;
    bool refuse = false;
    Handler h = [&](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        log.push_back(m);
        // An answer of -1 to WM_CREATE makes CreateWindowExW fail. The flag is captured by
        // reference, so the same handler accepts the first window and refuses the second.
        if (m == WM_CREATE && refuse) return -1;
        return DefWindowProcW(hwnd, m, wp, lp);
    };
    HWND hwnd = MakeWindow(&h);
    ASSERT_NE(nullptr, hwnd);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&h), GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // SetWindowLongPtrW returns the previous value, and extra bytes start out as zero.
    EXPECT_EQ(0, SetWindowLongPtrW(hwnd, 8, 55));   // cbWndExtra bytes
    EXPECT_EQ(55, GetWindowLongPtrW(hwnd, 8));
    EXPECT_EQ(0, GetWindowLongPtrW(hwnd, 16));
    EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError());

    // Only the owning thread may destroy it.
    BOOL otherDestroyed = TRUE;
    DWORD otherError = 0;
    std::thread([&] {
        otherDestroyed = DestroyWindow(hwnd);
        // The last error belongs to a thread, so it must be read here and carried out in a
        // variable.
        otherError = GetLastError();
    }).join();
    EXPECT_FALSE(otherDestroyed);
    EXPECT_EQ(ERROR_ACCESS_DENIED, otherError);

    DrainQueue();
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0));
    // Together with the post above, this leaves a queued message and a 10 ms timer behind when the
    // window is destroyed.
    ASSERT_NE(0u, SetTimer(hwnd, 1, 10, nullptr));
    SendMessageW(hwnd, WM_CLOSE, 0, 0);   // DefWindowProcW destroys
    EXPECT_FALSE(IsWindow(hwnd));
    // WM_USER must be absent: it was queued but never dispatched, while WM_CLOSE was sent and
    // reached the procedure directly.
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}), log);
    // Three timer periods, long enough for a surviving timer to show itself.
    Sleep(30);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "its posts and timers went with it";
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));

    log.clear();
    refuse = true;
    EXPECT_EQ(nullptr, MakeWindow(&h));
    // The refused window is still torn down through its handler, so WM_DESTROY and WM_NCDESTROY
    // follow although the caller gets no handle.
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}), log);
}

TEST(Timers, FireAtTheirPeriodAndCoalesce)
{
    DrainQueue();
    // A timer callback is a plain function pointer and its lambda cannot capture, so the counter
    // is static. It keeps its value if the test is repeated in one process, hence the reset.
    static std::atomic<int> ticks{0};
    ticks = 0;
    // Without a window the layer chooses the timer's number, so the returned id must be used to
    // recognise its messages and to kill it.
    const UINT_PTR id = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
    ASSERT_NE(0u, id);
    const ULONGLONG start = GetTickCount64();
    MSG msg;
    while (ticks.load() < 5 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        EXPECT_EQ(WM_TIMER, msg.message);
        EXPECT_EQ(id, msg.wParam);
        // The callback runs in here, on this thread; without the dispatch ticks would stay at 0
        // and the loop would go on.
        DispatchMessageW(&msg);
    }
    const ULONGLONG elapsed = GetTickCount64() - start;
    // Five periods of 30 ms make 150; 5 ms are allowed for clock rounding and for start being read
    // after the timer was set.
    EXPECT_GE(elapsed, 5u * 30 - 5);   // never faster than the period
    EXPECT_LT(elapsed, 5000u);         // and it does come
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));

    // Many periods without a look give one WM_TIMER.
    Handler none;
    HWND hwnd = MakeWindow(&none);
    ASSERT_EQ(7u, SetTimer(hwnd, 7, 100, nullptr));
    // Passes the marks at 100, 200 and 300 ms, but the peek below must deliver a single WM_TIMER.
    // If it happens at 350 ms, the next due time has to lie after 350 and no later than 450.
    Sleep(350);
    const ULONGLONG before = GetTickCount64();
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    const ULONGLONG taken = GetTickCount64();
    EXPECT_EQ(WM_TIMER, msg.message);
    EXPECT_EQ(hwnd, msg.hwnd);
    EXPECT_EQ(7u, msg.wParam);
    const ULONGLONG next = GetThreadQueueNextTimerDue();
    EXPECT_GT(next, before);   // the missed periods are folded into that one
    EXPECT_LE(next, taken + 100);
    const BOOL another = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    // The clock is read after the peek. If it still shows a time before next, the peek certainly
    // came too early for another tick, and only then is the check meaningful.
    if (GetTickCount64() < next) {
        EXPECT_FALSE(another);   // (a stalled machine may reach the next period)
    }
    // Setting the same pair again replaces the timer.
    ASSERT_EQ(7u, SetTimer(hwnd, 7, 60000, nullptr));
    Sleep(30);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(KillTimer(hwnd, 7));
    DestroyWindow(hwnd);
}

TEST(RegisteredMessages, OneNumberPerNameIgnoringCase)
{
    const UINT a = RegisterWindowMessageW(u"WM_TVX_TEST_NOTIFY");
    // Registered messages have their own range, 0xC000 to 0xFFFF, apart from WM_USER and WM_APP
    // numbers.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, RegisterWindowMessageW(u"wm_tvx_test_notify"));
    const UINT b = RegisterWindowMessageW(u"WM_TVX_TEST_OTHER");
    EXPECT_NE(a, b);
    EXPECT_GE(b, 0xC000u);
    EXPECT_EQ(0u, RegisterWindowMessageW(u""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // Threads that race for a new name all get the same number.
    std::vector<UINT> got(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element, so the vector needs no lock. The index is captured by
    // value because the loop goes on changing it.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = RegisterWindowMessageW(u"WM_TVX_TEST_RACE"); });
    for (auto& t : threads) t.join();
    for (UINT v : got) EXPECT_EQ(got[0], v);
    // Eight failures would also be equal to each other; this rules them out.
    EXPECT_NE(0u, got[0]);
}

TEST(MsgWaitForMultipleObjects, WakesOnPostedMessageOrHandle)
{
    DrainQueue();
    // Auto-reset: the wait that succeeds on it clears it again, so the later wait for a sent
    // message cannot be ended by the old signal.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const DWORD me = GetCurrentThreadId();
    std::thread poster([&] {
        Sleep(30);
        PostThreadMessageW(me, WM_USER, 0, 0);
    });
    // With one handle, WAIT_OBJECT_0 means the handle and WAIT_OBJECT_0 + 1 means input in the
    // queue.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjects(1, &e, FALSE, kLong, QS_ALLINPUT));
    poster.join();

    // The message was seen: without MWMO_INPUTAVAILABLE it no longer wakes.
    MSG msg;
    // PM_NOREMOVE leaves the message queued but marks it as seen, which is the state the next
    // three waits need.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(1, &e, FALSE, 20, QS_ALLINPUT));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjectsEx(1, &e, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
    // A mask without posted messages ignores it.
    EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(1, &e, 20, QS_TIMER, MWMO_INPUTAVAILABLE));
    DrainQueue();

    std::thread setter([&] {
        Sleep(30);
        SetEvent(e);
    });
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(1, &e, FALSE, kLong, QS_ALLINPUT));
    setter.join();

    // A send to this thread wakes it too, and the next peek handles it.
    Handler h = [](HWND hwnd, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        return m == WM_USER ? 9 : DefWindowProcW(hwnd, m, wp, lp);
    };
    HWND hwnd = MakeWindow(&h);
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] { answer = SendMessageW(hwnd, WM_USER, 0, 0); });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjects(1, &e, FALSE, kLong, QS_SENDMESSAGE));
    // The peek runs the handler and thereby releases the sender. Joining the sender before it
    // would block for good, as nobody would answer the send.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));   // handled, never returned
    sender.join();
    EXPECT_EQ(9, answer.load());
    DestroyWindow(hwnd);
    CloseHandle(e);
}

TEST(ThreadMessages, WakeHookRunsWhenInputArrives)
{
    static std::atomic<int> wakes{0};
    wakes = 0;
    DrainQueue();
    // The hook is a plain function with a context pointer, here the counter, so the lambda needs
    // no capture.
    SetThreadQueueWakeHook([](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); }, &wakes);
    const DWORD me = GetCurrentThreadId();
    // The thread is joined before the count is read, so the post and its wake-up are complete.
    std::thread([&] { PostThreadMessageW(me, WM_USER, 0, 0); }).join();
    EXPECT_EQ(1, wakes.load());
    const UINT_PTR id = SetTimer(nullptr, 0, 50, nullptr);
    EXPECT_EQ(2, wakes.load());   // a new timer: the loop re-arms
    const ULONGLONG due = GetThreadQueueNextTimerDue();
    EXPECT_NE(~0ULL, due);
    EXPECT_LE(due, GetTickCount64() + 50);
    KillTimer(nullptr, id);
    // Taken off before the test ends, or later posts to this thread would go on counting. The post
    // below proves that it is gone.
    SetThreadQueueWakeHook(nullptr, nullptr);
    PostThreadMessageW(me, WM_USER, 0, 0);
    EXPECT_EQ(2, wakes.load());
    DrainQueue();
}

TEST(SendMessage, HungTargetsEndTheWaitsThatAskForIt)
{
    // A thread that stops looking at its queue turns hung after kHungThreadMs.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Handler h;
    std::atomic<HWND> hwnd{nullptr};
    std::thread stuck([&] {
        hwnd = MakeWindow(&h);
        // Longer than kLong by the hung limit, so the target stays stuck through the first send,
        // which has to last until the thread counts as hung.
        WaitForSingleObject(release, kLong + kHungThreadMs);
    });
    while (!hwnd.load()) Sleep(1);
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR answer = 0;
    // Not hung yet: the time-out does not count until it is.
    EXPECT_EQ(0, SendMessageTimeoutW(hwnd, WM_USER, 0, 0, SMTO_BLOCK | SMTO_NOTIMEOUTIFNOTHUNG, 100, &answer));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    // Far longer than the 100 ms asked for. The allowance of 100 covers the time that passed
    // between the target's last look at its queue and start.
    EXPECT_GE(GetTickCount64() - start, kHungThreadMs - 100);
    // Now hung: an aborting send fails at once.
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(0, SendMessageTimeoutW(hwnd, WM_USER, 0, 0, SMTO_ABORTIFHUNG, kLong, &answer));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    // The send could have waited kLong; ending in under half of that shows that the hung state
    // ended it, although the error is ERROR_TIMEOUT either way.
    EXPECT_LT(GetTickCount64() - before, kLong / 2);
    SetEvent(release);
    stuck.join();
    CloseHandle(release);
}

TEST(AttachThreadInput, NeedsTwoThreadsWithQueuesAndEndsWithTheQueue)
{
    DrainQueue();   // this thread has a queue
    const DWORD me = GetCurrentThreadId();
    // Held by pointer so that the test can end this thread halfway and look at the attachment
    // afterwards.
    auto other = std::make_unique<WindowThread>([](HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); });
    const DWORD peer = other->tid();
    // A thread that never asked for a queue.
    std::atomic<DWORD> bareId{0};
    std::atomic<bool> release{false};
    // The thread must stay alive during the steps, so that attaching to it fails for want of a
    // queue and not because the thread is gone.
    std::thread bare([&] {
        bareId = GetCurrentThreadId();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!bareId) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    struct Step {
        DWORD from, to;
        BOOL attach, ok, attachedAfter;
    };
    // The rows run in order and build on each other. Steps 3 and 4 attach the same pair twice, yet
    // the single detach in step 6 undoes it: attachments are not counted. Step 7 leaves the pair
    // attached for the check after the loop.
    const Step kSteps[] = {
        {me, me, TRUE, FALSE, FALSE},
        {me, bareId.load(), TRUE, FALSE, FALSE},
        {me, peer, FALSE, FALSE, FALSE},   // not attached
        {me, peer, TRUE, TRUE, TRUE},
        {me, peer, TRUE, TRUE, TRUE},
        {peer, me, FALSE, FALSE, TRUE},    // detached only as it was attached
        {me, peer, FALSE, TRUE, FALSE},
        {me, peer, TRUE, TRUE, TRUE},
    };
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        const Step& s = kSteps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        // Cleared so that an error left by an earlier step cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(s.ok, AttachThreadInput(s.from, s.to, s.attach));
        if (!s.ok) EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        // Asked with the threads the other way round from the attaching call: the relation holds
        // in both directions.
        EXPECT_EQ(s.attachedAfter, IsThreadInputAttached(peer, me));
    }
    other.reset();   // its queue ends with it
    EXPECT_FALSE(IsThreadInputAttached(me, peer));
    release = true;
    bare.join();
}
