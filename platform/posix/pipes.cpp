#include "platform/pipes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

constexpr int kStepMs = 100;

bool MakeAddress(const std::string& path, sockaddr_un* addr)
{
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

DWORD PipeError(int e)
{
    switch (e) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return ERROR_BROKEN_PIPE;
    case ENOENT:
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return Win32FromErrno(e);
    }
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The uid a service may run as, seen from this process.
bool TrustedServerUid(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

}   // namespace

std::string PipeSocketPath(LPCWSTR pipeName, bool server)
{
    std::u16string name = pipeName ? pipeName : u"";
    if (name.rfind(u"\\\\.\\pipe\\", 0) == 0) name = name.substr(9);
    if (name.empty() || name == u"." || name == u".." || name.find_first_of(u"/\\") != std::u16string::npos ||
        name.find(u'\0') != std::u16string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    const std::string file = Utf8FromWide(name);
    if (!server) return tvxrt::FindServiceRunFile(file);
    std::string folder;
    if (const DWORD e = tvxrt::ServiceRunFolder(&folder)) {
        SetLastError(e);
        return {};
    }
    return folder + "/" + file;
}

DWORD CPipeServer::Listen(LPCWSTR pipeName)
{
    Close();
    const std::string path = PipeSocketPath(pipeName, true);
    if (path.empty()) return GetLastError();
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) return ERROR_FILENAME_EXCED_RANGE;
    // A socket somebody still serves is not taken over.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool served = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (served) return ERROR_PIPE_BUSY;
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Win32FromErrno(errno);
    const mode_t old = ::umask(077);
    const bool bound =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, SOMAXCONN) == 0;
    const int e = errno;
    ::umask(old);
    if (!bound) {
        ::close(fd);
        return Win32FromErrno(e);
    }
    // Members of the service group may connect; the peer check decides.
    if (gid_t g = 0; tvxrt::ServiceGroupId(&g)) {
        if (::chown(path.c_str(), static_cast<uid_t>(-1), g) == 0) ::chmod(path.c_str(), 0660);
    }
    m_path = path;
    m_fd.store(fd);
    return ERROR_SUCCESS;
}

int CPipeServer::Accept(DWORD timeoutMs)
{
    const long long start = NowMs();
    for (;;) {
        const int fd = m_fd.load();
        if (fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kStepMs) > 0) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) return client;
            // Another thread took it, or the client gave up.
        }
        if (timeoutMs != INFINITE && NowMs() - start >= static_cast<long long>(timeoutMs)) {
            SetLastError(WAIT_TIMEOUT);
            return -1;
        }
    }
}

void CPipeServer::Close()
{
    const int fd = m_fd.exchange(-1);
    if (fd < 0) return;
    ::unlink(m_path.c_str());
    // Waiting accepts see -1 at their next step; the descriptor may be in
    // a poll of theirs still, so it is closed after that step.
    ::usleep((kStepMs + 20) * 1000);
    ::close(fd);
}

int PipeConnect(LPCWSTR pipeName, DWORD* error)
{
    DWORD dummy = 0;
    if (!error) error = &dummy;
    const std::string path = PipeSocketPath(pipeName, false);
    sockaddr_un addr;
    if (path.empty() || !MakeAddress(path, &addr)) {
        *error = path.empty() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        *error = PipeError(errno);
        return -1;
    }
    // A socket someone else made is not the service's: the request (with
    // its task settings) must not reach them.
    if (!S_ISSOCK(st.st_mode) || !TrustedServerUid(st.st_uid)) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = Win32FromErrno(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = PipeError(errno);
        ::close(fd);
        return -1;
    }
    PIPE_PEER peer{};
    if (!PipeGetPeer(fd, &peer) || !TrustedServerUid(peer.uid)) {
        *error = ERROR_ACCESS_DENIED;
        ::close(fd);
        return -1;
    }
    *error = 0;
    return fd;
}

BOOL PipeGetPeer(int fd, PIPE_PEER* peer)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (!peer || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *peer = PIPE_PEER{static_cast<uint32_t>(cred.pid), cred.uid, cred.gid};
    return TRUE;
}

BOOL PipeClientAllowed(const PIPE_PEER& peer) { return tvxrt::IsServiceClient(peer.uid, peer.gid) ? TRUE : FALSE; }

int PipePeek(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) {
        SetLastError(PipeError(errno));
        return -1;
    }
    if (n > 0) return n;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) {
        // Readable with nothing to read: the other end has gone.
        SetLastError(ERROR_BROKEN_PIPE);
        return -1;
    }
    return 0;
}

bool PipeWaitReadable(int fd, DWORD timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    const int ms = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs);
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

long PipeRead(int fd, void* data, size_t size)
{
    for (;;) {
        const ssize_t r = ::recv(fd, data, size, 0);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        SetLastError(PipeError(errno));
        return -1;
    }
}

bool PipeWriteAll(int fd, const void* data, size_t size, DWORD timeoutMs)
{
    const char* p = static_cast<const char*>(data);
    const long long start = NowMs();
    while (size) {
        const ssize_t r = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            size -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(PipeError(errno));
            return false;
        }
        const long long left =
            timeoutMs == INFINITE ? kStepMs : static_cast<long long>(timeoutMs) - (NowMs() - start);
        if (left <= 0) {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
        pollfd w{fd, POLLOUT, 0};
        ::poll(&w, 1, static_cast<int>(left < kStepMs ? left : kStepMs));
    }
    return true;
}

long PipeWriteSome(int fd, const void* data, size_t size)
{
    for (;;) {
        const ssize_t r = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        SetLastError(PipeError(errno));
        return -1;
    }
}

void PipeEndWrite(int fd) { ::shutdown(fd, SHUT_WR); }

void PipeClose(int fd)
{
    if (fd >= 0) ::close(fd);
}
