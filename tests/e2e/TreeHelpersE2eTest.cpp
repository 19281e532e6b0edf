// The suite's own tree helpers: a copy made by cp -a compares equal, and
// each kind of change a run could make is seen.
#include <gtest/gtest.h>

#include <cstdio>

#include "E2eProject.h"
#include "support/ToolRun.h"

namespace {

TEST(E2eTrees, ACopyByCpIsEqualAndEveryChangeIsSeen)
{
    E2eScratch s;
    const std::string a = s.Path("a"), b = s.Path("b");
    MakeTree(a, AwkwardFiles());
    const E2eTree tree = Snapshot(a);
    const E2eEntry& file = tree.at("#1 hash.txt");
    EXPECT_LT(file.mtimeNs, int64_t(1262304000) * 1000000000) << "made years back (before 2010)";
    EXPECT_NE(0, file.mtimeNs % 1000) << "with nanoseconds";
    EXPECT_TRUE(tree.count("caf\xC3\xA9.txt") && tree.count("cafe\xCC\x81.txt")) << "NFC and NFD both there";
    const int64_t later = file.mtimeNs + 1000;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "@%lld.%09lld", static_cast<long long>(later / 1000000000),
                  static_cast<long long>(later % 1000000000));

    struct Case {
        const char* what;
        std::string command;   // run in b
        const char* seen;      // the start of the difference line
    } cases[] = {
        {"nothing", "true", nullptr},
        {"a time 1 us later", std::string("touch -h -d ") + stamp + " '#1 hash.txt'", "time"},
        {"a mode", "chmod 0600 '#1 hash.txt'", "mode"},
        {"same size, other bytes", "printf 'HASH\\n' > '#1 hash.txt'", "content"},
        {"an extra file", "echo x > '#1 hash.txt~'", "extra"},
        {"a file gone", "rm '#1 hash.txt'", "missing"},
        {"a case-only rename", "mv '#1 hash.txt' '#1 HASH.txt'", "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, RunTool("rm -rf '" + b + "' && cp -a '" + a + "' '" + b + "'"));
        ASSERT_EQ(0, RunTool("cd '" + b + "' && " + c.command));
        const auto differences = TreeDifferences(tree, Snapshot(b));
        if (!c.seen) {
            EXPECT_TRUE(differences.empty()) << JoinLines(differences);
            continue;
        }
        ASSERT_FALSE(differences.empty());
        EXPECT_EQ(0u, differences[0].rfind(c.seen, 0)) << JoinLines(differences);
    }

    // Setting a file's time to what it was still changes its change time.
    const E2eTree before = Snapshot(a);
    SetTime(a + "/#1 hash.txt", E2eTime{file.mtimeNs / 1000000000, long(file.mtimeNs % 1000000000)});
    const auto changes = TreeChanges(before, Snapshot(a));
    ASSERT_EQ(1u, changes.size()) << JoinLines(changes);
    EXPECT_EQ("changed change-time '#1 hash.txt'", changes[0]);
}

} // namespace
