/*
 * Maps handles to kernel objects: a real handle is the object's own address, so closing one
 * releases the object, and waiting on one goes through CKernelObject::Wait, which hands a
 * one-element array to WaitForMultipleObjects.
 */
#include "platform/handles.h"

#include "platform/errors.h"

DWORD CKernelObject::Wait(DWORD milliseconds)
{
    HANDLE self = this;
    return WaitForMultipleObjects(1, &self, FALSE, milliseconds);
}

CKernelObject* ObjectFromHandle(HANDLE handle)
{
    // -1 ... -6 are pseudo handles (process, thread, tokens), never objects.
    if (!handle || reinterpret_cast<uintptr_t>(handle) >= static_cast<uintptr_t>(-6)) return nullptr;
    return static_cast<CKernelObject*>(handle);
}

BOOL CloseHandle(HANDLE handle)
{
    CKernelObject* o = ObjectFromHandle(handle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    o->Release();
    return TRUE;
}

// The thread's pseudo handle must be tested first, since ObjectFromHandle turns it into null and
// the wait would fail as invalid.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // The current thread's pseudo handle: a wait that only lets time pass.
    if (handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
        return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
    CKernelObject* o = ObjectFromHandle(handle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return o->Wait(milliseconds);
}
