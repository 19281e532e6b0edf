// The command and reply engine against the scripted control server.
#include <gtest/gtest.h>

#include <chrono>

#include "FtpTestSupport.h"
#include "platform/winsock.h"

using namespace ftptest;
using nsFTP::tagFTP_REPLY;

namespace {

// Logs on to a scripted server whose extra rules come first.
struct Session {
    // A constructor can't use ASSERT macros, so the result goes into ok and every test checks it
    // before going on. On failure the client's log is printed, as the error text alone seldom
    // tells which command went wrong.
    explicit Session(const std::string& rules, const std::string& greeting = "220 Scripted server ready.\r\n")
        : server("[" + Connection(rules, greeting) + "]")
    {
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        ok = client.ftp.LoadSettings(&bag);
        if (!ok) for (auto& l : client.sink.lines) printf("LOG %d %s\n", l.first, l.second.c_str());
    }
    // Declared ahead of the client, so it is built first and destroyed last: the client never
    // outlives the server it talks to.
    ScriptedServer server;
    Client client;
    int ok = 0;
};

// Joins steps into one script list. The size check works because the text starts as "[": only from
// the second step on is it longer than 1, so two steps a and b give "[a,b]" and none gives "[]".
std::string Steps(std::initializer_list<std::string> steps)
{
    std::string out = "[";
    for (const std::string& s : steps) out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
}
std::string Send(const std::string& text) { return "[\"send\"," + J(text) + "]"; }
std::string Sleep(int ms) { return "[\"sleep\"," + std::to_string(ms) + "]"; }

TEST(FtpReplyEngine, RepliesSplitAcrossReads)
{
    struct Case {
        const char* name;
        std::string steps;
        const char* line;
        std::vector<std::string> texts;   // parts the reply's text holds
    };
    std::string bytes;
    // Seventeen sends with 5 ms between them; the pauses make it likely that each byte arrives in
    // a read of its own.
    for (char c : std::string("213 Tiny pieces\r\n")) bytes += (bytes.empty() ? "" : ",") + Send(std::string(1, c)) + "," + Sleep(5);
    const Case cases[] = {
        {"two lines split inside the first", Steps({Send("220-Wel"), Sleep(100), Send("come\r\n220 Ready\r\n")}), "220 Ready",
         {"220-Welcome\r\n", "220 Ready\r\n"}},
        {"one byte per read", "[" + bytes + "]", "213 Tiny pieces", {"213 Tiny pieces"}},
        {"continuation line with a blank", Steps({Send("211-Features:\r\n"), Sleep(100), Send(" MDTM\r\n"), Sleep(100), Send("211 End\r\n")}),
         "211 End", {" MDTM\r\n"}},
        {"a final reply after a preliminary one within the wait", Steps({Send("150 Opening\r\n"), Sleep(1000), Send("226 Done\r\n")}),
         "226 Done", {}},
    };
    std::string rules;
    // The case's index becomes the argument, "STAT 0", "STAT 1" and so on, so one session runs
    // them all. Bytes left unread by one case would show up in the reply to the next.
    for (size_t i = 0; i < std::size(cases); ++i)
        rules += (rules.empty() ? "" : ",") + RuleSteps("STAT " + std::to_string(i), cases[i].steps);
    Session s(rules);
    ASSERT_TRUE(s.ok) << s.client.LastErrorText();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        tagFTP_REPLY reply;
        ASSERT_EQ(s.client.ftp.ExecuteCommand((u"STAT " + Wide(std::to_string(i))).c_str(), reply), 0u);
        EXPECT_EQ(Utf8(reply.line), cases[i].line);
        for (const std::string& part : cases[i].texts) EXPECT_NE(Utf8(reply.text).find(part), std::string::npos) << part;
    }
}

// The counterpart of the 1000 ms case above: with 3000 ms before the final reply, the client gives
// up waiting and hands out the preliminary one as a success. Together the two tests bracket the
// wait between about 1000 and 2900 ms.
TEST(FtpReplyEngine, PreliminaryReplyAloneAfterTheWait)
{
    Session s(RuleSteps("STAT", Steps({Send("150 Opening\r\n"), Sleep(3000), Send("226 Done\r\n")})));
    ASSERT_TRUE(s.ok);
    tagFTP_REPLY reply;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.client.ftp.ExecuteCommand(u"STAT", reply), 0u);
    EXPECT_EQ(Utf8(reply.line), "150 Opening");
    // Less than the server's 3000 ms sleep, so the 226 can't have been sent when the call
    // returned.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(FtpReplyEngine, CloseWithoutReply)
{
    Session s(Rule("STAT", "@close"));
    ASSERT_TRUE(s.ok);
    tagFTP_REPLY reply;
    // A lost connection must come back as an error of its own and not as success with an empty
    // reply.
    EXPECT_EQ(s.client.ftp.ExecuteCommand(u"STAT", reply), static_cast<DWORD>(WSAENETRESET));
}

TEST(FtpReplyEngine, CommandsGoOutWholeAndSecretsAreMasked)
{
    Session s(Rule("CWD", "250 ok\r\n"));
    ASSERT_TRUE(s.ok);
    // Twenty Chinese characters: 60 bytes of UTF-8 in one line.
    const std::u16string name = u"/数据备份文件夹同步测试目录名称长度二十个";
    // The slash and twenty characters, which makes 61 bytes on the wire.
    ASSERT_EQ(name.size(), 21u);
    EXPECT_EQ(s.client.ftp.ChangeFolder(name.c_str()), 0u);
    // In lower case on purpose: the server must get the verb as written, while the log must mask
    // it all the same.
    EXPECT_EQ(s.client.ftp.SendCommand(u"pass Secret1", 1), 0u);
    tagFTP_REPLY reply;
    // What the server answers is of no interest, but the reply has to be taken off the connection
    // before the next command goes out.
    s.client.ftp.ReadReply(reply, 0, 2, 0, 0, 1);
    EXPECT_EQ(s.client.ftp.SendCommand(u"ACCT Secret2", 1), 0u);
    s.client.ftp.ReadReply(reply, 0, 2, 0, 0, 1);
    // A line break in a name would start a second command: refused.
    EXPECT_NE(s.client.ftp.ChangeFolder(u"/a\r\nDELE b"), 0u);
    // A line feed alone is enough to be refused. The list of commands below holds no DELE, so
    // neither refused call sent even a part of its text.
    EXPECT_NE(s.client.ftp.SimpleCommand(u"DELE", u"x\ny"), 0u);
    s.client.ftp.Disconnect();
    const std::vector<std::string> commands = s.server.Commands();
    // The whole list is compared, so it also fixes the order of the logon commands; a change there
    // has to be followed here.
    EXPECT_EQ(commands, (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "OPTS UTF8 ON", "CWD " + Utf8(name),
                                                  "pass Secret1", "ACCT Secret2", "QUIT"}));
    EXPECT_TRUE(s.client.sink.Has("PASS ******"));
    EXPECT_TRUE(s.client.sink.Has("ACCT ******"));
    for (const auto& line : s.client.sink.lines) {
        EXPECT_EQ(line.second.find("Secret"), std::string::npos) << line.second;
        // The logon's password is the single letter "p", too short to search for, so the whole
        // unmasked line is compared instead.
        EXPECT_NE(line.second, "PASS p");
    }
}

TEST(FtpReplyEngine, ReplyMappingsOfSimpleCommands)
{
    Session s(Rule("MKD /exists", "550 Create directory operation failed: already exists.\r\n") + "," +
              Rule("MKD /denied", "550 Permission denied.\r\n") + "," + Rule("MKD /plain", "550 Failed.\r\n") + "," +
              Rule("CWD /missing", "550 Failed to change directory.\r\n") + "," + Rule("CWD /login", "530 Please login.\r\n") + "," +
              Rule("DELE", "550 No such file.\r\n") + "," + Rule("PBSZ", "200 PBSZ=0\r\n") + "," +
              Rule("PROT P", "431 Need a secure connection first.\r\n"));
    ASSERT_TRUE(s.ok);
    auto& ftp = s.client.ftp;
    // The refusal's text decides: "already exists" means the folder is there, which is what the
    // caller wanted, so this 550 counts as success.
    EXPECT_EQ(ftp.SimpleCommand(u"MKD", u"/exists"), 0u);
    const DWORD denied = ftp.SimpleCommand(u"MKD", u"/denied");
    EXPECT_NE(denied, 0u);
    EXPECT_EQ(s.client.ErrorText(denied), "FTP Error:550 Permission denied.");
    EXPECT_EQ(ftp.GetRefused(), 1);
    // A bare 550 is a refusal on every server kind.
    for (int kind : {0, 6, 9}) {
        ftp.SetServerKind(kind);
        EXPECT_NE(ftp.SimpleCommand(u"MKD", u"/plain"), 0u) << kind;
    }
    // Put back before the mappings below, which are meant for kind 0.
    ftp.SetServerKind(0);
    // The same 550 means a missing path for CWD and a missing file for DELE, while 530 means no
    // access.
    EXPECT_EQ(ftp.ChangeFolder(u"/missing"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(ftp.ChangeFolder(u"/login"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ftp.SimpleCommand(u"DELE", u"/x"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // PROT P refused: the transfer must not go on in clear.
    const DWORD prot = ftp.EnsureProtection(1);
    EXPECT_NE(prot, 0u);
    EXPECT_EQ(s.client.ErrorText(prot), "FTP Error:431 Need a secure connection first.");
    // PBSZ was accepted and only PROT P refused, so a half-finished negotiation must not leave the
    // connection marked as protected.
    EXPECT_NE(ftp.GetProtectionLevel(), 2);
    EXPECT_EQ(ftp.GetConnection().bProtectDataChannel, 0);
    // The pairs give, in order, "TYPE A N", "TYPE A" and "TYPE I", as the tail of the command list
    // shows.
    EXPECT_EQ(ftp.SetTransferType(0, 0), 1);
    EXPECT_EQ(ftp.SetTransferType(0, 3), 1);
    EXPECT_EQ(ftp.SetTransferType(2, 0), 1);
    ftp.Disconnect();
    const std::vector<std::string> commands = s.server.Commands();
    const std::vector<std::string> tail(commands.end() - 4, commands.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"TYPE A N", "TYPE A", "TYPE I", "QUIT"}));
    // The five attempts of CWD stop at the first mapped refusal.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD /missing"), 1);
}

TEST(FtpReplyEngine, Utf8OnlyWhenTheServerAgrees)
{
    Session refused(Rule("OPTS UTF8", "501 Option not understood.\r\n"));
    ASSERT_TRUE(refused.ok);
    // The logon itself succeeds after the 501; only the encoding stays off.
    EXPECT_EQ(refused.client.ftp.GetUtf8On(), 0);
    Session agreed("");
    ASSERT_TRUE(agreed.ok);
    EXPECT_EQ(agreed.client.ftp.GetUtf8On(), 1);
    // 65001 is the Windows code page number of UTF-8.
    EXPECT_EQ(agreed.client.ftp.GetCodePage(), 65001u);
}

}   // namespace
