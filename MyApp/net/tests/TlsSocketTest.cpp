#include "net/BlockingSocketOpenSSL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <openssl/ssl.h>

#include "NetTestPeers.h"
#include "foundation/RateLimiter.h"
#include "net/CertThumbprint.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// openssl s_server on 127.0.0.1: what is written to its stdin goes to the
// client ("q" ends the connection with a close_notify), what the client
// sends shows on its stdout.
std::unique_ptr<ChildProcess> StartTlsServer(const TestCa& ca, unsigned port, const std::vector<std::string>& options)
{
    std::vector<std::string> argv{"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                  "-cert", ca.CertFile(), "-key", ca.KeyFile()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto server = std::make_unique<ChildProcess>(argv);
    std::string line;
    while (server->ReadLine(line, 10000))
        if (line.find("ACCEPT") != std::string::npos) break;
    return server;
}

// A listener on 127.0.0.1 with a port of the system's choosing; its port.
unsigned ListenOnLoopback(CBlockingSocket& listener)
{
    std::string address;
    UINT port = 0;
    if (!listener.Listen(0, SOCKET_FAMILY_IPV4, "127.0.0.1") || !listener.GetLocalAddr(nullptr, address, &port, TRUE))
        return 0;
    return port;
}

class TlsSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ("", ca.Error());
        CBlockingSocket_OpenSSL::SetTrustedCaFile(W(ca.CaFile()).c_str());
        port = FreeLoopbackPort();
    }
    void TearDown() override { CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr); }

    // A client that runs the handshake on Connect.
    void Prepare(CBlockingSocket_OpenSSL& s)
    {
        s.SetNotify(nullptr, &sink);
        s.SetTlsOnConnect(1);
    }
    // A server that runs the handshake on Accept, with the test CA's files.
    void PrepareServer(CBlockingSocket_OpenSSL& s, RecordingSink& serverSink)
    {
        s.SetNotify(nullptr, &serverSink);
        s.SetRole(TLS_ROLE_SERVER);
        s.SetTlsOnConnect(1);
        EXPECT_TRUE(s.SetCertificateFiles(W(ca.CertFile()).c_str(), W(ca.KeyFile()).c_str()));
    }

    TestCa ca;
    RecordingSink sink;
    unsigned port = 0;
};

TEST_F(TlsSocket, HandshakeVerifiesTheServerAndMovesData)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2", "-rev"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    EXPECT_EQ(2, s.IsConnected());
    std::u16string thumbprint;
    s.GetPeerThumbprint(thumbprint);
    EXPECT_EQ(W(ca.Fingerprint()), thumbprint);
    EXPECT_EQ(W(ca.Fingerprint()), CertThumbprintOfDer(ReadFileBytes(ca.DerCertFile()).data(),
                                                       ReadFileBytes(ca.DerCertFile()).size()));

    DWORD code = 1;
    EXPECT_EQ(6, s.SendAll("hello\n", 6, 5000, &code));
    EXPECT_EQ(0u, code);
    std::string got;
    while (got.find('\n') == std::string::npos) {
        char buffer[64];
        const int n = s.Receive(buffer, sizeof buffer, 5000, &code);
        ASSERT_GT(n, 0) << code;
        got.append(buffer, n);
    }
    EXPECT_EQ("olleh\n", got);
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();
}

TEST_F(TlsSocket, WrongHostFailsUntilItsThumbprintIsAccepted)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    // The certificate names localhost only.
    EXPECT_FALSE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    ASSERT_EQ(1u, sink.Texts().size()) << sink.All();
    EXPECT_EQ(0u, sink.Texts()[0].rfind("Error: Could not build a SSL session.\n", 0)) << sink.All();
    EXPECT_NE(std::string::npos, sink.Texts()[0].find("certificate verify failed")) << sink.All();
    std::u16string thumbprint;
    s.GetPeerThumbprint(thumbprint);
    EXPECT_EQ(W(ca.Fingerprint()), thumbprint);

    // Another certificate's thumbprint changes nothing.
    s.SetAcceptedThumbprint(std::u16string(64, u'0').c_str());
    EXPECT_FALSE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    // This one, in upper case as a user may type it, is taken.
    std::u16string upper = thumbprint;
    for (char16_t& c : upper) c = static_cast<char16_t>(c >= u'a' && c <= u'f' ? c - 32 : c);
    s.SetAcceptedThumbprint(upper.c_str());
    sink.Clear();
    EXPECT_TRUE(s.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    EXPECT_EQ(2, s.IsConnected());
}

TEST_F(TlsSocket, UntrustedRootFails)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    EXPECT_FALSE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr));
    EXPECT_NE(std::string::npos, sink.All().find("certificate verify failed")) << sink.All();
}

TEST_F(TlsSocket, ServerOfferingOnlyTls13Fails)
{
    auto server = StartTlsServer(ca, port, {"-tls1_3"});
    CBlockingSocket_OpenSSL s;
    s.SetNotify(nullptr, &sink);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << "plain connect first";
    EXPECT_FALSE(s.StartTls());
    ASSERT_EQ(1u, sink.Texts().size()) << sink.All();
    const std::string text = sink.Texts()[0];
    EXPECT_EQ(0u, text.rfind("Error: Could not build a SSL session.\nerror:", 0)) << text;
    EXPECT_NE(std::string::npos, text.find("protocol version")) << text;
}

TEST_F(TlsSocket, SilentServerHintsFirstThenReportsTheTimeOut)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    char buffer[16];
    DWORD code = 0;
    const auto start = Clock::now();
    EXPECT_EQ(-1, s.Receive(buffer, sizeof buffer, 600, &code));
    EXPECT_GE(MillisecondsSince(start), 550);
    EXPECT_EQ(static_cast<DWORD>(WSAEWOULDBLOCK), code);
    EXPECT_EQ(1u, sink.Count("Waiting Recv::Timeout, port(" + std::to_string(port) + ") may be blocked by firewall?"))
        << sink.All();
    EXPECT_EQ(-1, s.Receive(buffer, sizeof buffer, 300, &code));
    EXPECT_EQ(1u, sink.Count("Error: RecvData. (Timeout)")) << sink.All();
    EXPECT_EQ(2, s.IsConnected());
}

TEST_F(TlsSocket, CancelEndsAReceiveWithTheDefaultTimeOutAtOnce)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    const auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.Cancel();
    });
    char buffer[16];
    DWORD code = 0;
    EXPECT_EQ(-1, s.Receive(buffer, sizeof buffer, -1, &code));
    canceller.join();
    EXPECT_LT(MillisecondsSince(start), 1500);
    EXPECT_EQ(static_cast<DWORD>(WSAEINTR), code);
    EXPECT_EQ(0, s.IsConnected());
    EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
}

TEST_F(TlsSocket, PeerCloseEndsTheConnection)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    ASSERT_TRUE(server->WriteLine("q"));
    char buffer[64];
    DWORD code = 0;
    int n;
    do {
        n = s.Receive(buffer, sizeof buffer, 5000, &code);
    } while (n > 0);
    EXPECT_LE(n, 0);
    EXPECT_TRUE(code == TLS_ERROR_BASE + SSL_ERROR_ZERO_RETURN || code == TLS_ERROR_BASE + SSL_ERROR_SYSCALL)
        << std::hex << code << " " << sink.All();
    EXPECT_EQ(0, s.IsConnected());
    EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
    EXPECT_GE(0, s.Receive(buffer, sizeof buffer, 100, &code)) << "a closed TLS socket receives nothing";
    EXPECT_EQ(-1, s.SendAll("x", 1, 100, &code));
}

TEST_F(TlsSocket, RateLimitAppliesToTlsConnections)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2", "-rev"});
    tagSYNC_BANDWIDTHLIMIT limit{};
    limit.bLimitSpeed = 1;
    CRateLimiter limiter(&limit);
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    s.SetRateLimiter(&limiter);
    DWORD code = 0;
    EXPECT_EQ(4, s.SendAll("abc\n", 4, 5000, &code));
    std::string got;
    for (int i = 0; i < 4; ++i) {
        char buffer[16];
        ASSERT_EQ(1, s.Receive(buffer, sizeof buffer, 5000, &code)) << "call " << i << " code " << code;
        got.push_back(buffer[0]);
    }
    EXPECT_EQ("cba\n", got);
}

TEST_F(TlsSocket, SendToAServerThatStopsReadingEndsAfterThreeFailures)
{
    // s_server writes what it receives to its stdout, which nobody reads.
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL s;
    Prepare(s);
    ASSERT_TRUE(s.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    std::vector<char> data(64 << 20, 'x');
    DWORD code = 0;
    const int sent = s.SendAll(data.data(), static_cast<int>(data.size()), 100, &code);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_EQ(static_cast<DWORD>(WSAETIMEDOUT), code);
    // The last three passes in a row timed out (an earlier one may have
    // found room again when the window opened late).
    EXPECT_LE(3u, sink.Count("winsock:Error: Send data. (Select Timeout):error:(0x0000274c):")) << sink.All();
    EXPECT_EQ(2, s.IsConnected());
}

TEST_F(TlsSocket, ServerRoleAcceptsAndBothEndsTalk)
{
    CBlockingSocket listener;
    const unsigned listenPort = ListenOnLoopback(listener);
    ASSERT_NE(0u, listenPort);
    RecordingSink serverSink;
    CBlockingSocket_OpenSSL served;
    PrepareServer(served, serverSink);
    std::atomic<bool> accepted{false};
    std::thread server([&] {
        if (listener.WaitReadable(10000, nullptr) && served.Accept(listener.GetHandle())) {
            accepted = true;
            char buffer[16] = {};
            DWORD code = 0;
            const int n = served.Receive(buffer, sizeof buffer, 5000, &code);
            if (n > 0) served.SendAll(buffer, n, 5000, &code);
        }
    });
    CBlockingSocket_OpenSSL client;
    Prepare(client);
    ASSERT_TRUE(client.Connect("localhost", listenPort, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();
    DWORD code = 0;
    EXPECT_EQ(3, client.SendAll("abc", 3, 5000, &code));
    char buffer[16] = {};
    EXPECT_EQ(3, client.Receive(buffer, sizeof buffer, 5000, &code));
    server.join();
    EXPECT_TRUE(accepted) << serverSink.All();
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(2, served.IsConnected());
}

// FTP's active mode: the server connects to the client's listener and the
// client runs the client handshake on the accepted connection.
TEST_F(TlsSocket, AcceptedClientConnectionChecksTheSharedHostName)
{
    auto server = StartTlsServer(ca, port, {"-tls1_2"});
    CBlockingSocket_OpenSSL control;
    Prepare(control);
    ASSERT_TRUE(control.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) << sink.All();

    CBlockingSocket listener;
    const unsigned dataPort = ListenOnLoopback(listener);
    ASSERT_NE(0u, dataPort);
    RecordingSink serverSink;
    CBlockingSocket_OpenSSL serverData;
    PrepareServer(serverData, serverSink);
    serverData.SetTlsOnConnect(0);
    std::atomic<bool> served{false};
    std::thread peer([&] {
        if (!serverData.Connect("127.0.0.1", dataPort, SOCKET_FAMILY_IPV4, nullptr) || !serverData.StartTls()) return;
        served = true;
        serverData.SendAll("data", 4, 5000, nullptr);
    });
    CBlockingSocket_OpenSSL data;
    Prepare(data);
    data.ShareContext(&control);
    ASSERT_TRUE(listener.WaitReadable(5000, nullptr));
    // Connected from 127.0.0.1, which the certificate does not name; it is
    // checked against the control connection's "localhost".
    EXPECT_TRUE(data.Accept(listener.GetHandle())) << sink.All();
    char buffer[8] = {};
    EXPECT_EQ(4, data.Receive(buffer, sizeof buffer, 5000, nullptr));
    peer.join();
    EXPECT_TRUE(served) << serverSink.All();
    EXPECT_STREQ("data", buffer);
    EXPECT_FALSE(data.IsSessionReused()) << "another server: a full handshake";
}

TEST_F(TlsSocket, FailedServerHandshakeIsReported)
{
    CBlockingSocket listener;
    const unsigned listenPort = ListenOnLoopback(listener);
    ASSERT_NE(0u, listenPort);
    CBlockingSocket_OpenSSL served;
    PrepareServer(served, sink);
    // A plain client that sends something that is not TLS.
    CBlockingSocket plain;
    ASSERT_TRUE(plain.Connect("127.0.0.1", listenPort, SOCKET_FAMILY_IPV4, nullptr));
    plain.SendAll("GET / HTTP/1.1\r\n\r\n", 18, 1000, nullptr);
    ASSERT_TRUE(listener.WaitReadable(5000, nullptr));
    EXPECT_FALSE(served.Accept(listener.GetHandle()));
    EXPECT_EQ(1u, sink.Count("Error: SSL Accept. (")) << sink.All();
}

TEST(TlsCertificateFiles, IsPemCertificateFile)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    WriteFileBytes(ca.Join("empty.pem"), "", 0);
    struct Case {
        std::string path;
        BOOL pem;
    } cases[] = {
        {ca.CertFile(), TRUE},        {ca.CaFile(), TRUE},
        {ca.DerCertFile(), FALSE},    {ca.KeyFile(), FALSE},
        {ca.Join("missing.pem"), FALSE}, {ca.Join("empty.pem"), FALSE},
        {"", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.pem, IsPemCertificateFile(W(c.path).c_str()));
    }
    EXPECT_FALSE(IsPemCertificateFile(nullptr));
}

TEST(TlsCertificateFiles, ServerFilesLoadAndMismatchesAreReported)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    RecordingSink sink;
    CBlockingSocket_OpenSSL good;
    good.SetNotify(nullptr, &sink);
    good.SetRole(TLS_ROLE_SERVER);
    EXPECT_TRUE(good.SetCertificateFiles(W(ca.CertFile()).c_str(), W(ca.KeyFile()).c_str()));
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();
    // Once the context exists the files are loaded into it again.
    EXPECT_TRUE(good.SetCertificateFiles(W(ca.CertFile()).c_str(), W(ca.OtherKeyFile()).c_str()));
    EXPECT_EQ(1u, sink.Count("Error: Verify Private Key File")) << sink.All();

    sink.Clear();
    CBlockingSocket_OpenSSL mismatched;
    mismatched.SetNotify(nullptr, &sink);
    mismatched.SetRole(TLS_ROLE_SERVER);
    EXPECT_TRUE(mismatched.SetCertificateFiles(W(ca.CertFile()).c_str(), W(ca.OtherKeyFile()).c_str()));
    EXPECT_EQ(1u, sink.Count("Error: Verify Private Key File")) << sink.All();

    sink.Clear();
    CBlockingSocket_OpenSSL empty;
    empty.SetNotify(nullptr, &sink);
    empty.SetRole(TLS_ROLE_SERVER);
    EXPECT_FALSE(empty.SetCertificateFiles(u"", W(ca.KeyFile()).c_str()));
    sink.Clear();
    EXPECT_FALSE(empty.SetCertificateFiles(W(ca.Join("missing.pem")).c_str(), nullptr));
    EXPECT_EQ(1u, sink.Count("Error: Load Certificate File")) << sink.All();

    // A shared context is the source's: nothing changes.
    sink.Clear();
    CBlockingSocket_OpenSSL shared;
    shared.SetNotify(nullptr, &sink);
    shared.ShareContext(&good);
    EXPECT_TRUE(shared.SetCertificateFiles(u"", nullptr));
    EXPECT_TRUE(sink.Texts().empty()) << sink.All();

    EXPECT_TRUE(good.SetCertificateFile(0, u"/some/client.pem"));
    EXPECT_TRUE(good.SetCertificateFile(0, u"/some/client.pem"));
    EXPECT_FALSE(good.SetCertificateFile(0, nullptr));
}

} // namespace
