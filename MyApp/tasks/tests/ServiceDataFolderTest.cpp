/*
 * Checks how the service's project file is located, how it is brought over from older installation
 * folders, and how the paths of its companion files are formed. The fixture's tests lay out files
 * below a temporary folder, call for the location, then compare the stored path and the files on
 * disk. The stored path is state of the whole process, so it has to be cleared before each fresh
 * search: the fixture does this around a test, and some tests do it again midway.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "SettingsFixture.h"
#include "support/TestText.h"
#include "tasks/ServiceDataFolder.h"
#include "tasks/TaskFilePaths.h"

namespace {

class ServiceDataFolderTest : public SettingsTest {
protected:
    void SetUp() override
    {
        // The base SetUp sets the same variable to another folder, so it has to run first; in the
        // other order its value would win.
        SettingsTest::SetUp();
        // The machine data folder is <tmp>/lib/tarvenix; older ones below <tmp>/lib.
        setenv("TARVENIX_MACHINE_DATA_DIR", m_dir.Join("lib/tarvenix").c_str(), 1);
        // While a path is set, LocateServiceTaskFile returns 1 without searching. A path left by
        // an earlier test would hide the files this one lays out.
        SetTaskFilePath(kServiceTaskFile, nullptr);
    }
    void TearDown() override
    {
        SetTaskFilePath(kServiceTaskFile, nullptr);
        SettingsTest::TearDown();
    }
    std::string Current(const std::string& name) const { return m_dir.Join("lib/tarvenix/" + name); }
    std::string Older(const std::string& edition, const std::string& name) const
    {
        return m_dir.Join("lib/Quorbel/" + edition + "/" + name);
    }
    void Put(const std::string& path, const std::string& text)
    {
        ASSERT_EQ(0, RunTool("mkdir -p \"$(dirname '" + path + "')\""));
        ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    }
    static std::string Text(const std::string& path)
    {
        const std::vector<unsigned char> b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }
    static bool Present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(ServiceDataFolderTest, OlderInstallationFolders)
{
    // The index counts back from the newest edition: 2025 - 17 = 2008. Index 19 is past the end
    // and gives an empty path.
    EXPECT_EQ(m_dir.Join("lib/Quorbel/Tarvenix 2025/"), U8(GetOlderServiceDataFolder(0)));
    EXPECT_EQ(m_dir.Join("lib/Quorbel/Tarvenix 2008/"), U8(GetOlderServiceDataFolder(17)));
    EXPECT_EQ(m_dir.Join("lib/Quorbel/Kestrane/"), U8(GetOlderServiceDataFolder(18)));
    EXPECT_TRUE(GetOlderServiceDataFolder(19).empty());
}

TEST_F(ServiceDataFolderTest, ACurrentProjectIsKeptWhateverOlderFoldersHold)
{
    Put(Current("service.qmvr"), "current");
    Put(Older("Tarvenix 2024", "service.qmvr"), "2024");
    Put(Older("Tarvenix 2024", "service.knl"), "2024 log");
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(Current("service.qmvr"), U8(GetTaskFilePath(kServiceTaskFile)));
    EXPECT_EQ(Current("service.log"), U8(GetServiceLogPath()));
    EXPECT_EQ("current", Text(Current("service.qmvr")));
    // A project already in place stops the copying as a whole, so the older .knl is not brought
    // over even though the current folder has none.
    EXPECT_FALSE(Present(Current("service.knl")));
}

TEST_F(ServiceDataFolderTest, TheNewestOlderProjectIsCopiedWithItsCompanions)
{
    Put(Older("Tarvenix 2024", "service.qmvr"), "project 2024");
    Put(Older("Tarvenix 2024", "service.knl"), "log database 2024");
    Put(Older("Tarvenix 2024", "service.knn"), "scan cache 2024");
    Put(Older("Tarvenix 2024", "service.xresult"), "results 2024");
    Put(Older("Tarvenix 2019", "service.knf"), "project 2019");
    // A companion already in place is never overwritten.
    Put(Current("service.knn"), "newer cache");
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(Current("service.qmvr"), U8(GetTaskFilePath(kServiceTaskFile)));
    EXPECT_EQ(0, RunTool("cmp -s '" + Older("Tarvenix 2024", "service.qmvr") + "' '" + Current("service.qmvr") + "'"));
    EXPECT_EQ("log database 2024", Text(Current("service.knl")));
    EXPECT_EQ("newer cache", Text(Current("service.knn")));
    // The .xresult file is not among the companions that are copied. The .knf of 2019 stays behind
    // because the 2024 folder already supplied a project.
    EXPECT_FALSE(Present(Current("service.xresult")));
    EXPECT_FALSE(Present(Current("service.knf")));
    // The older installation keeps its files.
    EXPECT_EQ("project 2024", Text(Older("Tarvenix 2024", "service.qmvr")));

    // A later start (a new process) finds the copy and changes nothing.
    Put(Older("Tarvenix 2024", "service.qmvr"), "changed later");
    // Clearing the path stands in for the new process. Without it the next call would return at
    // once and the comparison below would prove nothing.
    SetTaskFilePath(kServiceTaskFile, nullptr);
    const std::string before = Text(Current("service.qmvr"));
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(before, Text(Current("service.qmvr")));
}

TEST_F(ServiceDataFolderTest, OnlyTheOldestInstallationsLegacyArchive)
{
    Put(Older("Kestrane", "service.knf"), "kestrane");
    Put(Older("Kestrane", "service.qmvr"), "not looked at");
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(Current("service.knf"), U8(GetTaskFilePath(kServiceTaskFile)));
    EXPECT_EQ("kestrane", Text(Current("service.knf")));
    EXPECT_FALSE(Present(Current("service.qmvr")));

    // The legacy name is used until the first save.
    SetTaskFilePath(kServiceTaskFile, nullptr);
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(Current("service.knf"), U8(GetTaskFilePath(kServiceTaskFile)));
}

TEST_F(ServiceDataFolderTest, NothingAnywhereGivesTheNewName)
{
    ASSERT_EQ(1, LocateServiceTaskFile());
    EXPECT_EQ(Current("service.qmvr"), U8(GetTaskFilePath(kServiceTaskFile)));
    struct stat st {};
    ASSERT_EQ(0, stat(Current("").c_str(), &st));
    // The mask 07777 takes in the set-id and sticky bits too, so the new folder must have the
    // owner's three rights and nothing else.
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST_F(ServiceDataFolderTest, ASecondCallDoesNotTouchTheFileSystem)
{
    ASSERT_EQ(1, LocateServiceTaskFile());
    // With the folder gone and an older project waiting, a second search would create the folder
    // again and copy into it.
    ASSERT_EQ(0, RunTool("rm -rf '" + m_dir.Join("lib") + "'"));
    Put(Older("Tarvenix 2024", "service.qmvr"), "2024");
    EXPECT_EQ(1, LocateServiceTaskFile());
    EXPECT_FALSE(Present(Current("")));
}

TEST_F(ServiceDataFolderTest, AFolderOthersCanWriteToIsClosedOrRefused)
{
    // The mode that mkdir gives is limited by the umask, so chmod is needed to get a folder that
    // is really open to others.
    ASSERT_EQ(0, RunTool("mkdir -p '" + Current("") + "' && chmod 0777 '" + Current("") + "'"));
    ASSERT_EQ(1, LocateServiceTaskFile());
    struct stat st {};
    ASSERT_EQ(0, stat(Current("").c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));

    // A link in place of the folder is not followed.
    SetTaskFilePath(kServiceTaskFile, nullptr);
    // The link's name is built without the trailing slash that Current("") carries, because ln
    // cannot create a link under a name ending in a slash.
    ASSERT_EQ(0, RunTool("rm -rf '" + Current("") + "' && mkdir '" + m_dir.Join("elsewhere") + "' && ln -s '" +
                         m_dir.Join("elsewhere") + "' '" + m_dir.Join("lib/tarvenix") + "'"));
    EXPECT_EQ(0, LocateServiceTaskFile());
    EXPECT_TRUE(GetTaskFilePath(kServiceTaskFile).empty());
}

TEST(TaskFilePaths, SiblingsReplaceTheExtension)
{
    SetTaskFilePath(kUserTaskFile, u"/home/ann/My.Tasks/projects.qmvr");
    WCHAR buffer[64];
    ASSERT_EQ(1, GetTaskFileSibling(kUserTaskFile, buffer, 64, u".knn"));
    EXPECT_EQ("/home/ann/My.Tasks/projects.knn", U8(buffer));
    ASSERT_EQ(1, GetTaskFileSibling(kUserTaskFile, buffer, 64, nullptr));
    EXPECT_EQ("/home/ann/My.Tasks/projects.qmvr", U8(buffer));
    // The last dot now belongs to the folder My.Tasks. It must not count as the start of an
    // extension, so .xresult is appended to the whole path.
    SetTaskFilePath(kUserTaskFile, u"/home/ann/My.Tasks/projects");
    ASSERT_EQ(1, GetTaskFileSibling(kUserTaskFile, buffer, 64, u".xresult"));
    EXPECT_EQ("/home/ann/My.Tasks/projects.xresult", U8(buffer));
    SetLastError(0);
    // The result needs 31 units and a terminator, more than the 20 offered. The call fails and
    // empties the buffer instead of leaving a cut path.
    EXPECT_EQ(0, GetTaskFileSibling(kUserTaskFile, buffer, 20, u".knn"));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(0, buffer[0]);
    SetTaskFilePath(kUserTaskFile, nullptr);
    EXPECT_EQ(0, GetTaskFileSibling(kUserTaskFile, buffer, 64, u".knn"));
}

TEST_F(ServiceDataFolderTest, TheCheckedSiblingLocatesTheServiceProjectFirst)
{
    WCHAR buffer[512];
    // Nothing has located the project yet and SetUp cleared the path, so a correct result means
    // the checked variant did the search itself.
    ASSERT_EQ(1, GetTaskFileSiblingChecked(kServiceTaskFile, buffer, 512, u".knl"));
    EXPECT_EQ(Current("service.knl"), U8(buffer));
}

} // namespace
