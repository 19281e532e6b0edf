// Data connections against vsftpd on 127.0.0.1 (plain and with TLS that
// requires session reuse) and the scripted server: listings in passive,
// extended passive and active mode parsed by the listing reader, byte-exact
// downloads and uploads with restart offsets, a refused upload, a passive
// reply naming another host, abort, keep-alive and the bandwidth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <fstream>
#include <random>
#include <thread>

#include "FtpTestSupport.h"
#include "filesys/TransferData.h"
#include "foundation/RateLimiter.h"
#include "ftp/FtpListParser.h"
#include "ftp/TransferMem.h"
#include "net/BlockingSocketOpenSSL.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"
#include "tasks/FtpFirewall.h"

using namespace ftptest;
using nsFTP::CTransferMem;

namespace {

using Clock = std::chrono::steady_clock;

// Anonymous users may write here. anon_other_write_enable is needed for APPE and for storing
// mem.txt a second time, as vsftpd otherwise lets them create new files only. The umask 022
// replaces the default 077, which would leave uploads unreadable to the anonymous read-back.
const std::vector<std::string> kWritable = {"xferlog_enable=YES", "write_enable=YES", "anon_upload_enable=YES",
                                            "anon_other_write_enable=YES", "anon_mkdir_write_enable=YES",
                                            "anon_umask=022"};

// The seed fixes the content: the standard defines the output of mt19937, so the same seed gives
// the same bytes in each run. The function returns void because ASSERT_TRUE needs that.
void WriteRandom(const std::string& path, size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
}

// sha256sum prints 64 hex digits followed by the file name, and the digits alone are kept. The
// path stands in single quotes for the shell, so it must not contain one itself.
std::string Sha256(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

// Both servers are started once and shared by the tests of the suite, so files and log lines left
// by one test are still there for the next.
class FtpTransfer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new TestCa();
        // This is a static setting that applies to every client in the process, so it is made
        // before the first logon and taken back in TearDownTestSuite.
        CBlockingSocket_OpenSSL::SetTrustedCaFile(Wide(ca->CaFile()).c_str());
        plain = new VsftpdServer({"", "", kWritable});
        tls = new VsftpdServer({ca->CertFile(), ca->KeyFile(), kWritable});
        for (VsftpdServer* s : {plain, tls}) {
            // A server that did not start gets no files. The tests that need it fail in LogOn,
            // which prints its error, while tests of the other server can still run.
            if (!s->Error().empty()) continue;
            const std::string root = s->RootFolder();
            // The FTP daemon serves anonymous users under another account, so pub is opened to
            // everyone for the uploads.
            RunTool("mkdir -p '" + root + "/list/sub' '" + root + "/pub' && chmod 777 '" + root + "/pub'");
            WriteRandom(root + "/list/a.txt", 1234, 1);
            WriteRandom(root + "/list/b.bin", 70000, 2);
            // The times are set after the files are written, since writing would change them
            // again. Dates this old are listed with their year instead of a time of day, and
            // CheckListing compares that year.
            RunTool("touch -d '2023-05-06 07:08:00' '" + root + "/list/a.txt'");
            RunTool("touch -d '2022-11-12 13:14:00' '" + root + "/list/b.bin' '" + root + "/list/sub'");
            WriteRandom(root + "/data.bin", 300000, 3);
        }
    }
    static void TearDownTestSuite()
    {
        delete plain;
        delete tls;
        CBlockingSocket_OpenSSL::SetTrustedCaFile(nullptr);
        delete ca;
    }
    void SetUp() override
    {
        // The active mode settings and state are shared by the whole process. Without this reset,
        // the port range set by the listing test would stay in force for the tests after it.
        nsFTP::ResetFtpActiveModeState();
        InitFtpActiveModeSettings(FtpActiveModeSettings());
    }
    // Logs on anonymously; useSsl 2 with a protected data channel.
    static void LogOn(Client& client, VsftpdServer& server, int passive, int useSsl = 0)
    {
        // A failed assertion in this helper returns from the helper alone; the calling test goes
        // on with a client that is not logged on.
        ASSERT_EQ(server.Error(), "");
        CVykPropertyBag bag;
        Settings(bag, server.Port(), u"", u"", useSsl);
        // Replaces the address that Settings has just stored, so it has to come after that call.
        if (useSsl) bag.SetString("szServer", u"localhost");
        // No root folder: no feature detection, whose transfers would take
        // ports of the active range before the tests count them.
        bag.SetInt("bPassive", passive);
        bag.SetInt("bProtectDataChannel", useSsl ? 1 : 0);
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        // The modes are chosen by the tests: PASV and PORT until they say.
        client.ftp.SetFeatures(0, 0);
    }
    static std::string Listing(Client& client, const std::string& folder, int kind = nsFTP::FTP_KIND_LIST)
    {
        CTransferMem listing;
        listing.SetExpectedSize(-1, 1);
        const DWORD r = client.ftp.Transfer(kind, Wide(folder).c_str(), 0, 3, &listing, 0, 1, 0, 0, nullptr);
        EXPECT_EQ(r, 0u) << client.LastErrorText();
        // Built from pointer and size, as the received bytes need not end in a null.
        return std::string(reinterpret_cast<const char*>(listing.Bytes().Data()), listing.Bytes().Size());
    }
    static bool LogHas(const VsftpdServer& server, const std::string& text)
    {
        // The server is another process and may write its log a little after the client has its
        // reply, so the text is looked for during up to 5 seconds.
        for (int i = 0; i < 50; ++i) {
            if (server.Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    static TestCa* ca;
    static VsftpdServer *plain, *tls;
};
TestCa* FtpTransfer::ca = nullptr;
VsftpdServer* FtpTransfer::plain = nullptr;
VsftpdServer* FtpTransfer::tls = nullptr;

// The folder's entries as the reader sees them: name, size, folder, date.
void CheckListing(const std::string& text)
{
    // 65001 is the code page number of UTF-8. One reader takes all lines of the listing, as a
    // client would use it.
    nsFTP::CFtpListResult list(65001);
    nsFTP::tagFTP_LIST_ENTRY r;
    std::map<std::string, std::string> seen;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without CR LF runs to the end of the text; start then lies behind the end
        // and the loop stops.
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        // Lines the reader does not take as entries are passed over without a failure. An entry
        // lost this way shows in the count below.
        if (line.empty() || !list.ParseLine(line.c_str(), static_cast<int>(line.size()), r)) continue;
        // Size, kind and date are joined without padding, so 6 May 2023 reads "1234 file
        // 2023-5-6".
        seen[Utf8(r.name)] = std::to_string(r.size) + (r.isFolder ? " dir " : " file ") + std::to_string(r.year) + "-" +
                             std::to_string(r.month) + "-" + std::to_string(r.day);
    }
    // The count must be checked before the lookups below, because operator[] adds a missing name
    // to the map.
    EXPECT_EQ(seen.size(), 3u) << text;
    EXPECT_EQ(seen["a.txt"], "1234 file 2023-5-6") << text;
    EXPECT_EQ(seen["b.bin"], "70000 file 2022-11-12") << text;
    // A folder's size depends on the file system, so the text is compared from the first blank on:
    // "4096 dir 2022-11-12" becomes " dir 2022-11-12".
    EXPECT_EQ(seen["sub"].substr(seen["sub"].find(' ')), " dir 2022-11-12") << text;
}

TEST_F(FtpTransfer, ListingsInPassiveExtendedPassiveAndActiveMode)
{
    const std::string folder = plain->RootFolder() + "/list";
    {
        Client client;
        LogOn(client, *plain, 1);
        CheckListing(Listing(client, folder));
        EXPECT_EQ(client.ftp.GetPassiveState(), 1);
        // LogOn switched the features off, which gives PASV for the first listing. With the first
        // one on, the second listing uses EPSV; the server's log must show both commands.
        client.ftp.SetFeatures(1, 0);
        CheckListing(Listing(client, folder));
    }
    EXPECT_TRUE(LogHas(*plain, "\"PASV\""));
    EXPECT_TRUE(LogHas(*plain, "\"EPSV\""));
    tagFTP_ACTIVE_MODE& am = FtpActiveModeSettings();
    // A range of ten ports, set before the active client logs on. Its size of 10 appears again in
    // the modulo check below, so the two must change together.
    am.bLimitPorts = 1, am.iPortLow = 50000, am.iPortHigh = 50009;
    Client client;
    LogOn(client, *plain, 0);
    for (int i = 0; i < 3; ++i) CheckListing(Listing(client, folder));
    EXPECT_EQ(client.ftp.GetPassiveState(), 0);
    // Successive transfers take successive ports of the range.
    const std::string log = plain->Log();
    std::vector<unsigned> ports;
    // Collects the port of every active transfer in the server's log. That log covers the server's
    // whole life, so the count of three needs this test to run before others that use active mode
    // on the same server.
    for (size_t at = log.find("\"PORT 127,0,0,1,"); at != std::string::npos; at = log.find("\"PORT 127,0,0,1,", at + 1)) {
        unsigned p1 = 0, p2 = 0;
        // PORT sends the port as two bytes, high byte first: "195,80" means 195 * 256 + 80 =
        // 50000.
        sscanf(log.c_str() + at, "\"PORT 127,0,0,1,%u,%u", &p1, &p2);
        ports.push_back(p1 * 256 + p2);
    }
    ASSERT_EQ(ports.size(), 3u) << log;
    // The step between neighbours is taken modulo 10 because the range wraps: from 50009 to 50000
    // it is (50000 + 10 - 50009) % 10 = 1.
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_GE(ports[i], 50000u);
        EXPECT_LE(ports[i], 50009u);
        // The next port of the range, or a later one when a process of
        // another test holds it (tests run side by side on this machine).
        if (i) EXPECT_LE((ports[i] + 10 - ports[i - 1]) % 10, 3u) << log;
        // A repeated port has step 0, which the check above would let through.
        if (i) EXPECT_NE(ports[i], ports[i - 1]);
    }
}

TEST_F(FtpTransfer, DownloadsAndUploadsAreByteExact)
{
    TempDir local;
    const std::string root = plain->RootFolder();
    // All transfers of one pass share a control connection, so each also shows that the one before
    // it left the connection usable.
    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive);
        Client client;
        LogOn(client, *plain, passive);
        // Whole download.
        {
            CTransferFile file;
            ASSERT_TRUE(file.Open(Wide(local.Join("whole.bin")).c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE));
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/data.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr), 0u)
                << client.LastErrorText();
            // cmp is another process, so the file is closed first and has all its bytes on disk.
            file.Close();
            EXPECT_EQ(RunTool("cmp '" + local.Join("whole.bin") + "' '" + root + "/data.bin'"), 0);
        }
        // A restart at 1000 appends the rest behind the first 1000 bytes.
        {
            const auto original = ReadFileBytes(root + "/data.bin");
            // The local part holds the true first 1000 bytes, and the same number is passed as the
            // offset below. If the two differed, the joined file would have a gap or an overlap
            // and cmp would fail.
            ASSERT_TRUE(WriteFileBytes(local.Join("part.bin"), original.data(), 1000));
            CTransferFile file;
            ASSERT_TRUE(file.Open(Wide(local.Join("part.bin")).c_str(), TRANSFER_OPEN_CONTINUE, TRANSFER_HASH_NONE));
            // Passed by address and read back afterwards: it must still be 1, so the transfer did
            // restart and did not begin again at 0.
            int restart = 1;
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/data.bin").c_str(), 1, 0, &file, 1000, 1, 0, 0,
                                          &restart), 0u)
                << client.LastErrorText();
            EXPECT_EQ(restart, 1);
            file.Close();
            EXPECT_EQ(RunTool("cmp '" + local.Join("part.bin") + "' '" + root + "/data.bin'"), 0);
        }
        // Upload, then append.
        const std::string name = "up" + std::to_string(passive) + ".bin";
        // The seed is 8 in the passive pass and 7 in the active one, so the two passes upload
        // different content and a leftover of the first cannot pass for the second.
        WriteRandom(local.Join("source.bin"), 2500000, 7 + passive);
        {
            CTransferFile file;
            ASSERT_TRUE(file.Open(Wide(local.Join("source.bin")).c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_NONE));
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_STOR, Wide(root + "/pub/" + name).c_str(), 1, 0, &file, 0, 1, 0, 0,
                                          nullptr), 0u)
                << client.LastErrorText();
        }
        EXPECT_EQ(Sha256(root + "/pub/" + name), Sha256(local.Join("source.bin")));
        WriteRandom(local.Join("tail.bin"), 123456, 9);
        {
            CTransferFile file;
            ASSERT_TRUE(file.Open(Wide(local.Join("tail.bin")).c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_NONE));
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_APPE, Wide(root + "/pub/" + name).c_str(), 1, 0, &file, 0, 1, 0, 0,
                                          nullptr), 0u)
                << client.LastErrorText();
        }
        // The expected result of STOR followed by APPE is built locally, source first and tail
        // behind it.
        RunTool("cat '" + local.Join("source.bin") + "' '" + local.Join("tail.bin") + "' > '" + local.Join("both.bin") + "'");
        EXPECT_EQ(Sha256(root + "/pub/" + name), Sha256(local.Join("both.bin")));
        // A memory upload and its read-back.
        {
            const std::string text = "small file held in memory\r\n";
            CTransferMem source;
            // The text is declared before the source and so outlives it and the transfer.
            source.Attach(text.data(), static_cast<uint32_t>(text.size()));
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_STOR, Wide(root + "/pub/mem.txt").c_str(), 1, 0, &source, 0, 1, 0, 0,
                                          nullptr), 0u);
            CTransferMem back;
            back.SetExpectedSize(-1, 1);
            ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/pub/mem.txt").c_str(), 1, 0, &back, 0, 1, 0, 0,
                                          nullptr), 0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Bytes().Data()), back.Bytes().Size()), text);
        }
        // The first 256 bytes only: the early close still counts.
        {
            CTransferMem head;
            // Takes 256 of the file's 300000 bytes, so the client ends the data connection while
            // the server still has data to send. The result must be 0 all the same.
            head.SetExpectedSize(256, 0);
            EXPECT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/data.bin").c_str(), 1, 0, &head, 0, 1, 0, 0,
                                          nullptr), 0u)
                << client.LastErrorText();
            EXPECT_EQ(head.Bytes().Size(), 256u);
        }
        // A missing file.
        {
            CTransferMem none;
            none.SetExpectedSize(-1, 1);
            EXPECT_NE(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/missing.bin").c_str(), 1, 0, &none, 0, 1, 0, 0,
                                          nullptr), 0u);
            // The exact text also shows that no late reply to the cut-off download before it was
            // taken for the answer to this command.
            EXPECT_EQ(client.LastErrorText(), "FTP Error:550 Failed to open file.");
        }
    }
}

TEST_F(FtpTransfer, ProtectedDataChannelResumesTheControlSession)
{
    ASSERT_EQ(ca->Error(), "");
    const std::string root = tls->RootFolder();
    TempDir local;
    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive);
        Client client;
        LogOn(client, *tls, passive, 2);
        // The listing, the download and the upload below each open a data connection of their own,
        // so the session has to be resumed several times under one control connection, in passive
        // and in active mode.
        CheckListing(Listing(client, root + "/list"));
        CTransferFile file;
        ASSERT_TRUE(file.Open(Wide(local.Join("tls.bin")).c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE));
        ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/data.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr), 0u)
            << client.LastErrorText();
        file.Close();
        EXPECT_EQ(RunTool("cmp '" + local.Join("tls.bin") + "' '" + root + "/data.bin'"), 0);
        WriteRandom(local.Join("tls-up.bin"), 400000, 11);
        CTransferFile up;
        ASSERT_TRUE(up.Open(Wide(local.Join("tls-up.bin")).c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_NONE));
        const std::string name = root + "/pub/tls" + std::to_string(passive) + ".bin";
        ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_STOR, Wide(name).c_str(), 1, 0, &up, 0, 1, 0, 0, nullptr), 0u)
            << client.LastErrorText();
        EXPECT_EQ(Sha256(name), Sha256(local.Join("tls-up.bin")));
        EXPECT_EQ(client.ftp.GetProtectionLevel(), 1);
    }
}

TEST_F(FtpTransfer, RefusedUploadFailsAndPassiveHostIsTheControlPeer)
{
    // The steps are JSON text and do not pass through J, hence the doubled backslashes: the script
    // file must contain \r\n as an escape. The server takes all the data first and refuses with
    // 552 after it.
    const std::string rules =
              RuleSteps("PASV", "[[\"pasv\",\"127,0,0,1\"]]") + "," +
              RuleSteps("STOR", "[[\"send\",\"150 Ok to send data.\\r\\n\"],[\"data_read\"],[\"send\",\"552 Disk full.\\r\\n\"]]");
    ScriptedServer server("[" + Connection(rules) + "]");
    ASSERT_NE(server.Port(), 0u);
    {
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        bag.SetInt("bPassive", 1);
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        const std::string text(100000, 'x');
        CTransferMem source;
        source.Attach(text.data(), static_cast<uint32_t>(text.size()));
        const DWORD r = client.ftp.Transfer(nsFTP::FTP_KIND_STOR, u"full.bin", 1, 0, &source, 0, 1, 0, 0, nullptr);
        EXPECT_NE(r, 0u);
        EXPECT_NE(client.LastErrorText().find("552 Disk full."), std::string::npos) << client.LastErrorText();
        EXPECT_EQ(client.ftp.GetRefused(), 1);
        // Output reads until the server reports the connection closed, so the client has to
        // disconnect first.
        client.ftp.Disconnect();
        const auto lines = server.Output();
        // The server counted all 100000 bytes, so the failure comes from the final reply and not
        // from a broken data connection.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "DATA 100000"), lines.end());
    }
    const std::string spyRules =
              RuleSteps("PASV", "[[\"pasv\",\"127,0,0,2\",\"spy\"]]") + "," +
              RuleSteps("RETR", "[[\"send\",\"150 Here it comes.\\r\\n\"],[\"data_write\",\"hello\"],"
                                "[\"send\",\"226 Done.\\r\\n\"],[\"sleep\",200],[\"spy\"]]");
    ScriptedServer spyServer("[" + Connection(spyRules) + "]");
    ASSERT_NE(spyServer.Port(), 0u);
    Client client;
    CVykPropertyBag bag;
    Settings(bag, spyServer.Port());
    bag.SetInt("bPassive", 1);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    CTransferMem back;
    back.SetExpectedSize(-1, 1);
    ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, u"f.txt", 1, 0, &back, 0, 1, 0, 0, nullptr), 0u) << client.LastErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Bytes().Data()), back.Bytes().Size()), "hello");
    EXPECT_TRUE(client.sink.Has("named 127.0.0.2 for the data connection"));
    client.ftp.Disconnect();
    // Nothing reached the host the reply named.
    const auto lines = spyServer.Output();
    // Asking for "SPY none" as well as for the absence of "SPY hit" makes a run without any report
    // fail.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SPY none"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "SPY hit"), lines.end());
}

TEST_F(FtpTransfer, AbortFromAnotherThreadEndsALargeDownload)
{
    const std::string root = plain->RootFolder();
    // 200 MiB of zeros. At the limit of 20 * 1024 KB a second set below, the whole download would
    // take about 10 seconds, far longer than the 1.5 seconds before the abort.
    RunTool("head -c 209715200 /dev/zero > '" + root + "/big.bin'");
    TempDir local;
    Client client;
    LogOn(client, *plain, 1);
    // Slow enough that the abort comes while bytes move.
    tagSYNC_BANDWIDTHLIMIT limit{};
    limit.bLimitSpeed = 1;
    limit.lMaxKbLimit0 = -1;
    limit.lMaxKbLimit1 = 20 * 1024;
    std::fill(std::begin(limit.wPercentLimits0), std::end(limit.wPercentLimits0), 10000);
    std::fill(std::begin(limit.wPercentLimits1), std::end(limit.wPercentLimits1), 10000);
    CRateLimiter limiter(&limit);
    limiter.Start(CRateLimiter::kTickMs, 1);
    client.ftp.SetRateLimiter(&limiter);
    CTransferFile file;
    ASSERT_TRUE(file.Open(Wide(local.Join("big.bin")).c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE));
    // Transfer blocks this thread, so the abort has to come from another. Nothing between here and
    // join may leave the test early, such as an ASSERT: destroying a thread that was not joined
    // ends the program. The results are therefore checked after the join.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        client.ftp.Abort();
    });
    const auto start = Clock::now();
    const DWORD r = client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/big.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr);
    const auto took = Clock::now() - start;
    aborter.join();
    limiter.Stop();
    EXPECT_EQ(r, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(client.LastErrorText(), "FTP Error:Aborted download.");
    // Lies between the abort at 1.5 seconds and the 10 seconds of a full download, so a transfer
    // that ignored the abort would fail here even on a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(7000));
    // The root folder is shared by the suite, so the large file is not left there.
    RunTool("rm -f '" + root + "/big.bin'");
}

TEST_F(FtpTransfer, KeepAliveAndBandwidthLimitDuringALongTransfer)
{
    const std::string root = plain->RootFolder();
    WriteRandom(root + "/five.bin", 5 * 1048576, 21);
    TempDir local;
    Client client;
    LogOn(client, *plain, 1);
    client.ftp.SetKeepAlive(1, 1);
    // The waits are shortened so that keep-alive commands fall within a transfer of about 5
    // seconds. They are set after the logon and before the transfer they are meant for.
    client.ftp.DataTiming().threadWaitMs = 100;
    client.ftp.DataTiming().controlWaitMs = 50;
    client.ftp.DataTiming().keepAliveFloorMs = 0;
    tagSYNC_BANDWIDTHLIMIT limit{};
    limit.bLimitSpeed = 1;
    limit.lMaxKbLimit0 = -1;
    limit.lMaxKbLimit1 = 1024;
    std::fill(std::begin(limit.wPercentLimits0), std::end(limit.wPercentLimits0), 10000);
    std::fill(std::begin(limit.wPercentLimits1), std::end(limit.wPercentLimits1), 10000);
    CRateLimiter limiter(&limit);
    limiter.Start(CRateLimiter::kTickMs, 1);
    client.ftp.SetRateLimiter(&limiter);
    CTransferFile file;
    ASSERT_TRUE(file.Open(Wide(local.Join("five.bin")).c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE));
    const auto start = Clock::now();
    ASSERT_EQ(client.ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/five.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr), 0u)
        << client.LastErrorText();
    const auto took = Clock::now() - start;
    limiter.Stop();
    file.Close();
    // 5 MiB at 1024 KB a second take about 5 seconds; the bound of 3.8 leaves room for data let
    // through early. Without the limit a local transfer would end far sooner.
    EXPECT_GE(took, std::chrono::milliseconds(3800));
    EXPECT_EQ(RunTool("cmp '" + local.Join("five.bin") + "' '" + root + "/five.bin'"), 0);
    // The command must show on both sides, in the server's log and in the client's. The comparison
    // above shows that sending it during the transfer did not disturb the data.
    EXPECT_TRUE(LogHas(*plain, "\"NOOP\"")) << plain->Log();
    EXPECT_TRUE(client.sink.Has("NOOP"));
}

}   // namespace
