// The snapshot binding of the engine's shadow copies: a provider makes one
// read-only snapshot of a volume at a time and shows it through a folder
// (its device path) that stands in for the volume's root. The system's
// provider uses the volume snapshots of the platform layer (btrfs, LVM);
// tests hand the engine a provider of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

struct VOLUME_SNAPSHOT;

// The volume a snapshot of a resolved folder is asked for: "\\server\share\"
// up to the share's backslash, a drive's letter and colon, a POSIX path's
// mount point (at most 127 characters of the folder are looked at).
std::u16string ShadowCopyVolumeOf(const WCHAR* folder);

using SHADOW_COPY_PROGRESS = void (*)(void* context, uint64_t total, uint64_t done);

class IShadowCopyProvider {
public:
    virtual ~IShadowCopyProvider() = default;
    // 1 when the snapshot of the volume exists afterwards; writers: the
    // task's writer list (may be null).
    virtual int OpenShadowCopy(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                               void* context) = 0;
    // The folder that shows the snapshot in place of the volume, or null.
    virtual const WCHAR* GetShadowCopyDevice() = 0;
    // Drops the snapshot, also one whose opening failed half-way.
    virtual void CloseShadowCopy() = 0;
};

// Over CreateVolumeSnapshot; the error of a failed opening is kept.
class CVolumeSnapshotProvider final : public IShadowCopyProvider {
public:
    CVolumeSnapshotProvider() = default;
    ~CVolumeSnapshotProvider() override { CloseShadowCopy(); }
    CVolumeSnapshotProvider(const CVolumeSnapshotProvider&) = delete;
    CVolumeSnapshotProvider& operator=(const CVolumeSnapshotProvider&) = delete;

    int OpenShadowCopy(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                       void* context) override;
    const WCHAR* GetShadowCopyDevice() override;
    void CloseShadowCopy() override;
    DWORD GetLastErrorCode() const { return m_error; }

private:
    VOLUME_SNAPSHOT* m_snapshot = nullptr;
    DWORD m_error = 0;
};
