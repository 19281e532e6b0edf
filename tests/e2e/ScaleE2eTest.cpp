// A folder large enough that its files are compared in buckets on the
// workers, in real runs of the service program: old times and awkward
// names arrive exactly, a run killed with SIGKILL is completed by the next,
// later edits on either side are carried over, and an unchanged rerun
// moves nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "E2eProject.h"

namespace {

// 480 files in one folder: awkward names ('%', '#', NFC and NFD, case
// twins) among plain ones, each with an old time of its own, and a few
// large files so a run lasts long enough to be killed.
std::vector<E2eFile> LargeFolder(const std::string& folder)
{
    std::vector<E2eFile> files;
    const char* const kinds[] = {"%d 100%%.txt", "#%d hash.txt", "caf\xC3\xA9 %d.txt", "cafe\xCC\x81 %d.txt",
                                 "Twin %d.txt", "twin %d.txt", "plain %d.dat", "sp ace & %d"};
    char name[64];
    for (int i = 0; i < 60; ++i) {
        for (const char* kind : kinds) {
            std::snprintf(name, sizeof name, kind, i);
            files.push_back({folder + "/" + name, std::string(name) + " " + std::string(100 + i * 7, char('a' + i % 26))});
        }
    }
    for (int i = 0; i < 3; ++i)
        files.push_back({folder + "/large " + std::to_string(i) + ".bin", std::string(24 << 20, char('A' + i))});
    return files;
}

// The files among the entries that changed between two snapshots of a
// tree (a folder changes with every file written into it).
std::vector<std::string> FileChanges(const E2eTree& before, const E2eTree& after)
{
    std::vector<std::string> files;
    for (const std::string& line : TreeChanges(before, after)) {
        const size_t open = line.find('\''), close = line.rfind('\'');
        const std::string path = open < close ? line.substr(open + 1, close - open - 1) : line;
        const auto at = after.find(path);
        if (at == after.end() || at->second.type != 'd') files.push_back(line);
    }
    return files;
}

// The file's content and a time newer than the tree's old ones, but still
// years back.
void Edit(const std::string& path, const std::string& content, int64_t day)
{
    WriteFileAt(path, content, {kOldTime.sec + (400 + day) * 86400, 123456789});
}

TEST(Scale, ALargeFolderComparedInBucketsSurvivesAKillAndARerunMovesNothing)
{
    struct Case {
        E2eMode mode;
        const char* name;
    } cases[] = {{E2eMode::Mirror, "mirror"}, {E2eMode::TwoWay, "two-way"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        std::vector<E2eFile> files = LargeFolder("large folder %41");
        for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
        MakeTree(one, files);
        ::mkdir(two.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(c.mode, LocalSide(one), LocalSide(two));
        t.CopyOptions.iNumOfThread = 4;
        p.Save();

        const size_t total = CountEntries(one);
        const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) >= 150; });
        ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
        EXPECT_LT(CountEntries(two), total) << "killed after the whole tree had arrived";

        const E2eRun rerun = s.Run(p, t);
        EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
        EXPECT_SAME_TREE(one, two);
        EXPECT_MOVES_NOTHING(s, p, t, one, two);

        // Edits in the large folder: on side 1, and for both ways on side
        // 2 too; the next run carries each one over and no other file.
        const std::string large = "/large folder %41/";
        Edit(one + large + "#7 hash.txt", "edited on side 1\n", 1);
        Edit(one + large + "cafe\xCC\x81 9.txt", "edited NFD on side 1\n", 2);
        Edit(one + large + "Twin 11.txt", "edited upper twin\n", 3);
        if (c.mode == E2eMode::TwoWay) {
            Edit(two + large + "twin 11.txt", "edited lower twin on side 2\n", 4);
            Edit(two + large + "13 100%.txt", "edited on side 2\n", 5);
        }
        const E2eTree before1 = Snapshot(one), before2 = Snapshot(two);
        const E2eRun edits = s.Run(p, t);
        EXPECT_EQ(0, edits.exitCode) << edits << s.AppLog();
        EXPECT_SAME_TREE(one, two);
        const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
        EXPECT_EQ(c.mode == E2eMode::TwoWay ? 5 : 3, result.ok);
        EXPECT_EQ(0, result.failed);
        const auto changed1 = FileChanges(before1, Snapshot(one)), changed2 = FileChanges(before2, Snapshot(two));
        EXPECT_EQ(c.mode == E2eMode::TwoWay ? 2u : 0u, changed1.size()) << JoinLines(changed1);
        EXPECT_EQ(3u, changed2.size()) << JoinLines(changed2);
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

// Two empty folders with workers: nothing to compare, no failure (the
// compare of a tree without files crashed with workers), and a file added
// later arrives.
TEST(Scale, EmptyFoldersWithWorkersRunAndAFileAddedLaterArrives)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    ::mkdir(one.c_str(), 0755);
    ::mkdir(two.c_str(), 0755);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    t.CopyOptions.iNumOfThread = 4;
    p.Save();
    const E2eRun empty = s.Run(p, t);
    EXPECT_EQ(0, empty.exitCode) << empty << s.AppLog();
    EXPECT_EQ(0u, CountEntries(two));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
    Edit(one + "/new 100% #1.txt", "added\n", 1);
    const E2eRun added = s.Run(p, t);
    EXPECT_EQ(0, added.exitCode) << added << s.AppLog();
    EXPECT_SAME_TREE(one, two);
}

}   // namespace
