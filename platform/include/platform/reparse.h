// Reparse points of this system: symbolic links. A link reads as a
// symbolic-link reparse point whose substitute name is "\??\" followed by
// the absolute target (a relative link's text resolved against the link's
// folder; through the links of existing folders); its print name is the
// link's text as stored. Setting a mount-point (junction) or symbolic-link
// reparse point on an empty folder replaces the folder by a link to the
// target: junctions are symbolic links to folders here.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr DWORD FSCTL_SET_REPARSE_POINT = 0x000900A4;
constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16 * 1024;
constexpr ULONG SYMLINK_FLAG_RELATIVE = 1;
constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;
constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;

constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
constexpr DWORD VOLUME_NAME_GUID = 0x1;
constexpr DWORD VOLUME_NAME_NT = 0x2;

struct REPARSE_DATA_BUFFER {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    union {
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            ULONG Flags;
            WCHAR PathBuffer[1];
        } SymbolicLinkReparseBuffer;
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            WCHAR PathBuffer[1];
        } MountPointReparseBuffer;
    };
};
constexpr DWORD REPARSE_DATA_BUFFER_HEADER_SIZE = 8;

struct OVERLAPPED;

// FSCTL_GET_REPARSE_POINT on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT: ERROR_NOT_A_REPARSE_POINT (4390) for
// anything but a link, ERROR_INSUFFICIENT_BUFFER below the header,
// ERROR_MORE_DATA when the names do not fit. FSCTL_SET_REPARSE_POINT on a
// folder (opened with FILE_FLAG_BACKUP_SEMANTICS) or a link:
// ERROR_DIR_NOT_EMPTY for a folder with entries, ERROR_INVALID_REPARSE_DATA
// for data of another tag or layout, ERROR_NOT_SUPPORTED on files. Other
// codes: ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped);

// A relative target stays relative. ERROR_ALREADY_EXISTS when the link
// path exists.
BOOLEAN CreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD flags);

// A link's own text (its target as stored, relative or not; names mapped
// as in paths), never followed: 0, ERROR_NOT_A_REPARSE_POINT (4390) for
// anything but a link, or the error of the path.
DWORD ReadSymbolicLinkText(LPCWSTR link, std::u16string& text);
// 0 when every folder on the way from root to path is a folder below
// root, not a symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk that follows no
// link); ERROR_CANT_RESOLVE_FILENAME (1921) when a link or an escape is on
// the way. The last part of path is not looked at; a folder missing on the
// way, a path not below root and paths the kernel does not reach answer 0.
DWORD CheckPathBeneath(LPCWSTR root, LPCWSTR path);
// The same check, keeping what it opened: the folder of path's last part
// (or, when folders on the way are not made yet, the deepest one there) as
// an O_PATH descriptor, *rest what of path lies below it. -1 when path is
// not below root, or a file or the kernel stops the walk (*error 0: act on
// the path itself), or when a link or an escape is on the way (*error
// ERROR_CANT_RESOLVE_FILENAME).
int OpenParentBeneath(LPCWSTR root, LPCWSTR path, std::string* rest, DWORD* error);
// The last-write and access time of a link itself, never of what it leads
// to: 0 or a Win32 error.
DWORD SetSymbolicLinkTime(LPCWSTR link, const FILETIME* lastWrite);

// The absolute path of what the handle has open, with the links of its
// folders resolved; the same text for every volume-name form. Lengths as
// GetFullPathNameW.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);
