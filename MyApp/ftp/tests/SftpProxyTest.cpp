// The SFTP side through an HTTP CONNECT tunnel (tinyproxy, Basic
// authentication, CONNECT to the sshd port only) and through SOCKS4 and
// SOCKS5 (danted), all on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/PropertyBag.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/ChildProcess.h"
#include "support/FileSysConformance.h"
#include "support/LoopbackPorts.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "tasks/FtpFirewall.h"

#include "SftpHarness.h"

namespace {

// Gathers the side's messages as lines of level and text, which the logon check prints when it
// fails.
class CLines final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        lines += std::to_string(level) + " " + Utf8FromWide(text) + "\n";
    }
    std::string lines;
};

// One sshd, one tinyproxy and one danted serve the suite. Their configuration and log files lie in
// a temporary folder that has to outlive both proxies.
class SftpProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SftpHarness::StartServer();
        dir = new TempDir();
        httpPort = FreeLoopbackPort();
        const std::string http = dir->Join("tinyproxy.conf");
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before tinyproxy starts and reads it.
        std::ofstream(http) << "Port " << httpPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                            << "BasicAuth alice secret\nConnectPort " << SftpHarness::Server()->Port()
                            << "\nLogLevel Info\nLogFile \"" << dir->Join("tinyproxy.log") << "\"\n";
        tinyproxy = new ChildProcess({"/usr/bin/tinyproxy", "-d", "-c", http});
        socksPort = FreeLoopbackPort();
        const std::string socks = dir->Join("danted.conf");
        std::ofstream(socks) << "logoutput: " << dir->Join("danted.log") << "\ninternal: 127.0.0.1 port = " << socksPort
                             << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                             << "user.privileged: root\nuser.unprivileged: nobody\n"
                             << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        danted = new ChildProcess({"/usr/sbin/danted", "-f", socks});
        // Waits up to 100 times 50 ms, 5 seconds, for both ports. Running out of time is no
        // failure here; the test asserts each port and names the daemon that does not listen.
        for (int i = 0; i < 100 && !(IsListeningOnLoopback(httpPort) && IsListeningOnLoopback(socksPort)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void TearDownTestSuite()
    {
        // The proxies go first, as their configuration and logs are in dir.
        delete tinyproxy;
        delete danted;
        delete dir;
        SftpHarness::StopServer();
    }
    static TempDir* dir;
    static ChildProcess* tinyproxy;
    static ChildProcess* danted;
    static unsigned httpPort, socksPort;
};
TempDir* SftpProxy::dir = nullptr;
ChildProcess* SftpProxy::tinyproxy = nullptr;
ChildProcess* SftpProxy::danted = nullptr;
unsigned SftpProxy::httpPort = 0;
unsigned SftpProxy::socksPort = 0;

TEST_F(SftpProxy, LogsOnThroughEachKindOfProxy)
{
    ASSERT_EQ("", SftpHarness::Server()->Error());
    ASSERT_TRUE(IsListeningOnLoopback(httpPort)) << "tinyproxy (Debian package tinyproxy) does not listen";
    ASSERT_TRUE(IsListeningOnLoopback(socksPort)) << "danted (Debian package dante-server) does not listen";
    struct Case {
        int type;
        unsigned port;
        const char16_t* user;
        const char16_t* password;
        bool ok;
    };
    // Type 10 goes to the HTTP port, 12 and 13 to the SOCKS port. The row with the wrong password
    // must fail, which shows that the logon really passes through the proxy's own check.
    for (const Case& c : {Case{10, httpPort, u"alice", u"secret", true}, Case{10, httpPort, u"alice", u"wrong", false},
                          Case{12, socksPort, u"", u"", true}, Case{13, socksPort, u"", u"", true}}) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(Utf8FromWide(c.password));
        auto* fs = new nsFTP::CSyncFileSys_SFTP();
        CLines log;
        // Set before LoadSettings, so that the messages of the logon are caught as well.
        fs->SetEventSink(&log, 1);
        tagFTP_FIREWALL proxy;
        SetFtpFirewallSettings(&proxy, c.type, u"127.0.0.1", c.user, c.password, static_cast<WORD>(c.port));
        // LoadSettings logs on, so the proxy has to be in place before it.
        fs->SetProxy(proxy);
        CVykPropertyBag bag;
        SftpHarness::Fill(bag);
        bag.SetInt("bUseFirewall", 1);
        EXPECT_EQ(c.ok ? 1 : 0, fs->LoadSettings(&bag)) << log.lines;
        if (c.ok) {
            // The session works through the tunnel.
            DWORD rc = 99;
            // rc starts at 99, so the check also fails if the call leaves it untouched.
            conformance::List(fs, SftpHarness::SideRoot(), 0, &rc);
            EXPECT_EQ(0u, rc);
        }
        // The sink is a local of this round, so it is taken off the side before it goes out of
        // scope.
        fs->SetEventSink(nullptr, 0);
        fs->Release();
    }
}

}   // namespace
