#include "foundation/SharedObjects.h"

#include <string>

#include "platform/files.h"
#include "platform/heap.h"
#include "platform/mutex.h"

PSECURITY_DESCRIPTOR CreateSharedObjectSecurity()
{
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SECURITY_DESCRIPTOR));
    if (!block) return nullptr;
    // No DACL entries: the layer makes these objects owner-only, and the
    // Windows grant to every interactive user is not carried over.
    if (!InitializeSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION)) {
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    return block;
}

void FreeSecurity(PSECURITY_DESCRIPTOR descriptor)
{
    if (!descriptor) return;
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd->Dacl) HeapFree(GetProcessHeap(), 0, sd->Dacl);
    HeapFree(GetProcessHeap(), 0, descriptor);
}

namespace {

// Made on first use and kept for the life of the process.
PSECURITY_DESCRIPTOR ProcessMutexSecurity()
{
    static PSECURITY_DESCRIPTOR descriptor = CreateSharedObjectSecurity();
    return descriptor;
}

HANDLE CreateOrOpen(BOOL initiallyOwned, LPCWSTR name)
{
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), ProcessMutexSecurity(), FALSE};
    HANDLE h = CreateMutexW(&sa, initiallyOwned, name);
    if (!h && GetLastError() == ERROR_ACCESS_DENIED) h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    return h;
}

} // namespace

HANDLE CreateGlobalMutex(BOOL initiallyOwned, LPCWSTR name, BOOL global)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!ProcessMutexSecurity()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (global) {
        const std::u16string globalName = std::u16string(u"Global\\") + name;
        if (HANDLE h = CreateOrOpen(initiallyOwned, globalName.c_str())) return h;
    }
    return CreateOrOpen(initiallyOwned, name);
}
