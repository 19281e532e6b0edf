// Session reuse between an FTPS control connection and its data
// connections, against vsftpd with require_ssl_reuse=YES.
#include "net/BlockingSocketOpenSSL.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "NetTestPeers.h"
#include "support/TestCa.h"
#include "support/VsftpdServer.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A few FTP exchanges over our sockets: enough to open data connections.
class FtpDialogue {
public:
    explicit FtpDialogue(IBlockingSocket& control) : m_control(control) {}

    // The reply's code, 0 when none came; the whole reply in *text.
    int Reply(std::string* text = nullptr)
    {
        std::string reply;
        for (;;) {
            const size_t end = m_pending.find("\r\n");
            if (end != std::string::npos) {
                const std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 2);
                reply += line + "\n";
                if (line.size() >= 4 && line[3] == ' ') {
                    if (text) *text = reply;
                    return std::atoi(line.substr(0, 3).c_str());
                }
                continue;
            }
            char buffer[512];
            DWORD code = 0;
            const int n = m_control.Receive(buffer, sizeof buffer, 10000, &code);
            if (n <= 0) return 0;
            m_pending.append(buffer, n);
        }
    }
    int Command(const std::string& command, std::string* text = nullptr)
    {
        const std::string line = command + "\r\n";
        if (m_control.SendAll(line.data(), static_cast<int>(line.size()), 10000, nullptr) != static_cast<int>(line.size()))
            return 0;
        return Reply(text);
    }
    // The port of a PASV reply.
    unsigned Passive()
    {
        std::string text;
        if (Command("PASV", &text) != 227) return 0;
        unsigned a, b, c, d, p1, p2;
        const size_t open = text.find('(');
        if (open == std::string::npos ||
            std::sscanf(text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &a, &b, &c, &d, &p1, &p2) != 6)
            return 0;
        return p1 * 256 + p2;
    }

private:
    IBlockingSocket& m_control;
    std::string m_pending;
};

std::string ReadAll(IBlockingSocket& s)
{
    std::string all;
    for (;;) {
        char buffer[4096];
        DWORD code = 0;
        const int n = s.Receive(buffer, sizeof buffer, 10000, &code);
        if (n <= 0) return all;
        all.append(buffer, n);
    }
}

class TlsSessionReuse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new TestCa();
        server = new VsftpdServer({ca->CertFile(), ca->KeyFile(), {}});
        WriteFileBytes(server->RootFolder() + "/listed.txt", "x", 1);
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete ca;
    }
    void SetUp() override
    {
        ASSERT_EQ("", ca->Error());
        ASSERT_EQ("", server->Error());
        CBlockingSocket_OpenSSL::SetTrustedCaFile(W(ca->CaFile()).c_str());
        control.SetNotify(nullptr, &sink);
        ASSERT_TRUE(control.Connect("localhost", server->Port(), SOCKET_FAMILY_IPV4, nullptr));
        ASSERT_EQ(220, ftp.Reply());
        ASSERT_EQ(234, ftp.Command("AUTH TLS"));
        ASSERT_TRUE(control.StartTls()) << sink.All();
        ASSERT_EQ(230, ftp.Command("USER anonymous"));
        ASSERT_EQ(200, ftp.Command("PBSZ 0"));
        ASSERT_EQ(200, ftp.Command("PROT P"));
    }
    void TearDown() override { CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr); }

    // LIST over a new data connection; share: the data socket takes the
    // control connection's context and session. The final reply's code.
    int List(CBlockingSocket_OpenSSL& data, bool share, std::string& listing, bool& reused)
    {
        data.SetNotify(nullptr, &sink);
        if (share) data.ShareContext(&control);
        const unsigned port = ftp.Passive();
        if (!port || !data.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr)) return 0;
        if (ftp.Command("LIST") != 150) return 0;
        if (data.StartTls()) {
            reused = data.IsSessionReused();
            listing = ReadAll(data);
        }
        data.Close();
        return ftp.Reply();
    }

    static inline TestCa* ca = nullptr;
    static inline VsftpdServer* server = nullptr;
    RecordingSink sink;
    CBlockingSocket_OpenSSL control;
    FtpDialogue ftp{control};
};

TEST_F(TlsSessionReuse, DataConnectionsResumeTheControlSession)
{
    EXPECT_FALSE(control.IsSessionReused());
    {
        CBlockingSocket_OpenSSL data;
        std::string listing;
        bool reused = false;
        ASSERT_EQ(226, List(data, true, listing, reused)) << sink.All() << server->Log();
        EXPECT_TRUE(reused);
        EXPECT_NE(std::string::npos, listing.find("listed.txt")) << listing;
    }
    // The first data socket is gone; the second resumes what was saved
    // last, on the control connection or by the data connection.
    CBlockingSocket_OpenSSL second;
    second.ShareContext(&control);
    second.SetNotify(nullptr, &sink);
    const unsigned port = ftp.Passive();
    ASSERT_NE(0u, port);
    ASSERT_TRUE(second.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    ASSERT_EQ(150, ftp.Command("LIST"));
    ASSERT_TRUE(second.StartTls()) << sink.All();
    EXPECT_TRUE(second.IsSessionReused());
    EXPECT_NE(std::string::npos, ReadAll(second).find("listed.txt"));
    second.Close();
    EXPECT_EQ(226, ftp.Reply()) << server->Log();
    EXPECT_EQ(221, ftp.Command("QUIT"));
}

TEST_F(TlsSessionReuse, ADataConnectionWithItsOwnContextIsRefused)
{
    CBlockingSocket_OpenSSL data;
    std::string listing;
    bool reused = true;
    // Its own context checks the certificate against the address it
    // connected to, which the certificate does not name.
    data.SetAcceptedThumbprint(W(ca->Fingerprint()).c_str());
    const int reply = List(data, false, listing, reused);
    EXPECT_FALSE(reused);
    EXPECT_EQ(522, reply) << sink.All() << server->Log();
    EXPECT_EQ("", listing);
}

} // namespace
