// Local folders mirrored and copied by real runs of the service program:
// old times and awkward names arrive exactly, an unchanged rerun moves
// nothing, and a run killed half-way is completed by the next one.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <unistd.h>

#include "E2eProject.h"

namespace {

// The contents (sha256) of every file below root.
std::set<std::string> ContentsBelow(const std::string& root)
{
    std::set<std::string> out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out.insert(e.sha256);
    return out;
}

TEST(LocalMirror, OldTimesAndAwkwardNamesArriveAndAnUnchangedRerunMovesNothing)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    // Side 2 holds a stale file, a stale folder and an older copy of a
    // file that differs only in content.
    MakeTree(two, {{"stale.txt", "stale\n"},
                   {"old folder/inner.txt", "stale inner\n"},
                   {"#1 hash.txt", "older contents\n", {kOldTime.sec - 86400, 0}}});
    const E2eTree replaced = Snapshot(two);

    E2eProject p(s.Path("my tasks.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(one, two);
    const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
    EXPECT_TRUE(result.found);
    EXPECT_LT(0, result.ok);
    EXPECT_EQ(0, result.failed);

    // What the mirror deleted or replaced is kept in the task's backup.
    ASSERT_TRUE(t.Backup.bBackup) << "a local pair gets a backup folder by default";
    const std::set<std::string> kept = ContentsBelow(one + ".bak");
    for (const auto& [path, e] : replaced)
        if (e.type == 'f') EXPECT_TRUE(kept.count(e.sha256)) << path << " is not in " << one << ".bak";

    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

TEST(LocalMirror, ACopyLeavesWhatOnlyTheTargetHas)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    MakeTree(two, {{"only here.txt", "mine\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    const auto differences =
        TreeDifferences(Snapshot(one), Snapshot(two, [](const std::string& path) { return path == "only here.txt"; }));
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_EQ(1u, Snapshot(two).count("only here.txt"));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// A backup task: a changed file replaces its copy, the copy it replaced
// stays as a version, and a file deleted at the source stays in the
// target.
TEST(LocalMirror, ABackupKeepsWhatItReplacesAndWhatTheSourceDeleted)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two"), versions = s.Path("versions");
    MakeTree(one, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Backup, LocalSide(one), LocalSide(two));
    E2eProject::BackupInto(t, LocalSide(versions));
    p.Save();
    E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(one, two);

    const E2eTree first = Snapshot(two);
    // An edit that keeps the size and comes with an old time of its own,
    // and a deletion.
    WriteFileAt(one + "/#1 hash.txt", "HASH\n", {kOldTime.sec + 400 * 86400, 7});
    ASSERT_EQ(0, ::unlink((one + "/R&D notes.txt").c_str()));
    run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    const E2eTree second = Snapshot(two);
    EXPECT_EQ(Snapshot(one).at("#1 hash.txt").sha256, second.at("#1 hash.txt").sha256);
    EXPECT_EQ(first.at("R&D notes.txt").sha256, second.at("R&D notes.txt").sha256) << "nothing is deleted";
    EXPECT_TRUE(ContentsBelow(versions).count(first.at("#1 hash.txt").sha256)) << "the replaced copy is kept";
    EXPECT_MOVES_NOTHING(s, p, t, one, two, versions);
}

// Killed with SIGKILL while it copies, the next run of the same task ends
// with both sides equal, no partial file left behind, and a rerun after
// that moves nothing.
TEST(LocalMirror, ARunKilledHalfWayIsCompletedByTheNext)
{
    struct Case {
        E2eMode mode;
        const char* name;
    } cases[] = {{E2eMode::Mirror, "mirror"}, {E2eMode::TwoWay, "two-way"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        std::vector<E2eFile> files = ManyFiles(2000, 2048);
        for (int i = 0; i < 4; ++i) files.push_back({"large/part " + std::to_string(i), std::string(16 << 20, char('A' + i))});
        for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
        MakeTree(one, files);
        ::mkdir(two.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(c.mode, LocalSide(one), LocalSide(two));
        p.Save();

        const size_t total = CountEntries(one);
        // Killed once a part of the tree has arrived.
        const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) >= 200; });
        ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
        EXPECT_LT(CountEntries(two), total) << "killed after the whole tree had arrived";

        const E2eRun rerun = s.Run(p, t);
        EXPECT_EQ(0, rerun.exitCode) << rerun;
        EXPECT_SAME_TREE(one, two);
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

} // namespace
