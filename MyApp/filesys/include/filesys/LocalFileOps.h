// Operations on local files that the local file system and the engine need
// in their own form: a copy that reports progress like the system's copy,
// can be stopped and continued and checks itself by CRC-32; the copy of a
// file's owner and access rules; the privileges such copies need; and a
// mapped view of a whole file.
#pragma once

#include "platform/files.h"
#include "platform/wintypes.h"

// Copy flags.
constexpr DWORD kCopyContinuePartial = 0x2;   // continue a partial target that holds the source's first bytes
constexpr DWORD kCopyVerifyCrc = 0x10;        // compare the CRC-32 of source and finished target
// The target appears only whole: written as an unnamed file in its folder
// (or under a temporary name where the file system has none) and given
// the target's name, replacing a file there, once complete and verified.
// A failed or cancelled copy leaves nothing; not with kCopyContinuePartial.
constexpr DWORD kCopyWholeTarget = 0x40;

// The last error of a copy whose verification failed.
constexpr DWORD kCopyCrcMismatch = static_cast<DWORD>(-11);

// 1 on success, 0 on failure; the last error is set in every case: 0, a
// Win32 error, E_OUTOFMEMORY, ERROR_CANCELLED (1223) when the cancel flag
// or the progress routine ended the copy, or kCopyCrcMismatch when the
// finished target's CRC-32 differs from the source's (the result is then 0).
// A cancel by the progress routine (PROGRESS_CANCEL) deletes the partial
// target; a stop (PROGRESS_STOP), the cancel flag and read or write errors
// keep it, so that kCopyContinuePartial can continue it later. A partial
// target is continued only when its bytes equal the source's first bytes;
// any other target is copied anew from the first byte.
BOOL CopyLocalFile(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                   DWORD flags);

// Gives the target the source's owner, group, permissions and access
// control lists (the default lists of folders too). 0 or a Win32 error; a
// source without a readable descriptor leaves the target as it is (0).
DWORD CopyFileSecurity(LPCWSTR source, LPCWSTR target);

// The four privileges a copy of owners and access rules needs; TRUE when
// all are held.
BOOL EnableSecurityCopyPrivileges();
// Backup and restore privileges, asked for once per process.
BOOL EnableBackupRestorePrivileges();

// A whole file mapped into memory.
struct tagMAPPED_FILE_VIEW {
    HANDLE hFile;       // INVALID_HANDLE_VALUE when closed
    HANDLE hMapping;
    void* pView;
    ULONGLONG uSize;
    FILETIME ftLastWrite;
};

void MappedFileView_Init(tagMAPPED_FILE_VIEW* view);
// The view, or null on any failure (an empty file cannot be mapped).
void* MappedFileView_Open(tagMAPPED_FILE_VIEW* view, LPCWSTR path, BOOL readOnly);
void MappedFileView_Close(tagMAPPED_FILE_VIEW* view);
