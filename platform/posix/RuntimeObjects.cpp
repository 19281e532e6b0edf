#include "RuntimeObjects.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/wstr.h"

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

} // namespace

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
    std::string base;
    DWORD rc = RuntimeFolder(base);
    if (rc != ERROR_SUCCESS) return rc;
    out.folder = base + (out.global ? "/global" : "/local");
    rc = EnsurePrivateFolder(out.folder);
    if (rc != ERROR_SUCCESS) return rc;
    out.file = EncodeName(Utf8FromWide(name));
    return ERROR_SUCCESS;
}

std::string SharedMemoryName(const ObjectName& name)
{
    return "/tarvenix-" + std::to_string(::geteuid()) + "-" + Hex(Fnv1a(name.folder)) + "-" + name.file;
}

int OpenObjectFile(const std::string& path, DWORD& error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    error = fd < 0 ? Win32FromErrno(errno) : ERROR_SUCCESS;
    return fd;
}

static DWORD Flock(int fd, int op)
{
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) return errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : Win32FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

FolderGuard::FolderGuard(const std::string& folder)
{
    m_fd = OpenObjectFile(folder + "/.guard", m_error);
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

DWORD Presence::Take(const std::string& refPath, bool mustExist, bool& othersOut)
{
    DWORD rc;
    const int fd = OpenObjectFile(refPath, rc);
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
