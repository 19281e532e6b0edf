// Asking the local file system and the volume about a path, and changing
// files and folders. Paths as in PathUtils.h. Failures are 0 (or a Win32
// error where said); no path is ever cut to fit a buffer: such a call fails
// with ERROR_FILENAME_EXCED_RANGE (206) and creates nothing.
#pragma once

#include "platform/files.h"
#include "platform/wintypes.h"

class CBuf;

// 0 missing, 1 file, 2 folder. One trailing separator is ignored (not that
// of a root: "/", "X:\", "\\?\X:\").
int PathKind(const WCHAR* path);
// 1 when the path is an existing file that cannot be opened for reading
// with read sharing (access denied, sharing or lock violation).
int IsFileInUse(const WCHAR* path);
// From GetFileAttributesExW; every output optional; nothing written on
// failure.
int QueryLocalFileInfo(const WCHAR* path, FILETIME* lastWrite, DWORD* sizeLow, DWORD* sizeHigh, DWORD* attributes);
int QueryLocalFileInfo64(const WCHAR* path, FILETIME* lastWrite, ULONGLONG* size, DWORD* attributes);

// 1 for a share path with a share name (\\server\share..., \\?\UNC\...,
// smb://server/share...) and for a local path on a network file system
// mount; 0 for drive paths (no mapped drives here), relative paths and
// the rest.
int IsNetworkPath(const WCHAR* path);
// 0 for a null path or size <= 0; else 1: no drive letter is ever mapped
// to a share here, so nothing is replaced.
int MappedDriveToUnc(WCHAR* path, int size);
// "label,file system,SERIAL" of the path's volume into identity (label:
// the file-system label, or the root's text without its trailing
// separator when there is none), the volume root (mount point with '/',
// "X:\", "\\server\share\") into root (MAX_PATH units), kind 1 for NTFS,
// 2 for FAT*, else 0. Nonzero on success; on failure identity is emptied
// (206 when the identity or the root would not fit).
int GetVolumeIdentity(const WCHAR* path, WCHAR* identity, int identitySize, WCHAR* root, int* kind);

// Tab, LF, CR and 0x20-0x7E only; length 0 means up to the terminator.
int IsPrintableText(const char* bytes, int length);
int IsTextFile(const WCHAR* path);
// Appends the whole file to the buffer: 1 (also for an empty file), or 0
// when the file cannot be opened, is larger than 100 MiB or any read
// fails; the buffer is then left as it was.
int ReadWholeFileToBuf(const WCHAR* path, CBuf& buffer);

DWORD MakeDirectory(const WCHAR* path, LPSECURITY_ATTRIBUTES security);   // 0 or the Win32 error
// Creates every missing folder of the path (the last one only when
// skipLast is 0). 0 or the Win32 error; a path the layer refuses (206,
// 123) fails before anything is created. The notify flag has no
// listener on this system.
DWORD CreateDirectoryTree(const WCHAR* path, int skipLast, int notify);
// Sets creation (where it can be), last access and last write time of a
// file or folder to one time (the earliest the file system keeps for an
// earlier one). 0 for a null or zero time, or when the path cannot be
// opened for writing.
int SetAllFileTimes(const WCHAR* path, const FILETIME* time);
// Copies every file the pattern matches into destination (created first,
// one level), replacing files there; folders are skipped. 1 when all were
// copied or nothing matched; 0 when one failed or the pattern's folder is
// missing.
int CopyMatchingFiles(const WCHAR* pattern, const WCHAR* destination);
int DeleteMatchingFiles(const WCHAR* pattern);   // 1 when all were deleted, or none matched, or null

// Allows the account (a user or group; null: the calling user, SYSTEM and
// Administrators) the access of mask on the file or folder, replacing
// entries those accounts had and keeping the others. 1 on success; 0 with
// the last error set (1332 for an unknown account).
int GrantFileAccess(const WCHAR* path, const WCHAR* account, DWORD mask);

// *pointer (malloc'ed) becomes a copy of text, or null for null. 0 when out
// of memory (the old text is kept then).
int AssignStringDupW(WCHAR** pointer, const WCHAR* text);
