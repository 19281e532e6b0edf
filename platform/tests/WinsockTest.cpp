#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/winsock.h"

namespace {

TEST(Winsock, ErrnoAndResolverCodesMapToWsaNumbersWithTheirTexts)
{
    struct Case {
        int errnoValue;
        int wsa;
        const char16_t* text;
    };
    static const Case kCases[] = {
        {ECONNRESET, WSAECONNRESET, u"An existing connection was forcibly closed by the remote host.\r\n"},
        {EAGAIN, WSAEWOULDBLOCK, u"A non-blocking socket operation could not be completed immediately.\r\n"},
        {ECONNREFUSED, WSAECONNREFUSED, u"No connection could be made because the target machine actively refused it.\r\n"},
        {EPIPE, WSAESHUTDOWN, nullptr},
        {ETIMEDOUT, WSAETIMEDOUT, nullptr},
        {ENOTCONN, WSAENOTCONN, nullptr},
        {EADDRINUSE, WSAEADDRINUSE, nullptr},
        {EINTR, WSAEINTR, nullptr},
        {EBADF, WSAENOTSOCK, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.wsa);
        EXPECT_EQ(c.wsa, WsaFromErrno(c.errnoValue));
        WCHAR buffer[400];
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(c.wsa), LANG_USER_DEFAULT,
                                       buffer, 400, nullptr);
        ASSERT_GT(n, 0u) << "every WSA code has its text";
        if (c.text) {
            EXPECT_EQ(std::u16string(c.text), std::u16string(buffer, n));
        }
    }
    EXPECT_EQ(WSAHOST_NOT_FOUND, WsaFromResolver(EAI_NONAME, 0));
    EXPECT_EQ(WSATRY_AGAIN, WsaFromResolver(EAI_AGAIN, 0));
    EXPECT_EQ(WSAECONNRESET, WsaFromResolver(EAI_SYSTEM, ECONNRESET));
    errno = ECONNRESET;
    EXPECT_EQ(WSAECONNRESET, WsaSetLastErrorFromErrno());
    EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
    EXPECT_EQ(static_cast<DWORD>(WSAECONNRESET), GetLastError());
}

TEST(Winsock, WaitsAndAWriteToAClosedConnectionFailsWithoutASignal)
{
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    EXPECT_EQ(0, WsaWaitSocket(pair[0], WSA_POLL_READ, 50));
    EXPECT_EQ(1, WsaWaitSocket(pair[0], WSA_POLL_WRITE, 50));
    closesocket(pair[1]);
    EXPECT_EQ(1, WsaWaitSocket(pair[0], WSA_POLL_READ, 50)) << "the peer's close counts as readable";
    EXPECT_EQ(-1, write(pair[0], "x", 1));
    EXPECT_EQ(EPIPE, errno) << "no SIGPIPE";
    unsigned long on = 1;
    EXPECT_EQ(0, ioctlsocket(pair[0], FIONBIO, &on));
    closesocket(pair[0]);
    EXPECT_EQ(SOCKET_ERROR, WsaWaitSocket(pair[0], WSA_POLL_READ, 10));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, closesocket(pair[0]));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    EXPECT_EQ(0, WSACleanup());
}

} // namespace
