// The snapshot helper library: a shared object in the program folder,
// chosen by the system's version and bound by its four exports. It makes
// the snapshots and lists the writers; this binding is what the engine and
// the task page call. A helper that fails, throws or is missing gives 0 or
// null, never an exception.
#pragma once

#include <cstdint>

#include "engine/ShadowCopy.h"
#include "platform/clipboard.h"
#include "platform/wintypes.h"

// The exports, by name, as a helper defines them (extern "C").
using KNVSC_OPEN_VSS = uint64_t (*)(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                                    void* context);
// Bytes of the device path without its terminator; the path with its
// terminator is written when it fits into bytes.
using KNVSC_GET_DEVICE = DWORD (*)(uint64_t snapshot, WCHAR* buffer, DWORD bytes);
using KNVSC_CLOSE_VSS = void (*)(uint64_t snapshot);
// A movable memory block of '|'-separated wide text (GlobalFree), or null.
using KNVSC_LIST_WRITERS = HGLOBAL (*)(const WCHAR* volume);

// The helper's file name for a system version (major, minor, workstation);
// null when no helper serves it.
const char16_t* VssHelperFileName(DWORD major, DWORD minor, bool workstation);

class CVssHelper final : public IShadowCopyProvider {
public:
    // folder: where the helper lies, ending in '/'; null: the program folder.
    explicit CVssHelper(const WCHAR* folder = nullptr);
    ~CVssHelper() override { UnloadVssHelper(); }
    CVssHelper(const CVssHelper&) = delete;
    CVssHelper& operator=(const CVssHelper&) = delete;

    // 1 when open, get-device and list-writers resolved (close may be missing).
    int LoadVssHelper();
    int OpenShadowCopy(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                       void* context) override;
    const WCHAR* GetShadowCopyDevice() override { return m_device; }
    void CloseShadowCopy() override;
    // The helper's block, or null; the caller frees it with GlobalFree.
    HGLOBAL ListVssWriters(const WCHAR* volume);
    void UnloadVssHelper();

private:
    WCHAR m_folder[4096] = {};
    WCHAR* m_device = nullptr;
    void* m_module = nullptr;
    uint64_t m_snapshot = 0;
    KNVSC_OPEN_VSS m_open = nullptr;
    KNVSC_GET_DEVICE m_getDevice = nullptr;
    KNVSC_CLOSE_VSS m_close = nullptr;
    KNVSC_LIST_WRITERS m_listWriters = nullptr;
};
