// Not Win32: the permission bits of an open file, and setting them, for
// stores that keep them apart from the file (zip entries). Share handles
// answer ERROR_NOT_SUPPORTED.
#pragma once

#include "platform/wintypes.h"

BOOL GetFileMode(HANDLE file, DWORD* mode);
BOOL SetFileMode(HANDLE file, DWORD mode);
// The mode a new user file gets here: 0666 less the process's umask.
DWORD DefaultFileMode();
