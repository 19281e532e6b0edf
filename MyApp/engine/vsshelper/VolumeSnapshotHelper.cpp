// The snapshot helper library the build ships: the four exports over the
// platform's volume snapshots (btrfs, LVM). A volume without snapshots
// gives handle 0, so the engine runs on the live files and says so. There
// are no writers to list: the snapshot holds the file system as it stands,
// so the list is empty.
#include <cstring>
#include <new>

#include "engine/ShadowCopy.h"
#include "engine/VssHelper.h"
#include "platform/clipboard.h"

extern "C" {

__attribute__((visibility("default"))) uint64_t KNVSC_OpenVSS(const WCHAR* volume, const WCHAR* writers,
                                                              SHADOW_COPY_PROGRESS progress, void* context)
{
    if (!volume || !*volume) return 0;
    auto* provider = new (std::nothrow) CVolumeSnapshotProvider();
    if (!provider) return 0;
    if (!provider->OpenShadowCopy(volume, writers, progress, context) || !provider->GetShadowCopyDevice()) {
        delete provider;
        return 0;
    }
    return reinterpret_cast<uintptr_t>(provider);
}

__attribute__((visibility("default"))) DWORD KNVSC_GetDevice(uint64_t snapshot, WCHAR* buffer, DWORD bytes)
{
    if (!snapshot) return 0;
    const WCHAR* device = reinterpret_cast<CVolumeSnapshotProvider*>(snapshot)->GetShadowCopyDevice();
    if (!device) return 0;
    size_t length = 0;
    while (device[length]) ++length;
    const DWORD size = static_cast<DWORD>(length * sizeof(WCHAR));
    if (buffer && bytes >= size + sizeof(WCHAR)) std::memcpy(buffer, device, size + sizeof(WCHAR));
    return size;
}

__attribute__((visibility("default"))) void KNVSC_CloseVSS(uint64_t snapshot)
{
    delete reinterpret_cast<CVolumeSnapshotProvider*>(snapshot);
}

__attribute__((visibility("default"))) HGLOBAL KNVSC_ListWriters(const WCHAR* volume)
{
    (void)volume;
    return GlobalAlloc(GHND, sizeof(WCHAR));   // empty text
}

}
