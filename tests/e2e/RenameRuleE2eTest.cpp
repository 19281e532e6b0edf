// A rename rule as the rule dialog makes it ("*.txt" to "*1.bak", the
// digit after the wildcard its reference) run by the service program: every
// matching file arrives under its new name with the same bytes and time,
// the rest as it is; an unchanged rerun moves nothing and a killed run
// completes on the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "E2eProject.h"
#include "filesys/RenamePatterns.h"

namespace {

tagSYNC_ITEM& AddRenamingCopy(E2eProject& p, const std::string& one, const std::string& two)
{
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
    // The cells the dialog's fields give: each wildcard with its number.
    auto compile = [](const char16_t* text) {
        const int n = CompileRenamePattern(text, -1, nullptr, 0, 0);
        std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0);
        CompileRenamePattern(text, -1, out.data(), n + 1, 0);
        return out;
    };
    EXPECT_TRUE(t.Rename.AddRenameRule(compile(u"*<1>.txt").data(), compile(u"*<1>.bak").data(), 0));
    return t;
}

// The source's files under the names the rule gives, against the target's:
// content and time per path.
std::string RenamedDifferences(const std::string& source, const std::string& target)
{
    std::map<std::string, std::pair<std::string, int64_t>> want, got;
    for (const auto& [path, e] : Snapshot(source)) {
        if (e.type != 'f') continue;
        std::string name = path;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.replace(name.size() - 4, 4, ".bak");
        want[name] = {e.sha256, e.mtimeNs / 100};
    }
    for (const auto& [path, e] : Snapshot(target))
        if (e.type == 'f') got[path] = {e.sha256, e.mtimeNs / 100};
    std::string out;
    for (const auto& [path, v] : want)
        if (!got.count(path)) out += "missing: " + path + "\n";
        else if (got[path] != v) out += "differs: " + path + "\n";
    for (const auto& [path, v] : got)
        if (!want.count(path)) out += "not wanted: " + path + "\n";
    return out;
}

}   // namespace

TEST(RenameRuleE2e, FilesArriveUnderTheirNewNamesAndAKilledRunCompletes)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : CaseTwinFiles()) files.push_back(f);
    files.push_back({"sub %#/cafe\xCC\x81 100%.txt", "an NFD name with a per cent sign\n"});
    files.push_back({"keep.doc", "not matched\n"});
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = AddRenamingCopy(p, one, two);
    p.Save();
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog() << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", RenamedDifferences(one, two));
    EXPECT_TRUE(std::filesystem::exists(two + "/sub %#/cafe\xCC\x81 100%.bak"));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);

    MakeTree(one, ManyFiles(400, 48 * 1024, 8));
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 60; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    const E2eRun rerun = s.Run(p, t);
    ASSERT_EQ(0, rerun.exitCode) << rerun << s.AppLog() << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", RenamedDifferences(one, two));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}
