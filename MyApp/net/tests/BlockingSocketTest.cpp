/*
 * Exercises CBlockingSocket over real loopback connections, checking return values, error codes,
 * states and the messages sent to a recording sink. The peers are a socat process, small Python
 * peers started by mode name, or a second socket in the same process. Tests that cancel a wait do
 * so from another thread and join it before checking the outcome. Time limits are loose bounds,
 * wide enough for a slow machine yet far below the wait that a broken time-out or cancel would
 * cause.
 */
#include "net/BlockingSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "NetTestPeers.h"
#include "foundation/RateLimiter.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(BlockingSocket, ConnectWithoutHostFailsSilently)
{
    RecordingSink sink;
    CBlockingSocket s;
    s.SetNotify(nullptr, &sink);
    EXPECT_FALSE(s.Connect("", 21, SOCKET_FAMILY_ANY, nullptr));
    EXPECT_FALSE(s.Connect(nullptr, 21, SOCKET_FAMILY_ANY, nullptr));
    EXPECT_TRUE(sink.Texts().empty());
    DWORD code = 0;
    // No buffer is needed here: without a connection, the call has to fail with WSAENOTCONN.
    EXPECT_EQ(-1, s.Receive(nullptr, 0, 10, &code));
    EXPECT_EQ(static_cast<DWORD>(WSAENOTCONN), code);
    EXPECT_EQ(-1, s.SendAll("x", 1, 10, &code));
    EXPECT_EQ(static_cast<DWORD>(WSAENOTCONN), code);
}

TEST(BlockingSocket, UnknownHostIsReportedWithTheResolverCode)
{
    RecordingSink sink;
    CBlockingSocket s;
    s.SetNotify(nullptr, &sink);
    // The .invalid domain is reserved and has no hosts, so the lookup fails on a properly set up
    // resolver.
    EXPECT_FALSE(s.Connect("no-such-host.invalid", 21, SOCKET_FAMILY_ANY, nullptr));
    ASSERT_EQ(1u, sink.Texts().size());
    // Finding the text at position 0 makes this a prefix test, so more may follow the message.
    // 0x2af9 is 11001, the Winsock code for an unknown host.
    EXPECT_EQ(0u, sink.Texts()[0].rfind("winsock:Connect:error:(0x00002af9):No such host is known.", 0)) << sink.All();
}

// Without an error code the record's text is the bare context. With one, the code in eight hex
// digits and the system's message are added: WSAECONNRESET is 10054, or 0x2746.
TEST(BlockingSocket, ErrorRecordText)
{
    CBlockingSocketException plain(0, 0, u"winsock:Accept");
    EXPECT_EQ(u"winsock:Accept", std::u16string(plain.GetErrorMessage()));
    CBlockingSocketException reset(1, WSAECONNRESET, u"winsock:Send:error:");
    EXPECT_EQ(u"winsock:Send:error:(0x00002746):An existing connection was forcibly closed by the remote host.",
              std::u16string(reset.GetErrorMessage()));
    EXPECT_EQ(1, reset.GetKind());
}

// A connection to socat on 127.0.0.1.
class SocatConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeLoopbackPort();
        peer = StartSocat(port);
        s.SetNotify(nullptr, &sink);
        // The peer process needs a moment before it listens, so the connection is not made with a
        // single plain Connect. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(ConnectWhenUp(s, "127.0.0.1", port));
    }
    unsigned port = 0;
    std::unique_ptr<ChildProcess> peer;
    RecordingSink sink;
    // Declared after sink and therefore destroyed before it, so the sink outlives the socket that
    // points to it.
    CBlockingSocket s;
};

TEST_F(SocatConnection, SilentPeerTimesOutAndHintsAtTheFirewallOnce)
{
    EXPECT_EQ(SOCKET_STATE_CONNECTED, s.GetState());
    EXPECT_EQ(1, s.IsConnected());

    char buffer[16];
    DWORD code = 0;
    const auto start = Clock::now();
    EXPECT_EQ(-1, s.Receive(buffer, sizeof buffer, 500, &code));
    const long long waited = MillisecondsSince(start);
    EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), code);
    // Allows 50 ms below the requested 500, since timers and clocks may round differently.
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 3000);
    const std::string hint = "Waiting Recv::Timeout, port(" + std::to_string(port) + ") may be blocked by firewall?";
    EXPECT_EQ(1u, sink.Count(hint)) << sink.All();

    // A second time-out on the same connection must leave the count of hints at one, and neither
    // time-out may close the socket.
    EXPECT_EQ(-1, s.Receive(buffer, sizeof buffer, 200, &code));
    EXPECT_EQ(1u, sink.Count(hint)) << "the hint comes once per connection";
    EXPECT_EQ(1, s.IsConnected());
}

TEST_F(SocatConnection, DataThenPeerCloseGivesShutdownAndState6)
{
    ASSERT_TRUE(peer->WriteLine("hello"));
    char buffer[64] = {};
    // Starts at 1 so that the check below proves a successful Receive sets the code to 0.
    DWORD code = 1;
    // "hello" and the newline added by WriteLine make 6 bytes. The zeroed buffer supplies the
    // terminator for the string comparison.
    ASSERT_EQ(6, s.Receive(buffer, sizeof buffer, 5000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_STREQ("hello\n", buffer);
    // What we send reaches the peer's stdout.
    EXPECT_EQ(5, s.SendAll("ping\n", 5, 5000, &code));
    std::string line;
    ASSERT_TRUE(peer->ReadLine(line, 5000));
    EXPECT_EQ("ping", line);

    // With its input at an end, the peer closes the connection. An orderly close is told apart
    // from a failure by the result 0 in place of -1, and it leaves no message in the sink.
    peer->CloseStdin();
    EXPECT_EQ(0, s.Receive(buffer, sizeof buffer, 5000, &code));
    EXPECT_EQ(static_cast<DWORD>(WSAESHUTDOWN), code);
    EXPECT_EQ(SOCKET_STATE_CLOSED, s.GetState());
    EXPECT_EQ(0, s.IsConnected());
    EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();
}

TEST(BlockingSocket, ResetDuringSendClosesWithState5AndReportsIt)
{
    unsigned port = 0;
    auto peer = StartPythonPeer("reset", port);
    ASSERT_NE(0u, port);
    RecordingSink sink;
    CBlockingSocket s;
    s.SetNotify(nullptr, &sink);
    ASSERT_TRUE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    std::string line;
    // Sending before the peer has reset the connection could succeed, so the test waits for the
    // line that announces it.
    ASSERT_TRUE(peer->ReadLine(line, 10000));   // the reset has been sent
    ASSERT_EQ("reset", line);
    std::vector<char> data(1 << 20, 'x');
    DWORD code = 0;
    const int sent = s.SendAll(data.data(), static_cast<int>(data.size()), 5000, &code);
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_EQ(static_cast<DWORD>(WSAECONNRESET), code);
    EXPECT_EQ(SOCKET_STATE_FAILED, s.GetState());
    EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
    // The failure has to be reported exactly once, although SendAll may need several sends for 1
    // MiB.
    ASSERT_EQ(1u, sink.Texts().size()) << sink.All();
    EXPECT_EQ("winsock:Send:error:(0x00002746):An existing connection was forcibly closed by the remote host.",
              sink.Texts()[0]);
    s.Close();
    EXPECT_EQ(SOCKET_STATE_FAILED, s.GetState()) << "Close keeps state 5";
}

TEST(BlockingSocket, SendToAPeerThatNeverReadsStopsAfterThreeFruitlessPasses)
{
    unsigned port = 0;
    auto peer = StartPythonPeer("hold", port);
    ASSERT_NE(0u, port);
    RecordingSink sink;
    CBlockingSocket s;
    s.SetNotify(nullptr, &sink);
    ASSERT_TRUE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    // 64 MiB is meant to exceed what the socket buffers of both ends take in, so sending must
    // stall. The result is then the part already sent, together with WSAEWOULDBLOCK.
    std::vector<char> data(64 << 20, 'x');
    DWORD code = 0;
    const auto start = Clock::now();
    const int sent = s.SendAll(data.data(), static_cast<int>(data.size()), 200, &code);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), code);
    EXPECT_LT(MillisecondsSince(start), 10000);
    EXPECT_EQ(1, s.IsConnected()) << "a time-out does not close the connection";
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();
}

TEST_F(SocatConnection, CancelFromAnotherThreadEndsA30SecondReceiveAtOnce)
{
    std::atomic<long long> cancelledAt{0};
    const auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Stored before Cancel is called, so the difference checked below includes the time Cancel
        // itself takes: cancelled at 300 and ended at 310 gives 10 ms.
        cancelledAt = MillisecondsSince(start);
        s.Cancel();
    });
    char buffer[16];
    DWORD code = 0;
    const int n = s.Receive(buffer, sizeof buffer, 30000, &code);
    const long long ended = MillisecondsSince(start);
    // Joined before the checks, as destroying a running std::thread would end the program.
    canceller.join();
    EXPECT_EQ(-1, n);
    EXPECT_EQ(static_cast<DWORD>(WSAEINTR), code);
    EXPECT_LT(ended - cancelledAt, 1000) << "not after the 10 s slice";
    EXPECT_TRUE(s.IsCancelled());
    EXPECT_EQ(0, s.IsConnected());
    EXPECT_EQ(INVALID_SOCKET, s.GetHandle()) << "the waiting thread closed the descriptor";
}

TEST(BlockingSocket, CancelFromAnotherThreadEndsAnAcceptWait)
{
    CBlockingSocket listener;
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    ASSERT_TRUE(listener.Listen(0, SOCKET_FAMILY_IPV4, "127.0.0.1"));
    const auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        listener.Cancel();
    });
    DWORD code = 0;
    // For a listening socket, readable means that a connection is waiting. None ever comes here,
    // so only the cancel at about 200 ms can end the wait early.
    EXPECT_FALSE(listener.WaitReadable(30000, &code));
    canceller.join();
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_EQ(static_cast<DWORD>(WSAEINTR), code);
}

TEST(BlockingSocket, ListenAcceptAndAddresses)
{
    RecordingSink sink;
    CBlockingSocket listener;
    listener.SetNotify(nullptr, &sink);
    ASSERT_TRUE(listener.Listen(0, SOCKET_FAMILY_ANY, "127.0.0.1"));
    EXPECT_EQ(SOCKET_STATE_LISTENING, listener.GetState());
    EXPECT_TRUE(listener.Listen(0, SOCKET_FAMILY_ANY, "127.0.0.1")) << "a further Listen succeeds at once";
    int family = 0;
    std::string text;
    UINT port = 0;
    ASSERT_TRUE(listener.GetLocalAddr(&family, text, &port, TRUE));
    EXPECT_EQ(SOCKET_FAMILY_IPV4, family);
    EXPECT_EQ("127.0.0.1", text);

    CBlockingSocket served;
    served.SetNotify(nullptr, &sink);
    // With no connection waiting, Accept has to return false at once and leave the sink empty, so
    // this is not treated as an error.
    EXPECT_FALSE(served.Accept(listener.GetHandle())) << "nothing pending";
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();

    CBlockingSocket client;
    ASSERT_TRUE(client.Connect("localhost", port, SOCKET_FAMILY_IPV4, "127.0.0.1"));
    EXPECT_EQ(SOCKET_FAMILY_IPV4, client.GetAddressFamily());
    // Accept does not wait, so the test first makes sure that the connection has arrived.
    ASSERT_TRUE(listener.WaitReadable(5000, nullptr));
    ASSERT_TRUE(served.Accept(listener.GetHandle()));
    EXPECT_EQ(SOCKET_STATE_CONNECTED, served.GetState());

    UINT clientPort = 0;
    EXPECT_EQ(0x7F000001u, client.GetLocalIPv4(&clientPort));
    std::string peer;
    UINT peerPort = 0;
    ASSERT_TRUE(served.GetPeerAddr(peer, &peerPort, TRUE));
    EXPECT_EQ("127.0.0.1", peer);
    // Equal ports show that the accepted socket belongs to this client.
    EXPECT_EQ(clientPort, peerPort);

    // The accepted socket is non-blocking and still moves data both ways.
    DWORD code = 0;
    EXPECT_EQ(4, client.SendAll("abcd", 4, 5000, &code));
    char buffer[8] = {};
    EXPECT_EQ(4, served.Receive(buffer, sizeof buffer, 5000, &code));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_TRUE(served.SetTimeouts(SOCKET_TIMEOUT_SEND | SOCKET_TIMEOUT_RECEIVE, 60000));
    EXPECT_EQ(2, served.SendAll("ok", 2, 5000, &code));
    EXPECT_EQ(2, client.Receive(buffer, sizeof buffer, 5000, &code));
}

TEST(BlockingSocket, RecordsTheFamilyThatAnswered)
{
    unsigned port = 0;
    auto peer = StartPythonPeer("v6", port);
    ASSERT_NE(0u, port);
    CBlockingSocket s;
    EXPECT_FALSE(s.Connect("::1", port, SOCKET_FAMILY_IPV4, nullptr)) << "no IPv4 address for ::1";
    // The same object is used again, so a failed Connect must leave it able to connect.
    ASSERT_TRUE(s.Connect("::1", port, SOCKET_FAMILY_ANY, nullptr));
    EXPECT_EQ(SOCKET_FAMILY_IPV6, s.GetAddressFamily());
    std::string text;
    UINT peerPort = 0;
    ASSERT_TRUE(s.GetPeerAddr(text, &peerPort, TRUE));
    EXPECT_EQ("::1", text);
    EXPECT_EQ(port, peerPort);
    // An IPv6 connection has no local IPv4 address, which is shown as 0.
    EXPECT_EQ(0u, s.GetLocalIPv4(nullptr));
}

TEST(BlockingSocket, RateLimitQuotaOfZeroStillMovesOneBytePerCall)
{
    unsigned port = 0;
    auto peer = StartPythonPeer("echo", port);
    ASSERT_NE(0u, port);
    tagSYNC_BANDWIDTHLIMIT limit{};
    limit.bLimitSpeed = 1;
    limit.lMaxKbLimit0 = 0;
    limit.lMaxKbLimit1 = 0;
    CRateLimiter limiter(&limit);
    CBlockingSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    s.SetRateLimiter(&limiter);
    DWORD code = 0;
    // Even with a quota of 0, SendAll has to keep going until all 3 bytes are out; if the quota
    // were taken literally, it would never move anything.
    EXPECT_EQ(3, s.SendAll("abc", 3, 5000, &code));
    std::string got;
    for (int i = 0; i < 3; ++i) {
        char buffer[16];
        // The buffer has room for 16 bytes, so a result of 1 shows the limiter at work and not a
        // lack of space.
        ASSERT_EQ(1, s.Receive(buffer, sizeof buffer, 5000, &code)) << "call " << i;
        got.push_back(buffer[0]);
    }
    EXPECT_EQ("abc", got);
    s.SetRateLimiter(nullptr);
    EXPECT_EQ(3, s.SendAll("def", 3, 5000, &code));
    char buffer[16];
    int n = 0;
    // Without the limiter, TCP may still deliver the 3 bytes in pieces, so they are collected
    // until complete. The buffer gets no terminator, hence the comparison by length.
    while (n < 3) {
        const int r = s.Receive(buffer + n, sizeof buffer - n, 5000, &code);
        ASSERT_GT(r, 0);
        n += r;
    }
    EXPECT_EQ(0, std::memcmp(buffer, "def", 3));
}

} // namespace
