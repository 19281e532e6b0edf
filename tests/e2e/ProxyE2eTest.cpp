// FTP tasks through the machine-wide FTP proxy, set as the desktop's
// firewall page stores it: through squid, which takes NTLM logins only
// (type "HTTP Proxy / NTLM"), and through dante, which takes a local
// user's name and password (type "Socks 5"). Every connection, control and
// data, goes through the proxy; the rows list and transfer a tree with old
// times and awkward names up and down, an unchanged rerun moves nothing,
// and the proxy's password is in clear in no file the runs leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "platform/codepage.h"
#include "support/LocalUser.h"
#include "support/ProxyServers.h"
#include "support/ToolRun.h"
#include "tasks/FtpFirewall.h"

namespace {

using namespace remoterow;

// The firewall page's record, saved into the machine settings of the
// scratch folder's service program.
void SaveProxy(const std::string& scratch, int type, const std::u16string& user, const std::u16string& password,
               unsigned port)
{
    const std::string config = scratch + "/config";
    setenv("TARVENIX_MACHINE_CONFIG_DIR", config.c_str(), 1);
    tagFTP_FIREWALL fw;
    InitFtpFirewallSettings(fw);
    ASSERT_EQ(1, SetFtpFirewallSettings(&fw, type, u"127.0.0.1", user.c_str(), password.c_str(), static_cast<WORD>(port)));
    EXPECT_EQ(1, SaveFtpFirewallSettings(&fw, kFtpFirewallFtp));
    tagFTP_FIREWALL back;
    InitFtpFirewallSettings(back);
    EXPECT_EQ(1, LoadFtpFirewallSettings(&back, kFtpFirewallFtp));
    EXPECT_EQ(type, back.iType);
    unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
}

// No file below the folders holds the password as text (UTF-8 or UTF-16).
void ExpectNoClearPassword(const std::vector<std::string>& folders, const std::string& password)
{
    std::string wide;
    for (char c : password) wide += std::string(1, c) + '\0';
    for (const std::string& folder : folders) {
        std::error_code e;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, e); !e && it != std::filesystem::end(it);
             it.increment(e)) {
            if (!it->is_regular_file(e)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(std::string::npos, bytes.find(password)) << "the password in clear in " << it->path();
            EXPECT_EQ(std::string::npos, bytes.find(wide)) << "the password in clear (UTF-16) in " << it->path();
        }
    }
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Proxy, FtpThroughSquidWithNtlm)
{
    SquidNtlmProxy proxy;
    ASSERT_EQ("", proxy.Error());
    FtpRemote remote;
    remote.moreSettings = [](CVykPropertyBag& bag) { bag.SetInt("bUseFirewall", 1); };
    const std::string password = "Ntlm e2e secret";
    MirrorUpAndDown(
        remote,
        [&](const std::string& scratch) {
            const std::string log = proxy.AccessLog();
            // The runs' control and data connections, every tunnel made
            // for the user the NTLM login named.
            EXPECT_GT(CountOf(log, "TCP_TUNNEL/200 "), 10) << log;
            EXPECT_EQ(CountOf(log, "TCP_TUNNEL/200 "), CountOf(log, " EXAMPLE\\\\carol HIER_DIRECT")) << log;
            ExpectNoClearPassword({scratch, proxy.Folder()}, password);
        },
        [&](const std::string& scratch) { SaveProxy(scratch, 11, u"EXAMPLE\\carol", WideFromUtf8(password), proxy.Port()); });
}

TEST(Proxy, FtpThroughDanteWithAUserAndPassword)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the proxy's user needs root";
    DanteProxy proxy(true);
    ASSERT_EQ("", proxy.Error());
    LocalUser user("e2esocks", false);
    const std::string password = "Socks e2e secret";
    ASSERT_TRUE(user.SetPassword(password));
    FtpRemote remote;
    remote.moreSettings = [](CVykPropertyBag& bag) { bag.SetInt("bUseFirewall", 1); };
    MirrorUpAndDown(
        remote,
        [&](const std::string& scratch) {
            const std::string log = proxy.Log();
            EXPECT_GT(CountOf(log, "username%" + user.name + "@"), 10) << log;
            ExpectNoClearPassword({scratch, proxy.Folder()}, password);
        },
        [&](const std::string& scratch) {
            SaveProxy(scratch, 13, WideFromUtf8(user.name), WideFromUtf8(password), proxy.Port());
        });
}

}   // namespace
