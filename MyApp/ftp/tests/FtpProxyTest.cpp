// The proxy handshakes: the reply readers on fixed bytes, and the HTTP
// tunnel through a scripted proxy that sends the FTP greeting with its
// reply.
#include <gtest/gtest.h>

#include "FtpTestSupport.h"
#include "foundation/Base64.h"
#include "ftp/FtpProxy.h"
#include "ftp/ProxyNtlm.h"
#include "support/ToolRun.h"

using namespace ftptest;
using namespace nsFTP;

namespace {

TEST(FtpProxyReplies, Http)
{
    size_t used = 0;
    std::string text;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n220 Hello\r\n";
    EXPECT_EQ(ReadHttpProxyReply(ok.data(), ok.size(), &used, &text), PROXY_DONE);
    EXPECT_EQ(ok.substr(used), "220 Hello\r\n");
    const std::string old = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n";
    EXPECT_EQ(ReadHttpProxyReply(old.data(), old.size(), &used, &text), PROXY_DONE);
    EXPECT_EQ(used, old.size());
    const std::string denied = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
    EXPECT_EQ(ReadHttpProxyReply(denied.data(), denied.size(), &used, &text), PROXY_ERROR);
    EXPECT_EQ(text, "Proxy error: HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_EQ(ReadHttpProxyReply(ok.data(), 20, &used, &text), PROXY_MORE);
    const std::string big(2048, 'a');
    EXPECT_EQ(ReadHttpProxyReply(big.data(), big.size(), &used, &text), PROXY_ERROR);
    EXPECT_EQ(text, "Incoming header too large.");
}

TEST(FtpProxyReplies, Socks)
{
    struct Case {
        int state;   // 4 SOCKS4, else the SOCKS5 state
        std::vector<uint8_t> bytes;
        int result;
        size_t used;
        const char* text;
    };
    std::vector<uint8_t> named = {5, 0, 0, 3, 10};
    named.resize(5 + 10 + 2, 'n');
    const Case cases[] = {
        {4, {0, 90, 0, 21, 127, 0, 0, 1, 'x'}, PROXY_DONE, 8, ""},
        {4, {0, 91, 0, 0, 0, 0, 0, 0}, PROXY_ERROR, 0, "Proxy request failed: Request rejected or failed"},
        {4, {0, 99, 0, 0, 0, 0, 0, 0}, PROXY_ERROR, 0, "Proxy request failed: Unassigned error code 99"},
        {4, {0, 90, 0}, PROXY_MORE, 0, ""},
        {1, {5, 255}, PROXY_ERROR, 0, "No supported SOCKS5 auth method"},
        {1, {4, 0}, PROXY_ERROR, 0, "Unknown SOCKS protocol version: 4"},
        {1, {5, 2}, PROXY_DONE, 2, ""},
        {2, {1, 1}, PROXY_ERROR, 0, "Proxy authentication failed"},
        {2, {5, 0}, PROXY_ERROR, 0, "Unknown protocol version of SOCKS Username/Password Authentication subnegotiation: 5"},
        {3, {5, 5, 0, 1}, PROXY_ERROR, 0, "Proxy request failed. Reply from proxy: Connection refused"},
        {3, {5, 9, 0, 1}, PROXY_ERROR, 0, "Proxy request failed. Reply from proxy: Unassigned error code 9"},
        {3, {5, 0, 0, 1, 127, 0, 0, 1, 0}, PROXY_MORE, 0, ""},
        {3, {5, 0, 0, 1, 127, 0, 0, 1, 0, 21, '2'}, PROXY_DONE, 10, ""},
        {3, named, PROXY_DONE, 17, ""},
        {3, {5, 0, 0, 7}, PROXY_ERROR, 0, "Proxy request failed: Unknown address type in CONNECT reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.text);
        size_t used = 0;
        int method = -1;
        std::string text;
        const int r = c.state == 4 ? ReadSocks4Reply(c.bytes.data(), c.bytes.size(), &used, &text)
                                   : ReadSocks5Reply(c.state, c.bytes.data(), c.bytes.size(), &used, &method, &text);
        EXPECT_EQ(r, c.result);
        if (r == PROXY_DONE) EXPECT_EQ(used, c.used);
        EXPECT_EQ(text, c.text);
    }
}

// The scripted server as an HTTP proxy: it answers the empty line ending
// the CONNECT head with the proxy's reply and, in the same write, the FTP
// greeting, then serves FTP.
std::string ProxyConnection(const std::string& proxyReply)
{
    const std::string rules = LogonRules() + "," + Rule("CONNECT", "") + "," + Rule("Host:", "") + "," + Rule("User-Agent:", "") +
                              "," + Rule("Proxy-Authorization:", "") + "," + Rule("", proxyReply);
    return "[[\"serve\",[" + rules + "]]]";
}

struct ProxyCase {
    int type;
    const char16_t* user;
    std::string reply;
    bool ok;
    std::string error;
};

TEST(FtpProxyHttp, TunnelKeepsTheGreeting)
{
    const ProxyCase cases[] = {
        {10, u"", "HTTP/1.1 200 Connection established\r\n\r\n220 Hello through the proxy\r\n", true, ""},
        {10, u"alice", "HTTP/1.0 200 OK\r\n\r\n220 Hello\r\n", true, ""},
        {10, u"alice", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
         "FTP Error:Proxy error: HTTP/1.1 407 Proxy Authentication Required"},
        // Type 11 sends no Basic credentials to a proxy that does not ask for them.
        {11, u"alice", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n\r\n", false,
         "FTP Error:Proxy authentication failed"},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedServer server("[" + ProxyConnection(c.reply) + "]");
        Client client;
        tagFTP_FIREWALL fw;
        SetFtpFirewallSettings(&fw, c.type, u"127.0.0.1", c.user, u"", static_cast<WORD>(server.Port()));
        client.ftp.SetFirewall(fw);
        CVykPropertyBag bag;
        Settings(bag, 2121);
        bag.SetString("szServer", u"localhost");
        EXPECT_EQ(client.ftp.LoadSettings(&bag), c.ok ? 1 : 0) << client.LastErrorText();
        if (!c.ok) EXPECT_EQ(client.LastErrorText(), c.error);
        if (c.ok) EXPECT_TRUE(client.sink.Has("220 Hello"));
        client.ftp.Disconnect();
        const std::vector<std::string> commands = server.Commands();
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[0], "CONNECT localhost:2121 HTTP/1.1");
        EXPECT_EQ(commands[1], "Host: localhost:2121");
        if (c.type == 10 && c.user[0])
            EXPECT_EQ(commands[2], "Proxy-Authorization: Basic YWxpY2U6");   // base64 of "alice:"
        else if (c.type == 11 && c.user[0])
            EXPECT_EQ(commands[2], "Proxy-Authorization: NTLM " + Base64EncodeString(NtlmNegotiateMessage(), 0, true));
        else
            EXPECT_EQ(commands[2], "User-Agent: Tarvenix/2024");
        if (c.ok) {
            ASSERT_GE(commands.size(), 6u);
            EXPECT_EQ(std::find(commands.begin(), commands.end(), "USER u") != commands.end(), true);
        }
    }
}

std::string Hex(const std::string& bytes) { return HexOf(bytes.data(), bytes.size()); }
std::string Bytes(const std::string& hex)
{
    const std::vector<unsigned char> b = BytesOfHex(hex);
    return std::string(b.begin(), b.end());
}
uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}
std::string Field(const std::string& message, size_t at)   // a security buffer's bytes
{
    return message.substr(Le32(message, at + 4), Le32(message, at) & 0xFFFF);
}

// The NTLMv2 and LMv2 values of the published protocol example (user
// "User", domain "Domain", password "Password", time 0).
TEST(FtpProxyNtlm, ResponsesMatchThePublishedExample)
{
    EXPECT_EQ(Hex(NtlmOwfV2(u"User", u"Domain", u"Password")), "0c868a403bfd7a93a3001ef22ef02e3f");
    const std::string info = Bytes("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
    std::string type2 = std::string("NTLMSSP\0", 8) + Bytes("02000000") + Bytes("0c000c0038000000") +
                        Bytes("33828ae2") + Bytes("0123456789abcdef") + std::string(8, '\0');
    type2 += Bytes("24002400") + Bytes("44000000") + std::string(8, '\0') + Bytes("530065007200760065007200");
    type2 += info;
    tagNTLM_CHALLENGE challenge;
    ASSERT_TRUE(ParseNtlmChallenge(type2, &challenge));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(challenge.serverChallenge), 8)), "0123456789abcdef");
    EXPECT_EQ(Hex(challenge.targetInfo), Hex(info));

    const uint8_t client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    const std::string type3 = NtlmAuthenticateMessage(challenge, u"Domain\\User", u"Password", u"COMPUTER", client, 0);
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(type3.substr(0, 12), std::string("NTLMSSP\0", 8) + Bytes("03000000"));
    EXPECT_EQ(Hex(Field(type3, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    const std::string nt = Field(type3, 20);
    EXPECT_EQ(Hex(nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(Hex(nt.substr(16)), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" + Hex(info) + "00000000");
    EXPECT_EQ(Field(type3, 28), Bytes("44006f006d00610069006e00"));   // "Domain"
    EXPECT_EQ(Field(type3, 36), Bytes("5500730065007200"));           // "User"
    EXPECT_EQ(type3.find(Bytes("500061007300730077006f0072006400")), std::string::npos) << "no password";

    // Damaged challenges are refused, never read as empty.
    for (const std::string& bad : {type2.substr(0, 20), "NTLMSSP" + std::string(1, '\0') + Bytes("03000000") + type2.substr(12),
                                   type2.substr(0, type2.size() - 4)})
        EXPECT_FALSE(ParseNtlmChallenge(bad, &challenge)) << Hex(bad);
}

TEST(FtpProxyHttp, NoProxyTypeAndSocks4Names)
{
    Client client;
    tagFTP_FIREWALL fw;
    SetFtpFirewallSettings(&fw, 9, u"127.0.0.1", u"", u"", 1080);
    client.ftp.SetFirewall(fw);
    CBlockingSocket socket;
    EXPECT_EQ(ProxyConnect(&client.ftp, &socket, "127.0.0.1", 21, 0, nullptr), static_cast<int>(ERROR_NOT_SUPPORTED));
    SetFtpFirewallSettings(&fw, 12, u"proxy.example", u"", u"", 1080);
    client.ftp.SetFirewall(fw);
    EXPECT_NE(ProxyConnect(&client.ftp, &socket, "127.0.0.1", 21, 0, nullptr), 0);
    EXPECT_EQ(client.LastErrorText(), "FTP Error:Cannot use hostnames for use with SOCKS4 proxy.");
    SetFtpFirewallSettings(&fw, 12, u"::1", u"", u"", 1080);
    client.ftp.SetFirewall(fw);
    EXPECT_NE(ProxyConnect(&client.ftp, &socket, "127.0.0.1", 21, 0, nullptr), 0);
    EXPECT_EQ(client.LastErrorText(), "FTP Error:IPv6 addresses are not supported with SOCKS4 proxy");
    SetFtpFirewallSettings(&fw, 13, u"127.0.0.1", std::u16string(256, u'a').c_str(), u"", 1080);
    client.ftp.SetFirewall(fw);
}

}   // namespace
