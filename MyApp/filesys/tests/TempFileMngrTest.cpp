#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/LocalUser.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "filesys/MarkedNames.h"
#include "filesys/TempFileMngr.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/logon.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
void MakeOld(const std::string& path)
{
    struct utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(0, ::utime(path.c_str(), &times));
}

// A private TempDir setting for one test; the default is restored after it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_dir.Path().c_str(), 0700);
        SetTempFolderSettings(W(m_dir.Path()).c_str(), 0);
        ASSERT_NE(0, SetupTempFolder());
        m_folder = U8(GetTempFolderPath());
    }
    void TearDown() override
    {
        SetTempFolderSettings(nullptr, 0);
        SetupTempFolder();
    }
    TempDir m_dir;
    std::string m_folder;
};

} // namespace

TEST_F(TempFolderTest, AConfiguredFolderGetsAPrivateProductSubfolder)
{
    EXPECT_EQ(m_dir.Path() + "/Tarvenix.tmp/", m_folder);
    for (const std::string& path : {m_folder, m_folder + "_vti_cnf"}) {
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 0777u) << path;
        EXPECT_EQ(::geteuid(), st.st_uid);
    }
    EXPECT_EQ(kDefaultTempClearDays, GetTempClearDays());
    SetTempFolderSettings(W(m_dir.Path()).c_str(), 9);
    EXPECT_EQ(9u, GetTempClearDays());
}

TEST_F(TempFolderTest, AProductFolderThatIsALinkOrOpenToOthersIsNotTrusted)
{
    TempDir other;
    ::chmod(other.Path().c_str(), 0700);
    SetTempFolderSettings(W(other.Path()).c_str(), 0);
    // A link in place of the folder: refused, nothing handed out.
    const std::string elsewhere = m_dir.Join("elsewhere");
    ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), other.Join("Tarvenix.tmp").c_str()));
    EXPECT_EQ(0, SetupTempFolder());
    EXPECT_STREQ("", U8(GetTempFolderPath()).c_str());

    // An existing folder of ours that others could read is closed.
    ::unlink(other.Join("Tarvenix.tmp").c_str());
    ASSERT_EQ(0, ::mkdir(other.Join("Tarvenix.tmp").c_str(), 0777));
    ::chmod(other.Join("Tarvenix.tmp").c_str(), 0777);
    ASSERT_NE(0, SetupTempFolder());
    struct stat st;
    ASSERT_EQ(0, ::stat(other.Join("Tarvenix.tmp").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
}

TEST_F(TempFolderTest, TheUsersOwnTempPathInAnotherCaseUsesItsProductSubfolder)
{
    WCHAR user[MAX_PATH + 1];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH + 1, user));
    std::string upper = U8(user);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetTempFolderSettings(W(upper).c_str(), 0);
    ASSERT_NE(0, SetupTempFolder());
    EXPECT_EQ(U8(user) + "Tarvenix.tmp/", U8(GetTempFolderPath()));
}

TEST_F(TempFolderTest, CleanUpRemovesOnlyOldUnusedFilesOfTheSystem)
{
    WriteFile(m_dir.Join("users-own.txt"), "keep");   // beside the product folder
    MakeOld(m_dir.Join("users-own.txt"));
    const std::string old = m_folder + "old.tmp", recent = m_folder + "recent.tmp", used = m_folder + "used.tmp",
                      companion = m_folder + "_vti_cnf/old.tmp", sub = m_folder + "sub";
    for (const std::string& p : {old, recent, used, companion}) WriteFile(p, "x");
    for (const std::string& p : {old, used, companion}) MakeOld(p);
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0700));
    {
        const std::u16string usedPath = W(used);
        CTempFileInUse inUse(usedPath.c_str());
        EXPECT_EQ(1, CleanTempFolder());
        EXPECT_TRUE(Exists(used));
    }
    EXPECT_FALSE(Exists(old));
    EXPECT_FALSE(Exists(companion));
    EXPECT_TRUE(Exists(recent));
    EXPECT_TRUE(Exists(sub));
    EXPECT_TRUE(Exists(m_dir.Join("users-own.txt")));
    EXPECT_EQ(1, CleanTempFolder());   // no longer in use
    EXPECT_FALSE(Exists(used));
}

TEST_F(TempFolderTest, TempFileNamesFitTheBufferOrLeaveOutWhatDoesNot)
{
    CTempFileMngr mngr;
    WCHAR buffer[600];
    const std::u16string folder = W(m_folder);
    struct Case {
        const char16_t* source;
        int size;
        uint32_t counter;
        int result;
        std::u16string expected;
    } cases[] = {
        {u"C:\\setup\\Bonjour.msi", 600, 1, 1, folder + u"Bonjour~(00000001).msi"},
        {u"/x/README", 600, 0xABCDEF12, 1, folder + u"README~(ABCDEF12)"},
        // The folder does not fit: left out, the rest cut to the room.
        {u"LongBaseNameOfAFile.txt", 20, 2, 0, u"Long~(00000002).txt"},
        {u"a.verylongextension", 20, 3, 0, u"a~(00000003)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, mngr.MakeTempFileName(c.source, buffer, c.size, c.counter, 1)) << U8(c.source);
        EXPECT_EQ(U8(c.expected), U8(buffer));
    }
    // The manager's own counter grows by one per name.
    mngr.MakeTempFileName(u"a", buffer, 600, 0, 0);
    const std::string first = U8(buffer);
    mngr.MakeTempFileName(u"a", buffer, 600, 0, 0);
    EXPECT_NE(first, U8(buffer));
    const unsigned long a = std::stoul(first.substr(first.size() - 9, 8), nullptr, 16);
    const unsigned long b = std::stoul(U8(buffer).substr(U8(buffer).size() - 9, 8), nullptr, 16);
    EXPECT_EQ((a + 1) & 0xFFFFFFFFul, b);
    // Never past the buffer, always terminated.
    WCHAR tiny[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(0, mngr.MakeTempFileName(u"abc.txt", tiny, 3, 1, 0));
    EXPECT_EQ(0, tiny[0]);   // nothing fitted
    EXPECT_EQ(u'x', tiny[3]);
}

TEST_F(TempFolderTest, StagingNamesFollowTheItemAndItsDigest)
{
    const uint64_t time = 0x01D9A0B0C0D0E0F0ull, size = 12345;
    WCHAR a[600], b[600];
    ASSERT_EQ(1, CTempFileMngr::MakeTransferTempPath(7, 0, 2, u"/remote/a/doc.txt", 0x2000, u"bucket/doc.txt", &time,
                                                     &size, a, 600));
    ASSERT_EQ(1, CTempFileMngr::MakeTransferTempPath(7, 0, 2, u"/remote/a/doc.txt", 0x2000, u"bucket/doc.txt", &time,
                                                     &size, b, 600));
    EXPECT_EQ(U8(a), U8(b));
    ASSERT_EQ(0, U8(a).rfind(m_folder, 0));
    const std::string name = U8(a).substr(m_folder.size());
    EXPECT_EQ(std::string::npos, name.find('/'));
    EXPECT_EQ(1, GetMarkedNameKind(W(name).c_str()));

    // The plain name is the target's base name, the MD5 of the UTF-16LE key
    // text and the extension; checked against an independent MD5.
    const std::string key = "2|/remote/a/doc.txt|8192|bucket/doc.txt";
    std::string md5;
    ASSERT_EQ(0, RunTool("python3 -c \"import hashlib,sys;print(hashlib.md5(sys.argv[1].encode('utf-16-le'))"
                         ".hexdigest().upper())\" '" + key + "'", &md5));
    ASSERT_GE(md5.size(), 32u);
    const std::string plain = "doc" + md5.substr(0, 32) + ".txt";
    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    const std::u16string wideName = W(name);   // digest points into it
    ParseMarkedName(wideName.c_str(), 0, shortName, &digest);
    ASSERT_NE(nullptr, digest);
    EXPECT_EQ(0, CompareWithMarkedName(W(plain).c_str(), digest));

    // Any other type code or path gives another name.
    const struct {
        DWORD typeA;
        const char16_t* pathA;
        DWORD typeB;
        const char16_t* pathB;
    } others[] = {{3, u"/remote/a/doc.txt", 0x2000, u"bucket/doc.txt"},
                  {2, u"/remote/b/doc.txt", 0x2000, u"bucket/doc.txt"},
                  {2, u"/remote/a/doc.txt", 0x4000, u"bucket/doc.txt"},
                  {2, u"/remote/a/doc.txt", 0x2000, u"bucket2/doc.txt"}};
    for (const auto& o : others) {
        ASSERT_EQ(1, CTempFileMngr::MakeTransferTempPath(7, 0, o.typeA, o.pathA, o.typeB, o.pathB, &time, &size, b,
                                                         600));
        EXPECT_NE(U8(a), U8(b));
    }
    // A name too long to mark falls back to the digest alone, never to a
    // cut path or text of the path.
    const std::u16string longName = u"dir/" + std::u16string(600, u'n') + u".bin";
    EXPECT_EQ(0, CTempFileMngr::MakeTransferTempPath(7, 0, 2, u"x", 2, longName.c_str(), &time, &size, b, 600));
    const std::string fallback = U8(b);
    ASSERT_EQ(0, fallback.rfind(m_folder, 0));
    EXPECT_EQ(32u + 4u, fallback.size() - m_folder.size());
    EXPECT_EQ(".bin", fallback.substr(fallback.size() - 4));
}

// A run acting for another user stages in that user's own temporary
// folder in the user's home: made 0700 by and for the user, writable by the
// run, never one a third party prepared, never the process's own folder.
TEST_F(TempFolderTest, ARunActingForAUserStagesInThatUsersOwnFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's user needs root";
    ::chmod(m_dir.Path().c_str(), 0711);
    const std::string home = m_dir.Join("home");
    LocalUser user("stage", true, home);
    ASSERT_TRUE(user.made);
    const std::string own = home + "/.cache/Tarvenix/Temp/Tarvenix.tmp/";
    const std::string place = own.substr(0, own.size() - 1);
    const std::string uid = std::to_string(user.uid);
    struct Case {
        const char* what;
        std::string prepare;   // shell commands that set up what stands at the folder's place
        bool usable;
    };
    // The folders above it are the user's own, as the user's programs make them.
    const std::string mine = "mkdir -p " + place + " && chown -R " + uid + " " + home + "/.cache && ";
    const Case cases[] = {
        {"a link", mine + "rmdir " + place + " && mkdir " + m_dir.Join("elsewhere") + " && ln -s " +
                       m_dir.Join("elsewhere") + " " + place, false},
        {"someone else's", mine + "chown 65534 " + place, false},
        {"new", "true", true},
        {"left open to others", mine + "chmod 755 " + place, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunTool("rm -rf " + home + "/.cache " + m_dir.Join("elsewhere"));
        ASSERT_EQ(0, RunTool(c.prepare));
        ASSERT_NE(0, SetupTempFolder());
        std::string folder;
        WCHAR staging[600] = {};
        {
            CActAsLocalUser as(user.uid);
            ASSERT_EQ(0u, as.Error());
            folder = U8(GetTempFolderPath());
            const uint64_t time = 1, size = 2;
            CTempFileMngr::MakeTransferTempPath(0, 0, 0, u"/a/b.txt", 1, u"/c/b.txt", &time, &size, staging, 600);
            if (c.usable) std::ofstream(U8(staging)) << "staged";
        }
        EXPECT_EQ(m_folder, U8(GetTempFolderPath())) << "the process's own folder stays";
        if (!c.usable) {
            EXPECT_EQ("", folder);
            EXPECT_EQ("", U8(staging));
            continue;
        }
        EXPECT_EQ(own, folder);
        EXPECT_EQ(0u, U8(staging).rfind(own, 0)) << U8(staging);
        for (const std::string& path : {own, own + "_vti_cnf"}) {
            struct stat st;
            ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << path;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(0700u, st.st_mode & 0777u) << path;
            EXPECT_EQ(user.uid, st.st_uid) << path;
        }
        struct stat st;
        ASSERT_EQ(0, ::stat(U8(staging).c_str(), &st)) << "the run wrote its staging file";
        EXPECT_EQ(user.uid, st.st_uid);
    }
}

// Viewing copies and staging files are not placed where another user
// could swap a folder on the way: a configured folder inside one that
// others may write (without the sticky bit) gives way to the user's
// private runtime folder.
TEST_F(TempFolderTest, AConfiguredFolderOthersCouldSwapGivesWayToTheRuntimeFolder)
{
    const struct {
        mode_t parent;
        bool used;
    } cases[] = {{0755, true}, {0777, false}, {0770, false}, {01777, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.parent);
        TempDir parent;
        const std::string configured = parent.Join("temp here");
        ASSERT_EQ(0, ::mkdir(configured.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(parent.Path().c_str(), c.parent));
        SetTempFolderSettings(W(configured).c_str(), 0);
        ASSERT_NE(0, SetupTempFolder());
        const std::string folder = U8(GetTempFolderPath());
        EXPECT_EQ(c.used, folder.rfind(configured + "/", 0) == 0) << folder;
        if (!c.used) {
            EXPECT_FALSE(Exists(configured + "/Tarvenix.tmp")) << "nothing is made there";
            struct stat st;
            ASSERT_EQ(0, ::stat(folder.c_str(), &st)) << folder;
            EXPECT_EQ(0700u, st.st_mode & 0777u);
            EXPECT_EQ(::geteuid(), st.st_uid);
        }
        ::chmod(parent.Path().c_str(), 0700);
    }
}
