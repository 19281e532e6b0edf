// Kernel-object handles. A HANDLE points at a reference-counted object of
// the layer (file, mutex, event, mapping, process, ...); CloseHandle drops
// one reference. Each kind derives from CKernelObject and answers the waits
// that make sense for it.
#pragma once

#include <atomic>

#include "platform/wintypes.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// WAIT_TIMEOUT (258) is in errors.h.

class CKernelObject {
public:
    enum class Kind { File, Mutex, Event, Semaphore, Mapping, Process, Thread, FindFile, ShareFile, ShareFind, Other };

    explicit CKernelObject(Kind kind) : m_kind(kind) {}
    virtual ~CKernelObject() = default;
    CKernelObject(const CKernelObject&) = delete;
    CKernelObject& operator=(const CKernelObject&) = delete;

    Kind GetKind() const { return m_kind; }
    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (with the
    // last error set). Objects that cannot be waited on fail with
    // ERROR_INVALID_HANDLE. The default waits through TryAcquireLocked, as
    // WaitForMultipleObjects does with one handle.
    virtual DWORD Wait(DWORD milliseconds);

    // One wait mechanism for every kind. The state a wait looks at is kept
    // under the process-wide wait lock (CKernelWaitLock), so a wait-any takes
    // exactly one object and a wait-all takes all of them at once. A kind
    // that can be waited on overrides TryAcquireLocked; whoever changes its
    // state so that a wait may now succeed calls NotifyWaitersLocked.
    //
    // With the wait lock held: when the object is signalled, take what a
    // wait consumes (an auto-reset event resets, a mutex becomes owned by
    // the calling thread) and answer WAIT_OBJECT_0, or WAIT_ABANDONED for a
    // mutex whose owner ended without releasing it; WAIT_TIMEOUT when it is
    // not signalled; WAIT_FAILED with the last error set when it cannot be
    // waited on (the default, ERROR_INVALID_HANDLE).
    virtual DWORD TryAcquireLocked();
    // With the wait lock held: give back what the last successful
    // TryAcquireLocked of this thread took. A wait-all that cannot take all
    // its objects gives back those it already took.
    virtual void UndoAcquireLocked() {}
    // With the wait lock held: objects whose state changes without a
    // notification (a lock file held by another process) answer the longest
    // pause in ms before a waiter tries again; waiters back off from 1 ms up
    // to it. 0: every change is notified.
    virtual DWORD PollIntervalLocked() const { return 0; }

    // A reference for a lookup that found the object in a table of its
    // own (named objects): fails once the last reference has gone.
    bool TryAddRef()
    {
        int n = m_refs.load(std::memory_order_relaxed);
        while (n > 0)
            if (m_refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }

private:
    const Kind m_kind;
    std::atomic<int> m_refs{1};
};

// The handle of a new object (which starts with one reference).
inline HANDLE HandleFromObject(CKernelObject* object) { return object; }
// The object of a handle, or null for null, INVALID_HANDLE_VALUE and the
// other pseudo handles (-2 the current thread, -3 ... -6 pseudo tokens).
CKernelObject* ObjectFromHandle(HANDLE handle);
// The object when it is of that kind, else null with ERROR_INVALID_HANDLE.
template <class T>
T* ObjectFromHandleAs(HANDLE handle, CKernelObject::Kind kind)
{
    CKernelObject* o = ObjectFromHandle(handle);
    return o && o->GetKind() == kind ? static_cast<T*>(o) : nullptr;
}

// The process-wide lock of the wait mechanism (see CKernelObject).
class CKernelWaitLock {
public:
    CKernelWaitLock();
    ~CKernelWaitLock();
    CKernelWaitLock(const CKernelWaitLock&) = delete;
    CKernelWaitLock& operator=(const CKernelWaitLock&) = delete;
};
// With the wait lock held: wakes the threads waiting on the object so they
// try it again.
void NotifyWaitersLocked(CKernelObject* object);

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + i for the lowest signalled index i (wait-any) or
// WAIT_OBJECT_0 when all were taken together (wait-all); WAIT_ABANDONED_0 + i
// likewise; WAIT_TIMEOUT; WAIT_FAILED with ERROR_INVALID_PARAMETER (no
// handle, more than MAXIMUM_WAIT_OBJECTS, a handle twice in a wait-all) or
// ERROR_INVALID_HANDLE. The pseudo handle of the current thread may be in
// the array: it is never signalled while its thread waits.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// There are no asynchronous procedure calls here, so alertable is ignored.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

// Closes a handle when it goes out of scope.
class CScopedHandle {
public:
    CScopedHandle() = default;
    explicit CScopedHandle(HANDLE h) : m_h(h) {}
    ~CScopedHandle() { Close(); }
    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;

    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    void Reset(HANDLE h)
    {
        Close();
        m_h = h;
    }
    // False when closing failed (a write-back error can show only here).
    bool Close()
    {
        bool ok = true;
        if (Valid()) ok = CloseHandle(m_h) != 0;
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};
