// Names that changed kind: on a one-way target, a file (or a link) where
// the source now has a folder of the same name goes, kept in the task's
// backup, and the folder arrives in the same run.
#include <gtest/gtest.h>

#include <set>

#include "E2eProject.h"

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
