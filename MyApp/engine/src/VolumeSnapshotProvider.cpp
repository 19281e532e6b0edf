// The snapshot provider over the platform's volume snapshots; the shipped
// snapshot helper library wraps it, so it links nothing of the engine.
#include "engine/ShadowCopy.h"
#include "platform/snapshot.h"

int CVolumeSnapshotProvider::OpenShadowCopy(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                                            void* context)
{
    (void)writers;   // no writers to freeze here: the snapshot is of the file system as it stands
    CloseShadowCopy();
    if (progress) progress(context, 1, 0);
    m_error = CreateVolumeSnapshot(volume, &m_snapshot);
    if (progress) progress(context, 1, 1);
    return m_error == 0;
}

const WCHAR* CVolumeSnapshotProvider::GetShadowCopyDevice() { return GetVolumeSnapshotPath(m_snapshot); }

void CVolumeSnapshotProvider::CloseShadowCopy()
{
    if (!m_snapshot) return;
    DeleteVolumeSnapshot(m_snapshot);
    m_snapshot = nullptr;
}
