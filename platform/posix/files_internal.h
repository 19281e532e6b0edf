// Shared by the layer's file sources: the file object behind a HANDLE,
// stat results in Win32 terms and the DOS attribute store.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"

namespace tvx_files {

class CFileObject final : public CKernelObject {
public:
    CFileObject() : CKernelObject(Kind::File) {}
    ~CFileObject() override;

    int fd = -1;
    int lockFd = -1;         // holds the share marks (fd itself when readable)
    std::string path;        // native path as opened
    DWORD access = 0;
    unsigned mode = 0;       // st_mode when opened
    bool modeUnread = false; // mode not read (a new unnamed file: 0600 less the umask)
    ULONGLONG openSize = 0;  // size and times when opened (FILETIME values)
    ULONGLONG openCreation = 0, openAccess = 0, openWrite = 0;
    bool canRead = false;
    bool canWrite = false;
    bool isDirectory = false;
    bool isPathOnly = false; // opened for attributes only (O_PATH)
    bool isLink = false;     // a symbolic link itself (FILE_FLAG_OPEN_REPARSE_POINT)
    bool deleteOnClose = false;
};

// The file object of a handle, or null with ERROR_INVALID_HANDLE.
CFileObject* FileFromHandle(HANDLE handle);

struct FileStat {
    unsigned mode = 0;   // of the target for a symbolic link that resolves
    ULONGLONG size = 0;
    ULONGLONG creation = 0, lastAccess = 0, lastWrite = 0;   // FILETIME values
    unsigned long long dev = 0, ino = 0;
    long long change = 0;   // the inode's change time, nanoseconds since 1970
    bool isLink = false;
    bool dangling = false;
    // A link's own last write and size (its text's length).
    ULONGLONG linkWrite = 0, linkSize = 0;
};

// Stats a native path without following a final symbolic link, then its
// target. 0 or a Win32 error.
DWORD StatNative(const std::string& native, FileStat& out);
DWORD StatDescriptor(int fd, FileStat& out);
// The same for a name in an open folder (or AT_FDCWD): 0, or -1 with errno.
int StatAt(int folder, const char* name, FileStat& out);
// Win32 attributes of a stat result; name is the last part (for the
// leading-dot rule); native is where the DOS attribute store is read.
DWORD AttributesOf(const FileStat& st, const std::string& native, std::string_view name);
// The same with the stored DOS attributes already read (or INVALID_FILE_ATTRIBUTES).
DWORD AttributesWith(const FileStat& st, DWORD stored, std::string_view name);
// Stores the DOS attributes of a file or folder (read-only also as
// permissions on files). 0 or a Win32 error.
DWORD StoreDosAttributes(const std::string& native, int fd, DWORD attributes, bool isDirectory);
// The stored DOS attributes, or INVALID_FILE_ATTRIBUTES when none.
DWORD ReadDosAttributes(const std::string& native, int fd);
// The stored DOS attributes of name in the open folder whose path (with a
// trailing '/', empty for the current folder) is folderPath; unsupported is set when the folder's file
// system keeps none, so a listing stops asking.
// failed is set when the read failed for another reason than the
// attribute's absence.
DWORD ReadDosAttributesAt(int folder, const std::string& folderPath, const char* name, bool* unsupported,
                          bool* failed = nullptr);

// One folder listing's use of the listing memory (listingmemory.h): what
// an earlier listing of the folder found, and what this one finds.
struct FolderMemory {
    bool active = false;
    unsigned long long dev = 0, fsid = 0, ino = 0;   // the folder
    long long start = 0;                            // this listing's start, ns since 1970
    long long bootStart = 0;                        // the same, since boot
    bool recalled = false;                          // an earlier listing's record is at hand
    long long recordStart = 0;
    std::vector<unsigned long long> recordFiles;    // the inodes it saw, sorted
    std::vector<std::pair<unsigned long long, DWORD>> recordStored;   // those with stored attributes, sorted
    std::vector<unsigned long long> files;
    std::vector<std::pair<unsigned long long, DWORD>> stored;
    bool complete = true;                           // every entry seen and read
};
// Before the listing of the open folder: start is the time taken before
// it was opened.
void BeginFolderMemory(int folder, long long start, FolderMemory& m);
// The stored attributes of an entry, when the earlier listing's record
// answers for them for certain.
bool RecallStoredAttributes(const FolderMemory& m, const FileStat& st, DWORD* stored);
void NoteStoredAttributes(FolderMemory& m, const FileStat& st, DWORD stored);
// At the listing's end (every entry read): the record replaces the earlier one.
void EndFolderMemory(FolderMemory& m);
void CountListingRead();
long long RealTimeNanoseconds();

// The error for a failed call on a native path: ENOENT becomes 2 when the
// parent folder exists and 3 when it does not.
DWORD ErrorForPath(int e, const std::string& native);

// A hidden name for a temporary file in the folder of target.
std::string TemporaryNameBeside(const std::string& target);

// Up to count bytes from the file position of from to that of to, inside
// the kernel (copy_file_range: a reflink or a copy in the page cache where
// the file systems allow). The bytes moved, 0 at from's end, -1 with errno
// on failure, or kKernelCopyUnsupported when the kernel cannot copy between
// these two (the caller then reads and writes).
constexpr long kKernelCopyUnsupported = -2;
long KernelCopy(int from, int to, unsigned long count);

// Converts and sets the last error on failure.
bool ToNative(LPCWSTR path, std::string& out);

ULONGLONG FileTimeFromTimespec(long long seconds, long nanoseconds);

// * and ? against a name, case-insensitively (FindFirstFileW's rule).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// The serial number Windows shows for a FAT, exFAT or NTFS volume on
// device (a block device or an image file): its UUID as udev links it in
// uuidLinks ("1A2B-3C4D", an NTFS volume's 16 digits giving the low 32
// bits), else the boot sector's own field where the device is readable.
// False for other file systems and when neither tells.
bool WindowsVolumeSerial(const std::string& device, const std::string& fsType, DWORD& serial,
                         const char* uuidLinks = "/dev/disk/by-uuid");

} // namespace tvx_files
