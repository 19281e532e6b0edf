// Attributes, times and the path-level changes: folders, delete, move, copy.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "files_internal.h"
#include "platform/paths.h"
#include "smb_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/system.h"

namespace tvx_files {

namespace {

// The value is hex text, such as 0x22 for hidden plus archive.
constexpr const char* kDosAttrName = "user.DOSATTRIB";
// Applied both when storing and when reading. Folder and link bits come from the file itself, so a
// stored 0x30 (folder plus archive) reads back as 0x20.
constexpr DWORD kStoredMask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Leaves the link fields alone, so StatAt can call it a second time for the target of a link.
void FillFrom(const struct statx& sx, FileStat& out)
{
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    // Major and minor share one number: major 8, minor 1 becomes 0x800000001.
    out.dev = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.ino = sx.stx_ino;
    out.lastAccess = FileTimeFromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    out.lastWrite = FileTimeFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Nanoseconds since the Unix epoch, unlike the FILETIME values around it.
    out.change = static_cast<long long>(sx.stx_ctime.tv_sec) * 1000000000LL + sx.stx_ctime.tv_nsec;
    // Where the file system keeps no birth time, the last write stands in.
    out.creation = (sx.stx_mask & STATX_BTIME) ? FileTimeFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                               : out.lastWrite;
}

// The birth time is a request; stx_mask in the reply tells whether it was filled in.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Ignores trailing slashes: "/a/b//" gives "b", and "/" gives an empty name. The result points
// into the argument, which must outlive it.
std::string_view LastName(const std::string& native)
{
    size_t end = native.size();
    while (end > 1 && native[end - 1] == '/') --end;
    const size_t slash = native.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return std::string_view(native).substr(start, end - start);
}

} // namespace

ULONGLONG FileTimeFromTimespec(long long seconds, long nanoseconds)
{
    // FILETIME counts 100 ns steps from 1601, so the Unix time is shifted first. An earlier time
    // becomes 0, since the unsigned cast would turn a negative value into a huge one. Of 250 ns, 2
    // steps remain and 50 ns are dropped.
    const long long s = seconds + static_cast<long long>(kFileTimeUnixEpochSeconds);
    if (s < 0) return 0;
    return static_cast<ULONGLONG>(s) * 10000000ULL + static_cast<ULONGLONG>(nanoseconds) / 100;
}

DWORD StatNative(const std::string& native, FileStat& out)
{
    if (StatAt(AT_FDCWD, native.c_str(), out) == 0) return 0;
    return ErrorForPath(errno, native);
}

// Looks at the name itself first and then, for a link, at its target. On success the main fields
// describe the target, with isLink set; a dangling link keeps its own values there. Failure
// returns -1 with the reason in errno.
int StatAt(int folder, const char* name, FileStat& out)
{
    struct statx sx{};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &sx) != 0) return -1;
    out = FileStat{};
    FillFrom(sx, out);
    if (S_ISLNK(sx.stx_mode)) {
        out.isLink = true;
        // Saved now, because filling from the target overwrites both values.
        out.linkWrite = out.lastWrite;
        out.linkSize = out.size;
        struct statx target{};
        if (::statx(folder, name, 0, kStatxMask, &target) == 0)
            FillFrom(target, out);
        else
            out.dangling = true;
    }
    return 0;
}

DWORD StatDescriptor(int fd, FileStat& out)
{
    struct statx sx{};
    // AT_EMPTY_PATH makes statx describe the open descriptor, so a rename of its path in the
    // meantime does not matter. The link fields stay at their defaults.
    if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0) return Win32FromErrno(errno);
    out = FileStat{};
    FillFrom(sx, out);
    return 0;
}

namespace {

// Takes the result of the attribute read as n, so a failed read (-1) comes out as
// INVALID_FILE_ATTRIBUTES, like text without the 0x prefix.
DWORD ParseDosAttributes(const char* value, ssize_t n)
{
    // Samba's form begins with the same "0x..." text, then binary fields.
    if (n < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return INVALID_FILE_ATTRIBUTES;
    DWORD v = 0;
    // At most eight digits are read, which is what a DWORD holds. For "0x22" v goes 2, then 0x22,
    // and the terminating zero ends the loop.
    for (ssize_t i = 2; i < n && i < 10; ++i) {
        const char c = value[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = (v << 4) | static_cast<DWORD>(d);
    }
    return v & kStoredMask;
}

// getxattrat (Linux 6.13): the attribute of a name in an open folder,
// without walking the whole path again.
constexpr long kGetXattrAtCall = 464;
// Handed to the kernel together with its size, so field order and widths must stay: the pointer as
// 64 bits, then two 32-bit fields.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};
// Set for the whole process once the kernel reports the call as unknown. Relaxed order is enough,
// since the flag guards no other data; a race costs one more failed call.
std::atomic<bool> g_noXattrAt{false};

} // namespace

// A valid descriptor wins over the path. INVALID_FILE_ATTRIBUTES means that nothing usable is
// stored, whatever the reason.
DWORD ReadDosAttributes(const std::string& native, int fd)
{
    char value[256];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kDosAttrName, value, sizeof value - 1)
                              : ::getxattr(native.c_str(), kDosAttrName, value, sizeof value - 1);
    return ParseDosAttributes(value, n);
}

DWORD ReadDosAttributesAt(int folder, const std::string& folderPath, const char* name, bool* unsupported,
                          bool* failed)
{
    char value[256];
    ssize_t n = -1;
    // The path fallback appends the name directly, so a folderPath that is not empty must end with
    // a slash.
    if (!g_noXattrAt.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), sizeof value - 1, 0};
        n = ::syscall(kGetXattrAtCall, folder, name, 0, kDosAttrName, &args, sizeof args);
        if (n < 0 && errno == ENOSYS) g_noXattrAt.store(true, std::memory_order_relaxed);
    }
    // The flag is read again, so the very call that discovered the missing system call still gets
    // its answer by path.
    if (g_noXattrAt.load(std::memory_order_relaxed))
        n = ::getxattr(((folderPath.empty() ? std::string("./") : folderPath) + name).c_str(), kDosAttrName, value,
                       sizeof value - 1);
    // Both flags are set here but not cleared, so the caller initialises them. ENODATA merely
    // means that no attributes are stored and counts as neither.
    if (n < 0 && unsupported && (errno == ENOTSUP || errno == EOPNOTSUPP)) *unsupported = true;
    if (n < 0 && failed && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) *failed = true;
    return ParseDosAttributes(value, n);
}

DWORD StoreDosAttributes(const std::string& native, int fd, DWORD attributes, bool isDirectory)
{
    char value[16];
    // The longest text, 0x and eight digits with its terminator, takes 11 bytes. The terminator is
    // stored too, hence n + 1 below.
    const int n = std::snprintf(value, sizeof value, "0x%x", attributes & kStoredMask);
    const int rc = fd >= 0 ? ::fsetxattr(fd, kDosAttrName, value, n + 1, 0)
                           : ::setxattr(native.c_str(), kDosAttrName, value, n + 1, 0);
    // No place for them on this file system: read-only still goes below,
    // hidden follows the name.
    if (rc != 0 && errno != ENOTSUP && errno != EPERM) return Win32FromErrno(errno);
    // Write permission on a folder governs creating and deleting entries inside it, so read-only
    // is left to the stored value there.
    if (isDirectory) return 0;
    struct stat st;
    if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(native.c_str(), &st)) != 0) return Win32FromErrno(errno);
    mode_t mode = st.st_mode & 07777;
    // Read-only turns 0664 into 0444. Taking it off gives 0644: the owner's write bit returns, the
    // group's does not. A mode the owner can already write to is left as it is.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    // Skipped when nothing changes, because chmod is reserved to the owner and would fail for
    // others who may still store attributes.
    if (mode != (st.st_mode & 07777) && (fd >= 0 ? ::fchmod(fd, mode) : ::chmod(native.c_str(), mode)) != 0)
        return Win32FromErrno(errno);
    return 0;
}

DWORD AttributesOf(const FileStat& st, const std::string& native, std::string_view name)
{
    // The attribute read by path follows links and would fail on a dangling one, so it is not
    // tried.
    return AttributesWith(st, st.dangling ? INVALID_FILE_ATTRIBUTES : ReadDosAttributes(native, -1), name);
}

// Merges the stored bits with what the file shows. For a regular file read-only comes from the
// owner's write bit, and a stored one is ignored; a folder uses the stored one. A file ".profile"
// of mode 0444 with nothing stored gives archive, read-only and hidden, 0x23. NORMAL is returned
// when no other bit is set.
DWORD AttributesWith(const FileStat& st, DWORD stored, std::string_view name)
{
    DWORD attrs = 0;
    const bool isDir = S_ISDIR(st.mode);
    const bool isFile = S_ISREG(st.mode);
    if (st.isLink) attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (isDir) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (!isDir && !isFile && !st.dangling) attrs |= FILE_ATTRIBUTE_DEVICE;
    if (stored != INVALID_FILE_ATTRIBUTES)
        attrs |= isFile ? (stored & ~FILE_ATTRIBUTE_READONLY) : stored;
    else if (isFile)
        attrs |= FILE_ATTRIBUTE_ARCHIVE;
    if (isFile && !(st.mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

} // namespace tvx_files

// Puts the name in the target's own folder, so the later rename stays on one file system. Process
// id, counter and tick count keep names apart. "/x" gives "/" plus the name, and "x" gives "./"
// plus the name.
std::string tvx_files::TemporaryNameBeside(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    char name[64];
    std::snprintf(name, sizeof name, ".~tvx%08x%04x%08llx.tmp", static_cast<unsigned>(::getpid()),
                  counter.fetch_add(1) & 0xFFFF, static_cast<unsigned long long>(GetTickCount64()));
    return (parent == "/" ? std::string() : parent) + "/" + name;
}

using namespace tvx_files;

namespace {

BOOL FailWith(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// An inode number is unique within one device, so both must match.
bool SameFile(const FileStat& a, const FileStat& b) { return a.dev == b.dev && a.ino == b.ino; }

// The same directory entry target (not following links).
bool SameEntry(const std::string& a, const std::string& b)
{
    // Two hard links of one file also compare equal here; MoveFileExW tells them from a change of
    // case by comparing the paths.
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string ParentOf(const std::string& native)
{
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

// Renames without replacing: 0, 183 when the target exists, or an errno.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL comes from a file system without this flag, ENOSYS from a kernel without the call.
    // Other errors, such as EXDEV, go back to the caller, which chooses its next step by them.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot rename without replacing: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Lets the kernel copy in steps of up to 1 GiB until it reports 0, the end. A negative result
// other than -1 switches for good to reading and writing, which carries on from the current file
// offsets.
DWORD CopyBytes(int from, int to)
{
    bool plain = false;
    for (;;) {
        if (!plain) {
            const long n = KernelCopy(from, to, 1ul << 30);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (n == -1) return Win32FromErrno(errno);
            plain = true;
        }
        // Static per thread, which keeps 64 KB off the stack.
        static thread_local char buffer[1 << 16];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Win32FromErrno(errno);
        }
        // A write may take less than it was offered, so the rest is sent again from where it
        // stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Win32FromErrno(errno);
            }
            done += w;
        }
    }
}

// The copy step of CopyFileW and of moves across volumes. 0 or an error.
DWORD CopyNative(LPCWSTR fromWide, const std::string& to, bool failIfExists)
{
    // The data goes to a temporary file beside the target and is renamed over it at the end, so
    // the target does not appear half written and a failed copy leaves the old one in place. The
    // steps from here on are guarded by rc, so that the cleanup at the bottom is reached on errors
    // too.
    HANDLE src = CreateFileW(fromWide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE) return GetLastError();
    CFileObject* sf = FileFromHandle(src);
    FileStat sst;
    DWORD rc = StatDescriptor(sf->fd, sst);
    FileStat dst;
    // A target that cannot be examined is taken as absent; a real problem with its folder shows
    // when the temporary file is created.
    if (rc == 0 && StatNative(to, dst) == 0) {
        if (failIfExists)
            rc = ERROR_FILE_EXISTS;
        else if (S_ISDIR(dst.mode) || !(dst.mode & S_IWUSR))
            rc = ERROR_ACCESS_DENIED;
        else if (SameFile(sst, dst))
            rc = ERROR_SHARING_VIOLATION;
    }
    const std::string temp = TemporaryNameBeside(to);
    int tfd = -1;
    if (rc == 0) {
        // Private to the owner while it is being filled; the source's mode is applied after the
        // data. O_EXCL refuses a name already in use.
        tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (tfd < 0) rc = errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno);
    }
    if (rc == 0) rc = CopyBytes(sf->fd, tfd);
    if (rc == 0) {
        const DWORD stored = ReadDosAttributes(sf->path, sf->fd);
        // Read-only travels with the mode bits below, so it is removed here, and passing true for
        // isDirectory skips the mode change. The result is ignored: losing these attributes does
        // not fail the copy.
        if (stored != INVALID_FILE_ATTRIBUTES) StoreDosAttributes(temp, tfd, stored & ~FILE_ATTRIBUTE_READONLY, true);
        // Set after the data, since writing would move the last write time again. The remainder is
        // in 100 ns steps: 1234567 becomes 123456700 ns.
        const timespec times[2] = {
            {static_cast<time_t>(sst.lastAccess / 10000000ULL) - static_cast<time_t>(kFileTimeUnixEpochSeconds),
             static_cast<long>(sst.lastAccess % 10000000ULL) * 100},
            {static_cast<time_t>(sst.lastWrite / 10000000ULL) - static_cast<time_t>(kFileTimeUnixEpochSeconds),
             static_cast<long>(sst.lastWrite % 10000000ULL) * 100}};
        if (::fchmod(tfd, sst.mode & 07777) != 0 || ::futimens(tfd, times) != 0) rc = Win32FromErrno(errno);
    }
    // Some file systems report a failed write as late as close, so its error counts.
    if (tfd >= 0 && ::close(tfd) != 0 && rc == 0) rc = Win32FromErrno(errno);
    CloseHandle(src);
    if (rc == 0) {
        // The target may have appeared during the copy, so the earlier check is not enough when it
        // must not be replaced.
        if (failIfExists) {
            const int e = RenameNoReplace(temp, to);
            if (e) rc = e == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(e);
        } else if (::rename(temp.c_str(), to.c_str()) != 0) {
            rc = Win32FromErrno(errno);
        }
    }
    // A descriptor shows that this call created the file. When the open failed, a file of that
    // name belongs to somebody else and stays.
    if (rc != 0 && tfd >= 0) ::unlink(temp.c_str());
    return rc;
}

} // namespace

DWORD GetFileAttributesW(LPCWSTR path)
{
    if (path && GetPathType(path) == PathType::Share) return tvx_smb::GetAttributes(path);
    std::string native;
    if (!ToNative(path, native)) return INVALID_FILE_ATTRIBUTES;
    FileStat st;
    if (DWORD rc = StatNative(native, st)) {
        SetLastError(rc);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, native, LastName(native));
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info)
{
    if (path && level == GetFileExInfoStandard && GetPathType(path) == PathType::Share)
        return tvx_smb::GetAttributesEx(path, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info));
    if (level != GetFileExInfoStandard || !info) return FailWith(ERROR_INVALID_PARAMETER);
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    FileStat st;
    if (DWORD rc = StatNative(native, st)) return FailWith(rc);
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    out->dwFileAttributes = AttributesOf(st, native, LastName(native));
    out->ftCreationTime = FileTimeFromU64(st.creation);
    out->ftLastAccessTime = FileTimeFromU64(st.lastAccess);
    out->ftLastWriteTime = FileTimeFromU64(st.lastWrite);
    // A folder's own size describes its directory storage, so 0 is reported. A file of 5 GiB
    // splits into high 1 and low 0x40000000.
    const ULONGLONG size = S_ISDIR(st.mode) ? 0 : st.size;
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    if (path && GetPathType(path) == PathType::Share) return tvx_smb::SetAttributes(path, attributes);
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    FileStat st;
    if (DWORD rc = StatNative(native, st)) return FailWith(rc);
    // Storing follows the link, and there is no target to store to.
    if (st.dangling) return FailWith(ERROR_FILE_NOT_FOUND);
    if (DWORD rc = StoreDosAttributes(native, -1, attributes, S_ISDIR(st.mode))) return FailWith(rc);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    if (path && GetPathType(path) == PathType::Share) return tvx_smb::CreateDirectory(path);
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    // Compared by address: one particular descriptor asks for the private mode, and the contents
    // of others are not looked at here.
    const bool ownerOnly = security == OwnerOnlySecurity();
    if (::mkdir(native.c_str(), ownerOnly ? kOwnerOnlyFolderMode : 0777) == 0) {
        // A umask never takes the owner's own rights away either.
        if (ownerOnly) ::chmod(native.c_str(), kOwnerOnlyFolderMode);
        return TRUE;
    }
    const int e = errno;
    return FailWith(e == EEXIST ? ERROR_ALREADY_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(e));
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
    if (path && GetPathType(path) == PathType::Share) return tvx_smb::RemoveDirectory(path);
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    if (::rmdir(native.c_str()) == 0) return TRUE;
    const int e = errno;
    // POSIX allows either code for a folder that still has entries.
    if (e == ENOTEMPTY || e == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    if (e == ENOTDIR) return FailWith(ERROR_DIRECTORY);
    return FailWith(ErrorForPath(e, native));
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (path && GetPathType(path) == PathType::Share) return tvx_smb::DeleteFile(path);
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    if (::unlink(native.c_str()) == 0) return TRUE;
    const int e = errno;
    // Linux answers EISDIR when unlink is given a folder.
    if (e == EISDIR) return FailWith(ERROR_ACCESS_DENIED);
    return FailWith(ErrorForPath(e, native));
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (from && GetPathType(from) == PathType::Share) return tvx_smb::MoveFile(from, to, flags);
    std::string src, dst;
    if (!to) return FailWith(ERROR_INVALID_PARAMETER);
    if (!ToNative(from, src) || !ToNative(to, dst)) return FALSE;
    // The usual move to a free name takes one call; anything else (a target
    // that exists, another volume, an error to tell apart) takes the checks.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    FileStat sst, dstat;
    if (DWORD rc = StatNative(src, sst)) return FailWith(rc);
    // A link to a folder moves as a plain entry, so it does not count as a folder.
    const bool srcIsDir = S_ISDIR(sst.mode) && !sst.isLink;
    int e = 0;
    if (StatNative(dst, dstat) == 0) {
        // On a file system that ignores case both spellings lead to the same entry, and the rename
        // must go ahead without the replace flag.
        if (SameEntry(src, dst) && ::strcasecmp(src.c_str(), dst.c_str()) == 0) {
            e = ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;   // a change of case
        } else if (SameEntry(src, dst)) {
            // Two hard links of one file: rename would do nothing at all.
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
            // The target name already holds the file, so dropping the source name completes the
            // move.
            e = ::unlink(src.c_str()) == 0 ? 0 : errno;
        } else {
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
            // Replacing works between files and links; a real folder on either side is refused
            // even with the flag.
            if ((S_ISDIR(dstat.mode) && !dstat.isLink) || srcIsDir) return FailWith(ERROR_ACCESS_DENIED);
            e = ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
        }
    } else {
        e = RenameNoReplace(src, dst);
        // The target was absent a moment ago, so it appeared in between.
        if (e == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    }
    if (e == 0) return TRUE;
    if (e == EXDEV) {
        // Across volumes the caller must allow copying, and a folder is not copied.
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.mode)) return FailWith(ERROR_NOT_SAME_DEVICE);
        if (DWORD rc = CopyNative(from, dst, !(flags & MOVEFILE_REPLACE_EXISTING))) return FailWith(rc);
        // The source goes after the copy is complete. If it cannot be removed, both files remain
        // and the call reports failure.
        if (::unlink(src.c_str()) != 0) return FailWith(Win32FromErrno(errno));
        return TRUE;
    }
    // The source was found above, so what is missing here is normally the target's folder.
    if (e == ENOENT || e == ENOTDIR) return FailWith(ERROR_PATH_NOT_FOUND);
    if (e == EISDIR || e == ENOTEMPTY) return FailWith(ERROR_ACCESS_DENIED);
    return FailWith(Win32FromErrno(e));
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    std::string src, dst;
    if (!ToNative(from, src) || !ToNative(to, dst)) return FALSE;
    // A target held open without write sharing by another handle is in use.
    FileStat st;
    // CopyNative renames over the target without opening it and would not notice such a handle, so
    // a trial open asks first. Other failures of the trial are passed over, and CopyNative makes
    // its own checks.
    if (!failIfExists && StatNative(dst, st) == 0 && S_ISREG(st.mode) && (st.mode & S_IWUSR)) {
        HANDLE h = CreateFileW(to, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
            return FailWith(ERROR_SHARING_VIOLATION);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (DWORD rc = CopyNative(from, dst, failIfExists)) return FailWith(rc);
    return TRUE;
}
