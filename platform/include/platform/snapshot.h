// Read-only snapshots of a local volume, in place of the Volume Shadow Copy
// service: a btrfs snapshot of the mounted subvolume (kept beside it under
// a ".tarvenix-snapshot-" name), or an LVM snapshot of the logical volume,
// mounted read-only in a private folder. Other volumes have none.
#pragma once

#include "platform/wintypes.h"

struct VOLUME_SNAPSHOT;

// The volume is any folder of a local mount. 0 and *snapshot on success;
// ERROR_NOT_SUPPORTED (50) when the volume is neither btrfs nor an LVM
// volume, ERROR_ACCESS_DENIED (5) when the process may not make a
// snapshot, or the error of the step that failed.
DWORD CreateVolumeSnapshot(LPCWSTR volume, VOLUME_SNAPSHOT** snapshot);
// The mount point the snapshot stands for, and the folder that shows that
// mount point's content as it was ('/' separated, no trailing '/').
LPCWSTR GetVolumeSnapshotOrigin(const VOLUME_SNAPSHOT* snapshot);
LPCWSTR GetVolumeSnapshotPath(const VOLUME_SNAPSHOT* snapshot);
// Removes the snapshot and frees the record (also when the removal fails,
// whose error is returned).
DWORD DeleteVolumeSnapshot(VOLUME_SNAPSHOT* snapshot);
