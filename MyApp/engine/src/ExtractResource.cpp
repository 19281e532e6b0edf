/*
 * Copies one resource of a module byte for byte into a file created with the attributes of
 * OwnerOnlySecurity, and answers 1 for success or 0 for failure.
 */
#include "engine/ExtractResource.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/handles.h"
#include "platform/resources.h"

int ExtractResourceToFile(HMODULE module, LPCWSTR type, LPCWSTR name, LPCWSTR file)
{
    HRSRC resource = FindResourceW(module, name, type);
    if (!resource) return 0;
    HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return 0;
    const DWORD size = SizeofResource(module, resource);
    HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // CREATE_ALWAYS is refused when the existing file is read-only, hidden or system, so its
        // attributes are reset before the one retry.
        SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL);
        out = CreateFileW(file, GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return 0;
    }
    DWORD written = 0;
    const BOOL ok = size == 0 || (WriteFile(out, data, size, &written, nullptr) && written == size);
    // Read before CloseHandle can change it; a short write may leave 0, which becomes
    // ERROR_WRITE_FAULT.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(out);
    if (!ok) SetLastError(error ? error : ERROR_WRITE_FAULT);
    return ok ? 1 : 0;
}
