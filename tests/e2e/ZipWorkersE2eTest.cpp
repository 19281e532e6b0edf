// A mirror whose replaced and deleted files go into a zip backup, run with
// the worker pool and without: the workers share the run's one archive
// under the engine's lock, so both runs give the same entries, and Info-ZIP
// and 7-Zip find the archive good.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "E2eProject.h"
#include "support/ToolRun.h"

namespace {

std::string Quoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The run's dated archive beside the backup folder.
std::string OnlyArchive(E2eScratch& s)
{
    std::string out;
    EXPECT_EQ(0, RunTool("cd " + Quoted(s.Root()) + " && ls versions*.zip", &out)) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(std::string::npos, out.find('\n')) << out;
    return s.Path(out);
}

std::vector<std::string> Listing(const std::string& archive)
{
    std::string out;
    EXPECT_EQ(0, RunTool("unzip -Z1 " + Quoted(archive), &out)) << out;
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    std::vector<std::string> names;
    std::string replacedText;
};

Outcome MirrorWithZipBackup(int workers)
{
    SCOPED_TRACE("workers " + std::to_string(workers));
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    // The target holds older versions of every file and some of its own.
    std::vector<E2eFile> old = ManyFiles(60, 3000, 6);
    for (int i = 0; i < 4; ++i) old.push_back({"big/part " + std::to_string(i) + ".bin", std::string(300000, 'o')});
    std::vector<E2eFile> fresh = old;
    for (E2eFile& f : fresh) {
        f.content = "new " + f.content.substr(0, f.content.size() / 2);
        f.mtime = {kOldTime.sec + 86400 * 400, 0};
    }
    for (const E2eFile& f : AwkwardFiles()) {
        if (f.path.empty() || f.path.back() == '/') continue;
        old.push_back({"gone/" + f.path, "only on the target: " + f.path});
    }
    MakeTree(two, old);
    MakeTree(one, fresh);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    t.CopyOptions.iNumOfThread = static_cast<uint32_t>(workers);
    E2eProject::BackupInto(t, LocalSide(s.Path("versions")), true);
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_SAME_TREE(one, two);
    Outcome outcome;
    const std::string archive = OnlyArchive(s);
    std::string out;
    EXPECT_EQ(0, RunTool("7z t -bd " + Quoted(archive) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, RunTool("unzip -tqq " + Quoted(archive) + " 2>&1", &out)) << out;
    outcome.names = Listing(archive);
    EXPECT_EQ(0, RunTool("unzip -p " + Quoted(archive) + " " + Quoted("big/part 2.bin"), &outcome.replacedText));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
    return outcome;
}

TEST(ZipWorkers, FourWorkersWriteTheSameBackupArchiveAsNone)
{
    const Outcome none = MirrorWithZipBackup(0);
    const Outcome four = MirrorWithZipBackup(4);
    EXPECT_EQ(none.names, four.names);
    EXPECT_GT(none.names.size(), 64u);
    EXPECT_EQ(std::string(300000, 'o'), four.replacedText);
}

}   // namespace
