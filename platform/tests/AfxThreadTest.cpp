// The class library's thread class: a held thread waits for ResumeThread,
// the object deletes itself as its thread ends unless told not to, posts
// reach the thread's queue, and the thread without a procedure runs
// InitInstance, Run and ExitInstance.
#include <atomic>
#include <gtest/gtest.h>

#include "platform/afx.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/messages.h"
#include "platform/system.h"

namespace {

std::atomic<int> g_ran{0};

UINT CountAndReturn(LPVOID param)
{
    ++g_ran;
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(param));
}

// A thread of its own class: Run answers the first posted message's wParam;
// the destructor says it went.
class CQueueThread : public CWinThread {
public:
    explicit CQueueThread(HANDLE gone) : m_gone(gone) {}
    ~CQueueThread() override { SetEvent(m_gone); }
    BOOL InitInstance() override { return m_init; }
    int Run() override
    {
        MSG msg{};
        GetMessageW(&msg, nullptr, 0, 0);
        return static_cast<int>(msg.wParam);
    }
    int ExitInstance() override { return 99; }
    BOOL m_init = TRUE;
    HANDLE m_gone;
};

} // namespace

TEST(AfxThreads, HeldThreadsWaitForResume)
{
    g_ran = 0;
    CWinThread* t = AfxBeginThread(CountAndReturn, reinterpret_cast<LPVOID>(uintptr_t{42}), THREAD_PRIORITY_BELOW_NORMAL, 0,
                                   CREATE_SUSPENDED);
    ASSERT_TRUE(t);
    t->m_bAutoDelete = FALSE;   // kept past the thread's end
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(t->m_hThread, 100));
    EXPECT_EQ(0, g_ran.load());
    EXPECT_EQ(1u, t->ResumeThread());
    EXPECT_EQ(0u, t->ResumeThread());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t->m_hThread, 5000));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
    EXPECT_EQ(42u, code);
    EXPECT_EQ(1, g_ran.load());
    EXPECT_EQ(static_cast<DWORD>(-1), t->SuspendThread());
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    delete t;

    // Not held: it runs at once, and goes by itself.
    ASSERT_TRUE(AfxBeginThread(CountAndReturn, nullptr));
    for (int i = 0; i < 500 && g_ran.load() < 2; ++i) Sleep(10);
    EXPECT_EQ(2, g_ran.load());
}

TEST(AfxThreads, OwnClassRunsItsStepsAndDeletesItself)
{
    struct CCase {
        BOOL init;
        DWORD exitCode;
    };
    const CCase cases[] = {{TRUE, 7}, {FALSE, 99}};
    for (const CCase& c : cases) {
        const HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto* t = new CQueueThread(gone);
        t->m_init = c.init;
        t->m_bAutoDelete = FALSE;
        ASSERT_TRUE(t->CreateThread(CREATE_SUSPENDED));
        // Posted before it runs: the queue is there from the start.
        ASSERT_TRUE(t->PostThreadMessage(WM_USER + 1, 7, 0));
        t->ResumeThread();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t->m_hThread, 5000));
        DWORD code = 0;
        GetExitCodeThread(t->m_hThread, &code);
        EXPECT_EQ(c.exitCode, code);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(gone, 0));
        delete t;
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gone, 0));

        // With m_bAutoDelete the object goes with its thread.
        ResetEvent(gone);
        t = new CQueueThread(gone);
        ASSERT_TRUE(t->CreateThread());
        t->PostThreadMessage(WM_USER + 1, 1, 0);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gone, 5000));
        CloseHandle(gone);
    }
}
