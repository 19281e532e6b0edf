// A copied folder's desktop.ini: its name and icon references into the
// source tree are turned into references relative to the copy's folder,
// and the attributes the file manager needs (archive, system, hidden on
// the file, read-only on the folder) are given back. Nothing in the
// program calls it yet.
#pragma once

#include "platform/wintypes.h"

// target: the copied desktop.ini; source: the original when it is local
// (null or empty otherwise). 1 when a value or an attribute changed.
int RewriteDesktopIni(const WCHAR* target, const WCHAR* source);
// value (at most 520 characters with its terminator) becomes relative to
// the target folder when it names, by absolute path on the source
// folder's volume, something that exists in the copy. 1 when rewritten.
int RemapIconPath(WCHAR* value, const WCHAR* targetFolder, const WCHAR* source);
