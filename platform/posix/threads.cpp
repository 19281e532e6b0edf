/*
 * Runs Win32-style threads on detached pthreads. CreateThread and _beginthreadex wrap their
 * callback for StartThread, which makes a reference-counted object, starts ThreadMain and waits
 * until that has stored its id. When the body returns, ThreadMain clears the thread's own state,
 * then marks the object ended under the kernel wait lock and notifies the waiters.
 */
#include "platform/threads.h"

#include <climits>
#include <functional>
#include <openssl/crypto.h>
#include <pthread.h>
#include <semaphore>

#include "MsgQueue.h"
#include "platform/errors.h"
#include "platform/system.h"

namespace {

class CThreadObject final : public CKernelObject {
public:
    CThreadObject() : CKernelObject(Kind::Thread) {}

    // An ended thread stays signalled: acquiring it changes nothing, so any number of waits
    // succeed.
    DWORD TryAcquireLocked() override { return m_ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

    void EndLocked(DWORD exitCode)
    {
        m_exitCode = exitCode;
        m_ended = true;
        NotifyWaitersLocked(this);
    }
    DWORD ExitCodeLocked() const { return m_ended ? m_exitCode : STILL_ACTIVE; }

    DWORD threadId = 0;

private:
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// Lives on StartThread's stack, so the new thread may use it only until it releases started.
struct CThreadStart {
    CThreadObject* thread;
    std::function<DWORD()> body;
    std::binary_semaphore started{0};
};

void* ThreadMain(void* arg)
{
    auto* start = static_cast<CThreadStart*>(arg);
    CThreadObject* thread = start->thread;
    // Moved out before the release below, after which start may be gone.
    std::function<DWORD()> body = std::move(start->body);
    thread->threadId = GetCurrentThreadId();
    tvx_wait::CurrentQueue();   // posts made from now on are kept
    start->started.release();   // the starter frees start
    const DWORD code = body();
    // Windows and pending sends of this thread end before its handle is
    // signalled, so a thread that waited for it finds them gone.
    tvx_wait::EndCurrentQueue();
    // Likewise the thread's OpenSSL state (its random generators, error
    // queue): freed by now on Windows, here only by a later key destructor
    // that a waiter's exit would race.
    OPENSSL_thread_stop();
    {
        CKernelWaitLock lock;
        thread->EndLocked(code);
    }
    // Drops the reference StartThread took for the running thread; thread may not be touched after
    // this.
    thread->Release();
    return nullptr;
}

HANDLE StartThread(SIZE_T stackSize, DWORD flags, std::function<DWORD()> body, DWORD* threadId)
{
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* thread = new CThreadObject;
    thread->AddRef();   // the running thread's own reference
    CThreadStart start{thread, std::move(body)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize) {
        const SIZE_T minimum = PTHREAD_STACK_MIN;
        // Rounds up to 64 KiB, so 100000 becomes 131072; a size below the system minimum would
        // make the attribute call fail.
        pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : (stackSize + 0xFFFF) & ~SIZE_T{0xFFFF});
    }
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, ThreadMain, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        SetLastError(Win32FromErrno(rc));
        // No thread runs to drop its own reference, so both are released here.
        thread->Release();
        thread->Release();
        return nullptr;
    }
    // Keeps start alive until ThreadMain has taken what it needs, and makes threadId readable
    // below.
    start.started.acquire();
    if (threadId) *threadId = thread->threadId;
    return HandleFromObject(thread);
}

CThreadObject* ThreadFromHandle(HANDLE h)
{
    auto* t = ObjectFromHandleAs<CThreadObject>(h, CKernelObject::Kind::Thread);
    if (!t) SetLastError(ERROR_INVALID_HANDLE);
    return t;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread(stackSize, flags, [start, parameter] { return start(parameter); }, threadId);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned initFlags,
                         unsigned* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    HANDLE h = StartThread(stackSize, initFlags, [start, arg] { return static_cast<DWORD>(start(arg)); }, &id);
    // The caller's id is written only on success.
    if (h && threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    CThreadObject* t = ThreadFromHandle(thread);
    if (!t || !exitCode) {
        // For a bad handle ThreadFromHandle has set the error already.
        if (t) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CKernelWaitLock lock;
    *exitCode = t->ExitCodeLocked();
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    if (thread == GetCurrentThread()) return GetCurrentThreadId();
    CThreadObject* t = ThreadFromHandle(thread);
    return t ? t->threadId : 0;
}

// A fixed marker with no object behind it; GetThreadId compares against it before it looks up a
// handle.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
