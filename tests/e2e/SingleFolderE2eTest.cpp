// "Copy to a single folder" (the Rename page's check box): every file of
// the source's tree goes into the target's root, in full runs and while a
// monitored task watches; no folder is made on the target.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "E2eProject.h"

namespace {

constexpr int kSettleMs = 7000, kLeewayMs = 2000;

// A one-way task from one/ to two/ in single-folder mode, names that two
// files would take numbered.
tagSYNC_ITEM& AddSingleFolder(E2eProject& p, const std::string& one, const std::string& two)
{
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
    t.Rename.bCopyToSameDirectory = 1;
    t.Rename.bAttachNumber = 1;
    return t;
}

// The files of a tree by what they hold and when they were written.
using FileKeys = std::multimap<std::tuple<std::string, uint64_t, int64_t>, std::string>;
FileKeys Files(const std::string& root)
{
    FileKeys out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out.emplace(std::make_tuple(e.sha256, e.size, e.mtimeNs / 100), path);   // times kept to 100 ns
    return out;
}

// Every file of the source once in the target's root, with its content
// and time; nothing else there.
std::string SingleFolderDifferences(const std::string& source, const std::string& target)
{
    std::string out;
    for (const auto& [path, e] : Snapshot(target))
        if (e.type != 'f' || path.find('/') != std::string::npos) out += "not a root file: " + path + "\n";
    const FileKeys want = Files(source), got = Files(target);
    for (auto it = want.begin(); it != want.end(); it = want.upper_bound(it->first))
        if (want.count(it->first) != got.count(it->first)) out += "missing or twice: " + it->second + "\n";
    if (want.size() != got.size())
        out += std::to_string(want.size()) + " source files, " + std::to_string(got.size()) + " in the target\n";
    return out;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

}   // namespace

TEST(SingleFolderE2e, FullRunsPutEveryFileIntoTheTargetsRootAndAKilledRunCompletes)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : CaseTwinFiles()) files.push_back(f);   // Dir/x.txt and dir/x.txt: x.txt and x(1).txt
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = AddSingleFolder(p, one, two);
    p.Save();
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog() << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", SingleFolderDifferences(one, two));
    EXPECT_TRUE(std::filesystem::exists(two + "/deep ' & + file.txt"));
    EXPECT_TRUE(std::filesystem::exists(two + "/x.txt") && std::filesystem::exists(two + "/x(1).txt"));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);

    // Many more files, the run killed half-way and started again.
    MakeTree(one, ManyFiles(600, 48 * 1024, 8));
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 40; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    const E2eRun rerun = s.Run(p, t);
    ASSERT_EQ(0, rerun.exitCode) << rerun << s.AppLog() << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", SingleFolderDifferences(one, two));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

TEST(SingleFolderE2e, AMonitoredTaskPutsANewFileOfASubFolderIntoTheTargetsRoot)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = AddSingleFolder(p, one, two);
    t.Schedule.ScheduleMode |= SCHEDULE_REALTIME;
    p.Save();
    const std::string list = "S" + std::to_string(t.General.dwTaskID);

    std::filesystem::create_directories(two);
    std::unique_ptr<E2eProcess> watching = s.Start(p.Path(), list);
    ASSERT_TRUE(watching);
    // The first run leaves the target as a full run does; then a probe in
    // the root, written again until it arrives, shows the watchers are on.
    ASSERT_TRUE(WaitFor([&] { return SingleFolderDifferences(one, two).empty(); }, 60000))
        << SingleFolderDifferences(one, two);
    bool watched = false;
    for (int attempt = 0; attempt < 6 && !watched && watching->Running(); ++attempt) {
        WriteFileAt(one + "/probe.txt", "the monitor watches\n", kOldTime);
        watched = WaitFor([&] { return std::filesystem::exists(two + "/probe.txt"); }, kSettleMs + kLeewayMs);
    }
    ASSERT_TRUE(watched) << "the monitor never copied a new file" << s.AppLog();

    // A new file deep down: NFD name with '%' and '#', an old time.
    const std::string arrived = two + "/new cafe\xCC\x81 %#.txt";
    const auto written = std::chrono::steady_clock::now();
    WriteFileAt(one + "/sub %41 folder/#inner/new cafe\xCC\x81 %#.txt", "made while watched\n", kOldTime);
    EXPECT_TRUE(WaitFor([&] { return SingleFolderDifferences(one, two).empty(); }, kSettleMs + kLeewayMs + 10000))
        << SingleFolderDifferences(one, two);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written);
    EXPECT_TRUE(std::filesystem::exists(arrived));
    EXPECT_LE(took.count(), kSettleMs + kLeewayMs) << "applied after " << took.count() << " ms";
    RecordProperty("applied_ms", static_cast<int>(took.count()));
    watching->KillHard();
    watching->Wait(20000);

    // Started again after the kill: its first pass moves nothing; a new
    // root file arriving shows it is over, and is all that changed.
    const E2eTree settled = Snapshot(two);
    std::unique_ptr<E2eProcess> again = s.Start(p.Path(), list);
    ASSERT_TRUE(again);
    bool live = false;
    for (int attempt = 0; attempt < 6 && !live && again->Running(); ++attempt) {
        WriteFileAt(one + "/big/after the kill.txt", "the rerun watches\n", kOldTime);
        live = WaitFor([&] { return std::filesystem::exists(two + "/after the kill.txt"); }, kSettleMs + kLeewayMs);
    }
    EXPECT_TRUE(live) << "the rerun never copied a new file";
    const std::vector<std::string> changes = TreeChanges(settled, Snapshot(two));
    EXPECT_EQ(1u, changes.size()) << JoinLines(changes);
    again->KillHard();
    again->Wait(20000);
}
