/*
 * Emulates the Windows reparse-point and symbolic-link calls on top of POSIX links, and opens
 * folders below a root without following links. DeviceIoControl sends a get request to GetReparse,
 * which builds the Windows buffer from readlink, and a set request to SetReparse, which takes the
 * target text from TargetOf and puts a link in place. OpenParentBeneath tries a single openat2
 * call first and falls back to a walk part by part when that call is missing, unsure or stopped by
 * a missing folder or a non-folder. Most of the link and path functions return an error code,
 * while the ones with Windows signatures set the last error.
 */
#include "platform/reparse.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

using namespace tvx_files;

namespace {

// Lets a BOOL function set the last error and return in one statement.
BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// "/a/./b/../c" to "/a/c" for an absolute path.
std::string Lexical(const std::string& path)
{
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        const std::string part = path.substr(i, j - i);
        // Drops the last part kept so far. At the top there is nothing to drop, so "/../a" gives
        // "/a".
        if (part == "..") {
            // With out at "/a/b" the last slash is at 2, which leaves "/a".
            const size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            // Each kept part brings its own leading slash, so doubled and trailing slashes vanish:
            // "/a//b/" gives "/a/b".
            out += "/" + part;
        }
        i = j;
    }
    return out.empty() ? "/" : out;
}

// The absolute target of a link: resolved where it exists, else lexical
// under its nearest existing folder.
std::string AbsoluteTarget(const std::string& linkPath, const std::string& text)
{
    std::string joined = text;
    // Relative text counts from the folder that holds the link, not from the working directory.
    // For a link "/home/a/l" with the text "../b", the joined path is "/home/a/../b" and Lexical
    // makes it "/home/b".
    if (text.empty() || text[0] != '/') {
        const size_t slash = linkPath.rfind('/');
        std::string folder = slash == std::string::npos ? "." : linkPath.substr(0, slash);
        if (folder.empty()) folder = "/";
        char resolved[PATH_MAX];
        // The folder is resolved before Lexical removes "..": if the folder were reached through a
        // link, cutting its last part as text would give the wrong parent.
        if (::realpath(folder.c_str(), resolved)) folder = resolved;
        joined = folder + "/" + text;
    }
    joined = Lexical(joined);
    char resolved[PATH_MAX];
    if (::realpath(joined.c_str(), resolved)) return resolved;
    const size_t slash = joined.rfind('/');
    // The target itself could not be resolved, so its parent is tried and the last part is put
    // back unchanged. A slash at 0 means the parent is "/", where there is nothing to resolve.
    if (slash != std::string::npos && slash > 0 && ::realpath(joined.substr(0, slash).c_str(), resolved))
        return std::string(resolved) + joined.substr(slash);
    return joined;
}

DWORD GetReparse(CFileObject* f, void* out, DWORD outSize, DWORD* returned)
{
    if (!f->isLink) return ERROR_NOT_A_REPARSE_POINT;
    char text[PATH_MAX];
    // One byte is held back because readlink writes no terminator; the line that sets text[n]
    // needs the room.
    const ssize_t n = ::readlink(f->path.c_str(), text, sizeof text - 1);
    if (n < 0) return Win32FromErrno(errno);
    text[n] = 0;
    const bool relative = text[0] != '/';
    const std::u16string substitute = u"\\??\\" + WidePathFromNative(AbsoluteTarget(f->path, text));
    const std::u16string print = WidePathFromNative(text);
    // The 2 counts both terminators. Names of 10 and 3 characters take (10 + 3 + 2) * 2 = 30
    // bytes.
    const size_t pathBytes = (substitute.size() + print.size() + 2) * sizeof(WCHAR);
    const size_t header = offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer.PathBuffer);
    if (header + pathBytes > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_FILENAME_EXCED_RANGE;
    if (!out || outSize < REPARSE_DATA_BUFFER_HEADER_SIZE) return ERROR_INSUFFICIENT_BUFFER;
    auto* r = static_cast<REPARSE_DATA_BUFFER*>(out);
    r->ReparseTag = IO_REPARSE_TAG_SYMLINK;
    // The data length leaves out the fixed header, so a reader adds
    // REPARSE_DATA_BUFFER_HEADER_SIZE to get the size of the whole buffer.
    r->ReparseDataLength = static_cast<USHORT>(header - REPARSE_DATA_BUFFER_HEADER_SIZE + pathBytes);
    r->Reserved = 0;
    // The header is already filled in, so a caller with a small buffer can work out the full size
    // from ReparseDataLength and ask again.
    if (outSize < header + pathBytes) {
        if (returned) *returned = REPARSE_DATA_BUFFER_HEADER_SIZE;
        return ERROR_MORE_DATA;
    }
    auto& s = r->SymbolicLinkReparseBuffer;
    s.SubstituteNameOffset = 0;
    s.SubstituteNameLength = static_cast<USHORT>(substitute.size() * sizeof(WCHAR));
    // Offsets are in bytes from PathBuffer and step over the first terminator, while the lengths
    // leave terminators out. A substitute name of 10 characters puts the print name at byte 22.
    s.PrintNameOffset = static_cast<USHORT>((substitute.size() + 1) * sizeof(WCHAR));
    s.PrintNameLength = static_cast<USHORT>(print.size() * sizeof(WCHAR));
    s.Flags = relative ? SYMLINK_FLAG_RELATIVE : 0;
    WCHAR* names = s.PathBuffer;
    std::memcpy(names, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
    std::memcpy(names + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(WCHAR));
    if (returned) *returned = static_cast<DWORD>(header + pathBytes);
    return 0;
}

// The target text a set request names: the substitute name without its
// "\??\", or a relative symbolic link's name as it stands.
DWORD TargetOf(const void* in, DWORD inSize, std::string& target)
{
    if (!in || inSize < REPARSE_DATA_BUFFER_HEADER_SIZE) return ERROR_INVALID_REPARSE_DATA;
    const auto* r = static_cast<const REPARSE_DATA_BUFFER*>(in);
    // The length the buffer declares must fit in what the caller passed, because the check on the
    // name below relies on the declared length.
    if (r->ReparseDataLength + REPARSE_DATA_BUFFER_HEADER_SIZE > inSize) return ERROR_INVALID_REPARSE_DATA;
    USHORT offset, length;
    const WCHAR* names;
    size_t header;
    bool relative = false;
    // The two tags lay out their fields differently, so each branch picks its own offset, length
    // and start of names. Only a symbolic link can be relative; a mount point keeps relative
    // false.
    if (r->ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        header = offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer);
        offset = r->MountPointReparseBuffer.SubstituteNameOffset;
        length = r->MountPointReparseBuffer.SubstituteNameLength;
        names = r->MountPointReparseBuffer.PathBuffer;
    } else if (r->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
        header = offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer.PathBuffer);
        offset = r->SymbolicLinkReparseBuffer.SubstituteNameOffset;
        length = r->SymbolicLinkReparseBuffer.SubstituteNameLength;
        names = r->SymbolicLinkReparseBuffer.PathBuffer;
        relative = r->SymbolicLinkReparseBuffer.Flags & SYMLINK_FLAG_RELATIVE;
    } else {
        return ERROR_INVALID_REPARSE_DATA;
    }
    // Offset and length count bytes of two-byte characters, so an odd value in either is refused.
    // The name must also end inside the declared data and must not be empty.
    if ((offset | length) & 1 || header + offset + length > REPARSE_DATA_BUFFER_HEADER_SIZE + r->ReparseDataLength ||
        length == 0)
        return ERROR_INVALID_REPARSE_DATA;
    std::u16string name(names + offset / 2, length / 2);
    // An absolute name has to carry the prefix. A name flagged relative may come without it, but
    // loses it if it is there.
    if (name.compare(0, 4, u"\\??\\") == 0) name.erase(0, 4);
    else if (!relative) return ERROR_INVALID_REPARSE_DATA;
    if (DWORD rc = NativePathFromWide(name, target)) return rc;
    // Once converted, an absolute target must start with a slash, or the link would be read
    // relative to its own folder.
    if (!relative && (target.empty() || target[0] != '/')) return ERROR_INVALID_REPARSE_DATA;
    return 0;
}

// Points an existing link at a new target, or turns an empty folder into a link. Anything else
// gives ERROR_NOT_SUPPORTED.
DWORD SetReparse(CFileObject* f, const void* in, DWORD inSize)
{
    std::string target;
    if (DWORD rc = TargetOf(in, inSize, target)) return rc;
    if (f->isLink) {
        // The new link is made beside the old one and renamed over it, so the path names either
        // the old or the new link at every moment. A leftover under the same name is removed
        // first, since symlink refuses an existing name.
        const std::string fresh = f->path + ".tvx-link";
        ::unlink(fresh.c_str());
        if (::symlink(target.c_str(), fresh.c_str()) != 0) return Win32FromErrno(errno);
        if (::rename(fresh.c_str(), f->path.c_str()) != 0) {
            const DWORD rc = Win32FromErrno(errno);
            ::unlink(fresh.c_str());
            return rc;
        }
        return 0;
    }
    if (!f->isDirectory) return ERROR_NOT_SUPPORTED;
    struct stat st;
    // The mode has to be read before rmdir, as it is needed to make the folder again if symlink
    // fails.
    if (::stat(f->path.c_str(), &st) != 0) return Win32FromErrno(errno);
    // rmdir removes only empty folders, so contents are never lost here. Both ENOTEMPTY and EEXIST
    // can report a folder that is not empty.
    if (::rmdir(f->path.c_str()) != 0) return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                                                     : Win32FromErrno(errno);
    if (::symlink(target.c_str(), f->path.c_str()) != 0) {
        const DWORD rc = Win32FromErrno(errno);
        ::mkdir(f->path.c_str(), st.st_mode & 07777);   // put the folder back
        return rc;
    }
    return 0;
}

} // namespace

// Runs to completion before it returns; the OVERLAPPED argument is not used.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED*)
{
    // Cleared first so that failures report 0 bytes, except where GetReparse sets the header size
    // along with ERROR_MORE_DATA.
    if (returned) *returned = 0;
    CFileObject* f = FileFromHandle(device);
    if (!f) return FALSE;
    DWORD rc;
    switch (code) {
    case FSCTL_GET_REPARSE_POINT: rc = GetReparse(f, out, outSize, returned); break;
    case FSCTL_SET_REPARSE_POINT: rc = SetReparse(f, in, inSize); break;
    default: rc = ERROR_INVALID_FUNCTION; break;
    }
    if (rc) return Fail(rc);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The flags are ignored and the target is not looked up, so a link to something that does not
// exist yet can be made.
BOOLEAN CreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD)
{
    if (!link || !target || !*target) return Fail(ERROR_INVALID_PARAMETER);
    std::string nativeLink, nativeTarget;
    if (DWORD rc = NativePathFromWide(link, nativeLink)) return Fail(rc);
    if (DWORD rc = NativePathFromWide(target, nativeTarget)) return Fail(rc);
    if (::symlink(nativeTarget.c_str(), nativeLink.c_str()) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorForPath(errno, nativeLink));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Gives the link's text as stored, without resolving it. The error is returned, not set as the
// last error, and text is left empty on failure.
DWORD ReadSymbolicLinkText(LPCWSTR link, std::u16string& text)
{
    text.clear();
    if (!link) return ERROR_INVALID_PARAMETER;
    std::string native;
    if (DWORD rc = NativePathFromWide(link, native)) return rc;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.c_str(), buffer, sizeof buffer);
    // readlink answers EINVAL when the path exists but is not a link.
    if (n < 0) return errno == EINVAL ? ERROR_NOT_A_REPARSE_POINT : ErrorForPath(errno, native);
    // readlink cuts long text without saying so, so a completely full buffer is treated as too
    // long.
    if (static_cast<size_t>(n) >= sizeof buffer) return ERROR_FILENAME_EXCED_RANGE;
    text = WidePathFromNative(std::string_view(buffer, static_cast<size_t>(n)));
    return 0;
}

namespace {

// -1 when the kernel has no openat2; else 0 (*fd open) or the errno.
int OpenBeneath(int root, const std::string& rel, int* fd)
{
    // Remembers for the whole process that the kernel lacks the call. Relaxed order is enough,
    // because a thread that sees the old value merely makes one more failing call.
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed)) return -1;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // The kernel refuses a path that leaves root or meets a link, with no gap between check and
    // open. A ".." that stays below root is allowed here, unlike in WalkBeneath.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (opened >= 0) {
        *fd = static_cast<int>(opened);
        return 0;
    }
    if (errno == ENOSYS) {
        missing.store(true, std::memory_order_relaxed);
        return -1;
    }
    // A rename elsewhere on the machine while ".." was resolved: the kernel
    // could not be sure, so the walk that refuses ".." decides.
    if (errno == EAGAIN) return -1;
    return errno;
}

// The same one part at a time, never following a link: 0 or the errno of
// the part that stopped it; *fd is the deepest folder reached (always
// open), *consumed the length of rel it stands for.
int WalkBeneath(int root, const std::string& rel, int* fd, size_t* consumed)
{
    *fd = -1;
    *consumed = 0;
    // A copy, because the loop closes the folder it leaves at each step and root still belongs to
    // the caller.
    int at = ::dup(root);
    if (at < 0) return errno;
    size_t i = 0;
    int rc = 0;
    while (i < rel.size()) {
        const size_t j = rel.find('/', i);
        const std::string part = rel.substr(i, j == std::string::npos ? std::string::npos : j - i);
        const size_t next_i = j == std::string::npos ? rel.size() : j + 1;
        if (part.empty() || part == ".") {
            i = next_i;
            continue;
        }
        // Reported with the same errno the kernel uses for leaving the root, so the caller treats
        // both alike.
        if (part == "..") {
            rc = EXDEV;
            break;
        }
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            rc = errno;
            struct stat st {};
            // A link answers ENOTDIR here, as a file does: told apart.
            if (rc == ENOTDIR && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                rc = ELOOP;
            break;
        }
        ::close(at);
        at = next;
        // Moves only after a folder is open. For "a/b/c" with just "a" there, consumed stays at 2
        // and rel from there is "b/c".
        i = next_i;
        *consumed = i;
    }
    *fd = at;
    return rc;
}

} // namespace

// Returns an open descriptor for the folder that is to hold the last part of path, and in rest the
// name to use from it. A result of -1 with *error 0 means the path is not below root or could not
// be opened for an ordinary reason; with *error set, a link or ".." stood in the way. The last
// part itself is not examined. The caller closes the descriptor.
int OpenParentBeneath(LPCWSTR root, LPCWSTR path, std::string* rest, DWORD* error)
{
    *error = 0;
    if (rest) rest->clear();
    if (!root || !path) return -1;
    std::string nativeRoot, native;
    if (NativePathFromWide(root, nativeRoot) || NativePathFromWide(path, native)) return -1;
    while (nativeRoot.size() > 1 && nativeRoot.back() == '/') nativeRoot.pop_back();
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // The closing slash keeps root "/r" from matching "/rx/file".
    const std::string prefix = nativeRoot == "/" ? nativeRoot : nativeRoot + "/";
    if (native.size() <= prefix.size() || native.compare(0, prefix.size(), prefix) != 0) return -1;
    const size_t slash = native.find_last_of('/');
    // For root "/r" and path "/r/a/b/c.txt" the prefix is 3 long and the last slash is at 6, so
    // rel is "a/b" and name "c.txt". A file directly in root leaves rel empty.
    const std::string rel = slash + 1 <= prefix.size() ? std::string() : native.substr(prefix.size(), slash - prefix.size());
    const std::string name = native.substr(slash + 1);
    // Links in the root's own path are followed; the ban applies to the parts below it.
    const int top = ::open(nativeRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return -1;
    if (rel.empty()) {
        if (rest) *rest = name;
        return top;
    }
    int fd = -1;
    int rc = OpenBeneath(top, rel, &fd);
    if (rc == 0) {
        ::close(top);
        if (rest) *rest = name;
        return fd;
    }
    size_t consumed = 0;
    // The walk also runs after ENOENT, to learn how deep the existing folders go, and after
    // ENOTDIR, to tell a link from a file. ELOOP and EXDEV are already final.
    if (rc < 0 || rc == ENOTDIR || rc == ENOENT) rc = WalkBeneath(top, rel, &fd, &consumed);
    ::close(top);
    if (rc == 0 || rc == ENOENT) {
        // Folders not made yet lie below the deepest one there.
        if (rest) *rest = rc == ENOENT && consumed < rel.size() ? rel.substr(consumed) + "/" + name : name;
        return fd;
    }
    if (fd >= 0) ::close(fd);
    // A file on the way (ENOTDIR) is the operation's own error to give.
    if (rc == ELOOP || rc == EXDEV) *error = ERROR_CANT_RESOLVE_FILENAME;
    return -1;
}

// Nonzero only when a link or a refused ".." lies on the way. A path outside root or a missing
// folder gives 0.
DWORD CheckPathBeneath(LPCWSTR root, LPCWSTR path)
{
    DWORD error = 0;
    const int fd = OpenParentBeneath(root, path, nullptr, &error);
    if (fd >= 0) ::close(fd);
    return error;
}

// Sets both the access and the write time of the link itself, not of its target.
DWORD SetSymbolicLinkTime(LPCWSTR link, const FILETIME* lastWrite)
{
    if (!link || !lastWrite) return ERROR_INVALID_PARAMETER;
    std::string native;
    if (DWORD rc = NativePathFromWide(link, native)) return rc;
    const ULONGLONG t = (static_cast<ULONGLONG>(lastWrite->dwHighDateTime) << 32) | lastWrite->dwLowDateTime;
    // FILETIME counts 100-nanosecond units from 1601, so the distance to 1970 is taken off;
    // earlier dates come out negative.
    const long long units = static_cast<long long>(t) - static_cast<long long>(kFileTimeUnixEpochSeconds) * 10000000LL;
    long long seconds = units / 10000000LL, rest = units % 10000000LL;
    // Division rounds toward zero, but timespec needs nanoseconds that are not negative. For units
    // = -1 this turns 0 and -1 into second -1 and 9999999 units, or 999999900 ns.
    if (rest < 0) rest += 10000000LL, --seconds;
    const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(rest * 100)},
                               {static_cast<time_t>(seconds), static_cast<long>(rest * 100)}};
    if (::utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return ErrorForPath(errno, native);
    return 0;
}

// Asks the kernel for the path behind the descriptor, so a rename since the open shows up in the
// result. The flags are ignored.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD)
{
    CFileObject* f = FileFromHandle(file);
    if (!f) return 0;
    char resolved[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(f->fd);
    const ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
    if (n < 0) {
        SetLastError(Win32FromErrno(errno));
        return 0;
    }
    resolved[n] = 0;
    const std::u16string wide = WidePathFromNative(resolved);
    // Too small a buffer returns the size needed with the terminator, success the length without
    // it. A path of 10 characters needs size 11: size 10 returns 11, size 11 returns 10.
    if (size <= wide.size()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return static_cast<DWORD>(wide.size() + 1);
    }
    CopyPathToBuffer(wide, buffer, size);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}
