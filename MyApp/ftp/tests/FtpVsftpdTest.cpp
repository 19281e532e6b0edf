// Logon against vsftpd on 127.0.0.1: plain, explicit and implicit TLS, the
// server's log, a refused logon and a certificate from an unknown CA.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FtpTestSupport.h"
#include "net/BlockingSocketOpenSSL.h"
#include "support/TestCa.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

// The servers and the CA are made once for the suite and shared through static pointers, so a test
// that changes shared state, such as the trusted CA file, has to put it back.
class FtpVsftpd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new TestCa();
        // Set before a client connects, because the TLS servers below use a certificate from this
        // CA.
        CBlockingSocket_OpenSSL::SetTrustedCaFile(Wide(ca->CaFile()).c_str());
        // The protocol log needs the transfer log switched on.
        plain = new VsftpdServer({"", "", {"xferlog_enable=YES"}});
        VsftpdServer::Options tls{ca->CertFile(), ca->KeyFile(), {"xferlog_enable=YES"}};
        explicitTls = new VsftpdServer(tls);
        // Added after explicitTls is constructed, so the line is not in the options that
        // constructor reads.
        tls.extraLines.push_back("implicit_ssl=YES");
        implicitTls = new VsftpdServer(tls);
    }
    static void TearDownTestSuite()
    {
        delete plain;
        delete explicitTls;
        delete implicitTls;
        // Cleared before ca is deleted, so that the setting does not go on naming the file of a CA
        // that is gone.
        CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
        delete ca;
    }
    // Looks up to 50 times with 100 ms between, about 5 seconds in all. The server writes its log
    // in its own process, so a line can turn up after the client's call has returned.
    static bool LogHas(const VsftpdServer& server, const std::string& text)
    {
        for (int i = 0; i < 50; ++i) {
            if (server.Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    static TestCa* ca;
    static VsftpdServer *plain, *explicitTls, *implicitTls;
};
TestCa* FtpVsftpd::ca = nullptr;
VsftpdServer* FtpVsftpd::plain = nullptr;
VsftpdServer* FtpVsftpd::explicitTls = nullptr;
VsftpdServer* FtpVsftpd::implicitTls = nullptr;

TEST_F(FtpVsftpd, LogsOnInEveryTlsMode)
{
    ASSERT_EQ(ca->Error(), "");
    struct Case {
        int useSsl;
        VsftpdServer* server;
    };
    // The mode numbers do not follow the order of the servers: 0 is plain, 2 explicit and 1
    // implicit TLS.
    for (const Case& c : {Case{0, plain}, Case{2, explicitTls}, Case{1, implicitTls}}) {
        SCOPED_TRACE(c.useSsl);
        ASSERT_EQ(c.server->Error(), "");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, c.server->Port(), u"", u"", c.useSsl);
        bag.SetString("szServer", u"localhost");
        bag.SetString("strRootDir", u"/");
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        EXPECT_EQ(client.ftp.IsConnected(), 1);
        // The anonymous user's home.
        EXPECT_EQ(Utf8(client.ftp.GetCurrentFolder()), c.server->RootFolder());
        WCHAR folder[260] = {};
        // The buffer variant returns 0 for success and must give the same folder as
        // GetCurrentFolder.
        EXPECT_EQ(client.ftp.QueryCurrentFolder(folder, 260), 0u);
        EXPECT_EQ(Utf8(folder), c.server->RootFolder());
        client.ftp.Disconnect();
        EXPECT_EQ(client.ftp.IsConnected(), 0);
        // Disconnect has to take its leave with QUIT; a socket that was simply closed would leave
        // no such line.
        EXPECT_TRUE(LogHas(*c.server, "QUIT")) << c.server->Log();
    }
}

TEST_F(FtpVsftpd, RefusedLogonGivesTheReply)
{
    Client client;
    CVykPropertyBag bag;
    Settings(bag, plain->Port(), u"someone", u"wrong");
    EXPECT_FALSE(client.ftp.LoadSettings(&bag));
    // rfind with position 0 matches at the start alone, so this is a prefix test; 530 is the FTP
    // reply for a refused logon.
    EXPECT_EQ(client.LastErrorText().rfind("FTP Error:530 ", 0), 0u) << client.LastErrorText();
}

TEST_F(FtpVsftpd, UnknownCaUntilTheThumbprintIsAccepted)
{
    // The checks below are EXPECTs, which do not leave the test, so the last line restores the CA
    // file even after a failure.
    CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
    std::u16string thumbprint;
    {
        Client client;
        CVykPropertyBag bag;
        Settings(bag, explicitTls->Port(), u"", u"", 2);
        bag.SetString("szServer", u"localhost");
        EXPECT_FALSE(client.ftp.LoadSettings(&bag));
        EXPECT_EQ(client.LastErrorText(), "FTP Error:Control Channel SSL/TLS Handshaking Failed.");
        // The thumbprint can be read although the handshake failed, which is how a user gets the
        // value to accept.
        EXPECT_EQ(client.ftp.GetServerCertThumbprint(thumbprint), 1);
        EXPECT_EQ(Utf8(thumbprint), ca->Fingerprint());
    }
    {
        Client client;
        CVykPropertyBag bag;
        Settings(bag, explicitTls->Port(), u"", u"", 2);
        bag.SetString("szServer", u"localhost");
        // The CA file is still unset here, so the logon can succeed through the stored thumbprint
        // and not through the chain.
        bag.SetString("Adv.CertThumbprint", thumbprint.c_str());
        EXPECT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        client.ftp.Disconnect();
    }
    CBlockingSocket_OpenSSL::SetTrustedCaFile(Wide(ca->CaFile()).c_str());
}

}   // namespace
