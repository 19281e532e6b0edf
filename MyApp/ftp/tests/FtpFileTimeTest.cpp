// File times: MDTM reading and the choice of MFMT, SITE UTIME and MDTM for
// setting against vsftpd (stat checks the server's file) and the scripted
// server (biases, refusals, an impossible time); listed entries as folder
// items and listed times to UTC.
#include <gtest/gtest.h>

#include <algorithm>

#include "FtpTestSupport.h"
#include "platform/time.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

FILETIME Utc(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool Same(const FILETIME& a, const FILETIME& b) { return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime; }

}   // namespace

TEST(FtpFileTime, VsftpdReadsAndSetsThroughMdtm)
{
    VsftpdServer server({"", "", {"write_enable=YES", "anon_other_write_enable=YES", "xferlog_enable=YES"}});
    ASSERT_EQ(server.Error(), "");
    const std::string file = server.RootFolder() + "/t.txt";
    ASSERT_EQ(RunTool("echo hi > '" + file + "' && touch -d '2021-07-08 09:10:11 UTC' '" + file + "'"), 0);
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port(), u"", u"");
    // No root folder: no detection, the commands find their levels here.
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    FILETIME t{};
    BYTE precision = 0;
    ASSERT_EQ(client.ftp.QueryFileTime(Wide(file).c_str(), &t, &precision), 1) << client.LastErrorText();
    EXPECT_TRUE(Same(t, Utc(2021, 7, 8, 9, 10, 11)));
    EXPECT_EQ(precision, 3);
    EXPECT_EQ(client.ftp.CanQueryFileTime(), 1);
    // vsftpd has no MFMT (dropped) and refuses SITE UTIME to anonymous
    // users (level lowered); MDTM with a time does it.
    const FILETIME wanted = Utc(2024, 3, 1, 12, 0, 0);
    ASSERT_EQ(client.ftp.ChangeFileTime(Wide(file).c_str(), &wanted), 1) << client.LastErrorText();
    EXPECT_EQ(client.ftp.Detection().iMFMTLevel, 0);
    EXPECT_LT(client.ftp.Detection().iUTIMELevel, 15);
    EXPECT_EQ(client.ftp.Detection().iMDTMSetLevel, client.ftp.Detection().iMDTMSetMax);
    std::string seconds;
    RunTool("stat -c %Y '" + file + "'", &seconds);
    EXPECT_EQ(seconds, "1709294400\n");
    ASSERT_EQ(client.ftp.QueryMdtm(Wide(file).c_str(), &t, 0), 1);
    EXPECT_TRUE(Same(t, wanted));
    // The next change goes straight to MDTM.
    const FILETIME again = Utc(2020, 1, 2, 3, 4, 5);
    ASSERT_EQ(client.ftp.ChangeFileTime(Wide(file).c_str(), &again), 1);
    EXPECT_EQ(Count(server.Log(), "\"MFMT "), 1u);
    EXPECT_EQ(Count(server.Log(), "\"SITE UTIME "), 1u);
}

TEST(FtpFileTime, ScriptedRepliesBiasesAndRefusals)
{
    const std::string rules = Rule("MFMT", "213 Modify=20240301110000; f.txt\r\n") + "," +
                              Rule("MDTM f.txt", "213 20240301120000.123\r\n") + "," +
                              Rule("MDTM bad.txt", "213 20241301120000\r\n") + "," +
                              Rule("MDTM gone.txt", "500 'MDTM gone.txt': command not understood.\r\n");
    ScriptedServer server("[" + Connection(rules) + "]");
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port());
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    client.ftp.Detection().lGetMDTMBias = 30;
    FILETIME t{};
    ASSERT_EQ(client.ftp.QueryMdtm(u"f.txt", &t, 1), 1);
    EXPECT_TRUE(Same(t, Utc(2024, 3, 1, 12, 30, 0)));   // fractions ignored, bias added
    EXPECT_EQ(client.ftp.QueryMdtm(u"bad.txt", &t, 0), 0);
    EXPECT_EQ(client.LastErrorText(), "FTP Error:Invalid timestamp.");
    // With an MFMT bias of 60, 12:00 goes out as 11:00.
    client.ftp.Detection().lMFMTBias = 60;
    const FILETIME noon = Utc(2024, 3, 1, 12, 0, 0);
    ASSERT_EQ(client.ftp.ChangeFileTime(u"f.txt", &noon), 1);
    EXPECT_EQ(client.ftp.Detection().iMFMTLevel, client.ftp.Detection().iMFMTMax);
    // Not understood: no more reading.
    EXPECT_EQ(client.ftp.QueryMdtm(u"gone.txt", &t, 0), 0);
    EXPECT_EQ(client.ftp.QueryFileTime(u"f.txt", &t, nullptr), 0);
    EXPECT_EQ(client.ftp.CanQueryFileTime(), 0);
    client.ftp.Disconnect();
    const auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "MFMT 20240301110000 f.txt"), commands.end());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "MDTM f.txt"), 1);
}

TEST(FtpFileTime, ListedEntriesBecomeFolderItems)
{
    nsFTP::CFtpClient ftp;
    nsFTP::tagFTP_LIST_ENTRY e;
    e.name = u"a.txt";
    e.size = 5000000000LL;
    e.year = 2023, e.month = 5, e.day = 6, e.hour = 7, e.minute = 8, e.second = 9;
    e.hasTime = 1;
    WIN32_FIND_DATAW item;
    ASSERT_EQ(ftp.ListEntryToFileItem(e, &item), 1);
    EXPECT_EQ(item.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ((static_cast<uint64_t>(item.nFileSizeHigh) << 32) | item.nFileSizeLow, 5000000000ULL);
    EXPECT_TRUE(Same(item.ftLastWriteTime, Utc(2023, 5, 6, 7, 8, 9)));
    EXPECT_TRUE(Same(item.ftCreationTime, item.ftLastWriteTime));
    EXPECT_EQ(std::u16string(item.cFileName), u"a.txt");
    e.hasTime = 0;
    e.isFolder = 1;
    ASSERT_EQ(ftp.ListEntryToFileItem(e, &item), 1);
    EXPECT_EQ(item.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(Same(item.ftLastWriteTime, Utc(2023, 5, 6, 0, 0, 0)));
    for (int kind : {1, 2, 3}) {
        e.kind = kind;
        EXPECT_EQ(ftp.ListEntryToFileItem(e, &item), 0);
    }
    // MLSD times take the MLSD bias; without a zone other times stay.
    FILETIME t = Utc(2024, 3, 1, 12, 0, 0);
    EXPECT_EQ(ftp.ServerTimeToUtc(&t), 0);
    EXPECT_TRUE(Same(t, Utc(2024, 3, 1, 12, 0, 0)));
    ftp.Detection().bMLSD = 1;
    ftp.Detection().lMLSDBias = -60;
    EXPECT_EQ(ftp.ServerTimeToUtc(&t), 0);
    EXPECT_TRUE(Same(t, Utc(2024, 3, 1, 11, 0, 0)));
    ftp.Detection().bMLSD = 0;
    tagTIMEZONE_CONV zone{};
    TimeZoneConvReset(&zone);
    TimeZoneConvSetBias(&zone, -120);   // a server two hours east of UTC
    ftp.SetServerTimeZone(zone);
    t = Utc(2024, 3, 1, 14, 0, 0);
    EXPECT_EQ(ftp.ServerTimeToUtc(&t), 1);
    EXPECT_TRUE(Same(t, Utc(2024, 3, 1, 12, 0, 0)));
}
