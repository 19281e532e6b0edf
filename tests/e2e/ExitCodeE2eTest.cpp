// The service program's exit code after a task list: 0 when every task ran
// without a failed item, 1 when one failed, 2 when nothing ran.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "E2eProject.h"

namespace {

struct ExitCodeFixture : ::testing::Test {
    E2eScratch s;
    std::string one = s.Path("one"), two = s.Path("two");
    E2eProject p{s.Path("p.qmvr")};
    uint32_t mirror = 0, broken = 0;

    void SetUp() override
    {
        MakeTree(one, {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}});
        MakeTree(two, {{"stale.txt", "stale\n"}});
        mirror = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two)).General.dwTaskID;
        // Side 2 of this one is a file where a folder should be.
        WriteFileAt(s.Path("not a folder"), "a file\n", kOldTime);
        broken = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(s.Path("not a folder"))).General.dwTaskID;
        p.Save();
    }
};

TEST_F(ExitCodeFixture, ZeroWhenEveryTaskRanOneWhenOneFailed)
{
    const E2eRun ok = s.RunList(p.Path(), "S" + std::to_string(mirror));
    EXPECT_EQ(0, ok.exitCode) << ok << s.AppLog();
    EXPECT_SAME_TREE(one, two);

    // One failed task fails the list, whatever ran before it.
    const E2eRun failed = s.RunList(p.Path(), "S" + std::to_string(mirror) + ",S" + std::to_string(broken));
    EXPECT_EQ(1, failed.exitCode) << failed << s.AppLog();
    const E2eTaskResult result = ReadTaskResult(p.Path(), broken);
    EXPECT_TRUE(result.lastError != 0 || result.failed > 0) << "the result file says the task failed";
    EXPECT_EQ(0, ReadTaskResult(p.Path(), mirror).failed);
}

TEST_F(ExitCodeFixture, TwoWhenNothingRan)
{
    const E2eTree before = Snapshot(two);
    struct Case {
        std::string project, list, reason;
    } cases[] = {
        {s.Path("missing.qmvr"), "S1", ""},   // no project
        {p.Path(), "S77", ""},                // no such task
        {p.Path(), "S(4294967297)", ""},      // 2^32 + 1: never task 1
        {p.Path(), "S(1", ""},                // a bad list
        {p.Path(), "Q1", ""},
        {p.Path(), "S(1,fd2=\"" + s.Path("else where") + ")", "quote"},   // a quote never closed
        {p.Path(), "S(1,fd2=x\")", "quote"},
    };
    for (const Case& c : cases) {
        const E2eRun run = s.RunList(c.project, c.list);
        EXPECT_EQ(2, run.exitCode) << c.project << " " << c.list << "\n" << run;
        if (!c.reason.empty()) EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run;
    }
    struct stat st {};
    EXPECT_NE(0, ::stat(s.Path("else where").c_str(), &st)) << "a list with an open quote ran";
    const auto changes = TreeChanges(before, Snapshot(two));
    EXPECT_TRUE(changes.empty()) << JoinLines(changes);
}

} // namespace
