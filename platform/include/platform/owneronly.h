// The security a file or folder of the system's own (logs, task state,
// settings) is created with: only its owner may use it, 0600 for a file
// and 0700 for a folder whatever the umask. Passed to CreateFileW and
// CreateDirectoryW; any other security (or none) leaves a new item's mode
// to the umask, as user files get it. A file that exists keeps its mode,
// less the write rights of group and others a looser writer left.
#pragma once

#include "platform/files.h"

LPSECURITY_ATTRIBUTES OwnerOnlySecurity();
// The security a file whose contents are being written is opened with (a
// copy, a restore, a partial file being continued): 0600 whatever the
// umask, an existing file opened for writing too, so nobody else reads it
// while it is incomplete. The writer gives it its final mode once whole
// (CopyFileMode, or SetFileMode with DefaultFileMode()).
LPSECURITY_ATTRIBUTES PendingFileSecurity();
constexpr unsigned kOwnerOnlyFileMode = 0600;
constexpr unsigned kOwnerOnlyFolderMode = 0700;
