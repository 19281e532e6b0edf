// Kernel-object handles. A HANDLE points at a reference-counted object of
// the layer (file, mutex, event, mapping, process, ...); CloseHandle drops
// one reference. Each kind derives from CKernelObject and answers the waits
// that make sense for it.
#pragma once

#include <atomic>

#include "platform/wintypes.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// WAIT_TIMEOUT (258) is in errors.h.

class CKernelObject {
public:
    enum class Kind { File, Mutex, Event, Semaphore, Mapping, Process, Thread, FindFile, Other };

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
    // ERROR_INVALID_HANDLE.
    virtual DWORD Wait(DWORD milliseconds);

private:
    const Kind m_kind;
    std::atomic<int> m_refs{1};
};

// The handle of a new object (which starts with one reference).
inline HANDLE HandleFromObject(CKernelObject* object) { return object; }
// The object of a handle, or null for null and INVALID_HANDLE_VALUE.
CKernelObject* ObjectFromHandle(HANDLE handle);
// The object when it is of that kind, else null with ERROR_INVALID_HANDLE.
template <class T>
T* ObjectFromHandleAs(HANDLE handle, CKernelObject::Kind kind)
{
    CKernelObject* o = ObjectFromHandle(handle);
    return o && o->GetKind() == kind ? static_cast<T*>(o) : nullptr;
}

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
