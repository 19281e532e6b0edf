// A cloud RAID with one data member on vsftpd, its back-end made through
// the engine's side factory once the FTP kind is registered: it stores and
// fetches like a local member, the RAID survives the loss of the FTP
// member's file, and a member whose server does not answer is one failed
// member (the application log names the task), not a failed RAID.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "FtpHarness.h"
#include "engine/FileSysSides.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/CErrorMessage.h"
#include "foundation/MsgLog.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using Harness = FtpHarnessT<false>;

// A file that is missing gives an empty vector, not an exception: the stream fails to open and its
// iterator equals the end at once. A compare with the non-empty test data then fails plainly.
std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps just the names that begin with "_KW_": rfind with position 0 can match nowhere but at the
// start. Subfolders are not entered, and the order is whatever the directory yields, so a caller
// that takes element 0 first makes sure there is exactly one.
std::vector<std::string> MemberFiles(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("_KW_", 0) == 0) out.push_back(e.path().string());
    return out;
}

class FtpRaidMember : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Harness::StartServer()); }
    void SetUp() override
    {
        RegisterFileSysSides();
        nsFTP::RegisterFtpSideKind();
        AppLogSetPath(WideFromUtf8(dir.Join("app.log")).c_str());
        AppLogOpen();
        // The process id keeps test processes that run side by side on one backing root apart; the
        // rm -rf below clears what an earlier process with the same id left.
        ftpFolder = Harness::BackingRoot() + "/raid-" + std::to_string(getpid());
        ASSERT_EQ(0, RunTool("rm -rf '" + ftpFolder + "' && mkdir -p '" + ftpFolder + "' '" + dir.Join("m0") + "' '" +
                             dir.Join("m2") + "' '" + dir.Join("cache") + "'"));
        // A fixed seed gives the same 1048576 bytes in each run, and random content makes a
        // misplaced or missing stripe show in the compare.
        std::mt19937 gen(4);
        data.resize(1 << 20);
        for (char& c : data) c = static_cast<char>(gen());
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before a transfer reads it.
        std::ofstream(dir.Join("a.bin"), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        raid.SetErrorTable(&errors);
        raid.SetTaskName(u"raid-over-ftp");
    }
    void TearDown() override
    {
        // The raid is a fixture member and outlives TearDown, so it is disconnected here, while
        // the side kinds are still registered.
        raid.Disconnect();
        UnregisterFileSysSides();
    }
    // Members 0 and 2 local (2 the parity), 1 on the FTP server at port.
    void Settings(CVykPropertyBag& bag, unsigned port)
    {
        CRaidMemberList members;
        for (int i = 0; i < 3; ++i) {
            auto* m = new CSetting_RAID;
            // The members get different guids by their first byte: 0x40, 0x41 and 0x42.
            m->guid[0] = static_cast<BYTE>(0x40 + i);
            m->isParity = i == 2;
            if (i == 1) {
                m->sideType = 0x1;
                Harness::Fill(m->targetSettings, WideFromUtf8(ftpFolder));
                // Set after Fill so that the caller's port has the last word; the test of the
                // silent server passes 1 here.
                m->targetSettings.SetInt("iPort", static_cast<int>(port));
            } else {
                // Reached with i = 0 and 2, which gives the folders m0 and m2 made in SetUp.
                m->targetSettings.SetString("strRootDir", WideFromUtf8(dir.Join("m" + std::to_string(i))).c_str());
            }
            members.Append(m);
        }
        // The order matters: seed, then tables, then Save, so that the bag receives the finished
        // list.
        members.SetRandomSeed(5);
        ASSERT_EQ(1, members.BuildTables(0));
        members.Save(bag);
        bag.SetString("strCacheDir", WideFromUtf8(dir.Join("cache") + "/").c_str());
    }
    // Moves \a.bin between the RAID and a local file, to the RAID if store is true, and returns
    // the side's code, 0 for success. The resume flag starts at 0 in each call, so no transfer
    // continues an earlier one.
    DWORD Transfer(bool store, const std::string& local)
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        const std::u16string path = WideFromUtf8(local);
        const DWORD r = store ? raid.StoreFile(path.c_str(), u"\\a.bin", &info, &resume, 1)
                              : raid.FetchFile(u"\\a.bin", path.c_str(), &info, &resume, 1);
        FreeTransferInfo(&info);
        return r;
    }

    // Members are destroyed in reverse order: the raid goes first, while the error table it was
    // given still exists, and the temporary folder goes last.
    TempDir dir;
    std::string ftpFolder;
    std::vector<char> data;
    CErrorMessage errors;
    CSyncFileSys_RAID raid;
};

// With two data members and one parity member the loss of one file can be made good from the other
// two, the loss of two cannot. The steps build on each other: the same stored file first loses
// member 1, then member 0 too.
TEST_F(FtpRaidMember, StoresFetchesAndSurvivesTheLossOfItsFile)
{
    CVykPropertyBag bag;
    Settings(bag, Harness::Server()->Port());
    ASSERT_EQ(1, raid.LoadSettings(&bag));
    ASSERT_EQ(0u, Transfer(true, dir.Join("a.bin")));
    // One stored file makes one file on each data member; this also guards the element 0 taken
    // further down.
    ASSERT_EQ(1u, MemberFiles(ftpFolder).size());
    ASSERT_EQ(1u, MemberFiles(dir.Join("m0")).size());
    ULONGLONG size = 0;
    EXPECT_EQ(1, raid.QueryFileInfo(u"\\a.bin", nullptr, &size, nullptr, nullptr));
    // The RAID reports the size of the whole file, 1048576, not of one member's share.
    EXPECT_EQ(data.size(), size);
    ASSERT_EQ(0u, Transfer(false, dir.Join("back1")));
    EXPECT_EQ(data, ReadBytes(dir.Join("back1")));

    // Member 1 holds data, not parity, so back2 has to be computed from member 0 and the parity. A
    // new target name keeps back1 from passing for the result.
    fs::remove(MemberFiles(ftpFolder)[0]);
    ASSERT_EQ(0u, Transfer(false, dir.Join("back2")));
    EXPECT_EQ(data, ReadBytes(dir.Join("back2")));
    // With a local member's file gone as well the fetch fails and leaves nothing.
    fs::remove(MemberFiles(dir.Join("m0"))[0]);
    EXPECT_NE(0u, Transfer(false, dir.Join("back3")));
    EXPECT_FALSE(fs::exists(dir.Join("back3")));
}

TEST_F(FtpRaidMember, ServerThatDoesNotAnswerIsOneFailedMember)
{
    CVykPropertyBag bag;
    Settings(bag, 1);   // nothing listens on port 1
    ASSERT_EQ(1, raid.LoadSettings(&bag)) << "one failed member of three is tolerated";
    ASSERT_EQ(0u, Transfer(true, dir.Join("a.bin")));
    // Shows that the store really went without member 1, so the fetch below rests on members 0 and
    // 2 alone.
    EXPECT_TRUE(MemberFiles(ftpFolder).empty());
    ASSERT_EQ(0u, Transfer(false, dir.Join("back")));
    EXPECT_EQ(data, ReadBytes(dir.Join("back")));
    // Flushed first, as the log is read back from its file.
    AppLogFlush();
    const auto log = ReadBytes(dir.Join("app.log"));
    // The text after the dash is the name given to SetTaskName in SetUp.
    EXPECT_NE(std::string(log.begin(), log.end()).find("Failed to connect to FTP Server.-raid-over-ftp"), std::string::npos);
}

} // namespace

namespace {

// An FTPS member keeps the certificate its server showed as the member's
// "Adv.CertThumbprint", which its later connections accept.
TEST(FtpsRaidMember, KeepsTheServerCertificateThumbprint)
{
    using Tls = FtpHarnessT<true>;
    ASSERT_TRUE(Tls::StartServer());
    RegisterFileSysSides();
    nsFTP::RegisterFtpSideKind();
    TempDir dir;
    const std::string ftpFolder = Tls::BackingRoot() + "/raid-tls-" + std::to_string(getpid());
    ASSERT_EQ(0, RunTool("rm -rf '" + ftpFolder + "' && mkdir -p '" + ftpFolder + "' '" + dir.Join("m0") + "' '" +
                         dir.Join("m2") + "'"));
    CRaidMemberList members;
    for (int i = 0; i < 3; ++i) {
        auto* m = new CSetting_RAID;
        m->guid[0] = static_cast<BYTE>(0x50 + i);
        m->isParity = i == 2;
        if (i == 1) {
            m->sideType = 0x1;
            Tls::Fill(m->targetSettings, WideFromUtf8(ftpFolder));
        } else {
            m->targetSettings.SetString("strRootDir", WideFromUtf8(dir.Join("m" + std::to_string(i))).c_str());
        }
        members.Append(m);
    }
    ASSERT_EQ(1, members.BuildTables(0));
    CVykPropertyBag settings;
    members.Save(settings);
    {
        // This block ends the raid before the sides are unregistered and the server is stopped.
        CSyncFileSys_RAID raid;
        CErrorMessage errors;
        raid.SetErrorTable(&errors);
        ASSERT_EQ(1, raid.LoadSettings(&settings));
        // A fresh bag, not the one the raid was loaded from, so the thumbprint found in it comes
        // from the raid's own member.
        CVykPropertyBag held;
        ASSERT_EQ(1, raid.GetMemberSettings(1, held));
        const WCHAR* thumbprint = held.GetString("Adv.CertThumbprint");
        // Has to stop the test on null, since the next line builds a string from the pointer.
        ASSERT_NE(nullptr, thumbprint);
        EXPECT_EQ(64u, std::u16string(thumbprint).size());
        // A local member has nothing to keep.
        CVykPropertyBag local;
        ASSERT_EQ(1, raid.GetMemberSettings(0, local));
        EXPECT_EQ(nullptr, local.GetString("Adv.CertThumbprint"));
        // The members are numbered 0 to 2; an index past them answers 0.
        EXPECT_EQ(0, raid.GetMemberSettings(7, local));
    }
    UnregisterFileSysSides();
    Tls::StopServer();
}

}   // namespace
