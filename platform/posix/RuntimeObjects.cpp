#include "RuntimeObjects.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/logon.h"
#include "platform/wstr.h"

extern char** environ;

namespace tvxrt {

namespace {

// A folder of ours that nobody else can enter or plant files in.
DWORD EnsurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno);   // its parent is missing
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Win32FromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

bool KeepsItsByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '{' || c == '}' || c == '.';
}

ULONGLONG Fnv1a(const std::string& s)
{
    ULONGLONG h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string Hex(ULONGLONG v)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 0xF];
    return out;
}

// Names keep letters, digits and "-_{}." (never a leading dot); any other
// byte of the UTF-8 text becomes %XX. A result too long for a file name is
// replaced by a hash of the name.
std::string EncodeName(const std::string& utf8)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (KeepsItsByte(c) && !(i == 0 && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    if (out.size() > 160) out = "%hash-" + Hex(Fnv1a(utf8));
    return out;
}

bool HasPrefix(LPCWSTR name, LPCWSTR prefix) { return WcsNICmp(name, prefix, WcsLen(prefix)) == 0; }

// The service's folder, when it is the one that the service's
// installation made and this process runs as the service's user. Members
// of the group reach the service through its sockets only: a lock they
// could take on one of its objects would stall it.
bool UsableSharedFolder(std::string& folder)
{
    folder = SharedObjectFolder();
    struct stat st;
    if (folder.empty()) return false;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
    return ::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

// A file we made in the service's folder is 0600 whatever the umask; then
// it must be a plain file of ours that nobody else can reach.
DWORD FitShared(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return ERROR_ACCESS_DENIED;
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) return Win32FromErrno(errno);
    return CheckObjectFile(fd, true);
}

int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string SharedObjectFolder()
{
    const char* env = std::getenv("TARVENIX_SERVICE_RUN_DIR");
    if (env && *env) return std::string(env) + "/objects";
    // A process given a runtime folder of its own (a separate instance)
    // does not meet the machine's service.
    const char* own = std::getenv("TARVENIX_RUNTIME_DIR");
    return own && *own ? std::string() : "/run/tarvenix/objects";
}

DWORD MakeSharedObjectFolder(bool makeGroup)
{
    if (::geteuid() != 0) return ERROR_ACCESS_DENIED;
    CProcessFileRights rights;
    gid_t gid;
    if (!ServiceGroupId(&gid)) {
        if (!makeGroup) return ERROR_NO_SUCH_GROUP;
        RunProgram({"groupadd", "--system", kServiceGroupName});   // another one may have made it meanwhile
        if (!ServiceGroupId(&gid)) return ERROR_NO_SUCH_GROUP;
    }
    const std::string folder = SharedObjectFolder();
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    struct stat st;
    // Nobody else may have planted the folders.
    if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return ERROR_ACCESS_DENIED;
    // The sockets inside are for the group's members whatever the umask.
    if ((st.st_mode & 0755) != 0755 && ::chmod(parent.c_str(), (st.st_mode & 07777) | 0755) != 0)
        return Win32FromErrno(errno);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Win32FromErrno(errno);
    DWORD rc = ERROR_SUCCESS;
    if (::fstat(fd, &st) != 0 || st.st_uid != 0) rc = ERROR_ACCESS_DENIED;
    // The service's alone (one left 2770 of the group is taken back).
    else if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0700) != 0) rc = Win32FromErrno(errno);
    ::close(fd);
    return rc;
}

DWORD RuntimeFolder(std::string& out)
{
    const char* env = std::getenv("TARVENIX_RUNTIME_DIR");
    if (env && *env) {
        out = env;
    } else {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        struct stat st;
        if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            out = std::string(xdg) + "/tarvenix";
        else
            out = "/tmp/tarvenix-" + std::to_string(::geteuid());
    }
    return EnsurePrivateFolder(out);
}

DWORD ResolveName(LPCWSTR name, ObjectName& out)
{
    if (!name || !*name) return ERROR_INVALID_NAME;
    if (WcsLen(name) > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    out.global = HasPrefix(name, u"Global\\");
    if (out.global)
        name += 7;
    else if (HasPrefix(name, u"Local\\"))
        name += 6;
    if (!*name || WcsChr(name, u'\\')) return ERROR_INVALID_NAME;
    // The objects are the program's own, whoever the thread acts for.
    CProcessFileRights rights;
    out.file = EncodeName(Utf8FromWide(name));
    out.shared = out.global && UsableSharedFolder(out.folder);
    if (out.shared) return ERROR_SUCCESS;
    std::string base;
    DWORD rc = RuntimeFolder(base);
    if (rc != ERROR_SUCCESS) return rc;
    out.folder = base + (out.global ? "/global" : "/local");
    return EnsurePrivateFolder(out.folder);
}

std::string SharedMemoryName(const ObjectName& name)
{
    if (name.shared) return name.folder + "/" + name.file + ".map";
    return "/tarvenix-" + std::to_string(::geteuid()) + "-" + Hex(Fnv1a(name.folder)) + "-" + name.file;
}

int OpenMemoryObject(const std::string& name, bool shared, int flags, DWORD& error)
{
    CProcessFileRights rights;
    const int fd = shared ? ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600)
                          : ::shm_open(name.c_str(), flags | O_CLOEXEC, 0600);
    error = fd < 0 ? Win32FromErrno(errno) : ERROR_SUCCESS;
    if (fd >= 0 && shared && (flags & O_CREAT) && (error = FitShared(fd)) != ERROR_SUCCESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int RemoveMemoryObject(const std::string& name, bool shared)
{
    int rc, error;
    {
        CProcessFileRights rights;
        rc = shared ? ::unlink(name.c_str()) : ::shm_unlink(name.c_str());
        error = errno;
    }
    errno = error;
    return rc;
}

DWORD CheckObjectFile(int fd, bool shared)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return Win32FromErrno(errno);
    if (shared && !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (st.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
    // One of ours left open to the group in the service's folder is taken back.
    if ((st.st_mode & 077) != 0 && (!shared || ::fchmod(fd, 0600) != 0)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

int OpenObjectFile(const std::string& path, DWORD& error, bool shared)
{
    CProcessFileRights rights;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    error = fd < 0 ? Win32FromErrno(errno) : ERROR_SUCCESS;
    if (fd >= 0 && shared && (error = FitShared(fd)) != ERROR_SUCCESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

static DWORD Flock(int fd, int op)
{
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) return errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : Win32FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

FolderGuard::FolderGuard(const std::string& folder, bool shared)
{
    m_fd = OpenObjectFile(folder + "/.guard", m_error, shared);
    if (m_fd >= 0) m_error = Flock(m_fd, LOCK_EX);
}

FolderGuard::~FolderGuard()
{
    if (m_fd >= 0) ::close(m_fd);   // closing drops the lock
}

Presence::~Presence()
{
    if (m_fd >= 0) ::close(m_fd);
}

DWORD Presence::Take(const std::string& refPath, bool mustExist, bool& othersOut, bool shared)
{
    DWORD rc;
    const int fd = OpenObjectFile(refPath, rc, shared);
    if (fd < 0) return rc;
    // Only a process under the guard ever holds the ref file exclusively,
    // and we hold the guard: a failed try means others hold it shared.
    rc = Flock(fd, LOCK_EX | LOCK_NB);
    othersOut = rc == ERROR_LOCK_VIOLATION;
    if (rc != ERROR_SUCCESS && !othersOut) {
        ::close(fd);
        return rc;
    }
    if (!othersOut && mustExist) {
        // Nobody has the object: the file this look-up made goes again.
        ::unlink(refPath.c_str());
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    rc = Flock(fd, LOCK_SH);
    if (rc != ERROR_SUCCESS) {
        ::close(fd);
        return rc;
    }
    m_fd = fd;
    return ERROR_SUCCESS;
}

bool Presence::Drop()
{
    if (m_fd < 0) return false;
    const bool last = Flock(m_fd, LOCK_EX | LOCK_NB) == ERROR_SUCCESS;
    ::close(m_fd);
    m_fd = -1;
    return last;
}

}  // namespace tvxrt
