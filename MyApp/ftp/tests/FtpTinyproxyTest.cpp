// The HTTP tunnel through tinyproxy (Basic authentication, CONNECT allowed
// to the FTP port only) to vsftpd, both on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FtpTestSupport.h"
#include "support/LoopbackPorts.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

class FtpTinyproxy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The FTP server comes first because its port is written into the proxy's ConnectPort
        // line.
        ftp = new VsftpdServer({});
        dir = new TempDir();
        port = FreeLoopbackPort();
        const std::string conf = dir->Join("tinyproxy.conf");
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                            << "BasicAuth alice secret\nConnectPort " << ftp->Port() << "\nLogLevel Info\n"
                            << "LogFile \"" << dir->Join("tinyproxy.log") << "\"\n";
        proxy = new ChildProcess({"/usr/bin/tinyproxy", "-d", "-c", conf});
        // Polls for up to 5 seconds (100 times 50 ms) until the proxy listens. Running out of time
        // is no error here; the test's first assertion reports it.
        for (int i = 0; i < 100 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void TearDownTestSuite()
    {
        // The proxy goes before the folder that holds its configuration and log file.
        delete proxy;
        delete dir;
        delete ftp;
    }
    static VsftpdServer* ftp;
    static TempDir* dir;
    static ChildProcess* proxy;
    static unsigned port;
};
VsftpdServer* FtpTinyproxy::ftp = nullptr;
TempDir* FtpTinyproxy::dir = nullptr;
ChildProcess* FtpTinyproxy::proxy = nullptr;
unsigned FtpTinyproxy::port = 0;

TEST_F(FtpTinyproxy, LogsOnThroughTheTunnel)
{
    ASSERT_TRUE(IsListeningOnLoopback(port)) << "tinyproxy (Debian package tinyproxy) does not listen";
    struct Case {
        int type;
        const char16_t* password;
        bool ok;
    };
    // Both proxy types must log on with the right password; the wrong one is tried with type 10.
    // Each case has a client of its own, so no logon state carries over.
    for (const Case& c : {Case{10, u"secret", true}, Case{11, u"secret", true}, Case{10, u"wrong", false}}) {
        SCOPED_TRACE(testing::Message() << c.type << " " << Utf8(c.password));
        Client client;
        tagFTP_FIREWALL fw;
        SetFtpFirewallSettings(&fw, c.type, u"127.0.0.1", u"alice", c.password, static_cast<WORD>(port));
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        // These are the FTP server's settings, with empty user and password. The proxy's own
        // address and its user alice were given separately through the firewall record above.
        Settings(bag, ftp->Port(), u"", u"");
        bag.SetString("strRootDir", u"/");
        EXPECT_EQ(client.ftp.LoadSettings(&bag), c.ok ? 1 : 0) << client.LastErrorText();
        if (c.ok) {
            EXPECT_EQ(Utf8(client.ftp.GetCurrentFolder()), ftp->RootFolder());
            // The FTP server's 220 greeting in the client's log shows that the tunnel reached the
            // server behind the proxy.
            EXPECT_TRUE(client.sink.Has("220 "));
        } else {
            const std::string text = client.LastErrorText();
            // Finding the text at position 0 makes this a test for the beginning; the HTTP minor
            // version is left open.
            EXPECT_EQ(text.rfind("FTP Error:Proxy error: HTTP/1.", 0), 0u) << text;
            // tinyproxy answers wrong credentials with 401, missing ones with 407.
            EXPECT_TRUE(text.find(" 401 ") != std::string::npos || text.find(" 407 ") != std::string::npos) << text;
        }
        client.ftp.Disconnect();
    }
}

}   // namespace
