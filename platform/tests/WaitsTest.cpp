/*
 * Exercises the platform layer's events, thread handles, single and multiple waits, and child
 * processes run for their output. Handles are held by a small owner that closes them at scope end,
 * and worker threads block on an event until the test releases them, so the test decides when a
 * thread handle becomes signalled. Zero-timeout waits serve as probes of state, but a successful
 * probe of an auto-reset event also consumes its signal, so the order of the checks matters. Long
 * timeouts only bound a failing run, while short sleeps give a wrong wake-up time to show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace {

// Generous: a loaded two-core machine may take its time.
constexpr DWORD kLong = 10000;

// Owns one handle and closes it at scope end. Setting h to null disarms the destructor, which a
// test needs after closing the handle by hand. Don't copy one: both copies would close the same
// handle.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// Thread body whose exit code the test picks: it blocks on the event in first, then returns
// second. The pair is read through the pointer after the wait too, so it must outlive the thread.
DWORD WaitForEventThenReturn(LPVOID p)
{
    auto* args = static_cast<std::pair<HANDLE, DWORD>*>(p);
    WaitForSingleObject(args->first, INFINITE);
    return args->second;
}

} // namespace

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSignalled)
{
    Handle autoEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The event was created signalled, so this wait succeeds without blocking and resets it.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoEvent, 0));   // taken by the first wait

    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

    // Two threads wait on the auto-reset event: one SetEvent wakes one.
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (WaitForSingleObject(autoEvent, kLong) == WAIT_OBJECT_0) ++woken;
    };
    std::thread a(waiter), b(waiter);
    // No need to wait until both threads are blocked: the signal stays set until one of them takes
    // it.
    SetEvent(autoEvent);
    while (woken.load() == 0) Sleep(1);
    // Gives the second thread time to wake wrongly before the count is checked.
    Sleep(30);
    EXPECT_EQ(1, woken.load());
    // Comes only after the first signal was consumed; setting an event that is still signalled
    // would release just one thread in total.
    SetEvent(autoEvent);
    a.join();
    b.join();
    EXPECT_EQ(2, woken.load());
}

TEST(Events, NamedEventsAreSharedWithinTheProcess)
{
    // A stale error code, so the zero below proves that creating a new event clears it.
    SetLastError(123);
    Handle first(CreateEventW(nullptr, TRUE, FALSE, u"tvx-test-named"));
    ASSERT_NE(nullptr, first.h);
    EXPECT_EQ(0u, GetLastError());
    Handle second(CreateEventW(nullptr, FALSE, FALSE, u"tvx-test-named"));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"tvx-test-named"));
    ASSERT_NE(nullptr, opened.h);
    SetEvent(second);   // the first creator's manual-reset mode holds
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0));

    EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"tvx-test-NAMED"));   // names are exact
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // Closed by hand because the name must be gone before the test ends; the nulls keep the
    // destructors from closing the handles again.
    CloseHandle(first.h);
    CloseHandle(second.h);
    CloseHandle(opened.h);
    first.h = second.h = opened.h = nullptr;
    EXPECT_EQ(nullptr, OpenEventW(EVENT_ALL_ACCESS, FALSE, u"tvx-test-named"));   // gone with its last handle
}

TEST(Events, PulseReleasesWaitersAndLeavesTheEventReset)
{
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> state{0};
    std::thread waiter([&] {
        // Set before the wait starts, so state 1 doesn't prove that the thread is blocked, and a
        // single pulse could be missed. State 3 means the wait failed or timed out, which also
        // ends the pulse loop.
        state = 1;
        state = WaitForSingleObject(manual, kLong) == WAIT_OBJECT_0 ? 2 : 3;
    });
    while (state.load() == 0) Sleep(1);
    // The waiter may not be asleep yet: pulse until it is released.
    while (state.load() == 1) {
        PulseEvent(manual);
        Sleep(5);
    }
    waiter.join();
    EXPECT_EQ(2, state.load());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
}

TEST(Threads, HandleIsSignalledWithTheExitCode)
{
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::pair<HANDLE, DWORD> args{go, 77};
    DWORD tid = 0;
    Handle thread(CreateThread(nullptr, 0, WaitForEventThenReturn, &args, 0, &tid));
    ASSERT_NE(nullptr, thread.h);
    EXPECT_NE(0u, tid);
    EXPECT_NE(GetCurrentThreadId(), tid);
    EXPECT_EQ(tid, GetThreadId(thread));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    // The thread is still blocked on go, so its handle can't be signalled yet.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 20));
    SetEvent(go);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(77u, code);

    unsigned id = 0;
    const uintptr_t crt = _beginthreadex(nullptr, 256 * 1024, [](void*) -> unsigned { return 5; }, nullptr, 0, &id);
    ASSERT_NE(0u, crt);
    EXPECT_NE(0u, id);
    Handle crtThread(reinterpret_cast<HANDLE>(crt));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(crtThread, kLong));
    ASSERT_TRUE(GetExitCodeThread(crtThread, &code));
    EXPECT_EQ(5u, code);

    EXPECT_FALSE(GetExitCodeThread(go, &code));   // an event is not a thread
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(WaitForMultipleObjects, WaitAnyAnswersTheLowestSignalledIndex)
{
    Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    Handle c(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE all[] = {a, b, c};
    // Both b and c are signalled, and the lower index 1 is reported. They are manual-reset, so the
    // wait leaves them set and each has to be reset by hand.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, all, FALSE, 0));
    ResetEvent(b);
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, all, FALSE, 0));
    ResetEvent(c);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, all, FALSE, 0));

    // A thread that ends wakes a wait-any on events and threads.
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::pair<HANDLE, DWORD> args{go, 1};
    Handle thread(CreateThread(nullptr, 0, WaitForEventThenReturn, &args, 0, nullptr));
    // Event a was never set, so only the thread at index 1 can end this wait.
    HANDLE mixed[] = {a, thread};
    std::thread setter([&] {
        Sleep(20);
        SetEvent(go);
    });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, mixed, FALSE, kLong));
    setter.join();
}

TEST(WaitForMultipleObjects, WaitAllTakesEverythingTogetherOrNothing)
{
    Handle autoA(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle autoB(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[] = {autoA, autoB};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 30));
    // The failed wait-all did not consume A.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoA, 0));
    // The check above consumed A's signal, so it is set again for the next wait-all.
    SetEvent(autoA);

    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::pair<HANDLE, DWORD> args{go, 9};
    Handle thread(CreateThread(nullptr, 0, WaitForEventThenReturn, &args, 0, nullptr));
    HANDLE three[] = {autoA, autoB, thread};
    // A marker that no expected wait result equals: as long as it is there, the wait-all hasn't
    // returned.
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForMultipleObjects(3, three, TRUE, kLong); });
    SetEvent(autoB);
    Sleep(30);
    EXPECT_EQ(0xDEADu, result.load());   // the thread still runs
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoA, 0)) << "a waiting wait-all takes nothing";
    // The probe above took A's signal, so without this the wait-all would lack A even after the
    // thread ends.
    SetEvent(autoA);
    SetEvent(go);
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result.load());
    // Both auto-reset events were taken by the wait-all.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoA, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoB, 0));
}

TEST(WaitForMultipleObjects, RefusesBadArguments)
{
    Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE twice[] = {e, e};
    HANDLE withNull[] = {e, nullptr};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    };
    // The array twice holds two handles, so the "too many" case relies on the count being refused
    // before the handles are read.
    const Case cases[] = {
        {"no handle", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"twice in a wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"a null handle", 2, withNull, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0));
        EXPECT_EQ(c.error, GetLastError());
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, FALSE, 0));   // wait-any may repeat
}

TEST(WaitForMultipleObjects, TimesOutNoEarlierThanAsked)
{
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 40));
    // One millisecond of slack: 39 elapsed ticks pass, 38 fail.
    EXPECT_GE(GetTickCount64() - start, 39u);
    // The current thread's pseudo handle is never signalled while it waits.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(GetCurrentThread(), 10));
}

namespace {

// An object whose state changes behind the layer's back, as a lock file
// held by another process does: waiters must find it by polling.
class CPolledFlag final : public CKernelObject {
public:
    CPolledFlag() : CKernelObject(Kind::Other) {}
    // The exchange tests and takes in one step: true becomes false and the wait succeeds, while
    // false stays false and reports a timeout.
    DWORD TryAcquireLocked() override { return free.exchange(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    void UndoAcquireLocked() override { free = true; }
    DWORD PollIntervalLocked() const override { return 20; }
    // Atomic because the test's threads write it directly while a wait may be reading it.
    std::atomic<bool> free{false};
};

} // namespace

TEST(WaitForMultipleObjects, PollsObjectsThatCannotNotify)
{
    auto* flag = new CPolledFlag;
    Handle polled(HandleFromObject(flag));
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE both[] = {e, polled};
    std::thread freer([&] {
        Sleep(30);
        flag->free = true;   // no notification
    });
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, kLong));
    freer.join();
    EXPECT_FALSE(flag->free.load());   // taken by the wait

    // In a wait-all that cannot complete, the polled object is given back.
    flag->free = true;
    // The polled object comes first, so a wait that takes objects in array order already holds it
    // when e proves unsignalled, and has to give it back.
    HANDLE polledFirst[] = {polled, e};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, polledFirst, TRUE, 30));
    EXPECT_TRUE(flag->free.load());
}

TEST(RunProcessForOutput, TakesTheOutputAsFarAsAskedAndTheExitStatus)
{
    struct Case {
        std::vector<const WCHAR*> argv;
        size_t maxBytes;
        std::string output;
        DWORD exitCode;
    };
    const Case kCases[] = {
        {{u"/bin/sh", u"-c", u"printf 'a b'; exit 3"}, 64, "a b", 3},
        // The rest is read and dropped: the child never blocks on a full pipe.
        {{u"sh", u"-c", u"head -c 200000 /dev/zero | tr '\\000' x"}, 10, "xxxxxxxxxx", 0},
        {{u"sh", u"-c", u"kill -9 $$"}, 64, "", 128 + 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.output);
        // Both results start with wrong values, so the call must overwrite them; the killed shell
        // has to leave the text empty and the code at 128 + 9 = 137.
        std::string out = "stale";
        DWORD code = 12345;
        ASSERT_TRUE(RunProcessForOutput(c.argv.data(), static_cast<int>(c.argv.size()), &out, &code, c.maxBytes));
        EXPECT_EQ(c.output, out);
        EXPECT_EQ(c.exitCode, code);
    }
    const WCHAR* missing[] = {u"/no/such/program"};
    // Null is passed for both results here, and the failure is still reported through the return
    // value and last error.
    EXPECT_FALSE(RunProcessForOutput(missing, 1, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}
