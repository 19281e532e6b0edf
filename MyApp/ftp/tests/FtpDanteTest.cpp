// SOCKS4 and SOCKS5 tunnels through dante to vsftpd: without
// authentication, and SOCKS5 with a local user's name and password; and
// the HTTP tunnel of type 11 through squid, which takes NTLM logins only.
#include <gtest/gtest.h>

#include "FtpTestSupport.h"
#include "support/LocalUser.h"
#include "support/ProxyServers.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

// One logon through the proxy record; the client's last error, empty when
// it logged on and saw the server's greeting.
std::string LogOnThrough(VsftpdServer& ftp, int type, unsigned port, const char16_t* user, const char16_t* password)
{
    Client client;
    tagFTP_FIREWALL fw;
    SetFtpFirewallSettings(&fw, type, u"127.0.0.1", user, password, static_cast<WORD>(port));
    client.ftp.SetFirewall(fw);
    CVykPropertyBag bag;
    Settings(bag, ftp.Port(), u"", u"");
    bag.SetString("strRootDir", u"/");
    const int ok = client.ftp.LoadSettings(&bag);
    std::string error = ok ? "" : client.LastErrorText();
    if (ok && Utf8(client.ftp.GetCurrentFolder()) != ftp.RootFolder()) error = "wrong folder";
    if (ok && !client.sink.Has("220 ")) error = "no greeting";
    client.ftp.Disconnect();
    return error;
}

TEST(FtpProxies, DanteWithoutAuthentication)
{
    VsftpdServer ftp({});
    DanteProxy proxy(false);
    ASSERT_EQ("", proxy.Error());
    // A SOCKS5 user offers both methods; this proxy picks none.
    EXPECT_EQ("", LogOnThrough(ftp, 12, proxy.Port(), u"", u"secret"));
    EXPECT_EQ("", LogOnThrough(ftp, 13, proxy.Port(), u"", u"secret"));
    EXPECT_EQ("", LogOnThrough(ftp, 13, proxy.Port(), u"alice", u"secret"));
}

TEST(FtpProxies, DanteWithAUserAndPassword)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the proxy's user needs root";
    VsftpdServer ftp({});
    DanteProxy proxy(true);
    ASSERT_EQ("", proxy.Error());
    LocalUser user("socks", false);
    ASSERT_TRUE(user.SetPassword("S0cks pass"));
    const std::u16string name = WideFromUtf8(user.name);
    EXPECT_EQ("", LogOnThrough(ftp, 13, proxy.Port(), name.c_str(), u"S0cks pass")) << proxy.Log();
    EXPECT_EQ("FTP Error:Proxy authentication failed", LogOnThrough(ftp, 13, proxy.Port(), name.c_str(), u"wrong"));
    EXPECT_EQ("FTP Error:No supported SOCKS5 auth method", LogOnThrough(ftp, 13, proxy.Port(), u"", u""));
}

TEST(FtpProxies, SquidWithNtlm)
{
    VsftpdServer ftp({});
    SquidNtlmProxy proxy;
    ASSERT_EQ("", proxy.Error());
    EXPECT_EQ("", LogOnThrough(ftp, 11, proxy.Port(), u"EXAMPLE\\carol", u"Ntlm secret")) << proxy.AccessLog();
    // Type 10 offers Basic, which this proxy does not take; nothing at all neither.
    EXPECT_EQ("FTP Error:Proxy error: HTTP/1.1 407 Proxy Authentication Required",
              LogOnThrough(ftp, 10, proxy.Port(), u"carol", u"Ntlm secret"));
    EXPECT_EQ("FTP Error:Proxy authentication failed", LogOnThrough(ftp, 11, proxy.Port(), u"", u""));
    const std::string log = proxy.AccessLog();
    EXPECT_NE(std::string::npos, log.find("carol")) << log;
    EXPECT_EQ(std::string::npos, log.find("Ntlm secret")) << log;
}

}   // namespace
