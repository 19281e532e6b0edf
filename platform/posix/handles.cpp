#include "platform/handles.h"

#include "platform/errors.h"

DWORD CKernelObject::Wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

CKernelObject* ObjectFromHandle(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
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

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    CKernelObject* o = ObjectFromHandle(handle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return o->Wait(milliseconds);
}
