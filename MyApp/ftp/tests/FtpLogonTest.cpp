// The logon by firewall type and explicit TLS against the scripted server.
#include <gtest/gtest.h>

#include "FtpTestSupport.h"
#include "net/BlockingSocketOpenSSL.h"
#include "support/TestCa.h"

using namespace ftptest;

namespace {

// A firewall type with the commands that must open the session, in order. What the client sends
// after the logon is not listed.
struct FirewallCase {
    int type;
    std::vector<std::string> commands;   // the logon's commands
};

// Server "ftp.example" on port 2121 through the firewall on 127.0.0.1;
// the firewall user "fu" with password "fp".
TEST(FtpLogon, FirewallRows)
{
    // The port is part of the name because it is not 21; with port 21 the bare host is sent, as
    // the OPEN case further down shows.
    const std::string h = "ftp.example:2121";
    const FirewallCase cases[] = {
        {1, {"USER fu", "PASS fp", "SITE " + h, "USER u", "PASS p"}},
        {2, {"USER fu", "PASS fp", "USER u@" + h, "PASS p"}},
        {3, {"OPEN " + h, "USER u", "PASS p"}},
        {4, {"USER fu", "PASS fp", "USER u", "PASS p"}},
        {5, {"USER u@" + h, "PASS p"}},
        {6, {"USER fu@" + h, "PASS fp", "USER u", "PASS p"}},
        {7, {"USER u@" + h + " fu", "PASS p"}},
        {8, {"USER u@fu@" + h, "PASS p@fp"}},
    };
    for (const FirewallCase& c : cases) {
        SCOPED_TRACE(c.type);
        ScriptedServer server("[" + Connection("") + "]");
        Client client;
        tagFTP_FIREWALL fw;
        InitFtpFirewallSettings(fw);
        // The connection goes to this address and port; ftp.example appears only inside commands.
        SetFtpFirewallSettings(&fw, c.type, u"127.0.0.1", u"fu", u"fp", static_cast<WORD>(server.Port()));
        // Must come before LoadSettings, which already connects and logs on.
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        Settings(bag, 2121);
        bag.SetString("szServer", u"ftp.example");
        bag.SetInt("bUseFirewall", 1);
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        client.ftp.Disconnect();
        std::vector<std::string> commands = server.Commands();
        // Checked before the resize, which would pad a short list with empty strings.
        ASSERT_GE(commands.size(), c.commands.size());
        // Cuts off what follows the logon, so that only its own commands are compared.
        commands.resize(c.commands.size());
        EXPECT_EQ(commands, c.commands);
        // The log must not show either password. "fp" can be searched for anywhere, which also
        // covers the joined form of type 8, but a lone "p" occurs in ordinary text, so there the
        // whole line is compared.
        for (const auto& line : client.sink.lines) {
            EXPECT_EQ(line.second.find("fp"), std::string::npos) << line.second;
            EXPECT_NE(line.second, "PASS p");
        }
    }
}

TEST(FtpLogon, RowZeroAccountAndFailures)
{
    // No firewall: the account follows a 332 to PASS; an empty one is "default".
    {
        ScriptedServer server("[" + Connection(Rule("PASS", "332 Need account.\r\n")) + "]");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        client.ftp.Disconnect();
        const std::vector<std::string> commands = server.Commands();
        // USER and PASS come first, which puts the account at index 2.
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[2], "ACCT default");
        // The server receives the real account, while the log shows it masked.
        EXPECT_TRUE(client.sink.Has("ACCT ******"));
    }
    // Type 7 takes a 2xx to its first USER as a failed logon.
    {
        ScriptedServer server("[" + Connection(Rule("USER", "230 Logged on.\r\n")) + "]");
        Client client;
        tagFTP_FIREWALL fw;
        SetFtpFirewallSettings(&fw, 7, u"127.0.0.1", u"fu", u"fp", static_cast<WORD>(server.Port()));
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        Settings(bag, 21);
        bag.SetInt("bUseFirewall", 1);
        // The refusal comes from the client itself, so the error is its general text and not the
        // server's reply.
        EXPECT_FALSE(client.ftp.LoadSettings(&bag));
        EXPECT_EQ(client.LastErrorText(), "FTP Error:Logon failed.");
    }
    // Type 3 goes on to USER after OPEN answered 3xx, too.
    {
        ScriptedServer server("[" + Connection(Rule("OPEN", "331 Send user.\r\n")) + "]");
        Client client;
        tagFTP_FIREWALL fw;
        SetFtpFirewallSettings(&fw, 3, u"127.0.0.1", u"fu", u"fp", static_cast<WORD>(server.Port()));
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        Settings(bag, 21);
        bag.SetString("szServer", u"ftp.example");
        bag.SetInt("bUseFirewall", 1);
        ASSERT_TRUE(client.ftp.LoadSettings(&bag));
        client.ftp.Disconnect();
        const std::vector<std::string> commands = server.Commands();
        ASSERT_GE(commands.size(), 2u);
        // The bag's port is 21 here, so no ":21" is added.
        EXPECT_EQ(commands[0], "OPEN ftp.example");
        EXPECT_EQ(commands[1], "USER u");
    }
    // A refused password ends the logon with the server's text.
    {
        ScriptedServer server("[" + Connection(Rule("PASS", "530 Login incorrect.\r\n")) + "]");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        EXPECT_FALSE(client.ftp.LoadSettings(&bag));
        // The server's reply, code included, follows the prefix, unlike the general text for type
        // 7 above.
        EXPECT_EQ(client.LastErrorText(), "FTP Error:530 Login incorrect.");
    }
}

// Shares one test CA among its tests. The trusted CA file is a static setting of the socket class,
// not of a client, so it is set once before the first test and cleared after the last.
class FtpAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new TestCa();
        CBlockingSocket_OpenSSL::SetTrustedCaFile(Wide(ca->CaFile()).c_str());
    }
    static void TearDownTestSuite()
    {
        // Cleared first, so that the setting does not outlive the CA it names.
        CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
        delete ca;
    }
    static TestCa* ca;
};
TestCa* FtpAuth::ca = nullptr;

// The order of commands is the point: a refused AUTH TLS leads to a second try with AUTH SSL, and
// the user name follows only after that one is accepted.
TEST_F(FtpAuth, AuthSslAfterRefusedAuthTlsStartsTlsBeforeUser)
{
    ASSERT_EQ(ca->Error(), "");
    // The certificate and key are for the server's side of the handshake; the client trusts their
    // CA through the fixture.
    ScriptedServer server("[" + Connection(Rule("AUTH TLS", "500 Not here.\r\n") + "," + Rule("AUTH SSL", "@tls 234 Go ahead.\r\n")) + "]",
                          ca->CertFile(), ca->KeyFile());
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port(), u"u", u"p", 2);
    bag.SetString("szServer", u"localhost");
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    client.ftp.Disconnect();
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "AUTH TLS");
    EXPECT_EQ(commands[1], "AUTH SSL");
    EXPECT_EQ(commands[2], "USER u");
}

// When TLS is asked for and AUTH is refused, LoadSettings must fail and not go on in plain text.
// Both a "not logged in" and an "unknown command" reply have to end this way.
TEST_F(FtpAuth, RefusedAuthSendsNoCredentials)
{
    for (const char* refusal : {"530 Not logged in.\r\n", "500 Unknown.\r\n"}) {
        SCOPED_TRACE(refusal);
        ScriptedServer server("[" + Connection(Rule("AUTH", refusal)) + "]");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port(), u"u", u"p", 2);
        EXPECT_FALSE(client.ftp.LoadSettings(&bag));
        EXPECT_EQ(client.LastErrorText(), "FTP Error:Control Channel SSL/TLS Handshaking Failed.");
        for (const std::string& c : server.Commands()) {
            // rfind from position 0 can match only at the start, so a result of 0 means that the
            // command begins with USER.
            EXPECT_NE(c.rfind("USER", 0), 0u) << c;
            EXPECT_NE(c.rfind("PASS", 0), 0u) << c;
        }
    }
}

}   // namespace
