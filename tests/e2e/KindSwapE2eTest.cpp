// Names that changed kind: on a one-way target, a file (or a link) where
// the source now has a folder of the same name goes, kept in the task's
// backup, and the folder arrives in the same run; both ways, the side that
// changed the kind since the last run wins the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "E2eProject.h"
#include "tasks/TaskOptionRules.h"

namespace {

std::set<std::string> ContentsBelow(const std::string& root)
{
    std::set<std::string> out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out.insert(e.sha256);
    return out;
}

} // namespace

TEST(KindSwap, AFileReplacedByAFolderArrivesInOneRunAndTheFileIsKept)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two"), outside = s.Path("outside");
    MakeTree(outside, {{"keep.txt", "outside\n"}});
    std::vector<E2eFile> files = AwkwardFiles();
    files.push_back({"x/a.txt/inner 100%.txt", "now a folder\n"});
    files.push_back({"x/a.txt/Cafe\xCC\x81 #2/deep.txt", "deep\n"});
    MakeTree(one, files);
    MakeTree(two, {{"x/a.txt", "the old file\n"}});
    const E2eTree outsideBefore = Snapshot(outside);
    const std::string oldFile = Snapshot(two).at("x/a.txt").sha256;

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_SAME_TREE(one, two);
    ASSERT_TRUE(t.Backup.bBackup);
    EXPECT_TRUE(ContentsBelow(one + ".bak").count(oldFile)) << "the replaced file is kept";
    EXPECT_TRUE(TreeChanges(outsideBefore, Snapshot(outside)).empty());
    EXPECT_MOVES_NOTHING(s, p, t, one, two, outside);
}

TEST(KindSwap, ARunKilledWhileAFolderReplacesAFileIsCompletedByTheNext)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files;
    for (const E2eFile& f : ManyFiles(1500, 2048)) files.push_back({"big/" + f.path, f.content, f.mtime, f.mode});
    MakeTree(one, files);
    MakeTree(two, {{"big", "a file where the folder comes\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 300; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// A folder of the target replaced by a file at the source: the mirror
// removes the folder (its files kept in the backup) and the file arrives
// in the same run.
TEST(KindSwap, AFolderReplacedByAFileArrivesInOneRunAndTheFolderIsKept)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files = AwkwardFiles();
    files.push_back({"x/b #1", "now a file\n"});
    MakeTree(one, files);
    MakeTree(two, {{"x/b #1/old 100%.txt", "old inner\n"}, {"x/b #1/deeper/old.txt", "older\n"}});
    const std::string kept = Snapshot(two).at("x/b #1/old 100%.txt").sha256;

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_SAME_TREE(one, two);
    EXPECT_TRUE(ContentsBelow(one + ".bak").count(kept)) << "the folder's files are kept";
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

namespace {

// Files of a name that becomes a folder, and of a folder that becomes a file.
const char* const kSwapFile = "x/a #1.txt";
const char* const kSwapFolder = "x/b 100%";

std::vector<E2eFile> BeforeSwap(bool toFolder)
{
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : CaseTwinFiles()) files.push_back({"twins/" + f.path, f.content, f.mtime, f.mode});
    if (toFolder) files.push_back({kSwapFile, "the old file\n"});
    else {
        files.push_back({std::string(kSwapFolder) + "/old 100%.txt", "old inner\n"});
        files.push_back({std::string(kSwapFolder) + "/deeper/Cafe\xCC\x81.txt", "older\n"});
    }
    return files;
}

// Swaps the kind on root; answers the sha256 of a file the swap replaced.
std::string SwapKind(const std::string& root, bool toFolder)
{
    std::error_code ec;
    if (toFolder) {
        const std::string old = Snapshot(root).at(kSwapFile).sha256;
        std::filesystem::remove(root + "/" + kSwapFile);
        MakeTree(root, {{std::string(kSwapFile) + "/inner 100%.txt", "now a folder\n"},
                        {std::string(kSwapFile) + "/Cafe\xCC\x81 #2/deep.txt", "deep\n"}});
        return old;
    }
    const std::string old = Snapshot(root).at(std::string(kSwapFolder) + "/old 100%.txt").sha256;
    std::filesystem::remove_all(root + "/" + kSwapFolder, ec);
    MakeTree(root, {{kSwapFolder, "now a file\n"}});
    return old;
}

} // namespace

// Both ways: the side that changed a name's kind since the last run wins;
// the other side's entry is kept as a version and replaced in one run.
TEST(KindSwap, BothWaysTheSideThatChangedTheKindWinsInOneRun)
{
    struct Row {
        const char* what;
        int changed;   // 0 side 1, 1 side 2
        bool toFolder;
    };
    const Row rows[] = {
        {"side 1: a file becomes a folder", 0, true},
        {"side 2: a file becomes a folder", 1, true},
        {"side 1: a folder becomes a file", 0, false},
        {"side 2: a folder becomes a file", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        MakeTree(one, BeforeSwap(row.toFolder));
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(one), LocalSide(two));
        p.Save();
        const E2eRun first = s.Run(p, t);
        ASSERT_EQ(0, first.exitCode) << first << LastRunErrorTexts(s.Root(), t);
        EXPECT_SAME_TREE(one, two);

        const std::string old = SwapKind(row.changed ? two : one, row.toFolder);
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
        EXPECT_SAME_TREE(row.changed ? two : one, row.changed ? one : two);
        ASSERT_TRUE(t.Backup.bBackup);
        EXPECT_TRUE(ContentsBelow(one + ".bak").count(old)) << "the replaced entry is kept";
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

// One way without deletions: a file of the source where the target holds
// a folder of that name replaces it, the folder's files kept as versions.
TEST(KindSwap, CopyAndBackupRunsPutAFileWhereTheTargetHadAFolder)
{
    for (const E2eMode mode : {E2eMode::Copy, E2eMode::Backup}) {
        SCOPED_TRACE(mode == E2eMode::Copy ? "copy" : "backup");
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        std::vector<E2eFile> files = AwkwardFiles();
        files.push_back({kSwapFolder, "now a file\n"});
        MakeTree(one, files);
        MakeTree(two, {{std::string(kSwapFolder) + "/old 100%.txt", "old inner\n"},
                       {std::string(kSwapFolder) + "/deeper/Cafe\xCC\x81.txt", "older\n"}});
        const std::string kept = Snapshot(two).at(std::string(kSwapFolder) + "/old 100%.txt").sha256;
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(mode, LocalSide(one), LocalSide(two));
        if (!t.Backup.bBackup) SetDefaultBackupFolder(&t, false);
        p.Save();
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
        EXPECT_SAME_TREE(one, two);
        EXPECT_TRUE(ContentsBelow(one + ".bak").count(kept)) << "the folder's files are kept";
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

// Both ways, killed while the new folder's files arrive: the next run
// completes it and the one after moves nothing.
TEST(KindSwap, BothWaysARunKilledWhileAFolderReplacesAFileIsCompletedByTheNext)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, {{"big", "a file where the folder comes\n"}, {"odd #1 100%.txt", "x\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun first = s.Run(p, t);
    ASSERT_EQ(0, first.exitCode) << first << LastRunErrorTexts(s.Root(), t);
    std::filesystem::remove(one + "/big");
    std::vector<E2eFile> files;
    for (const E2eFile& f : ManyFiles(1500, 2048)) files.push_back({"big/" + f.path, f.content, f.mtime, f.mode});
    MakeTree(one, files);
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 300; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}
