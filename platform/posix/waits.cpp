// The one wait mechanism: objects answer TryAcquireLocked under the wait
// lock, waiters sleep on their thread's condition variable and are woken by
// NotifyWaitersLocked, by queue input, or by their own poll back-off.
#include <algorithm>
#include <chrono>

#include "MsgQueue.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace tvx_wait {

namespace {

// One sleeping wait call, living on WaitCore's stack. objects points at WaitCore's local array, so
// the entry must be unlinked before that frame ends.
struct CWaiter {
    CKernelObject* const* objects;
    DWORD count;
    bool waitAll;
    CMsgQueue* queue;
    int pulsed = -1;    // index released by PulseEvent
    CWaiter* next = nullptr;
    CWaiter* prev = nullptr;
};

// The waiters now asleep (intrusive list, guarded by the lock).
CWaiter*& WaiterList()
{
    static CWaiter* head = nullptr;
    return head;
}

// Entries go in at the head, so a walk of the list meets the latest waiter first.
void Link(CWaiter& w)
{
    CWaiter*& head = WaiterList();
    w.next = head;
    if (head) head->prev = &w;
    head = &w;
}

void Unlink(CWaiter& w)
{
    // Only the head has a null prev, and then the list start itself must move on.
    if (w.prev) w.prev->next = w.next;
    else WaiterList() = w.next;
    if (w.next) w.next->prev = w.prev;
}

int IndexIn(const CWaiter& w, const CKernelObject* object)
{
    for (DWORD i = 0; i < w.count; ++i)
        if (w.objects[i] == object) return static_cast<int>(i);
    return -1;
}

// WAIT_OBJECT_0 + i / WAIT_ABANDONED_0 + i when satisfied now, else
// WAIT_TIMEOUT, or WAIT_FAILED.
DWORD TryObjectsLocked(const CWaiter& w)
{
    // A wait-any stops at the first object it can take, so low indexes win and the later objects
    // keep their state.
    if (!w.waitAll) {
        for (DWORD i = 0; i < w.count; ++i) {
            if (!w.objects[i]) continue;
            const DWORD r = w.objects[i]->TryAcquireLocked();
            if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
            if (r == WAIT_ABANDONED) return WAIT_ABANDONED_0 + i;
            if (r != WAIT_TIMEOUT) return WAIT_FAILED;
        }
        return WAIT_TIMEOUT;
    }
    // count is not a valid index, so here it means none abandoned. Only the lowest abandoned index
    // is kept: with three objects and the second abandoned, the result is WAIT_ABANDONED_0 + 1.
    DWORD abandoned = w.count;
    for (DWORD i = 0; i < w.count; ++i) {
        // A null slot counts as not signalled, which ends the pass at once. The undo loop
        // therefore meets only objects already taken and needs no null check.
        const DWORD r = w.objects[i] ? w.objects[i]->TryAcquireLocked() : WAIT_TIMEOUT;
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
            if (r == WAIT_ABANDONED && abandoned == w.count) abandoned = i;
            continue;
        }
        // Give back what was taken, newest first, so the state is as before.
        for (DWORD j = i; j-- > 0;) w.objects[j]->UndoAcquireLocked();
        return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
    return abandoned < w.count ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
}

} // namespace

std::mutex& Mutex()
{
    // Never destroyed: threads may still wait while the process exits.
    static std::mutex* m = new std::mutex;
    return *m;
}

// A pulse leaves no signalled state for a waiter to find later, so the index is stored in the
// waiter itself and WaitCore reads it on waking. The caller holds the wait lock.
void PulseWaitersLocked(CKernelObject* object, bool all)
{
    for (CWaiter* w = WaiterList(); w; w = w->next) {
        // Wait-all calls are not released by a pulse. A waiter already pulsed but not yet running
        // is passed over, so a second pulse reaches another one.
        if (w->waitAll || w->pulsed >= 0) continue;
        const int i = IndexIn(*w, object);
        if (i < 0) continue;
        w->pulsed = i;
        w->queue->Notify();
        if (!all) return;
    }
}

// Resolves the handles, then loops under the wait lock: try the objects, look at pulse, input and
// deadline, sleep until the nearest wake time, and start again. A wake-up is only a hint, since
// each pass tests everything afresh.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool withQueue,
               DWORD wakeMask, DWORD flags)
{
    // Zero handles are accepted only when queue input can end the wait.
    if ((count == 0 && !withQueue) || count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    CKernelObject* objects[MAXIMUM_WAIT_OBJECTS] = {};
    for (DWORD i = 0; i < count; ++i) {
        // The slot stays null, which the code below skips or treats as unsignalled.
        if (handles[i] == GetCurrentThread()) continue;   // never signalled while we wait
        objects[i] = ObjectFromHandle(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // A wait-all must take each object once, so the same object given twice is refused, even
        // through two different handles. A wait-any accepts duplicates.
        if (waitAll)
            for (DWORD j = 0; j < i; ++j)
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    CMsgQueue& q = CurrentQueue();
    const bool anyInput = (flags & MWMO_INPUTAVAILABLE) != 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // time_point::max() stands for no deadline. It is tested for before sleeping, so that the
    // plain wait is used instead of a timed one.
    const Clock::time_point deadline =
        milliseconds == INFINITE ? Clock::time_point::max() : start + std::chrono::milliseconds(milliseconds);

    // Our references keep the objects alive while another thread closes
    // their handles; they are dropped outside the lock, where a last
    // release may run a destructor that takes the lock.
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]) objects[i]->AddRef();

    DWORD result = WAIT_FAILED;
    {
        std::unique_lock<std::mutex> lock(Mutex());
        // The waiter is linked before the first try, so a notifier that gets the lock while this
        // thread sleeps will find it.
        CWaiter w{objects, count, waitAll, &q};
        Link(w);
        if (withQueue) ++q.waitingForInput;
        DWORD backoff = 1;
        for (;;) {
            // Objects come before input, as their indexes come before its.
            // A wait-all with input asks for all objects and input together.
            const bool input = withQueue && QueueHasInputLocked(q, wakeMask, anyInput);
            // Trying objects changes their state, so a wait-all with input leaves them alone until
            // input is there.
            if (count && (!waitAll || !withQueue || input)) {
                result = TryObjectsLocked(w);
                if (result != WAIT_TIMEOUT) break;
            }
            // Tested after the objects, so a normal acquisition wins over a pulse.
            if (w.pulsed >= 0) {
                result = WAIT_OBJECT_0 + static_cast<DWORD>(w.pulsed);
                break;
            }
            if (input && !waitAll) {
                result = WAIT_OBJECT_0 + count;
                break;
            }
            // The deadline is checked after one full try, so a timeout of 0 polls once and can
            // still succeed.
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            Clock::time_point wake = deadline;
            if (withQueue) {
                // The queue gives an absolute tick, with ~0 for none. Due 5000 at tick 4980 gives
                // a 20 ms sleep; a tick already past gives 0.
                const ULONGLONG due = QueueNextWakeLocked(q, wakeMask, anyInput);
                if (due != ~0ULL) {
                    const ULONGLONG tick = GetTickCount64();
                    const auto in = std::chrono::milliseconds(due > tick ? due - tick : 0);
                    wake = std::min(wake, now + in);
                }
            }
            DWORD poll = 0;
            for (DWORD i = 0; i < count; ++i)
                if (objects[i]) poll = std::max(poll, objects[i]->PollIntervalLocked());
            // Objects with a poll interval are looked at again with growing pauses up to the
            // largest interval. For 10 the pauses run 1, 2, 4, 8, 10 ms.
            if (poll) {
                wake = std::min(wake, now + std::chrono::milliseconds(backoff));
                backoff = std::min(backoff * 2, poll);
            }
            if (withQueue) SleepForInputLocked(q, lock, wake);
            else if (wake == Clock::time_point::max()) q.cv.wait(lock);
            else q.cv.wait_until(lock, wake);
        }
        // The loop is left only by break, so the count and the list entry are undone here for
        // every result.
        if (withQueue) --q.waitingForInput;
        Unlink(w);
    }
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]) objects[i]->Release();
    // Gives callers a non-zero error when the failing object left none.
    if (result == WAIT_FAILED && GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
    return result;
}

// Entered and left with the lock held. It may return early, so the caller must test its conditions
// again.
void SleepForInputLocked(CMsgQueue& q, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point wake)
{
    using Clock = std::chrono::steady_clock;
    if (const CQueueSleeper* s = q.sleeper) {
        DWORD ms = INFINITE;
        if (wake != Clock::time_point::max()) {
            // Rounding up turns 0.4 ms into 1 instead of 0, which would make the caller spin. The
            // cap at INFINITE - 1 keeps a long finite wait from reading as endless.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
            ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        // The callback runs unlocked so that other threads can signal objects or post input
        // meanwhile.
        lock.unlock();
        s->sleep(s->context, ms);
        lock.lock();
        return;
    }
    if (wake == Clock::time_point::max()) q.cv.wait(lock);
    else q.cv.wait_until(lock, wake);
}

// Applies to the calling thread's queue. Only the pointer is kept, so the sleeper must outlive its
// use there.
void SetThreadQueueSleeper(const CQueueSleeper* sleeper)
{
    CMsgQueue& q = CurrentQueue();
    CKernelWaitLock lock;
    q.sleeper = sleeper;
}

} // namespace tvx_wait

// The mutex is not recursive: a thread holding this guard must not start a wait or take a second
// guard.
CKernelWaitLock::CKernelWaitLock() { tvx_wait::Mutex().lock(); }

CKernelWaitLock::~CKernelWaitLock() { tvx_wait::Mutex().unlock(); }

// Wakes each waiter that names the object and hands nothing over. The woken threads compete in
// TryObjectsLocked, and the losers sleep again. The caller holds the lock.
void NotifyWaitersLocked(CKernelObject* object)
{
    using namespace tvx_wait;
    for (CWaiter* w = WaiterList(); w; w = w->next)
        if (IndexIn(*w, object) >= 0) w->queue->Notify();
}

// The default for objects that cannot be waited on: the whole wait fails.
DWORD CKernelObject::TryAcquireLocked()
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return tvx_wait::WaitCore(count, handles, waitAll != FALSE, milliseconds, false, 0, 0);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL)
{
    return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL) { return WaitForSingleObject(handle, milliseconds); }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags)
{
    return tvx_wait::WaitCore(count, handles, (flags & MWMO_WAITALL) != 0, milliseconds, true, wakeMask, flags);
}

// The separate waitAll argument becomes a flag bit, which the Ex form turns back into a bool.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask)
{
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
