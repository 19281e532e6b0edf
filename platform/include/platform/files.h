// Win32-shaped file, folder and volume functions over the path model of
// paths.h. Every function sets the last error on failure. Common errors:
// 2 file not found, 3 path not found (also drive paths), 5 access denied,
// 32 sharing violation, 53 share paths (not reachable through the local
// layer yet), 123 a name the kernel cannot take, 206 a name above 255
// bytes, a path above 4095 bytes or an output buffer too small.
//
// Share modes: Linux does not enforce them, so the layer keeps its own
// advisory marks with open-file-description locks. Every handle of every
// process of the system sees them; programs outside it do not.
#pragma once

#include "platform/wintypes.h"

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x1;
constexpr DWORD FILE_WRITE_DATA = 0x2;
constexpr DWORD FILE_APPEND_DATA = 0x4;
constexpr DWORD FILE_READ_EA = 0x8;
constexpr DWORD FILE_WRITE_EA = 0x10;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD DELETE = 0x10000;
constexpr DWORD READ_CONTROL = 0x20000;
constexpr DWORD SYNCHRONIZE = 0x100000;
constexpr DWORD FILE_GENERIC_READ = 0x120089;
constexpr DWORD FILE_GENERIC_WRITE = 0x120116;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;   // accepted; I/O stays synchronous
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
constexpr DWORD FILE_SUPPORTS_SPARSE_FILES = 0x40;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x80000;
constexpr DWORD FILE_SUPPORTS_HARD_LINKS = 0x400000;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Only Offset/OffsetHigh are used: a read or write at that position (the
// file pointer then stands after it).
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

// Handles: Kind::File. Directories open only with FILE_FLAG_BACKUP_SEMANTICS
// (5 otherwise); devices, pipes and sockets are refused (5). Creation
// time cannot be set here. Attributes given on creation are stored as with
// SetFileAttributesW. CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS
// (183) when the file existed; CREATE_NEW fails with ERROR_FILE_EXISTS (80).
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Not Win32: GetFileSizeEx and GetFileTime in one: for a handle that cannot
// write, the values its open saw (no further query); otherwise the file's
// current ones.
BOOL GetFileSizeAndTimes(HANDLE file, LARGE_INTEGER* size, FILETIME* creation, FILETIME* lastAccess,
                         FILETIME* lastWrite);
// A null time, or one of 0 or 0xFFFFFFFF:FFFFFFFF, leaves that time as it
// is; creation time is accepted and has no effect.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

// Not Win32: up to count bytes from the file position of one handle to that
// of another inside the kernel (a reflink or an in-kernel copy where the
// file systems allow), both positions advancing by the bytes moved (0 at
// the source's end). ERROR_NOT_SUPPORTED when the kernel cannot copy
// between these two: the caller then reads and writes.
BOOL CopyFileData(HANDLE from, HANDLE to, ULONGLONG count, ULONGLONG* moved);
// Not Win32: gives to the permission bits (rwx for owner, group, others) of
// from, so a copied script stays executable. Owner and access lists are
// left alone.
BOOL CopyFileMode(HANDLE from, HANDLE to);
// Not Win32: a new file without a name in the given folder, open for
// reading and writing, that vanishes when closed unless LinkUnnamedFileW
// gave it a name first: a file that must never be seen half written.
// ERROR_NOT_SUPPORTED where the folder's file system has no such files
// (and for shares): the caller then writes under a temporary name.
HANDLE CreateUnnamedFileW(LPCWSTR folder);
// Not Win32: gives an unnamed file its name; an existing file of that name
// is replaced when replace is set, else the call fails with
// ERROR_FILE_EXISTS. The handle stays open on the now named file.
BOOL LinkUnnamedFileW(HANDLE file, LPCWSTR target, BOOL replace);

// DOS attributes live in the user.DOSATTRIB extended attribute where the
// file system allows; names beginning with '.' are always hidden; a file
// without write permission for its owner is read-only (and setting
// read-only removes the write permissions). Symbolic links show
// FILE_ATTRIBUTE_REPARSE_POINT; their other data is the target's when it
// exists.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);   // 183 when it exists
BOOL RemoveDirectoryW(LPCWSTR path);                                  // 145 when not empty
BOOL DeleteFileW(LPCWSTR path);                                       // 5 for a folder
// Without MOVEFILE_REPLACE_EXISTING an existing target gives 183; a
// folder is never replaced (5). Across volumes only files move, and only
// with MOVEFILE_COPY_ALLOWED (else 17).
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
// Bytes, last-write time, permissions and DOS attributes. The copy is
// written under a temporary name beside the target and renamed over it
// when complete, so a failed copy never leaves a partial target. An
// existing target gives 80 with failIfExists, and 5 when it is read-only.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

// The progress routine of copies (the shape of CopyFileExW's): called with
// CALLBACK_STREAM_SWITCH once at the start and CALLBACK_CHUNK_FINISHED after
// each chunk; answers continue, cancel (the partial target is deleted),
// stop (it is kept) or quiet.
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER totalSize, LARGE_INTEGER transferred, LARGE_INTEGER streamSize,
                                     LARGE_INTEGER streamTransferred, DWORD streamNumber, DWORD reason,
                                     HANDLE source, HANDLE target, LPVOID data);

// Kind::FindFile handles. The last part of the pattern may hold * and ?
// (matched case-insensitively against the names as the system shows them;
// "*.*" matches every name). 3 when the folder is missing, 2 when nothing
// matches, 18 at the end.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// As Win32: the length without terminator, or the size needed with it
// when the buffer is too small (the last error is then 206 and the buffer
// empty). Local paths come out with '/', resolved against the current
// folder, with "." and ".." parts removed; share paths keep their form.
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
// The running program (/proc/self/exe). 0 with error 206 when the buffer
// is too small: the path is never cut.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// A folder of the user alone, with a trailing '/': $TMPDIR when it is a
// folder owned by the user with no access for others, else
// $XDG_CACHE_HOME/Tarvenix/Temp (~/.cache/...), created with mode 0700 and
// checked to belong to the user (5 otherwise). Never a shared /tmp folder.
// Length as GetFullPathNameW.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// The mount point holding the path (of its nearest existing ancestor),
// with a trailing '/'.
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);

// Any local path names its volume (the mount holding it). The label is
// the file system's label where /dev/disk/by-label knows it; the serial
// number of a FAT, exFAT or NTFS volume is the one Windows shows (its
// /dev/disk/by-uuid name, else its boot sector), of others from statfs; Windows file-system names are given in their
// Windows form ("NTFS", "FAT32", "exFAT"), others as Linux names them
// ("ext4", "tmpfs").
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize);
// The step in which the local volume holding the path keeps modification
// times, in 100-ns units: 1 for volumes that keep them to the nanosecond
// (the ext family with large inodes, xfs, btrfs, tmpfs, NTFS ...),
// 10000000 for whole seconds, 20000000 for FAT; 0 when the file system is
// not known to say (shares, network and FUSE file systems).
ULONGLONG GetVolumeTimeResolution(LPCWSTR path);
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
// From the mount: network file systems DRIVE_REMOTE, iso9660/udf
// DRIVE_CDROM, block devices the kernel marks removable DRIVE_REMOVABLE,
// the rest DRIVE_FIXED; share paths DRIVE_REMOTE; drive paths and missing
// paths DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR root);
