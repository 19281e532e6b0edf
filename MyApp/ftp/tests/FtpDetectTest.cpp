// Server feature detection: the FEAT reply read into the feature fields
// (scripted server), and the detection run on vsftpd with its cache
// section: the test page uploaded once and removed, the section read by
// python's configparser, a fresh cache sending FEAT only, a stale one
// detecting again, the machine-wide switch caching nothing, and files of
// the test page's names that are not ours left alone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FtpHarness.h"
#include "FtpTestSupport.h"
#include "foundation/FeatureCache.h"
#include "support/ToolRun.h"
#include "tasks/GlobalSettings.h"

using namespace ftptest;

namespace {

// Quotes a word for the shell. Nothing inside is escaped, so the text itself must hold no single
// quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Each case feeds one FEAT body to QueryFeatures and reads back the fields. The pairs of cases
// matter: a bare verb and the same verb with arguments must give different values.
TEST(FtpFeatures, FeatLinesSetTheFeatureFields)
{
    struct Case {
        const char* name;
        std::string lines;   // between "211-Features:" and "211 End"
        // A plain function pointer, so the lambdas in the table must capture nothing.
        void (*check)(nsFTP::CFtpClient& ftp);
    };
    const Case cases[] = {
        {"times, MLST, ranged XCRC, EPSV, UTF8",
         " MDTM\r\n MFMT\r\n MLST type*;size*;modify*;\r\n XCRC \"filename\" SP EP\r\n EPSV\r\n UTF8\r\n",
         [](nsFTP::CFtpClient& ftp) {
             const auto& d = ftp.Detection();
             // A level that has reached its maximum stands for a settled feature. Bare "MDTM"
             // settles reading times only, so the set level below must stay short of its maximum;
             // the next case names a time format in the line and settles setting as well.
             EXPECT_EQ(d.iMDTMReadLevel, d.iMDTMReadMax);
             EXPECT_EQ(d.iMFMTLevel, d.iMFMTMax);
             EXPECT_NE(d.iMDTMSetLevel, d.iMDTMSetMax);
             EXPECT_EQ(1, d.bMLSD);
             EXPECT_EQ(1, d.bMLST);
             // The arguments decide the value: XCRC with "SP EP" gives 2, while the bare XCRC of
             // the third case gives 1.
             EXPECT_EQ(2, ftp.GetSupportXCRC());
             EXPECT_EQ(4, ftp.GetXCRCFormat());
             EXPECT_EQ(0, ftp.GetSupportXMD5());
             EXPECT_EQ(1, ftp.GetFeatEPSV());
         }},
        {"MDTM that sets times", " MDTM YYYYMMDDHHMMSS;filename\r\n XMD5 filename,start,end\r\n",
         [](nsFTP::CFtpClient& ftp) {
             const auto& d = ftp.Detection();
             EXPECT_EQ(d.iMDTMSetLevel, d.iMDTMSetMax);
             // Taken from the sign between time and file name in "YYYYMMDDHHMMSS;filename".
             EXPECT_EQ(1, d.bMDTMSemicolon);
             EXPECT_EQ(0, d.iMDTMFormat);
             EXPECT_EQ(4, ftp.GetSupportXMD5());
             EXPECT_EQ(1, ftp.GetXMD5Format());
         }},
        {"MD5 and whole-file XCRC", " MD5\r\n XCRC\r\n NOOP\r\n IDLE\r\n",
         [](nsFTP::CFtpClient& ftp) {
             // MD5 and XMD5 share one field: the plain MD5 line gives support 3 with format 5,
             // where "XMD5 filename,start,end" above gave 4 with format 1.
             EXPECT_EQ(3, ftp.GetSupportXMD5());
             EXPECT_EQ(5, ftp.GetXMD5Format());
             EXPECT_EQ(1, ftp.GetSupportXCRC());
             EXPECT_EQ(2, ftp.GetKeepAliveCommand());   // IDLE came last
         }},
        {"IDLE then NOOP", " IDLE\r\n NOOP\r\n", [](nsFTP::CFtpClient& ftp) { EXPECT_EQ(1, ftp.GetKeepAliveCommand()); }},
        {"STAT wins", " NOOP\r\n STAT\r\n IDLE\r\n", [](nsFTP::CFtpClient& ftp) { EXPECT_EQ(0, ftp.GetKeepAliveCommand()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines are pasted between the first and last line of one 211 reply, so each must
        // bring its leading blank and its CRLF; without the last CRLF, "211 End" would run into a
        // feature line and the reply would not end.
        ScriptedServer server("[" + Connection(Rule("FEAT", "211-Features:\r\n" + c.lines + "211 End\r\n")) + "]");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        // Clears what the logon may have left in the fields, so that the checks see the effect of
        // this one FEAT reply.
        nsFTP::ResetDetection(client.ftp.Detection());
        EXPECT_EQ(1, client.ftp.QueryFeatures());
        c.check(client.ftp);
    }
}

// One vsftpd serves the whole suite, while each test gets its own cache directory and its own
// server folder. The server's log therefore keeps growing from test to test: the first test can
// count totals, a later one has to compare with a count taken before or look for a name that no
// earlier test used.
class FtpDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new VsftpdServer(VsftpdServer::Options{"", "", VsftpdWritableLines()});
        ASSERT_EQ("", server->Error());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        const char* before = std::getenv("TARVENIX_USER_DATA_DIR");
        // Copied into a string because the setenv that follows may invalidate the pointer from
        // getenv. Unset and empty both end up as "", and TearDown unsets the variable in either
        // case.
        previous = before ? before : "";
        ::setenv("TARVENIX_USER_DATA_DIR", data.Join("user").c_str(), 1);
        // Counts through all tests of the process, giving d1, d2 and so on, so pages left by one
        // test can't change what the next one detects. The folder is opened to all because the
        // server's logon may be a different account from the one running the test.
        static int n = 0;
        folder = server->RootFolder() + "/d" + std::to_string(++n);
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(folder) + " && chmod 777 " + Q(folder)));
        GlobalSettings().bDonotDetectServerFeature = 0;
    }
    void TearDown() override
    {
        // The switch is global to the process. Resetting it here, which also happens after a
        // failed assertion, keeps it from leaking into other suites.
        GlobalSettings().bDonotDetectServerFeature = 0;
        if (previous.empty()) ::unsetenv("TARVENIX_USER_DATA_DIR");
        else ::setenv("TARVENIX_USER_DATA_DIR", previous.c_str(), 1);
    }
    // A side on the folder; the detection runs while the settings load.
    std::unique_ptr<Client> Open()
    {
        auto client = std::make_unique<Client>();
        CVykPropertyBag bag;
        Settings(bag, server->Port(), u"", u"");
        bag.SetString("strRootDir", ftptest::Wide(folder).c_str());
        bag.SetInt("bPassive", 1);
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(client->ftp.LoadSettings(&bag)) << client->LastErrorText();
        return client;
    }
    // Commands of the server's log with this verb whose argument ends in name.
    static size_t Commands(const std::string& log, const std::string& verb, const std::string& name)
    {
        size_t n = 0, start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(start, end - start);
            // With no final line break, end is the log's size, so start passes it and the loop
            // stops.
            start = end + 1;
            const size_t at = line.find("FTP command: ");
            if (at == std::string::npos || line.find("\"" + verb + " ", at) == std::string::npos) continue;
            // The closing quote is part of the match, and the character before the name must be a
            // slash or a blank. So "tmpmdmt.htm" matches a command ending in "/d1/tmpmdmt.htm" but
            // not one ending in "/d1/xtmpmdmt.htm". The index in front of the tail stays in range
            // because the line already holds "FTP command: " ahead of it.
            const std::string tail = name + "\"";
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                (line[line.size() - tail.size() - 1] == '/' || line[line.size() - tail.size() - 1] == ' '))
                ++n;
        }
        return n;
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Follows the directory that SetUp puts into the environment, so it is valid only while a test
    // runs.
    std::string Ini() const { return data.Join("user") + "/FeatureCache.ini"; }
    std::string Section() const
    {
        // One element more than the key size leaves room for the closing zero.
        WCHAR key[kFeatureCacheKeySize + 1] = {};
        MakeFeatureCacheKey(u"FTP", u"127.0.0.1", u"", key);
        return Utf8(key);
    }
    // A value of the section as python's configparser reads it.
    std::string Value(const std::string& key) const
    {
        std::string out;
        // An independent parser shows that the file is an ordinary INI file. The byte order mark
        // decides the encoding, optionxform=str keeps the case of the keys, and 2>&1 puts a Python
        // error into the returned text, where the failed comparison shows it.
        RunTool("python3 -c \"import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
                "c.read_string(open(sys.argv[1],'rb').read().decode('utf-16' if open(sys.argv[1],'rb').read(2) in "
                "(b'\\xff\\xfe',b'\\xfe\\xff') else 'utf-8')); print(c[sys.argv[2]][sys.argv[3]])\" " +
                    Q(Ini()) + " " + Q(Section()) + " " + key + " 2>&1",
                &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    static VsftpdServer* server;
    // gtest builds a new fixture object for each test, so this directory, and with it the cache,
    // starts empty.
    TempDir data;
    std::string folder;
    std::string previous;
};
VsftpdServer* FtpDetection::server = nullptr;

// Three logons in one folder: the first detects, the second loads the cache, the third finds it
// expired. The inner blocks destroy each client before the log and the cache file are examined.
TEST_F(FtpDetection, UploadsOnceCachesAndDetectsAgainWhenStale)
{
    {
        auto first = Open();
        EXPECT_EQ(3, first->ftp.GetDetectionResult()) << server->Log();
        EXPECT_TRUE(first->sink.Has("Server Time Bias is 0")) << server->Log();
        // vsftpd sets times with MDTM and knows neither MFMT nor SITE UTIME.
        const auto& d = first->ftp.Detection();
        EXPECT_EQ(d.iMDTMSetLevel, d.iMDTMSetMax);
        EXPECT_EQ(d.iMDTMReadLevel, d.iMDTMReadMax);
        EXPECT_LT(d.iMFMTLevel, d.iMFMTMax);
    }
    std::string log = server->Log();
    EXPECT_EQ(1u, Commands(log, "STOR", "tmpmdmt.htm")) << log;
    EXPECT_EQ(1u, Commands(log, "DELE", "tmpmdmt.htm"));
    EXPECT_EQ(0, RunTool("test ! -e " + Q(folder + "/tmpmdmt.htm")));
    EXPECT_EQ("65539", Value("Version"));
    EXPECT_EQ("3", Value("ZoneDetectLevel"));
    EXPECT_EQ("0", Value("TZ_TZ_Bias"));

    {
        auto second = Open();
        // The result is 3 again although nothing was uploaded: it tells that detected settings are
        // in use, not where they came from.
        EXPECT_EQ(3, second->ftp.GetDetectionResult());
        EXPECT_TRUE(second->sink.Has("Load detected settings from file."));
        EXPECT_EQ(second->ftp.Detection().iMDTMSetLevel, second->ftp.Detection().iMDTMSetMax);
    }
    log = server->Log();
    EXPECT_EQ(1u, Commands(log, "STOR", "tmpmdmt.htm"));   // FEAT only
    // One FEAT for each of the two logons, so the cache saves the upload but not the query.
    EXPECT_EQ(2u, Count(log, "\"FEAT\""));

    // Eight days later the entry is stale: the page goes up again.
    const std::string eightDaysAgo = std::to_string(std::stoll(Value("CacheTime")) - 8 * 86400);
    // Rewrites only the digits of CacheTime, taking off 8 * 86400 = 691200 seconds. The file is
    // read and written as bytes in its own encoding, so the rest, line ends included, stays as the
    // client wrote it.
    ASSERT_EQ(0, RunTool("python3 -c \"import sys; p=sys.argv[1]; b=open(p,'rb').read(); "
                         "enc='utf-16' if b[:2] in (b'\\xff\\xfe',b'\\xfe\\xff') else 'utf-8'; t=b.decode(enc); "
                         "import re; t=re.sub(r'CacheTime=\\d+', 'CacheTime='+sys.argv[2], t); open(p,'wb').write(t.encode(enc))\" " +
                         Q(Ini()) + " " + eightDaysAgo));
    {
        auto third = Open();
        EXPECT_EQ(3, third->ftp.GetDetectionResult());
        EXPECT_FALSE(third->sink.Has("Load detected settings from file."));
    }
    // A total over both detections: one upload from the first logon, one from the third.
    EXPECT_EQ(2u, Commands(server->Log(), "STOR", "tmpmdmt.htm"));
    // The new detection must also have renewed the time stamp, or the entry would stay stale for
    // good.
    EXPECT_NE(eightDaysAgo, Value("CacheTime"));
}

TEST_F(FtpDetection, TheMachineWideSwitchCachesNothing)
{
    GlobalSettings().bDonotDetectServerFeature = 1;
    // Earlier tests have uploaded to the same server, so only the difference counts.
    const size_t before = Count(server->Log(), "STOR");
    {
        auto client = Open();
        EXPECT_EQ(1, client->ftp.GetDetectionResult());
        EXPECT_TRUE(client->sink.Has("DonotDetectServerFeature is set in the registry, use default settings"));
    }
    EXPECT_EQ(before, Count(server->Log(), "STOR"));
    std::string text;
    // The file may not exist at all; cat then leaves the text empty and the check below still
    // holds.
    RunTool("cat " + Q(Ini()) + " 2>/dev/null", &text);
    EXPECT_EQ(std::string::npos, text.find("CacheTime"));
}

TEST_F(FtpDetection, FilesOfTheTestNamesThatAreNotOursSurvive)
{
    // A user's 46-byte file under the first name, another of the second
    // name, and a leftover page of ours under a later name.
    const std::string mine(46, 'u');
    // 46 bytes is exactly the length of the test page written further down, so size alone can't
    // tell the two apart. printf '%s' adds no line break, which would make it 47.
    ASSERT_EQ(0, RunTool("printf '%s' " + Q(mine) + " > " + Q(folder + "/tmpmdmt.htm") + " && printf 'other' > " +
                         Q(folder + "/tmpmdmt0.htm")));
    {
        auto client = Open();
        EXPECT_EQ(3, client->ftp.GetDetectionResult());
    }
    std::string out;
    RunTool("cat " + Q(folder + "/tmpmdmt.htm") + " " + Q(folder + "/tmpmdmt0.htm"), &out);
    EXPECT_EQ(mine + "other", out);
    EXPECT_EQ(0, RunTool("test ! -e " + Q(folder + "/tmpmdmt1.htm")));
    // The names are tried in turn: tmpmdmt.htm and tmpmdmt0.htm are taken by the user, so the page
    // goes up as tmpmdmt1.htm.
    EXPECT_EQ(1u, Commands(server->Log(), "STOR", "tmpmdmt1.htm"));

    // A page of ours left behind is reused and removed.
    ClearFeatureCache(u"FTP", u"127.0.0.1", u"");
    // The cache had to be cleared first, since a fresh entry would keep the second logon from
    // touching the folder at all. The content must be the page to the byte to count as ours.
    ASSERT_EQ(0, RunTool("printf '%s' '<html><body><p>Quorbel Test!</p></body></html>' > " + Q(folder + "/tmpmdmt7.htm")));
    {
        auto client = Open();
        EXPECT_EQ(3, client->ftp.GetDetectionResult());
    }
    EXPECT_EQ(0, RunTool("test ! -e " + Q(folder + "/tmpmdmt7.htm")));
    // Reuse means storing over the leftover under its own name, not merely reading it: exactly one
    // STOR is expected.
    EXPECT_EQ(1u, Commands(server->Log(), "STOR", "tmpmdmt7.htm"));
    out.clear();
    RunTool("cat " + Q(folder + "/tmpmdmt.htm"), &out);
    EXPECT_EQ(mine, out);
}

}   // namespace
