#include "platform/winsock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/errors.h"

namespace {
std::atomic<int> g_started{0};
std::atomic<bool> g_sigpipeChecked{false};

// Winsock reports a broken connection as an error; so must we.
void IgnoreSigpipeOnce()
{
    if (g_sigpipeChecked.exchange(true)) return;
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}
}

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = MAKEWORD(2, 2);
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "BSD sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    IgnoreSigpipeOnce();
    g_started.fetch_add(1);
    return 0;
}

int WSACleanup()
{
    int n = g_started.load();
    while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) {
        SetLastError(WSANOTINITIALISED);
        return -1;
    }
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

int WsaFromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return e;
    }
}

int WsaFromResolver(int rc, int e)
{
    switch (rc) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_OVERFLOW: return WSAEFAULT;
    case EAI_SYSTEM: return WsaFromErrno(e);
    default: return WSANO_RECOVERY;
    }
}

int WsaSetLastErrorFromErrno()
{
    const int code = WsaFromErrno(errno);
    WSASetLastError(code);
    return code;
}

int closesocket(SOCKET s)
{
    if (::close(s) == 0) return 0;
    WsaSetLastErrorFromErrno();
    return SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument)
{
    if (command != static_cast<long>(FIONBIO) || !argument) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        WsaSetLastErrorFromErrno();
        return SOCKET_ERROR;
    }
    return 0;
}

int WsaWaitSocket(SOCKET s, short what, int timeoutMs)
{
    if (s < 0) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    pollfd p{};
    p.fd = s;
    p.events = static_cast<short>(((what & WSA_POLL_READ) ? POLLIN : 0) | ((what & WSA_POLL_WRITE) ? POLLOUT : 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int rc = ::poll(&p, 1, wait);
        if (rc > 0) {
            if (p.revents & POLLNVAL) {
                WSASetLastError(WSAENOTSOCK);
                return SOCKET_ERROR;
            }
            return 1;
        }
        if (rc == 0) return 0;
        if (errno != EINTR) {
            WsaSetLastErrorFromErrno();
            return SOCKET_ERROR;
        }
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}
