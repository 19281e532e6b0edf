// The SFTP side against sshd on 127.0.0.1: the logon modes, the host-key
// check, listings of trees made by the shell, permissions, folder trees,
// transfers with resume and their checks, and abort.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "foundation/FeatureCache.h"
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "ftp/SftpKit.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/FileSysConformance.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "SftpHarness.h"

namespace {

using nsFTP::CSyncFileSys_SFTP;

// Collects log lines.
class CLogSink final : public IFileSysNotify {
public:
    // Progress is asked for as well, although this class stores messages only.
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES | FILESYS_NOTIFY_PROGRESS; }
    // The level comes first, so a test can look for level and text together, as in "4 Unable to
    // authenticate user/password.".
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        lines += std::to_string(level) + " " + Utf8FromWide(text) + "\n";
    }
    std::string lines;
};

// Keeps blanks and '#' in a path from being read by the shell; the path must not hold a single
// quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// The suite shares one sshd, while each test gets a folder of its own on it. As the server runs on
// this machine, tests prepare and check that folder directly on disk, past the side under test.
class SftpSide : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SftpHarness::StartServer(); }
    static void TearDownTestSuite() { SftpHarness::StopServer(); }
    void SetUp() override
    {
        // The result of StartServer is not looked at in SetUpTestSuite, so a server that did not
        // start is reported here and the test body is skipped.
        ASSERT_TRUE(SftpHarness::Server()->Error().empty()) << SftpHarness::Server()->Error();
        // Counts over the whole program, giving s1, s2 and so on, so that no test meets files left
        // by another.
        static int n = 0;
        folder_ = SftpHarness::Server()->DataFolder() + "/s" + std::to_string(++n);
        ASSERT_EQ(0, ::mkdir(folder_.c_str(), 0755));
    }
    void TearDown() override
    {
        // The modes come first: a folder left at 000, as the listing test does, could not be
        // entered by rm for an ordinary user.
        RunTool("chmod -R u+rwx " + Q(folder_) + "; rm -rf " + Q(folder_));
        // The sides hold a pointer to log_, so they are released here, while the fixture's members
        // still exist.
        for (auto* fs : open_) fs->Release();
    }
    SshdServer& Server() { return *SftpHarness::Server(); }
    // A side with the bag's changes applied; loaded (or not) by the bag.
    CSyncFileSys_SFTP* Side(const std::function<void(CVykPropertyBag&)>& change = nullptr, int* loaded = nullptr)
    {
        auto* fs = new CSyncFileSys_SFTP();
        // Before LoadSettings, so that the messages of the logon are collected too.
        fs->SetEventSink(&log_, 1);
        CVykPropertyBag bag;
        SftpHarness::Fill(bag, folder_);
        // Runs after Fill, so a test can override a value that Fill has set.
        if (change) change(bag);
        const int ok = fs->LoadSettings(&bag);
        if (loaded) *loaded = ok;
        // Kept whether or not the logon succeeded; TearDown releases it, so a test must not do so.
        open_.push_back(fs);
        return fs;
    }
    // The path as the side is given it; Backing names the same file for direct calls.
    std::u16string P(const std::string& rel) const { return WideFromUtf8(folder_ + "/" + rel); }
    std::string Backing(const std::string& rel) const { return folder_ + "/" + rel; }
    // sha256sum prints 64 hex digits, then a blank and the input's name, which is cut off. If the
    // tool gives no output, the result is empty.
    std::string Sha(const std::string& path)
    {
        std::string out;
        RunTool("sha256sum < " + Q(path), &out);
        return out.substr(0, 64);
    }

    std::string folder_;
    CLogSink log_;
    std::vector<CSyncFileSys_SFTP*> open_;
    TempDir local_;
};

// The modes are 0 for the password, 1 for the key file and 2 for both.
TEST_F(SftpSide, LogsOnWithPasswordKeyAndBoth)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        int loaded = 0;
        CSyncFileSys_SFTP* fs = Side(
            [&](CVykPropertyBag& bag) {
                bag.SetInt("Adv.iPublicKey", mode);
                bag.SetString("Adv.szKeyFile", WideFromUtf8(Server().UserKeyFile()).c_str());
            },
            &loaded);
        EXPECT_EQ(1, loaded) << Utf8FromWide(fs->GetLastErrorTextW());
        EXPECT_EQ(1, fs->IsConnected());
    }
    // The server's log names the methods that were accepted.
    const std::string log = Server().Log();
    // The server's own log is the proof here, since a successful logon alone does not tell which
    // method was used.
    EXPECT_NE(std::string::npos, log.find("Accepted password"));
    EXPECT_NE(std::string::npos, log.find("Accepted publickey"));
    // No password reaches our log.
    EXPECT_EQ(std::string::npos, log_.lines.find(Server().Password())) << log_.lines;
}

// This sshd asks for the key and then the password as well. Mode 0 offers the password alone and
// must fail, mode 2 must get in.
TEST_F(SftpSide, BothMethodsWhenTheServerWantsBoth)
{
    SshdServer::Options options;
    options.extraLines = {"AuthenticationMethods publickey,password"};
    SshdServer both(options);
    ASSERT_EQ("", both.Error());
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        int loaded = 0;
        CSyncFileSys_SFTP* fs = Side(
            [&](CVykPropertyBag& bag) {
                // This is a different server from the one Fill describes, so port, host key, key
                // file and password all have to be replaced.
                bag.SetInt("iPort", static_cast<int>(both.Port()));
                bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(both.HostFingerprint()).c_str());
                bag.SetInt("Adv.iPublicKey", mode);
                bag.SetString("Adv.szKeyFile", WideFromUtf8(both.UserKeyFile()).c_str());
                bag.SetProtectedString("szPassword", WideFromUtf8(both.Password()).c_str());
            },
            &loaded);
        EXPECT_EQ(mode == 2 ? 1 : 0, loaded) << Utf8FromWide(fs->GetLastErrorTextW());
    }
}

TEST_F(SftpSide, WrongPasswordAndBadKeyGiveTheirTexts)
{
    // Preset to 1, so that the 0 expected below has to come from LoadSettings.
    int loaded = 1;
    CSyncFileSys_SFTP* fs = Side([](CVykPropertyBag& bag) { bag.SetProtectedString("szPassword", u"wrong"); }, &loaded);
    EXPECT_EQ(0, loaded);
    EXPECT_EQ(u"Unable to authenticate user/password.", fs->GetLastErrorTextW());
    EXPECT_NE(std::string::npos, log_.lines.find("4 Unable to authenticate user/password.")) << log_.lines;

    // The key's pass phrase is the account password: a wrong one cannot
    // open the key.
    fs = Side(
        [&](CVykPropertyBag& bag) {
            bag.SetProtectedString("szPassword", u"wrong");
            bag.SetInt("Adv.iPublicKey", 1);
            bag.SetString("Adv.szKeyFile", WideFromUtf8(Server().UserKeyFile()).c_str());
        },
        &loaded);
    EXPECT_EQ(0, loaded);
    // Looks for two words of the message and not the whole text, enough to tell it from the
    // refused password above.
    EXPECT_NE(std::string::npos, Utf8FromWide(fs->GetLastErrorTextW()).find("private key")) << Utf8FromWide(fs->GetLastErrorTextW());
    // The host name is empty, so this fails with a text of its own and not with a logon error.
    fs = Side([](CVykPropertyBag& bag) { bag.SetString("szServer", u""); }, &loaded);
    EXPECT_EQ(0, loaded);
    EXPECT_EQ(u"Empty host name.", fs->GetLastErrorTextW());
}

TEST_F(SftpSide, AnUnknownOrChangedHostKeyIsRefusedBeforeAnyLogon)
{
    SshdServer other(SshdServer::Options{});
    ASSERT_EQ("", other.Error());
    // The key of the first server pinned, the second server met: refused.
    int loaded = 1;
    // The port alone is changed, so the bag still carries the first server's fingerprint.
    CSyncFileSys_SFTP* fs = Side([&](CVykPropertyBag& bag) { bag.SetInt("iPort", static_cast<int>(other.Port())); },
                                 &loaded);
    EXPECT_EQ(0, loaded);
    const std::string text = Utf8FromWide(fs->GetLastErrorTextW());
    // The message has to show the key that was met, so that the user can compare it.
    EXPECT_NE(std::string::npos, text.find(other.HostFingerprint())) << text;
    EXPECT_NE(std::string::npos, text.find("changed")) << text;
    // Nothing was offered to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::string::npos, other.Log().find("userauth-request")) << other.Log();
    EXPECT_EQ(std::string::npos, other.Log().find("Accepted")) << other.Log();

    // No key stored: a task refuses and names the key...
    fs = Side(
        [&](CVykPropertyBag& bag) {
            bag.SetInt("iPort", static_cast<int>(other.Port()));
            bag.SetString(nsFTP::kHostKeyFingerprintKey, u"");
        },
        &loaded);
    EXPECT_EQ(0, loaded);
    EXPECT_NE(std::string::npos, Utf8FromWide(fs->GetLastErrorTextW()).find(other.HostFingerprint()));
    // A refused key is named in the text but not taken over as the side's key.
    EXPECT_EQ(u"", fs->GetHostKeyFingerprint());
    EXPECT_EQ(std::string::npos, other.Log().find("userauth-request"));
    // ...unless the side takes the first key, which is then stored.
    CVykPropertyBag bag;
    // Built here and not through Side, whose bag is gone when it returns: LoadSettings writes the
    // accepted fingerprint into the bag, and that is read below.
    SftpHarness::Fill(bag, folder_);
    bag.SetInt("iPort", static_cast<int>(other.Port()));
    bag.SetString(nsFTP::kHostKeyFingerprintKey, u"");
    bag.SetInt(nsFTP::kAcceptFirstHostKey, 1);
    bag.SetProtectedString("szPassword", WideFromUtf8(other.Password()).c_str());
    auto* first = new CSyncFileSys_SFTP();
    // Entered before the logon is checked, so TearDown releases the side in either case.
    open_.push_back(first);
    EXPECT_EQ(1, first->LoadSettings(&bag)) << Utf8FromWide(first->GetLastErrorTextW());
    EXPECT_EQ(WideFromUtf8(other.HostFingerprint()), bag.GetString(nsFTP::kHostKeyFingerprintKey));
}

TEST_F(SftpSide, ListsATreeMadeByTheShell)
{
    // Made by the shell so that the listing is checked against something the side did not write: a
    // size, a time, a dot file, a link to a folder, a folder without rights and a read-only file.
    ASSERT_EQ(0, RunTool("cd " + Q(folder_) + " && mkdir -p sub/deep && head -c 1234 /dev/urandom > a.bin && "
                         "touch -d '2021-02-03 04:05:06 UTC' a.bin && : > .hidden && ln -s sub link && "
                         "mkdir locked && chmod 000 locked && printf ro > ro.txt && chmod 0444 ro.txt"));
    CSyncFileSys_SFTP* fs = Side();
    DWORD rc = 99;
    const auto items = conformance::List(fs, P(""), 0, &rc);
    EXPECT_EQ(0u, rc);
    // Looked up by name, because the order of a listing is up to the server.
    std::map<std::string, conformance::ListedItem> byName;
    for (const auto& i : items) byName.emplace(Utf8FromWide(i.name), i);
    ASSERT_EQ(1u, byName.count("a.bin"));
    EXPECT_FALSE(byName.at("a.bin").folder);
    EXPECT_EQ(1234, byName.at("a.bin").size);
    // 2021-02-03 04:05:06 UTC
    const ULONGLONG t = (static_cast<ULONGLONG>(byName.at("a.bin").time.dwHighDateTime) << 32) |
                        byName.at("a.bin").time.dwLowDateTime;
    // FILETIME counts steps of 100 ns from 1601, Unix time seconds from 1970. The offset between
    // them is 11644473600 s, or 116444736000000000 steps, so 1612325106 s becomes
    // 132567987060000000.
    EXPECT_EQ((1612325106ull * 10000000ull) + 116444736000000000ull, t);
    ASSERT_EQ(1u, byName.count("link"));
    // A link to a folder is listed as a folder.
    EXPECT_TRUE(byName.at("link").folder);
    EXPECT_TRUE(byName.at("sub").folder);
    // One level only: deep lies inside sub and must not show up here, nor may the dot entries.
    EXPECT_EQ(0u, byName.count("deep"));
    EXPECT_EQ(0u, byName.count("."));
    EXPECT_EQ(0u, byName.count(".."));
    DWORD attributes = 0;
    // SFTP has no hidden flag; the leading dot of the name is what makes the file hidden.
    // Read-only is likewise taken from the mode, here 0444.
    EXPECT_EQ(1, fs->QueryFileInfo(P(".hidden").c_str(), nullptr, nullptr, &attributes, nullptr));
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(1, fs->QueryFileInfo(P("ro.txt").c_str(), nullptr, nullptr, &attributes, nullptr));
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY);

    conformance::List(fs, P("missing"), 0, &rc);
    // A missing folder and one that may not be read have to give different codes, so that neither
    // passes for an empty folder.
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), rc);
    if (getuid() != 0) {   // root reads any folder
        conformance::List(fs, P("locked"), 0, &rc);
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), rc);
    }
    // Clearing read-only adds the owner's write bit only.
    EXPECT_EQ(1, fs->ChangeAttributes(P("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    struct stat st;
    ASSERT_EQ(0, ::stat(Backing("ro.txt").c_str(), &st));
    // The mask drops the file type from st_mode and leaves the permission bits: 0444 plus the
    // owner's 0200 is 0644.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(1, fs->ChangeAttributes(P("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(0, ::stat(Backing("ro.txt").c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    // A set time is what stat sees.
    const ULONGLONG ticks = 132224078450000000ull;   // 2020-01-02 03:04:05 UTC
    // A FILETIME is two 32-bit halves, the low one first: the cast keeps the lower bits, the shift
    // brings down the upper ones.
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_EQ(1, fs->ChangeFileTime(P("a.bin").c_str(), &when));
    std::string out;
    // TZ=UTC makes the printed time independent of the zone of the machine.
    RunTool("TZ=UTC stat -c %y " + Q(Backing("a.bin")), &out);
    EXPECT_EQ("2020-01-02 03:04:05.000000000 +0000\n", out);
    ULONGLONG size = 7;
    // These query calls return 0 for failure and 1 for success, the opposite of the calls that
    // return an error code.
    EXPECT_EQ(0, fs->QueryFileSize(P("none").c_str(), &size));
}

TEST_F(SftpSide, MakesEveryLevelOfATree)
{
    CSyncFileSys_SFTP* fs = Side();
    // Neither x nor x/y exists yet, so one call has to make three levels.
    EXPECT_EQ(0u, fs->MakeFolder(P("x/y/z").c_str()));
    struct stat st;
    EXPECT_EQ(0, ::stat(Backing("x/y/z").c_str(), &st));
    // With 1 as second argument the last part is taken as a file name: p and p/q are made,
    // file.txt is not.
    EXPECT_EQ(0u, fs->MakeFolderTree(P("p/q/file.txt").c_str(), 1, 0, 0));
    EXPECT_EQ(0, ::stat(Backing("p/q").c_str(), &st));
    EXPECT_NE(0, ::stat(Backing("p/q/file.txt").c_str(), &st));
    // A tree that is already there is a success and not an error.
    EXPECT_EQ(0u, fs->MakeFolderTree(P("p/q/file.txt").c_str(), 1, 0, 0));
}

TEST_F(SftpSide, TransfersKeepEveryByte)
{
    CSyncFileSys_SFTP* fs = Side();
    // An empty file, one of exactly 4 MiB, one a byte longer and one of 30 MiB. Files above 4 MiB
    // are handled in slices, so the middle two lie on either side of that limit.
    for (size_t size : {size_t(0), size_t(4u << 20), size_t((4u << 20) + 1), size_t(30u << 20)}) {
        SCOPED_TRACE(size);
        const std::string src = local_.Join("src" + std::to_string(size));
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Q(src)));
        const std::u16string stored = P("t" + std::to_string(size));
        tagTRANSFER_INFO info = conformance::Record(size);
        int resume = 0;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), stored.c_str(), &info, &resume, 1));
        // Compared on the server's disk before anything is fetched, so an error of the upload
        // cannot be hidden by the same error in the download.
        EXPECT_EQ(Sha(src), Sha(Backing("t" + std::to_string(size))));
        const std::string back = local_.Join("back" + std::to_string(size));
        EXPECT_EQ(0u, fs->FetchFile(stored.c_str(), WideFromUtf8(back).c_str(), &info, &resume, 1));
        EXPECT_EQ(Sha(src), Sha(back));
        // Without a record too.
        EXPECT_EQ(0u, fs->FetchFile(stored.c_str(), WideFromUtf8(back).c_str(), nullptr, nullptr, 1));
        EXPECT_EQ(Sha(src), Sha(back));
    }
}

TEST_F(SftpSide, ResumedUploadWritesOnlyTheRest)
{
    CSyncFileSys_SFTP* fs = Side();
    const std::string src = local_.Join("r.bin");
    ASSERT_EQ(0, RunTool("head -c 100000 /dev/urandom > " + Q(src)));
    const std::u16string stored = P("r.bin");
    // A server copy cut at 5000 bytes, its tail marked so a rewrite shows.
    ASSERT_EQ(0, RunTool("head -c 5000 " + Q(src) + " > " + Q(Backing("r.bin"))));
    ino_t before = 0;
    struct stat st;
    ASSERT_EQ(0, ::stat(Backing("r.bin").c_str(), &st));
    // A file that is written on keeps its inode, one that is deleted and made anew normally does
    // not. The comparison below uses this to show that the upload continued the old file.
    before = st.st_ino;
    tagTRANSFER_INFO info = conformance::Record(100000);
    int resume = 1;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), stored.c_str(), &info, &resume, 1));
    // The flag goes in as a request to resume and comes back as 0 once the transfer is complete.
    EXPECT_EQ(0, resume);
    EXPECT_EQ(Sha(src), Sha(Backing("r.bin")));
    ASSERT_EQ(0, ::stat(Backing("r.bin").c_str(), &st));
    EXPECT_EQ(before, st.st_ino);
    // 5000 bytes against 100000 is a normal resume, so the message about sizes must not appear. It
    // belongs to the case below, where the server's copy is the longer one.
    EXPECT_EQ(std::string::npos, log_.lines.find("File size mismatch"));
    // A longer server copy: the mismatch and a full rewrite.
    ASSERT_EQ(0, RunTool("head -c 200000 /dev/urandom > " + Q(Backing("r.bin"))));
    resume = 1;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), stored.c_str(), &info, &resume, 1));
    EXPECT_NE(std::string::npos, log_.lines.find("File size mismatch. Resume from beginning."));
    EXPECT_EQ(Sha(src), Sha(Backing("r.bin")));
}

// Files above 4 MiB are read back slice by slice through the task's shared
// slice file, as a task's side does it.
TEST_F(SftpSide, ResumedUploadOfALargeFileIsReadBackAndKept)
{
    CSyncFileSys_SFTP* fs = Side();
    CSharedReadWriteFileMngr slices;
    // The side is given a pointer to a local object and is released only in TearDown, so the
    // pointer is taken back at the end of the test.
    fs->SetSharedFileMngr(&slices);
    const uint64_t size = 12u << 20;
    const std::string src = local_.Join("large.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Q(src)));
    // A true beginning of the source, so that the upload has something correct to continue from.
    ASSERT_EQ(0, RunTool("head -c 3000000 " + Q(src) + " > " + Q(Backing("large.bin"))));
    // Once with a single slice and once with four, as the two ways of reading back must agree.
    for (int wanted : {1, 4}) {
        SCOPED_TRACE(wanted);
        tagTRANSFER_INFO info = conformance::Record(size);
        info.slicesWanted = wanted;
        info.verify = 1;
        int resume = 1;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("large.bin").c_str(), &info, &resume, 1)) << log_.lines;
        EXPECT_EQ(Sha(src), Sha(Backing("large.bin")));
        int again = 0;
        EXPECT_EQ(0u, fs->VerifyFile(WideFromUtf8(src).c_str(), P("large.bin").c_str(), &info, &again, 1)) << log_.lines;
        // One byte changed in the middle of the second slice differs.
        ASSERT_TRUE(FlipByte(Backing("large.bin"), 9000000));
        // A difference is reported as a warning code of its own and not as a failed transfer.
        EXPECT_EQ(static_cast<DWORD>(TRANSFER_WARN_VERIFY),
                  fs->VerifyFile(WideFromUtf8(src).c_str(), P("large.bin").c_str(), &info, &again, 1));
        // Prepares the next round. Cutting at 5000000 also removes the changed byte at 9000000, so
        // what is left is again a true beginning of the source.
        ASSERT_EQ(0, RunTool("head -c 5000000 " + Q(src) + " > " + Q(Backing("large.bin"))));
    }
    fs->SetSharedFileMngr(nullptr);
}

TEST_F(SftpSide, VerifiedDownloadFindsADifferentCopy)
{
    CSyncFileSys_SFTP* fs = Side();
    const std::string src = local_.Join("v.bin");
    // The server's copy is made by cp, so both files are known to be equal before the side reads
    // either.
    ASSERT_EQ(0, RunTool("head -c 300000 /dev/urandom > " + Q(src) + " && cp " + Q(src) + " " + Q(Backing("v.bin"))));
    tagTRANSFER_INFO info = conformance::Record(300000);
    info.verify = 1;
    int resume = 0;
    const std::string back = local_.Join("back");
    EXPECT_EQ(0u, fs->FetchFile(P("v.bin").c_str(), WideFromUtf8(back).c_str(), &info, &resume, 1));
    EXPECT_EQ(Sha(src), Sha(back));
    // A local file of the same size but other bytes, and a shorter one.
    const std::string other = local_.Join("other");
    ASSERT_EQ(0, RunTool("head -c 300000 /dev/urandom > " + Q(other)));
    // The sizes match here, so the difference can be found by reading the bytes alone. The file
    // cut to 1000 bytes below differs in size as well.
    EXPECT_EQ(static_cast<DWORD>(TRANSFER_WARN_VERIFY), fs->VerifyFile(WideFromUtf8(other).c_str(), P("v.bin").c_str(), &info, &resume, 1));
    ASSERT_EQ(0, RunTool("truncate -s 1000 " + Q(other)));
    EXPECT_EQ(static_cast<DWORD>(TRANSFER_WARN_VERIFY), fs->VerifyFile(WideFromUtf8(other).c_str(), P("v.bin").c_str(), &info, &resume, 1));
    CBuf all;
    // The limit -1 becomes the largest DWORD, which stands for the whole file.
    EXPECT_EQ(0u, fs->ReadFileData(P("v.bin").c_str(), &all, static_cast<DWORD>(-1), 1));
    EXPECT_EQ(300000u, all.Size());
    CBuf some;
    // A file longer than the limit is no error: the call succeeds and gives the first 256 bytes.
    EXPECT_EQ(0u, fs->ReadFileData(P("v.bin").c_str(), &some, 256, 1));
    EXPECT_EQ(256u, some.Size());
}

TEST_F(SftpSide, AbortDuringADownloadLeavesItResumable)
{
    CSyncFileSys_SFTP* fs = Side();
    // 209715200 bytes are 200 MiB, the size given to Record below. The content does not matter
    // here, so zeros are enough.
    ASSERT_EQ(0, RunTool("head -c 209715200 /dev/zero > " + Q(Backing("big.bin"))));
    // The abort lands at another point of the transfer each round, often
    // inside a libssh call.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        conformance::CRecordingSink sink;
        // Round 0 aborts at 0, round 8 at 1048576 + 560008 = 1608584 bytes. The furthest is round
        // 48 with 6291456 + 3360048 = 9651504, well short of the 200 MiB, so there is a transfer
        // left to abort.
        sink.AbortFromThread(fs, (static_cast<uint64_t>(round % 7) << 20) + static_cast<uint64_t>(round) * 70001);
        fs->SetEventSink(&sink, 1);
        tagTRANSFER_INFO info = conformance::Record(200u << 20);
        int resume = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::string back = local_.Join("big");
        EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED),
                  fs->FetchFile(P("big.bin").c_str(), WideFromUtf8(back).c_str(), &info, &resume, 0));
        // Went in as 0: the cancelled call itself sets it, to say that the part already fetched
        // can be continued.
        EXPECT_EQ(1, resume);
        // An abort has to end a call that is waiting on the network, and not take effect when the
        // transfer is over.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // The aborting thread must have ended before sink, a local of this round, is destroyed.
        // For the same reason the side is given log_ again.
        sink.Join();
        fs->SetEventSink(&log_, 1);
    }
    // The next call logs on again.
    CBuf some;
    EXPECT_EQ(0u, fs->ReadFileData(P("big.bin").c_str(), &some, 10, 1));
}

// An abort while writes are still in flight: the upload is cancelled and
// resumable, and the rerun continues after what the server kept.
TEST_F(SftpSide, AbortDuringAnUploadLeavesItResumable)
{
    CSyncFileSys_SFTP* fs = Side();
    const uint64_t size = 64u << 20;
    const std::string src = local_.Join("up.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Q(src)));
    // The abort points run from 1 MiB in round 0 to 4194304 + 2100049 = 6294353 bytes in round 7,
    // a small part of the 64 MiB.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        conformance::CRecordingSink sink;
        // (A report before the first write comes before the open.)
        sink.AbortFromThread(fs, (static_cast<uint64_t>(1 + round % 4) << 20) + static_cast<uint64_t>(round) * 300007);
        fs->SetEventSink(&sink, 1);
        tagTRANSFER_INFO info = conformance::Record(size);
        int resume = 0;
        // Asked for without resume, so each round writes the file from its beginning again.
        EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), fs->StoreFile(WideFromUtf8(src).c_str(), P("up.bin").c_str(), &info, &resume, 0));
        EXPECT_EQ(1, resume);
        sink.Join();
        fs->SetEventSink(&log_, 1);
    }
    tagTRANSFER_INFO info = conformance::Record(size);
    int resume = 1;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("up.bin").c_str(), &info, &resume, 1)) << log_.lines;
    // Proves the kept part too: if the server's size had counted bytes that were never written
    // correctly, the continued file would have another hash.
    EXPECT_EQ(Sha(src), Sha(Backing("up.bin")));
}

TEST_F(SftpSide, DetectionIsCachedAndLeavesNoTestPage)
{
    CSyncFileSys_SFTP* fs = Side();
    // Detection has run by the time the side has logged on, and the test page it uses must be gone
    // from the folder.
    EXPECT_EQ(3, fs->GetDetectionLevel());
    struct stat st;
    EXPECT_NE(0, ::stat(Backing("tmpmdmt.htm").c_str(), &st));
    // Same server and user as before, so this side finds the stored result. Both sides write to
    // log_.
    CSyncFileSys_SFTP* again = Side();
    EXPECT_EQ(3, again->GetDetectionLevel());
    EXPECT_NE(std::string::npos, log_.lines.find("Load detected settings from file.")) << log_.lines;
}

TEST_F(SftpSide, DetectionNeverTouchesAUsersFileOfItsName)
{
    // The cache would skip the detection: another user name is another entry.
    ASSERT_EQ(0, RunTool("printf 'mine' > " + Q(Backing("tmpmdmt.htm")) + " && printf 'also mine' > " +
                         Q(Backing("tmpmdmt1.htm"))));
    // Drops the entry for this server and user, so that the detection really runs and meets both
    // files.
    ClearFeatureCache(u"SFTP", u"127.0.0.1", WideFromUtf8(Server().User()).c_str());
    CSyncFileSys_SFTP* fs = Side();
    EXPECT_EQ(3, fs->GetDetectionLevel());
    std::string out;
    RunTool("cat " + Q(Backing("tmpmdmt.htm")) + " " + Q(Backing("tmpmdmt1.htm")), &out);
    // cat joins the files without a break, so this one string checks both of them.
    EXPECT_EQ("minealso mine", out);
}

// Turns Unix seconds into a FILETIME by moving the start from 1970 to 1601, 11644473600 s earlier,
// and counting in 100 ns. The offset is added while the value is still signed, so times before
// 1970 work: -86400 gives 11644387200 s.
FILETIME UnixTime(int64_t seconds)
{
    const uint64_t v = static_cast<uint64_t>(seconds + 11644473600ll) * 10000000ull;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An upload sends its writes, its time and its close back to back after
// the open: many files on one session, sizes around one write request and
// the transfer buffer, each with every byte and its time; libssh's own
// calls in between still find the session in order.
TEST_F(SftpSide, ManySmallUploadsKeepBytesAndTimes)
{
    CSyncFileSys_SFTP* fs = Side();
    // 0x3F000 is 258048 bytes. The sizes one below, at and one above it test the edge, and 3 *
    // chunk + 7 = 774151 leaves a short last piece.
    const size_t chunk = 0x3F000;
    const std::vector<size_t> sizes = {0, 1, 16384, chunk - 1, chunk, chunk + 1, 3 * chunk + 7, (1u << 20) + 1};
    const int64_t base = 1600000000;   // September 2020
    std::string bytes(4u << 20, '\0');
    // Mixes the index so that neighbouring bytes differ: byte 0 is 0, byte 1 is 0xBB. A piece that
    // was shifted, repeated or left out would show in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const size_t count = 400;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // The first eight files take the sizes of the table, the others 16384 + i, so from 16392
        // to 16783 bytes.
        const size_t size = i < sizes.size() ? sizes[i] : 16384 + i;
        const std::string src = local_.Join("u" + std::to_string(i));
        // Each file starts one byte further into the buffer, so two files differ even where their
        // sizes are close. The check at the end cuts the same window out with substr.
        ASSERT_TRUE(WriteFileBytes(src, bytes.data() + i, size));
        tagTRANSFER_INFO info = conformance::Record(size);
        // One hour apart, so that a time set on the wrong file would be noticed.
        info.modified = UnixTime(base + static_cast<int64_t>(i) * 3600);
        int resume = 0;
        ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("u" + std::to_string(i) + ".KV_").c_str(), &info,
                                    &resume, i % 2))
            << Utf8FromWide(fs->GetLastErrorTextW());
        // Stored under a temporary name and renamed at once, as a task does. The rename goes over
        // the same session right after the upload's requests.
        ASSERT_EQ(0u, fs->RenameFile(P("u" + std::to_string(i) + ".KV_").c_str(), P("u" + std::to_string(i)).c_str()));
        // Now and then a query is mixed in between the uploads, for files 0, 50, 100 and so on.
        if (i % 50 == 0) {
            FILETIME t{};
            ASSERT_EQ(1, fs->QueryFileTime(P("u" + std::to_string(i)).c_str(), &t, nullptr));
            EXPECT_EQ(info.modified.dwLowDateTime, t.dwLowDateTime);
        }
    }
    // Overwritten by a shorter copy: the old bytes are gone.
    const std::string shorter = local_.Join("short");
    // u7 was the largest of the table with 1048577 bytes, so a rewrite that did not cut the file
    // would leave a long tail. It has other contents from here on, and the loop below leaves it
    // out.
    ASSERT_TRUE(WriteFileBytes(shorter, "abc", 3));
    tagTRANSFER_INFO info = conformance::Record(3);
    info.modified = UnixTime(base);
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(shorter).c_str(), P("u7").c_str(), &info, nullptr, 1));
    EXPECT_EQ("abc", ReadAll(Backing("u7")));
    for (size_t i = 0; i < count; ++i) {
        if (i == 7) continue;
        SCOPED_TRACE(i);
        const size_t size = i < sizes.size() ? sizes[i] : 16384 + i;
        struct stat st;
        ASSERT_EQ(0, ::stat(Backing("u" + std::to_string(i)).c_str(), &st));
        EXPECT_EQ(static_cast<off_t>(size), st.st_size);
        EXPECT_EQ(base + static_cast<int64_t>(i) * 3600, st.st_mtime);
        // A plain comparison in EXPECT_TRUE, so that a failure does not print whole files.
        EXPECT_TRUE(ReadAll(Backing("u" + std::to_string(i))) == bytes.substr(i, size));
    }
    DWORD rc = 1;
    // Every file, listed by libssh.
    EXPECT_EQ(count, conformance::List(fs, WideFromUtf8(folder_), 0, &rc).size());
    EXPECT_EQ(0u, rc);
    // A time before 1970 cannot be kept: stored, without its time.
    info.modified = UnixTime(-86400);
    // The bytes are stored and only the time is missing, hence a warning code and not an error.
    // The resume flag may be null.
    EXPECT_EQ(static_cast<DWORD>(TRANSFER_WARN_TIME), fs->StoreFile(WideFromUtf8(shorter).c_str(), P("old").c_str(), &info, nullptr, 1));
    EXPECT_EQ(u"The time cannot be stored on the server.", fs->GetLastErrorTextW());
    EXPECT_EQ("abc", ReadAll(Backing("old")));
    ::unlink(Backing("old").c_str());
    // The whole-file write takes the same way.
    EXPECT_EQ(0u, fs->WriteFileData(P("data.txt").c_str(), "hello", 5, 1));
    EXPECT_EQ("hello", ReadAll(Backing("data.txt")));
}

// A step of an upload the server refuses is the item's failure with the
// server's reason (a refused time is the stored-but-no-time result); the
// answers of the other steps are all taken, so the session goes on.
TEST_F(SftpSide, RefusedStepsOfAnUploadFailTheItem)
{
    // One row for each refused step, with what the upload and the rename after it must then
    // return.
    struct Case {
        const char* denied;
        DWORD store;    // the upload's result
        bool stored;    // the bytes are on the server
        DWORD rename;
    };
    // With "write" refused the open has already made an empty file, so its rename works; with
    // "open" refused there is nothing to rename. A refused time leaves a complete file, and a
    // refused rename comes after an upload that went well.
    const Case cases[] = {
        {"write", ERROR_ACCESS_DENIED, false, 0},
        {"fsetstat,setstat", static_cast<DWORD>(TRANSFER_WARN_TIME), true, 0},
        {"rename,posix-rename", 0, true, ERROR_ACCESS_DENIED},
        {"open", ERROR_ACCESS_DENIED, false, ERROR_FILE_NOT_FOUND},
    };
    const std::string src = local_.Join("src");
    // 258048 + 100 bytes, so the large file needs more than one chunk, while the small one below
    // has 1000 bytes.
    std::string bytes(0x3F000 + 100, 'x');
    ASSERT_TRUE(WriteFileBytes(src, bytes.data(), bytes.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.denied);
        SshdServer::Options options;
        // The -P option of internal-sftp takes a list of request names that the server then
        // denies.
        options.extraLines = {std::string("ForceCommand internal-sftp -P ") + c.denied};
        SshdServer refusing(options);
        ASSERT_EQ("", refusing.Error());
        // Each server sees only its own folder of /tmp.
        const std::string root = refusing.DataFolder();
        // Stands in for P, whose folder belongs to the suite's server and not to this one.
        auto at = [&](const std::string& rel) { return WideFromUtf8(root + "/" + rel); };
        int loaded = 0;
        CSyncFileSys_SFTP* fs = Side(
            [&](CVykPropertyBag& bag) {
                bag.SetString("strRootDir", WideFromUtf8(root).c_str());
                bag.SetInt("iPort", static_cast<int>(refusing.Port()));
                bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(refusing.HostFingerprint()).c_str());
                bag.SetProtectedString("szPassword", WideFromUtf8(refusing.Password()).c_str());
            },
            &loaded);
        ASSERT_EQ(1, loaded) << Utf8FromWide(fs->GetLastErrorTextW());
        const std::string name = std::string("r-") + c.denied;
        for (bool big : {false, true}) {
            SCOPED_TRACE(big);
            tagTRANSFER_INFO info = conformance::Record(big ? bytes.size() : 1000);
            info.modified = UnixTime(1577836800);
            const std::string from = big ? src : local_.Join("small");
            if (!big) {
                ASSERT_TRUE(WriteFileBytes(from, bytes.data(), 1000));
            }
            int resume = 0;
            EXPECT_EQ(c.store, fs->StoreFile(WideFromUtf8(from).c_str(), at(name + ".KV_").c_str(), &info, &resume, 1));
            if (c.store == ERROR_ACCESS_DENIED) {
                // This is the server's own reason, passed on to the user.
                EXPECT_EQ(u"Permission denied", fs->GetLastErrorTextW());
            }
            struct stat st;
            const std::string stored = root + "/" + name + ".KV_";
            // The size has to match too, so the empty file left by a refused write does not count
            // as stored.
            const bool there = ::stat(stored.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(info.size);
            EXPECT_EQ(c.stored, there);
            EXPECT_EQ(c.rename, fs->RenameFile(at(name + ".KV_").c_str(), at(name).c_str()));
            ::unlink((root + "/" + name).c_str());
            ::unlink(stored.c_str());
            // Runs on the same side after the refusal. If an answer of the upload were still
            // waiting to be read, this listing would get it in place of its own.
            DWORD rc = 1;
            conformance::List(fs, WideFromUtf8(root), 0, &rc);
            EXPECT_EQ(0u, rc) << Utf8FromWide(fs->GetLastErrorTextW());
        }
    }
}

// A damaged answer to an upload's requests fails the item with what was
// wrong; the session is dropped (where the next answer starts is unknown)
// and the next call logs on again.
TEST_F(SftpSide, DamagedAnswersToAnUploadAreRefused)
{
    SshdServer::Options options;
    // The script is copied to the server, and ForceCommand makes sshd run it for the session in
    // place of what the client asks for.
    options.copies = {std::string(TVX_SOURCE_DIR) + "/MyApp/ftp/tests/damaging_sftp_relay.py"};
    options.extraLines = {"ForceCommand /usr/bin/python3 {dir}/damaging_sftp_relay.py"};
    SshdServer relay(options);
    ASSERT_EQ("", relay.Error());
    const std::string root = relay.DataFolder();
    int loaded = 0;
    CSyncFileSys_SFTP* fs = Side(
        [&](CVykPropertyBag& bag) {
            bag.SetString("strRootDir", WideFromUtf8(root).c_str());
            bag.SetInt("iPort", static_cast<int>(relay.Port()));
            bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(relay.HostFingerprint()).c_str());
            bag.SetProtectedString("szPassword", WideFromUtf8(relay.Password()).c_str());
        },
        &loaded);
    ASSERT_EQ(1, loaded) << Utf8FromWide(fs->GetLastErrorTextW());
    const std::string src = local_.Join("src");
    ASSERT_TRUE(WriteFileBytes(src, "some bytes", 10));
    // The plain name comes last, so that an ordinary upload is tried after two sessions have been
    // dropped.
    for (const char* name : {"damage-open", "damage-close", "plain"}) {
        SCOPED_TRACE(name);
        tagTRANSFER_INFO info = conformance::Record(10);
        info.modified = UnixTime(1577836800);
        int resume = 0;
        const DWORD rc = fs->StoreFile(WideFromUtf8(src).c_str(), WideFromUtf8(root + "/" + name).c_str(), &info, &resume, 1);
        const std::string text = Utf8FromWide(fs->GetLastErrorTextW());
        if (std::string(name) == "plain") {
            EXPECT_EQ(0u, rc) << text;
            EXPECT_EQ("some bytes", ReadAll(root + "/" + name));
        } else {
            EXPECT_NE(0u, rc);
            // The time warning would mean that the bytes were stored, which nobody can know after
            // a damaged answer.
            EXPECT_NE(static_cast<DWORD>(TRANSFER_WARN_TIME), rc);
            EXPECT_NE(std::string::npos, text.find("The server's answer is damaged")) << text;
        }
        // Run after each upload, so the side must have logged on again where the session was
        // dropped.
        DWORD listed = 1;
        conformance::List(fs, WideFromUtf8(root), 0, &listed);
        EXPECT_EQ(0u, listed) << Utf8FromWide(fs->GetLastErrorTextW());
    }
}

// An answer to the kit's own requests that is short, of another type or
// longer than its fields is refused with what is wrong with it.
TEST(SftpKitReply, DamagedAnswersAreRefused)
{
    using B = std::vector<BYTE>;
    // body is an answer without its leading length, and why is a part of the text expected for it.
    struct Case {
        B body;
        bool ok;
        const char* why;
    };
    // Numbers are big-endian. The first row reads: type 101 (status), id 9, code 0, a message of 2
    // bytes "OK" and an empty language tag. Type 102 carries a handle with its length in front. In
    // the row that runs past its end, the message claims 9 bytes where 2 are left.
    const Case cases[] = {
        {{101, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2, 'O', 'K', 0, 0, 0, 0}, true, ""},
        {{101, 0, 0, 0, 9, 0, 0, 0, 3}, true, ""},   // no message: the first versions' form
        {{102, 0, 0, 0, 9, 0, 0, 0, 1, 'h'}, true, ""},
        {{}, false, "shorter than its type"},
        {{101, 0, 0}, false, "shorter than its type"},
        {{101, 0, 0, 0, 9, 0, 0}, false, "without its code"},
        {{101, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 9, 'O', 'K'}, false, "runs past its end"},
        {{101, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, false, "past its fields"},
        {{102, 0, 0, 0, 9, 0, 0, 0, 5, 'h'}, false, "handle that runs past"},
        {{102, 0, 0, 0, 9, 0, 0, 0, 0}, false, "a handle of 0 bytes"},
        {{103, 0, 0, 0, 9, 0, 0, 0, 0}, false, "type 103"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        nsFTP::SftpKitReply reply;
        std::string why;
        // The empty row passes a length of 0 and possibly a null pointer, so the length has to be
        // checked before a byte is read.
        EXPECT_EQ(c.ok, nsFTP::ParseSftpKitReply(c.body.data(), c.body.size(), reply, why)) << why;
        if (c.ok) {
            // The rows that are accepted all carry id 9, the number that ties an answer to its
            // request.
            EXPECT_EQ(9u, reply.id);
        } else {
            EXPECT_NE(std::string::npos, why.find(c.why)) << why;
        }
    }
    // The length bytes 0, 0, 1, 1 say 257, and 257 bytes follow, so the answer is complete. It is
    // refused for its size alone, as an SFTP handle may have 256 bytes at most.
    B longHandle = {102, 0, 0, 0, 1, 0, 0, 1, 1};
    longHandle.resize(longHandle.size() + 257, 'h');
    nsFTP::SftpKitReply reply;
    std::string why;
    EXPECT_FALSE(nsFTP::ParseSftpKitReply(longHandle.data(), longHandle.size(), reply, why));
    EXPECT_NE(std::string::npos, why.find("257 bytes")) << why;
}

}   // namespace

// The server follows links; the side never writes through one: a folder
// link below the root refuses every write into it with its reason, a link
// where a file is written is replaced as a link, and one that is removed,
// renamed, timed or given attributes is acted on as the link itself.
// What the links lead to keeps its bytes, inode and time.
TEST_F(SftpSide, NothingIsWrittenThroughALinkOnTheServer)
{
    // A folder beside the side's root that the links lead to. The names with a blank, '#' and '%'
    // also test that paths are passed on unchanged.
    TempDir outside;
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(outside.Join("d #1")) + " && printf outside > " +
                         Q(outside.Join("d #1/o 100%.txt")) + " && printf file > " + Q(outside.Join("f.txt")) +
                         " && touch -d 2001-02-03 " + Q(outside.Join("f.txt")) + " " + Q(outside.Join("d #1/o 100%.txt"))));
    auto state = [&] {
        std::string out;
        // Prints path, inode, size, time and type of each entry and then the contents. The lines
        // are sorted, because find gives no fixed order.
        RunTool("cd " + Q(outside.Path()) + " && find . -printf '%p %i %s %T@ %y\\n' | sort && cat f.txt 'd #1/o 100%.txt'", &out);
        return out;
    };
    // Taken before the side exists and compared in the last line, so a change made by one of the
    // calls in between is found there.
    const std::string before = state();
    ASSERT_EQ(0, ::mkdir(Backing("real").c_str(), 0755));
    ASSERT_EQ(0, ::symlink(outside.Join("d #1").c_str(), Backing("real/in").c_str()));
    ASSERT_EQ(0, ::symlink(outside.Join("f.txt").c_str(), Backing("real/file").c_str()));
    ASSERT_EQ(0, ::symlink(outside.Join("f.txt").c_str(), Backing("real/rm").c_str()));
    ASSERT_EQ(0, ::symlink(outside.Join("f.txt").c_str(), Backing("real/ren").c_str()));
    CSyncFileSys_SFTP* fs = Side();
    const std::string src = local_.Join("src.txt");
    ASSERT_EQ(0, RunTool("printf 'from the source' > " + Q(src)));
    // "from the source" has 15 bytes.
    tagTRANSFER_INFO info = conformance::Record(15);
    int resume = 0;

    // Into the folder link: refused with the reason, for every kind of write.
    const std::string reason = "symbolic link on the server is on the way";
    // Checks the code and the reason together. The call is evaluated before this body runs, so the
    // error text read here belongs to it.
    auto refused = [&](DWORD rc, const char* what) {
        EXPECT_NE(0u, rc) << what;
        EXPECT_NE(std::string::npos, Utf8FromWide(fs->GetLastErrorTextW()).find(reason)) << what;
    };
    refused(fs->StoreFile(WideFromUtf8(src).c_str(), P("real/in/new.txt").c_str(), &info, &resume, 1), "store");
    refused(fs->WriteFileData(P("real/in/o 100%.txt").c_str(), "x", 1, 1), "write");
    refused(fs->RemoveFile(P("real/in/o 100%.txt").c_str(), 0, 0), "remove");
    refused(fs->RenameFile(P("real/in/o 100%.txt").c_str(), P("real/taken.txt").c_str()), "rename out");
    refused(fs->MakeFolder(P("real/in/sub").c_str()), "folder");
    // Checked for failure alone, as in("real/in") is the link itself and does not lie behind one.
    EXPECT_NE(0u, fs->RemoveFolder(P("real/in").c_str()));
    const FILETIME old{0xD53E8000u, 0x01A8E79Fu};
    // These two calls return 0 for failure, unlike the ones above, where 0 is success.
    EXPECT_EQ(0, fs->ChangeFileTime(P("real/in/o 100%.txt").c_str(), &old));
    EXPECT_EQ(0, fs->ChangeAttributes(P("real/in/o 100%.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // Where a link stands: the link is what is written, timed, renamed, removed.
    EXPECT_EQ(0, fs->ChangeFileTime(P("real/file").c_str(), &old));
    // Neither the time nor the attribute is set through the link; both calls report failure and
    // the file it leads to stays as it was.
    EXPECT_EQ(0, fs->ChangeAttributes(P("real/file").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("real/file").c_str(), &info, &resume, 1));
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(0, ::lstat(Backing("real/file").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Sha(src), Sha(Backing("real/file")));
    // A finished copy renamed over a link replaces the link.
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("real/~tmp").c_str(), &info, &resume, 1));
    ASSERT_EQ(0, ::symlink(outside.Join("f.txt").c_str(), Backing("real/over").c_str()));
    // This is the last step of a copy made under a temporary name, so the rename has to replace
    // the link and leave its target alone.
    EXPECT_EQ(0u, fs->RenameFile(P("real/~tmp").c_str(), P("real/over").c_str())) << Utf8FromWide(fs->GetLastErrorTextW());
    ASSERT_EQ(0, ::lstat(Backing("real/over").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, fs->RenameFile(P("real/ren").c_str(), P("real/ren2").c_str()));
    ASSERT_EQ(0, ::lstat(Backing("real/ren2").c_str(), &st));
    // Still a link under its new name, so the rename moved the link and not what it leads to.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(0u, fs->RemoveFile(P("real/rm").c_str(), 0, 0));
    EXPECT_NE(0, ::lstat(Backing("real/rm").c_str(), &st));
    // A link to a folder is removed as a file is. RemoveFolder refused the same name above.
    EXPECT_EQ(0u, fs->RemoveFile(P("real/in").c_str(), 0, 0));
    EXPECT_NE(0, ::lstat(Backing("real/in").c_str(), &st));
    // A folder made where the link was is the side's own.
    EXPECT_EQ(0u, fs->MakeFolder(P("real/in").c_str()));
    // The same store was refused at the start of the test; now real/in is a folder of the server's
    // own tree and no link is on the way.
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), P("real/in/new.txt").c_str(), &info, &resume, 1));
    EXPECT_EQ(Sha(src), Sha(Backing("real/in/new.txt")));
    // The record was used for several uploads and is released once, after the last of them.
    FreeTransferInfo(&info);
    EXPECT_EQ(before, state());
}
