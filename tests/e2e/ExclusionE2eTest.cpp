// Include and exclude rules as the Exclusion page stores them (the rows the
// side browser gives for a ticked and an excluded folder, then "Exclude
// all other files and folders"): the run copies only what they let
// through, a run killed half-way is completed by the next, and an
// unchanged rerun moves nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include "E2eProject.h"
#include "tasks/SyncItem.h"

namespace {

TEST(ExclusionRules, OnlyTheIncludedFolderArrivesAndAKilledRunIsCompleted)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files = ManyFiles(1500, 2048);
    for (E2eFile& f : files) f.path = "Documents/" + f.path;
    for (const E2eFile& f : AwkwardFiles()) files.push_back({"Documents/" + f.path, f.content, f.mtime, f.mode});
    for (const E2eFile& f : CaseTwinFiles()) files.push_back({"Documents/twins/" + f.path, f.content, f.mtime, f.mode});
    files.push_back({"Pictures/p #1.png", "picture"});
    files.push_back({"Temp/left.tmp", "temp"});
    files.push_back({"loose 100%.txt", "loose"});
    MakeTree(one, files);
    ::mkdir(two.c_str(), 0755);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    // In list order, as the page's save appends its rows.
    t.ExcludeInclude.AddItem(u"Pictures", 1, 0, 0);
    t.ExcludeInclude.AddItem(u"Documents", 1, 1, 0);
    t.ExcludeInclude.AddItem(u"*", 1, 0, 0);
    p.Save();

    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) >= 200; });
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun;
    EXPECT_SAME_TREE(one + "/Documents", two + "/Documents");
    for (const char* left : {"Pictures", "Temp", "loose 100%.txt"}) {
        struct stat st {};
        EXPECT_NE(0, ::lstat((two + "/" + left).c_str(), &st)) << left << " was copied";
    }
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

} // namespace
