// SOCKS4 and SOCKS5 tunnels through dante (danted on 127.0.0.1, no
// authentication) to vsftpd.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FtpTestSupport.h"
#include "support/LoopbackPorts.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

class FtpDante : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ftp = new VsftpdServer({});
        dir = new TempDir();
        port = FreeLoopbackPort();
        const std::string conf = dir->Join("danted.conf");
        std::ofstream(conf) << "logoutput: " << dir->Join("danted.log") << "\ninternal: 127.0.0.1 port = " << port
                            << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                            << "user.privileged: root\nuser.unprivileged: nobody\n"
                            << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        proxy = new ChildProcess({"/usr/sbin/danted", "-f", conf});
        for (int i = 0; i < 100 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void TearDownTestSuite()
    {
        delete proxy;
        delete dir;
        delete ftp;
    }
    static VsftpdServer* ftp;
    static TempDir* dir;
    static ChildProcess* proxy;
    static unsigned port;
};
VsftpdServer* FtpDante::ftp = nullptr;
TempDir* FtpDante::dir = nullptr;
ChildProcess* FtpDante::proxy = nullptr;
unsigned FtpDante::port = 0;

TEST_F(FtpDante, LogsOnThroughSocks)
{
    ASSERT_TRUE(IsListeningOnLoopback(port)) << "danted (Debian package dante-server) does not listen";
    struct Case {
        int type;
        const char16_t* user;   // a SOCKS5 user offers both methods; this proxy picks none
    };
    for (const Case& c : {Case{12, u""}, Case{13, u""}, Case{13, u"alice"}}) {
        SCOPED_TRACE(testing::Message() << c.type << " " << Utf8(c.user));
        Client client;
        tagFTP_FIREWALL fw;
        SetFtpFirewallSettings(&fw, c.type, u"127.0.0.1", c.user, u"secret", static_cast<WORD>(port));
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        Settings(bag, ftp->Port(), u"", u"");
        bag.SetString("strRootDir", u"/");
        EXPECT_EQ(client.ftp.LoadSettings(&bag), 1) << client.LastErrorText();
        EXPECT_EQ(Utf8(client.ftp.GetCurrentFolder()), ftp->RootFolder());
        EXPECT_TRUE(client.sink.Has("220 "));
        client.ftp.Disconnect();
    }
}

}   // namespace
