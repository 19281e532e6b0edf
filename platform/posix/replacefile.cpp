/*
 * Replaces a file's contents in one step by writing a temporary beside it and renaming that over
 * the target. A CFileReplace goes through Begin, any number of Write calls and then Commit; until
 * the rename the old file stays as it was, and Abandon or the destructor removes the temporary.
 * Local files work through a descriptor, which a Windows-style handle may own, while share paths
 * have only a handle. After Commit the open file can be taken over with one of the Detach methods,
 * otherwise the object closes it.
 */
#include "platform/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files_internal.h"
#include "smb_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"

namespace {

// Ends a circle of links with an error. A chain of 39 links still resolves, one of 40 does not.
constexpr int kMaxLinkHops = 40;
// Long names are cut in the temporary's name so that it still fits 255 bytes.
constexpr size_t kNameInTemp = 200;

// The folder part in a form that can be opened: "/x" gives "/" and a bare "x" gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the content really lives: the final target of a chain of links
// (which need not exist yet), or the path itself.
DWORD FollowLinks(std::string path, std::string& out)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        // A failing lstat also ends the search, so a link to a file not made yet yields that
        // file's path. Prepare's own stat then reports errors other than a missing file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = path;
            return ERROR_SUCCESS;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) return Win32FromErrno(errno);
        if (n == 0 || static_cast<size_t>(n) >= sizeof buf) return ERROR_CANT_RESOLVE_FILENAME;
        std::string link(buf, static_cast<size_t>(n));
        // A relative link counts from the folder of the link just read, which changes from hop to
        // hop.
        path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
    }
    return ERROR_CANT_RESOLVE_FILENAME;
}

// Prepare and RemoveStaleTemporaries must share this prefix, or leftovers would not be recognised.
// Names alike in their first 200 bytes get the same prefix, so cleaning up for one may remove dead
// temporaries of the other.
std::string TempPrefix(const std::string& name) { return "." + name.substr(0, kNameInTemp) + kReplaceTempMark; }

// Temporaries of this file whose writer is gone. A writer holds an flock
// on its temporary until it is renamed; the pid in the name tells whether
// the writer still lives (a live one in another pid namespace still holds
// the lock).
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        // Base 16, matching the "%x-%x.tmp" that Prepare puts after the prefix.
        const unsigned long pid = std::strtoul(e->d_name + prefix.size(), &end, 16);
        // A pid of 0 would make kill address the caller's own process group, and one above INT_MAX
        // could turn negative as a pid_t.
        if (!end || *end != '-' || pid == 0 || pid > INT_MAX) continue;
        // Accepts only the exact shape of the name. For "1a2b-3.tmp", end is at "-3.tmp", one hex
        // digit follows the dash, and end + 2 must be ".tmp".
        if (std::strcmp(end + std::strspn(end + 1, "0123456789abcdef") + 1, ".tmp") != 0) continue;
        // Signal 0 only tests for existence. Any answer but ESRCH, such as EPERM for another
        // user's process, counts as alive; this process's own temporaries are kept for the same
        // reason.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // O_NONBLOCK keeps a pipe of that name from stalling the open, and O_NOFOLLOW keeps a link
        // from leading elsewhere.
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // A lock that can be had shows no writer holds it; closing the descriptor gives it
            // back.
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free) continue;
        }
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(dir);
}

// A rename is a change to the folder, so the folder needs its own fsync to keep the new name after
// a crash. Errors are ignored, since the rename has already taken place.
void SyncFolder(const std::string& folder)
{
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// Together with the pid this keeps names apart between threads and between several replacements in
// one process.
unsigned NextNumber()
{
    static std::atomic<unsigned> counter{0};
    return counter.fetch_add(1);
}

} // namespace

CFileReplace::~CFileReplace() { Abandon(); }

// The native form works with a plain descriptor and never makes a handle.
DWORD CFileReplace::Begin(const std::string& path, unsigned createMode)
{
    return Prepare(path, createMode, false, 0);
}

DWORD CFileReplace::Begin(LPCWSTR path, unsigned createMode, DWORD share)
{
    if (!path || !path[0]) return ERROR_INVALID_PARAMETER;
    // On a share the temporary's name is the full target plus a suffix. Links are not followed,
    // old temporaries are not cleared, createMode is unused and m_fd stays -1.
    if (GetPathType(path) == PathType::Share) {
        Abandon();
        m_onShare = true;
        m_wideTarget = path;
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "%s%x-%x.tmp", kReplaceTempMark, static_cast<unsigned>(::getpid()),
                      NextNumber());
        m_wideTemp = m_wideTarget;
        for (const char* p = suffix; *p; ++p) m_wideTemp.push_back(static_cast<WCHAR>(*p));
        m_handle = CreateFileW(m_wideTemp.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    std::string native;
    if (!tvx_files::ToNative(path, native)) return GetLastError();
    return Prepare(native, createMode, true, share);
}

// Finds the real target, clears old temporaries, then creates and locks a new one with the owner
// and mode the finished file should have. With withHandle the file is opened through CreateFileW.
DWORD CFileReplace::Prepare(const std::string& path, unsigned createMode, bool withHandle, DWORD share)
{
    // Has to come before m_onShare is reset, because Abandon uses that flag to decide how an
    // earlier temporary is removed.
    Abandon();
    m_onShare = false;
    m_committed = false;
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    // Renaming onto a link would replace the link itself, so the file at the end of the chain
    // becomes the target and the temporary goes into its folder.
    if (DWORD rc = FollowLinks(path, m_target)) return rc;
    const std::string folder = FolderOf(m_target);
    const std::string prefix = TempPrefix(NameOf(m_target));
    RemoveStaleTemporaries(folder, prefix);

    struct stat old {};
    const bool exists = ::stat(m_target.c_str(), &old) == 0;
    // Folders, devices and pipes are refused; only a regular file is replaced.
    if (exists && !S_ISREG(old.st_mode)) return ERROR_ACCESS_DENIED;
    if (!exists && errno != ENOENT) return tvx_files::ErrorForPath(errno, m_target);

    // A name already taken moves on to the next number, up to 16 times; any other error ends the
    // attempt at once.
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "%x-%x.tmp", static_cast<unsigned>(::getpid()), NextNumber());
        m_temp = (folder == "/" ? "" : folder) + "/" + prefix + suffix;
        if (withHandle) {
            m_handle = CreateFileW(WidePathFromNative(m_temp).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_handle == INVALID_HANDLE_VALUE) {
                const DWORD rc = GetLastError();
                if (rc == ERROR_FILE_EXISTS) continue;
                m_temp.clear();
                return rc;
            }
            // Borrowed from the handle, which still owns it, so it must be closed through the
            // handle and not by itself.
            m_fd = tvx_files::FileFromHandle(m_handle)->fd;
        } else {
            m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(createMode & 07777));
            if (m_fd < 0) {
                const int e = errno;
                if (e == EEXIST) continue;
                const DWORD rc = tvx_files::ErrorForPath(e, m_temp);
                m_temp.clear();
                return rc;
            }
        }
    }
    if (m_fd < 0) {
        m_temp.clear();
        return ERROR_FILE_EXISTS;
    }
    // Held until the rename: the sign that this temporary is still wanted.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    struct stat made {};
    ::fstat(m_fd, &made);
    if (exists) {
        // The owner first: a change of owner clears the set-id bits.
        if (old.st_uid != made.st_uid || old.st_gid != made.st_gid) {
            // Giving a file to another owner usually needs privileges, so failing that at least
            // the group is carried over.
            if (::fchown(m_fd, old.st_uid, old.st_gid) != 0) ::fchown(m_fd, static_cast<uid_t>(-1), old.st_gid);
        }
        // Keeps the old mode, but drops write permission for group and others where createMode
        // lacks it. Old 0666 with createMode 0644 gives 0644, and with 0664 gives 0664.
        if (::fchmod(m_fd, old.st_mode & 07777 & ~(~createMode & 022)) != 0) {
            const DWORD rc = Win32FromErrno(errno);
            Abandon();
            return rc;
        }
    } else if ((made.st_mode & 07777) != (createMode & 07777)) {
        // Made less the umask: the mode is the one asked for.
        ::fchmod(m_fd, createMode & 07777);
    }
    return ERROR_SUCCESS;
}

// May be called repeatedly, each call adding to the end of the last. An error leaves the temporary
// in place for Abandon to remove.
DWORD CFileReplace::Write(const void* data, size_t n)
{
    if (m_committed || (m_fd < 0 && m_handle == INVALID_HANDLE_VALUE)) return ERROR_INVALID_HANDLE;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (m_handle != INVALID_HANDLE_VALUE) {
            // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
            const DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
            DWORD done = 0;
            if (!WriteFile(m_handle, p, chunk, &done, nullptr)) return GetLastError();
            if (done == 0) return ERROR_WRITE_FAULT;
            p += done;
            n -= done;
            continue;
        }
        const ssize_t done = ::write(m_fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return Win32FromErrno(errno);
        // No progress without an error would otherwise loop forever.
        if (done == 0) return ERROR_WRITE_FAULT;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return ERROR_SUCCESS;
}

// Puts the temporary in the target's place and leaves the file open. On failure the temporary is
// removed, and a new Begin is needed.
DWORD CFileReplace::Commit(bool sync)
{
    if (m_committed || (m_fd < 0 && m_handle == INVALID_HANDLE_VALUE)) return ERROR_INVALID_HANDLE;
    DWORD rc = ERROR_SUCCESS;
    if (m_onShare) {
        // The move is tried only if the flush worked, or was not asked for.
        if ((sync && !FlushFileBuffers(m_handle)) ||
            !MoveFileExW(m_wideTemp.c_str(), m_wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING))
            rc = GetLastError();
    } else {
        // Data reaches the disk before the rename; the other way round, a crash could leave the
        // target's name on an incomplete file.
        if (sync && ::fsync(m_fd) != 0) rc = Win32FromErrno(errno);
        if (rc == ERROR_SUCCESS && ::rename(m_temp.c_str(), m_target.c_str()) != 0) rc = Win32FromErrno(errno);
        if (rc == ERROR_SUCCESS) {
            if (sync) SyncFolder(FolderOf(m_target));
            ::flock(m_fd, LOCK_UN);
        }
    }
    if (rc != ERROR_SUCCESS) {
        Abandon();
        return rc ? rc : ERROR_WRITE_FAULT;
    }
    // From here Abandon only closes the file, since the temporary has become the target.
    m_committed = true;
    return ERROR_SUCCESS;
}

// Passes ownership of the handle to the caller, and only after a successful Commit. m_fd is
// dropped too, as it belongs to the handle and must not be closed again here.
HANDLE CFileReplace::DetachHandle()
{
    if (!m_committed) return INVALID_HANDLE_VALUE;
    const HANDLE h = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    m_fd = -1;
    return h;
}

// Works only for a file begun without a handle; a descriptor owned by a handle is not given away.
int CFileReplace::DetachDescriptor()
{
    if (!m_committed || m_handle != INVALID_HANDLE_VALUE) return -1;
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Deletes an uncommitted temporary, or just closes a committed file, and then resets the state so
// that a second call finds nothing to do. Begin, a failed Commit and the destructor all rely on
// it.
void CFileReplace::Abandon()
{
    if (!m_committed) {
        if (m_onShare && !m_wideTemp.empty() && m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
            // The share file is closed before it is deleted, whereas the local one is unlinked
            // while still open, so its lock lasts until the name is gone.
            DeleteFileW(m_wideTemp.c_str());
        } else if (!m_temp.empty() && (m_fd >= 0 || m_handle != INVALID_HANDLE_VALUE)) {
            ::unlink(m_temp.c_str());
            if (m_handle != INVALID_HANDLE_VALUE) {
                CloseHandle(m_handle);
            } else {
                ::close(m_fd);
            }
        }
    } else if (m_handle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_handle);
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_handle = INVALID_HANDLE_VALUE;
    m_fd = -1;
    m_temp.clear();
    m_wideTemp.clear();
    m_committed = false;
}

// The whole sequence for data held in memory. If a step fails, the later ones are skipped and the
// destructor cleans up, leaving the old contents in place.
DWORD ReplaceFileContents(const std::string& path, const void* data, size_t n, unsigned createMode)
{
    CFileReplace replace;
    DWORD rc = replace.Begin(path, createMode);
    if (rc == ERROR_SUCCESS) rc = replace.Write(data, n);
    if (rc == ERROR_SUCCESS) rc = replace.Commit();
    return rc;
}

// As ReplaceFileContents, but also takes share paths and reports failure through the last error.
BOOL ReplaceFileContentsW(LPCWSTR path, const void* data, size_t n, unsigned createMode)
{
    CFileReplace replace;
    DWORD rc = replace.Begin(path, createMode);
    if (rc == ERROR_SUCCESS) rc = replace.Write(data, n);
    if (rc == ERROR_SUCCESS) rc = replace.Commit();
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

// Tells whether path still names the file that is open, for instance after someone replaced it by
// a rename. A local path that cannot be looked up counts as no; a share handle is answered TRUE
// without a check.
BOOL HandleStillAtPath(HANDLE file, LPCWSTR path)
{
    if (tvx_smb::IsShareHandle(file)) return TRUE;
    tvx_files::CFileObject* f = tvx_files::FileFromHandle(file);
    std::string native;
    if (!f || !tvx_files::ToNative(path, native)) return FALSE;
    struct stat open {}, named {};
    if (::fstat(f->fd, &open) != 0 || ::stat(native.c_str(), &named) != 0) return FALSE;
    // An inode number is unique only within its device, so both must match.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
