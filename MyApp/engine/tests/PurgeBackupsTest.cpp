#include "engine/PurgeBackups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "tasks/SyncItem.h"

namespace {

uint64_t LocalTime(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void MakeVersionFolder(const std::string& path)
{
    mkdir(path.c_str(), 0755);
    mkdir((path + "/sub").c_str(), 0755);
    std::ofstream(path + "/a.txt") << "a";
    std::ofstream(path + "/sub/b.txt") << "b";
}

void SetUpTask(tagSYNC_ITEM& task, const std::string& folder, uint32_t mode, uint32_t days, bool zip = false)
{
    task.Backup.bBackup = 1;
    task.Backup.bZipBackup = zip;
    task.Backup.iMaxPreservingDays = days;
    task.Backup.dwSubFolderModeRun = mode;
    const std::u16string text = WideFromUtf8(folder);
    lstrcpynW(task.Backup.SideB.szFolder, text.c_str(), 260);
}

}  // namespace

TEST(PurgeBackups, DatedNames)
{
    const struct {
        const char16_t* name;
        int kind;
        uint64_t time;
    } cases[] = {
        {u"20240101", DATED_DAY, LocalTime(2024, 1, 1)},
        {u"20240101-101500", DATED_TIME, LocalTime(2024, 1, 1, 10, 15)},
        {u"20240101,20240131", DATED_RANGE, LocalTime(2024, 1, 31)},
        {u"20240101-Full Backup", DATED_NONE, 0},
        {u"20240101-246000", DATED_NONE, 0},
        {u"19991231", DATED_NONE, 0},
        {u"20241301", DATED_NONE, 0},
        {u"20240230", DATED_NONE, 0},
        {u"2024010", DATED_NONE, 0},
        {u"20240101x", DATED_NONE, 0},
        {u"backup", DATED_NONE, 0},
    };
    for (const auto& c : cases) {
        uint64_t time = 0;
        EXPECT_EQ(ParseDatedName(c.name, &time), c.kind) << Utf8FromWide(c.name);
        if (c.kind) {
            EXPECT_EQ(time, c.time) << Utf8FromWide(c.name);
        }
    }
}

TEST(PurgeBackups, SurvivorsByMode)
{
    const uint64_t now = LocalTime(2024, 3, 1, 12, 0);
    const std::vector<std::string> names = {"20240101", "20240101-101500", "20240101,20240201", "20240105",
                                            "20240101-Full Backup", "20250101", "20240220", "notes"};
    const struct {
        uint32_t mode;
        std::vector<std::string> survivors;
    } cases[] = {
        {1, {"20240101,20240201", "20240101-101500", "20240101-Full Backup", "20240220", "20250101", "notes"}},
        {2, {"20240101", "20240101,20240201", "20240101-Full Backup", "20240105", "20240220", "20250101",
             "notes"}},
        // The range ends 2024-02-01, 29.5 days before now: kept at 30 days.
        {5, {"20240101,20240201", "20240101-101500", "20240101-Full Backup", "20240220", "20250101", "notes"}},
        {6, names},
        {0, names},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& n : names) MakeVersionFolder(dir.Join(n));
        tagSYNC_ITEM task;
        SetUpTask(task, dir.Path() + "/", c.mode, 30);
        PurgeOldBackups(&task, now);
        auto expected = c.survivors;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(dir.Path()), expected) << "mode " << c.mode;
    }
    // With 29 days the range's end is old enough too.
    TempDir dir;
    MakeVersionFolder(dir.Join("20240101,20240201"));
    tagSYNC_ITEM task;
    SetUpTask(task, dir.Path(), 5, 29);
    EXPECT_EQ(PurgeOldBackups(&task, now), 1);
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(PurgeBackups, AgeCountsFromMidnightOfTheDate)
{
    TempDir dir;
    for (const char* n : {"20240201", "20240202"}) MakeVersionFolder(dir.Join(n));
    tagSYNC_ITEM task;
    SetUpTask(task, dir.Path() + "/", 1, 30);
    // 2024-03-02 is 30 days after 2024-02-01.
    EXPECT_EQ(PurgeOldBackups(&task, LocalTime(2024, 3, 2, 0, 0)), 0);
    EXPECT_EQ(PurgeOldBackups(&task, LocalTime(2024, 3, 2, 0, 0, 1)), 1);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"20240202"});
    // Nothing happens without a backup, a limit or a folder.
    task.Backup.iMaxPreservingDays = 0;
    EXPECT_EQ(PurgeOldBackups(&task, LocalTime(2025, 1, 1)), 0);
    task.Backup.iMaxPreservingDays = 1;
    task.Backup.bBackup = 0;
    EXPECT_EQ(PurgeOldBackups(&task, LocalTime(2025, 1, 1)), 0);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"20240202"});
}

TEST(PurgeBackups, DatedZipsBesideTheBackupFile)
{
    TempDir dir;
    for (const char* n : {"backup20230101.zip", "BACKUP20230102.ZIP", "other20230101.zip", "backup20230101.txt",
                          "backup.zip", "backup20990101.zip", "backup20230101-101500.zip"})
        std::ofstream(dir.Join(n)) << "z";
    MakeVersionFolder(dir.Join("20230101"));
    tagSYNC_ITEM task;
    SetUpTask(task, dir.Join("backup.zip"), 1, 30, true);
    EXPECT_EQ(PurgeOldBackups(&task, LocalTime(2024, 1, 1)), 3);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"backup.zip", "backup20230101-101500.zip",
                                                             "backup20230101.txt", "backup20990101.zip",
                                                             "other20230101.zip"}));
}

TEST(PurgeBackups, DeleteFolderTreeLeavesLinkedFoldersAlone)
{
    TempDir dir;
    const std::string outside = dir.Join("outside");
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/keep.txt") << "k";
    const std::string tree = dir.Join("tree");
    MakeVersionFolder(tree);
    std::vector<WCHAR> path(32767);
    const std::u16string text = WideFromUtf8(tree + "/");
    lstrcpynW(path.data(), text.c_str(), 32767);
    EXPECT_EQ(DeleteFolderTree(path.data()), 1);
    EXPECT_EQ(std::u16string(path.data()), text);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"outside"});

    // Links inside are unlinked, their targets outside survive.
    MakeVersionFolder(tree);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/sub/file-link").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere", (tree + "/sub/dangling").c_str()), 0);
    EXPECT_EQ(DeleteFolderTree(path.data()), 1);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"outside"});
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"keep.txt"});

    // A folder that is itself a link is not followed; "/" is refused.
    ASSERT_EQ(symlink(outside.c_str(), tree.c_str()), 0);
    EXPECT_EQ(DeleteFolderTree(path.data()), 0);
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"keep.txt"});
    lstrcpynW(path.data(), u"/", 32767);
    EXPECT_EQ(DeleteFolderTree(path.data()), 0);
}
