// The minute arithmetic of the detection record, and folder navigation
// with CWD first, the PWD forms and the reconnection to the last folder.
#include <gtest/gtest.h>

#include "FtpTestSupport.h"

using namespace ftptest;
using namespace nsFTP;

namespace {

FILETIME At(int64_t minutes)
{
    const uint64_t v = static_cast<uint64_t>(130000000000000000LL + minutes * kFileTimeMinute);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

TEST(FtpTime, RoundingAndBias)
{
    const FILETIME zero = At(0);
    for (const auto& [m, rounded] : std::vector<std::pair<int, int>>{{7, 15}, {6, 0}, {-7, 0}, {-8, -15}, {0, 0}, {21, 15}, {22, 30}}) {
        int64_t out = 99;
        RoundedMinutesBetween(At(m), zero, &out, 1);
        EXPECT_EQ(out, rounded) << m;
        RoundedMinutesBetween(At(m), zero, &out, 0);
        EXPECT_EQ(out, m);
    }
    int32_t bias = 1;
    EXPECT_EQ(ServerBiasFromTimes(At(786), zero, &bias), 1);
    EXPECT_EQ(bias, -780);
    EXPECT_EQ(ServerBiasFromTimes(At(787), zero, &bias), 0);
    EXPECT_EQ(bias, 0);
    EXPECT_EQ(ServerBiasFromTimes(At(-780), zero, &bias), 1);
    EXPECT_EQ(bias, 780);
    FILETIME t = At(5);
    AddMinutesToFileTime(0, &t);
    EXPECT_EQ(t.dwLowDateTime, At(5).dwLowDateTime);
    AddMinutesToFileTime(90, &t);
    SubtractMinutesFromFileTime(30, &t);
    int64_t m = 0;
    MinutesBetween(t, zero, &m);
    EXPECT_EQ(m, 65);
    // Truncation toward zero for part minutes.
    FILETIME half = zero;
    half.dwLowDateTime -= 300000000;
    MinutesBetween(half, zero, &m);
    EXPECT_EQ(m, 0);
}

TEST(FtpTime, DetectionRecord)
{
    tagFTP_DETECTION d;
    InitDetection(d);
    EXPECT_EQ(d.iMFMTMax, 16);
    EXPECT_EQ(d.iMDTMReadLevel, 15);
    d.bMLSD = 1, d.lMLSDBias = 60, d.iMDTMFormat = 3, d.iMFMTLevel = 2;
    ResetDetection(d);
    EXPECT_EQ(d.iMFMTLevel, 15);
    EXPECT_EQ(d.bMLSD, 0);
    EXPECT_EQ(d.lMLSDBias, 0);
    EXPECT_EQ(d.iMDTMFormat, 3);
}

TEST(FtpNavigation, CwdFirstPwdFormsAndReconnect)
{
    // The second connection answers PWD without quotes; the third is the
    // reconnection after the server killed the second.
    const std::string first = Connection(Rule("CWD /missing", "550 No such directory.\r\n") + "," + Rule("MKD", "257 Created.\r\n"));
    const std::string second = Connection(Rule("PWD", "257 /data\r\n") + "," + Rule("NOOP", "@close"));
    ScriptedServer server("[" + first + "," + second + "," + Connection("") + "]");
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port());
    bag.SetInt("Adv.bCallCwdFirst", 1);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag));
    auto& ftp = client.ftp;
    EXPECT_EQ(ftp.ChangeFolder(u"/a"), 0u);
    const WCHAR* name = nullptr;
    EXPECT_EQ(ftp.EnterParentFolder(u"/a/b.txt", 0, 0, &name), 1);
    EXPECT_EQ(Utf8(name), "b.txt");
    EXPECT_EQ(ftp.EnterParentFolder(u"/c/d.txt", 0, 0, &name), 1);
    EXPECT_EQ(Utf8(name), "d.txt");
    EXPECT_EQ(Utf8(ftp.GetCurrentFolder()), "/c");
    // A missing folder is made and entered.
    // (This server keeps refusing it, so the second CWD fails too.)
    EXPECT_EQ(ftp.EnterParentFolder(u"/missing/e.txt", 0, 0, &name), 0);
    WCHAR folder[260];
    EXPECT_EQ(ftp.QueryCurrentFolder(folder, 260), 0u);
    EXPECT_EQ(Utf8(folder), "/home/u");
    ftp.Disconnect();
    std::vector<std::string> commands = server.Commands();
    std::vector<std::string> cwd;
    for (const std::string& c : commands)
        if (c.rfind("CWD", 0) == 0 || c.rfind("MKD", 0) == 0) cwd.push_back(c);
    // The missing folder is made from its parent (CWD first), then entered.
    EXPECT_EQ(cwd, (std::vector<std::string>{"CWD /a", "CWD /c", "CWD /missing", "CWD /missing", "CWD /", "MKD missing",
                                             "CWD /missing"}));

    // Second connection: PWD without quotes; then the server drops the
    // connection and the next operation logs on again and returns to /data.
    ASSERT_TRUE(ftp.Connect());
    EXPECT_EQ(ftp.QueryCurrentFolder(folder, 260), 0u);
    EXPECT_EQ(Utf8(folder), "/data");
    nsFTP::tagFTP_REPLY reply;
    EXPECT_NE(ftp.ExecuteCommand(u"NOOP", reply), 0u);
    EXPECT_EQ(ftp.IsConnected(), 0);
    server.Commands();
    ASSERT_TRUE(ftp.Connect());
    ftp.Disconnect();
    commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /data"), commands.end());
}

}   // namespace
