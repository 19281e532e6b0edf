// CreateFileW and the calls on file handles.
#include "platform/files.h"
#include "platform/filemode.h"
#include "platform/owneronly.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"
#include "smb_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace tvx_files {

CFileObject::~CFileObject()
{
    if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
    if (fd >= 0) ::close(fd);
    if (deleteOnClose && !path.empty()) {
        if (isDirectory)
            ::rmdir(path.c_str());
        else
            ::unlink(path.c_str());
    }
}

CFileObject* FileFromHandle(HANDLE handle)
{
    auto* f = ObjectFromHandleAs<CFileObject>(handle, CKernelObject::Kind::File);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

bool ToNative(LPCWSTR path, std::string& out)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (DWORD rc = NativePathFromWide(path, out)) {
        SetLastError(rc);
        return false;
    }
    return true;
}

DWORD ErrorForPath(int e, const std::string& native)
{
    if (e != ENOENT) return Win32FromErrno(e);
    std::string parent = native;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;   // relative name in the current folder
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

long KernelCopy(int from, int to, unsigned long count)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, count, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Other file systems, append-only targets, kernels without the call.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            return kKernelCopyUnsupported;
        return -1;
    }
}

} // namespace tvx_files

using namespace tvx_files;

namespace {

// Share marks: shared open-file-description locks on bytes far beyond any
// real data. A handle marks what it does and what it denies, then checks
// whether another description marks the opposite. Marking before checking
// means two racing opens can both fail, never both succeed. In this order
// the common opens (read sharing read, write sharing nothing, both sharing
// read) mark one run of bytes and test one: two calls.
constexpr off_t kMarkBase = 0x7FFFFFFFFFFFFF00LL;
constexpr off_t kHasRead = kMarkBase + 1;
constexpr off_t kDenyWrite = kMarkBase + 2;
constexpr off_t kHasWrite = kMarkBase + 3;
constexpr off_t kDenyRead = kMarkBase + 4;

struct flock OneByte(short type, off_t at)
{
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fl;
}

// The four mark bytes as a set (bit i for kMarkBase + 1 + i), taken or
// tested with one call per run of adjacent bytes: a lock over a run
// stands for a mark on each of its bytes.
template <class Each>
bool EachRun(unsigned bits, Each each)
{
    for (int i = 0; i < 4;) {
        if (!(bits & (1u << i))) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 4 && (bits & (1u << end))) ++end;
        if (each(kMarkBase + 1 + i, end - i)) return true;
        i = end;
    }
    return false;
}

void Mark(int fd, unsigned bits)
{
    EachRun(bits, [&](off_t at, int n) {
        struct flock fl = OneByte(F_RDLCK, at);
        fl.l_len = n;
        ::fcntl(fd, F_OFD_SETLK, &fl);
        return false;
    });
}

bool MarkedByOther(int fd, unsigned bits)
{
    return EachRun(bits, [&](off_t at, int n) {
        struct flock fl = OneByte(F_WRLCK, at);
        fl.l_len = n;
        if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;   // no lock support: nothing to honour
        return fl.l_type != F_UNLCK;
    });
}

constexpr unsigned Bit(off_t mark) { return 1u << (mark - kMarkBase - 1); }

// 0, or ERROR_SHARING_VIOLATION.
DWORD TakeShareMarks(CFileObject& f, DWORD shareMode)
{
    int lfd = f.fd;
    if (!f.canRead) {
        // A write-only descriptor cannot hold read locks: mark through a
        // second, read-only description of the same file when allowed.
        lfd = ::open(("/proc/self/fd/" + std::to_string(f.fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (lfd < 0) return 0;
    }
    f.lockFd = lfd;
    const bool denyRead = !(shareMode & FILE_SHARE_READ);
    const bool denyWrite = !(shareMode & FILE_SHARE_WRITE);
    unsigned marks = 0, opposite = 0;
    if (f.canRead) marks |= Bit(kHasRead), opposite |= Bit(kDenyRead);
    if (f.canWrite) marks |= Bit(kHasWrite), opposite |= Bit(kDenyWrite);
    if (denyRead) marks |= Bit(kDenyRead), opposite |= Bit(kHasRead);
    if (denyWrite) marks |= Bit(kDenyWrite), opposite |= Bit(kHasWrite);
    Mark(lfd, marks);
    return MarkedByOther(lfd, opposite) ? ERROR_SHARING_VIOLATION : 0;
}

bool WantsRead(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA); }
bool WantsWrite(DWORD access)
{
    return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool AppendOnly(DWORD access)
{
    return (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
}

constexpr DWORD kStoredOnCreate =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool IsSymbolicLink(const std::string& native)
{
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

HANDLE Fail(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Moves count bytes through io(done, at), at being the offset the
// OVERLAPPED names or -1 for the file position; interrupted calls are
// retried and a call that moves nothing (end of file) ends the loop. With
// an offset the file position ends after the bytes moved. fault stands for
// a general failure of the device.
template <class Io>
BOOL Transfer(int fd, DWORD count, LPDWORD moved, LPOVERLAPPED overlapped, DWORD fault, Io io)
{
    const off_t at = overlapped ? static_cast<off_t>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) |
                                                     overlapped->Offset)
                                : -1;
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = io(done, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            const DWORD rc = Win32FromErrno(errno);
            if (moved) *moved = done;
            SetLastError(rc == ERROR_GEN_FAILURE ? fault : rc);
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (at >= 0) ::lseek(fd, at + done, SEEK_SET);
    if (moved) *moved = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

LPSECURITY_ATTRIBUTES OwnerOnlySecurity()
{
    static SECURITY_ATTRIBUTES ownerOnly{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return &ownerOnly;
}

LPSECURITY_ATTRIBUTES PendingFileSecurity()
{
    static SECURITY_ATTRIBUTES pending{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return &pending;
}

DWORD DefaultFileMode()
{
    // Read, not set and reset: umask() would change it for every thread.
    unsigned mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
    }
    return 0666u & ~mask;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    if (path && GetPathType(path) == PathType::Share)
        return tvx_smb::CreateFile(path, access, shareMode, disposition, flagsAndAttributes);
    std::string native;
    if (!ToNative(path, native)) return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);

    const bool backup = flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
    const bool read = WantsRead(access);
    const bool write = WantsWrite(access);
    if (disposition == TRUNCATE_EXISTING && !write) return Fail(ERROR_INVALID_PARAMETER);

    int mode = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | mode;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
    const bool pending = security == PendingFileSecurity();
    const bool ownerOnly = pending || security == OwnerOnlySecurity();
    const mode_t createMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? (ownerOnly ? 0400 : 0444)
                              : ownerOnly                                    ? kOwnerOnlyFileMode
                                                                             : 0666;

    bool existed = true;
    int fd = -1;
    int err = 0;
    bool pathOnly = false;   // opened with O_PATH
    // A file this call creates is no FIFO: its open cannot wait.
    const int created = (base & ~O_NONBLOCK) | O_CREAT | O_EXCL;
    // A symbolic link itself, for its reparse data (DeviceIoControl).
    const bool linkItself = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) && IsSymbolicLink(native);
    auto openExisting = [&](int flags) {
        if (linkItself) {
            fd = ::open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            pathOnly = fd >= 0;
            if (fd < 0) err = errno;
            return;
        }
        fd = ::open(native.c_str(), flags);
        if (fd < 0 && errno == EISDIR && backup) fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        if (fd < 0 && errno == EACCES && !read && !write) {
            fd = ::open(native.c_str(), O_PATH | O_CLOEXEC);   // attributes only
            pathOnly = fd >= 0;
        }
        if (fd < 0) err = errno;
    };
    switch (disposition) {
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: openExisting(base); break;
    case CREATE_NEW:
        existed = false;
        fd = ::open(native.c_str(), created, createMode);
        if (fd < 0) err = errno;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // CREATE_ALWAYS mostly makes new files (temporary targets): it
        // creates first, so a new file takes one call. OPEN_ALWAYS mostly
        // finds its file: it opens first.
        {
            bool tryCreate = disposition == CREATE_ALWAYS && !linkItself;
            for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
                err = 0;
                if (tryCreate) {
                    fd = ::open(native.c_str(), created, createMode);
                    if (fd >= 0) {
                        existed = false;
                        break;
                    }
                    err = errno;
                    if (err != EEXIST) break;
                }
                openExisting(base);
                if (fd >= 0 || err != ENOENT) break;
                tryCreate = true;   // not there, or removed in between: create it
                // A name that exists but cannot be opened (a dangling link).
                if (attempt == 7) err = EEXIST;
            }
        }
        break;
    }
    if (fd < 0) {
        if (err == EEXIST) return Fail(ERROR_FILE_EXISTS);
        if (err == EISDIR) return Fail(ERROR_ACCESS_DENIED);
        return Fail(ErrorForPath(err, native));
    }

    auto* f = new CFileObject();
    f->fd = fd;
    f->path = native;
    f->access = access;
    FileStat st;
    if (DWORD rc = StatDescriptor(fd, st)) {
        f->Release();
        return Fail(rc);
    }
    // Owner-only whatever the umask. One that exists keeps the mode its
    // owner gave it, less the write rights of others a looser writer left.
    const unsigned keptMode = existed && !(pending && write) ? (st.mode & 07777 & ~0022u) : createMode;
    if (ownerOnly && !pathOnly && S_ISREG(st.mode) && (st.mode & 07777) != keptMode && ::fchmod(fd, keptMode) == 0)
        st.mode = (st.mode & ~07777u) | keptMode;
    f->isPathOnly = pathOnly;
    f->isDirectory = S_ISDIR(st.mode);
    f->mode = st.mode;
    f->openSize = st.size;
    f->openCreation = st.creation;
    f->openAccess = st.lastAccess;
    f->openWrite = st.lastWrite;
    f->isLink = linkItself && f->isPathOnly;
    if (f->isDirectory && !backup) {
        f->Release();
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (!f->isDirectory && !S_ISREG(st.mode) && !f->isLink) {
        f->Release();   // devices, pipes and sockets are no files to this system
        return Fail(ERROR_ACCESS_DENIED);
    }
    // O_NONBLOCK only kept the open from waiting on a FIFO; on a regular
    // file it has no effect, so it is cleared only where it might.
    if (!f->isPathOnly && ((existed && !S_ISREG(st.mode)) || AppendOnly(access)))
        ::fcntl(fd, F_SETFL, (base & ~O_NONBLOCK) | (AppendOnly(access) ? O_APPEND : 0));
    f->canRead = read && !f->isDirectory && !f->isPathOnly;
    f->canWrite = write && !f->isDirectory && !f->isPathOnly;

    if (!f->isDirectory && !f->isPathOnly) {
        if (DWORD rc = TakeShareMarks(*f, shareMode)) {
            f->Release();
            return Fail(rc);
        }
    }
    const bool truncate =
        disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed && !f->isDirectory);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const DWORD rc = Win32FromErrno(errno);
        f->Release();
        return Fail(rc);
    }
    if ((!existed || disposition == CREATE_ALWAYS) && !f->isDirectory && (flagsAndAttributes & kStoredOnCreate))
        StoreDosAttributes(native, fd, flagsAndAttributes & kStoredOnCreate, false);
    // A file within the first read-ahead gains nothing from the hint.
    constexpr ULONGLONG kReadAhead = 0x20000;
    if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) && st.size > kReadAhead)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    f->deleteOnClose = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;

    SetLastError((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && existed ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return HandleFromObject(f);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::Read(file, buffer, toRead, read, overlapped);
    if (read) *read = 0;
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!f->canRead) {
        SetLastError(f->isDirectory ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && toRead) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    return Transfer(f->fd, toRead, read, overlapped, ERROR_READ_FAULT, [&](DWORD done, off_t at) {
        return at >= 0 ? ::pread(f->fd, static_cast<char*>(buffer) + done, toRead - done, at + done)
                       : ::read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::Write(file, buffer, toWrite, written, overlapped);
    if (written) *written = 0;
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && toWrite) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    return Transfer(f->fd, toWrite, written, overlapped, ERROR_WRITE_FAULT, [&](DWORD done, off_t at) {
        return at >= 0 ? ::pwrite(f->fd, static_cast<const char*>(buffer) + done, toWrite - done, at + done)
                       : ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    });
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::Seek(file, distance, newPosition, method);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0 || f->isPathOnly) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (whence == SEEK_SET && distance.QuadPart < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    const off_t pos = ::lseek(f->fd, distance.QuadPart, whence);
    if (pos < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32FromErrno(errno));
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = pos;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::GetSize(file, size);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    FileStat st;
    if (DWORD rc = StatDescriptor(f->fd, st)) {
        SetLastError(rc);
        return FALSE;
    }
    if (size) size->QuadPart = f->isDirectory ? 0 : static_cast<LONGLONG>(st.size);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::SetEnd(file);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    if (tvx_smb::IsShareHandle(file)) {
        SetLastError(ERROR_SUCCESS);   // the library writes through
        return TRUE;
    }
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (f->isPathOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::GetTime(file, creation, lastAccess, lastWrite);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    FileStat st;
    if (DWORD rc = StatDescriptor(f->fd, st)) {
        SetLastError(rc);
        return FALSE;
    }
    if (creation) *creation = FileTimeFromU64(st.creation);
    if (lastAccess) *lastAccess = FileTimeFromU64(st.lastAccess);
    if (lastWrite) *lastWrite = FileTimeFromU64(st.lastWrite);
    return TRUE;
}

BOOL GetFileSizeAndTimes(HANDLE file, LARGE_INTEGER* size, FILETIME* creation, FILETIME* lastAccess,
                         FILETIME* lastWrite)
{
    if (tvx_smb::IsShareHandle(file))
        return tvx_smb::GetSize(file, size) && tvx_smb::GetTime(file, creation, lastAccess, lastWrite);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    FileStat st;
    st.size = f->openSize;
    st.creation = f->openCreation;
    st.lastAccess = f->openAccess;
    st.lastWrite = f->openWrite;
    // A handle that may have written has moved on from what its open saw.
    if (f->canWrite || f->isPathOnly) {
        if (DWORD rc = StatDescriptor(f->fd, st)) {
            SetLastError(rc);
            return FALSE;
        }
    }
    if (size) size->QuadPart = f->isDirectory ? 0 : static_cast<LONGLONG>(st.size);
    if (creation) *creation = FileTimeFromU64(st.creation);
    if (lastAccess) *lastAccess = FileTimeFromU64(st.lastAccess);
    if (lastWrite) *lastWrite = FileTimeFromU64(st.lastWrite);
    return TRUE;
}

namespace {

timespec TimespecOf(const FILETIME* t)
{
    timespec ts{0, UTIME_OMIT};
    if (!t) return ts;
    const ULONGLONG v = FileTimeToU64(*t);
    if (v == 0 || v == 0xFFFFFFFFFFFFFFFFULL) return ts;
    const long long units = static_cast<long long>(v) - static_cast<long long>(kFileTimeUnixEpochSeconds) * 10000000LL;
    long long sec = units / 10000000LL;
    long long rem = units % 10000000LL;
    if (rem < 0) {
        rem += 10000000LL;
        --sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

} // namespace

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    if (tvx_smb::IsShareHandle(file)) return tvx_smb::SetTime(file, lastAccess, lastWrite);
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!(f->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const timespec times[2] = {TimespecOf(lastAccess), TimespecOf(lastWrite)};
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;   // creation time only
    int rc = f->isPathOnly ? ::utimensat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(f->fd)).c_str(), times, 0)
                           : ::futimens(f->fd, times);
    if (rc != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileData(HANDLE from, HANDLE to, ULONGLONG count, ULONGLONG* moved)
{
    if (moved) *moved = 0;
    if (tvx_smb::IsShareHandle(to)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A share's file has no mode to give (FALSE): a local copy of it gets
    // the one a new file gets (it was made owner-only while written).
    if (tvx_smb::IsShareHandle(from)) {
        SetFileMode(to, DefaultFileMode());
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    CFileObject* in = FileFromHandle(from);
    CFileObject* out = in ? FileFromHandle(to) : nullptr;
    if (!in || !out) return FALSE;
    if (!in->canRead || !out->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // One call: a short count is no end, so a small file takes no second
    // call only to learn that it ended.
    const long n = KernelCopy(in->fd, out->fd, count < (1ull << 30) ? static_cast<unsigned long>(count) : 1ul << 30);
    if (n < 0) {
        SetLastError(n == kKernelCopyUnsupported ? ERROR_NOT_SUPPORTED : Win32FromErrno(errno));
        return FALSE;
    }
    if (moved) *moved = static_cast<ULONGLONG>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetFileMode(HANDLE file, DWORD* mode)
{
    CFileObject* f = tvx_smb::IsShareHandle(file) ? nullptr : FileFromHandle(file);
    if (!f || !mode) {
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (f->modeUnread) {
        FileStat st;
        if (DWORD rc = StatDescriptor(f->fd, st)) {
            SetLastError(rc);
            return FALSE;
        }
        f->mode = st.mode;
        f->modeUnread = false;
    }
    *mode = f->mode & 0777;
    return TRUE;
}

BOOL SetFileMode(HANDLE file, DWORD mode)
{
    CFileObject* f = tvx_smb::IsShareHandle(file) ? nullptr : FileFromHandle(file);
    if (!f) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (::fchmod(f->fd, static_cast<mode_t>(mode & 0777)) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    f->mode = (f->mode & ~0777u) | (mode & 0777);
    f->modeUnread = false;
    return TRUE;
}

BOOL CopyFileMode(HANDLE from, HANDLE to)
{
    if (tvx_smb::IsShareHandle(from) || tvx_smb::IsShareHandle(to)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    CFileObject* in = FileFromHandle(from);
    CFileObject* out = in ? FileFromHandle(to) : nullptr;
    if (!in || !out) return FALSE;
    // The modes seen when both were opened: a new file mostly has its
    // source's already.
    if (!out->modeUnread && (out->mode & 0777) == (in->mode & 0777)) return TRUE;
    if (::fchmod(out->fd, in->mode & 0777) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    out->mode = (out->mode & ~0777u) | (in->mode & 0777);
    out->modeUnread = false;
    return TRUE;
}

HANDLE CreateUnnamedFileW(LPCWSTR folder)
{
    if (!folder || GetPathType(folder) == PathType::Share) return Fail(ERROR_NOT_SUPPORTED);
    std::string native;
    if (!ToNative(folder, native)) return INVALID_HANDLE_VALUE;
    const int fd = ::open(native.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) return Fail(ERROR_NOT_SUPPORTED);
        return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(e));
    }
    auto* f = new CFileObject();
    f->fd = fd;
    f->access = GENERIC_READ | GENERIC_WRITE;
    // Not read back (a call per copied file): the mode is set before it is
    // named, or read when asked for.
    f->mode = S_IFREG | 0600;
    f->modeUnread = true;
    f->canRead = f->canWrite = true;
    // Nobody else can open it before it has a name: no share marks needed.
    return HandleFromObject(f);
}

BOOL LinkUnnamedFileW(HANDLE file, LPCWSTR target, BOOL replace)
{
    CFileObject* f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!f->path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);   // named already
        return FALSE;
    }
    std::string native;
    if (!ToNative(target, native)) return FALSE;
    // The descriptor itself where the kernel lets its opener link it (6.10
    // on, or with the privilege): no walk through /proc. Else, and once
    // refused, through /proc, which any kernel allows.
    static std::atomic<bool> emptyPathRefused{false};
    auto link = [&](const std::string& to) {
        if (!emptyPathRefused.load(std::memory_order_relaxed)) {
            if (::linkat(f->fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT) return errno;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(f->fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
        // ENOENT above was the refusal, not a missing folder.
        emptyPathRefused.store(true, std::memory_order_relaxed);
        return 0;
    };
    int e = link(native);
    if (e == EEXIST && replace) {
        const std::string temp = TemporaryNameBeside(native);
        e = link(temp);
        if (e == 0 && ::rename(temp.c_str(), native.c_str()) != 0) {
            e = errno;
            ::unlink(temp.c_str());
        }
    }
    if (e != 0) {
        SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrorForPath(e, native));
        return FALSE;
    }
    f->path = native;
    return TRUE;
}
