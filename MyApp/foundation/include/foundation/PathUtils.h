// Taking path texts apart. Paths are wide texts in which '\' and '/' both
// separate (a local path is a POSIX path, "/home/ann/x"; shares are
// "\\server\share\..." or "smb://server/share/..."; "X:\..." texts written
// by the Windows program are still understood). Nothing here touches the
// disk. A result that does not fit its buffer fails with
// ERROR_FILENAME_EXCED_RANGE (206) and leaves the buffer as it was: no
// path is ever cut.
#pragma once

#include "platform/wintypes.h"

// \\srv\share\a -> \\?\UNC\srv\share\a, C:\a -> \\?\C:\a; paths that begin
// with "\\?\", POSIX paths and smb:// paths are left alone (there is no
// length limit to lift for them). 1 on success, 0 with 206 when the
// longer form would not fit.
int AddLongPathPrefix(WCHAR* path, int size);

// The running program's folder with its trailing separator; returns the
// position of that separator, 0 when the path cannot be had or does not
// fit (206).
int GetProgramFolder(WCHAR* buffer, int size = MAX_PATH);

// X:\dir -> "\dir", \\?\X:\dir -> "\dir", \\srv\share\dir and smb://srv/share/dir
// -> "\dir" (null when nothing follows the share), /home/a -> the whole
// path (the root of a POSIX path is its leading '/'). Null for relative
// paths.
WCHAR* GetPathAfterRoot(const WCHAR* path);

// After the last '/', ':' or '\'; the whole text when there is none.
WCHAR* GetFileNamePart(const WCHAR* path);
WCHAR* GetFileNamePartChecked(const WCHAR* path);   // null for null
WCHAR* FindLastPathSeparator(const WCHAR* path);    // '/', ':' or '\'
WCHAR* FindLastSlash(const WCHAR* path);            // '/' or '\'
// The last '.' of the file-name part ('/' and '\' end the search), or null.
WCHAR* FindExtensionW(const WCHAR* path);
char* FindExtensionA(const char* path);

// Replaces the extension of the last part (from its last '.') by the new
// one with its dot, removes it for null, or appends it when the name has
// none. 1, or 0 (206) when the result would not fit size units.
int ReplaceExtension(WCHAR* path, int size, const WCHAR* extension);

int BackslashToSlash(WCHAR* path);   // 1 when something changed
int SlashToBackslash(WCHAR* path);

// The first path of a ';' list into output with a trailing separator ('/'
// for POSIX and smb:// paths, else '\'); *rest gets the text after the ';'
// or null when nothing follows. "X:\;;" and "/;;" give the root alone. 1,
// or 0 (206) when the path and its separator do not fit outputSize.
int SplitFirstPath(const WCHAR* list, WCHAR* output, int outputSize, const WCHAR** rest);

// 1 when path lies in folder: case-insensitive, '\' and '/' alike; a
// folder without a trailing separator must be followed by one in path, a
// folder with one must not be followed by a second.
int IsPathUnderFolder(const WCHAR* folder, const WCHAR* path);
int CountPathSeparators(const WCHAR* path);

// 1 when a typed path is acceptable: none of * ? " < > |, no "::", no
// doubled separator after the root; a ':' only after a drive letter as
// the second character, after "smb" in "smb://", or before a port number
// in a share's server name ("\\host:445\share").
int IsValidPathText(const WCHAR* path);
