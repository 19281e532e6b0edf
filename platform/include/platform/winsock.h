// Sockets in the Winsock shape over BSD sockets. The BSD functions
// themselves (socket, connect, getaddrinfo, getnameinfo, inet_pton, ...)
// are used as they are; what Winsock adds on top (SOCKET, the WSA error
// numbers and their texts, closesocket, ioctlsocket, the thread's socket
// error) lives here.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/wintypes.h"

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Nothing needs starting here; the version asked for is checked and a
// start-up count kept so that WSACleanup pairs as callers expect. The
// first start also makes writes to a closed connection fail with an error
// instead of raising SIGPIPE (which Winsock never does), unless the
// program installed its own handler.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// The Winsock error numbers.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The thread's socket error: the same value as GetLastError, as in Winsock.
int WSAGetLastError();
void WSASetLastError(int code);

// The one mapping of errno values to WSA numbers (EPIPE, a write after the
// connection was shut down, is WSAESHUTDOWN). Unknown values keep their
// errno number.
int WsaFromErrno(int e);
// A getaddrinfo/getnameinfo result as the WSA number Winsock returns for
// it; e is errno, read for EAI_SYSTEM.
int WsaFromResolver(int rc, int e);
// Sets the thread's socket error from errno and returns it.
int WsaSetLastErrorFromErrno();

// Both set the thread's socket error when they fail (SOCKET_ERROR).
int closesocket(SOCKET s);
// FIONBIO with *argument nonzero makes the socket non-blocking.
int ioctlsocket(SOCKET s, long command, unsigned long* argument);

constexpr short WSA_POLL_READ = 1;
constexpr short WSA_POLL_WRITE = 2;
// Waits until the socket is readable (WSA_POLL_READ) or writable; a peer's
// close, a reset or a shutdown of the socket count as readable and
// writable, as with select. timeoutMs < 0 waits without limit. 1 when
// ready, 0 when the time ran out, SOCKET_ERROR with the socket error set
// (WSAENOTSOCK for a closed descriptor). An interrupted wait goes on with
// the time that is left.
int WsaWaitSocket(SOCKET s, short what, int timeoutMs);
