// Real-time monitored tasks run by the service program: changes made
// while the task watches are carried to the other side within the settle
// time, under the names a full run gives them (rename rules, encrypted
// names).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "E2eProject.h"
#include "filesys/RenamePatterns.h"
#include "foundation/SafeText.h"

namespace {

constexpr const char16_t* kPassword = u"e2e monitor password";
// The monitor applies a change once it is 7 s old; 2 s more for the loop
// and the copy.
constexpr int kSettleMs = 7000, kLeewayMs = 2000;

// "é" written as e and a combining acute accent (NFD).
const std::string kNfdName = "new cafe\xCC\x81 %#.doc";

void AddRule(tagSYNC_ITEM& task, const char16_t* from, const char16_t* to)
{
    auto compile = [](const char16_t* text) {
        const int n = CompileRenamePattern(text, -1, nullptr, 0, 0);
        std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0);
        CompileRenamePattern(text, -1, out.data(), n + 1, 0);
        return out;
    };
    ASSERT_TRUE(task.Rename.AddRenameRule(compile(from).data(), compile(to).data(), 0));
}

// The Encryption page: contents and names encrypted on one side
// (ENCRYPT_FOLDER1 or ENCRYPT_FOLDER2), the password remembered.
void EncryptNames(tagSYNC_ITEM& t, uint32_t option)
{
    t.Encryption.dwEncryptOpt = option;
    t.Encryption.bEncryptName = 1;
    t.Encryption.bRememberPassword = 1;
    SafeCopyW(t.Encryption.szCryptPassword, kPassword, 64);
}

// The mirror of this file's rows: side 2 with encrypted contents and names,
// ".doc" files stored as "-v.doc".
tagSYNC_ITEM& AddMirror(E2eProject& p, const std::string& one, const std::string& two)
{
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    EncryptNames(t, ENCRYPT_FOLDER2);
    AddRule(t, u"*<1>.doc", u"*<1>-v.doc");
    return t;
}

// The task that reads the encrypted side back into plain files.
tagSYNC_ITEM& AddRestore(E2eProject& p, const std::string& two, const std::string& back)
{
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(two), LocalSide(back));
    EncryptNames(t, ENCRYPT_FOLDER1);
    return t;
}

std::vector<E2eFile> StartTree()
{
    std::vector<E2eFile> files = AwkwardFiles();   // leading dots too
    files.push_back({"keep %.doc", "kept as it is\n"});
    files.push_back({"x #.doc", "renamed while watched\n"});
    files.push_back({"gone#.doc", "deleted while watched\n"});
    files.push_back({"sub/nested %#.doc", "below a folder\n"});
    return files;
}

// The three changes the row makes while the task watches, at once; old
// times, awkward names.
void ChangeWhileWatched(const std::string& one)
{
    WriteFileAt(one + "/" + kNfdName, "made while watched\n", kOldTime);
    ASSERT_EQ(0, std::rename((one + "/x #.doc").c_str(), (one + "/y %#.doc").c_str()));
    ASSERT_EQ(0, std::remove((one + "/gone#.doc").c_str()));
}

// Names (and kinds and sizes) of a tree, without contents: the encrypted
// side's contents differ from run to run, its names do not.
std::set<std::string> Listing(const std::string& root)
{
    std::set<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& [path, e] : Snapshot(root))
        out.insert(std::string(1, e.type) + " " + path + " " + (e.type == 'f' ? std::to_string(e.size) : ""));
    return out;
}

std::string Diff(const std::set<std::string>& want, const std::set<std::string>& got)
{
    std::string out;
    for (const std::string& s : want)
        if (!got.count(s)) out += "missing " + s + "\n";
    for (const std::string& s : got)
        if (!want.count(s)) out += "extra " + s + "\n";
    return out;
}

// The monitor's record file (UTF-16) as plain ASCII, for failure messages.
std::string MonitorRecords(const E2eScratch& s)
{
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(s.Root())) {
        if (e.path().string().find(".Sync") == std::string::npos) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) out += bytes[i + 1] ? '?' : bytes[i];
    }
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

TEST(MonitorE2e, AppliesACreatedRenamedAndDeletedFileAsAFullRunWould)
{
    // What full runs make of the first tree and of the changed one.
    E2eScratch r;
    MakeTree(r.Path("one"), StartTree());
    E2eProject rp(r.Path("p.qmvr"));
    tagSYNC_ITEM& full = AddMirror(rp, r.Path("one"), r.Path("two"));
    rp.Save();
    const E2eRun first = r.Run(rp, full);
    ASSERT_EQ(0, first.exitCode) << first << r.AppLog() << LastRunErrorTexts(r.Root(), full);
    const std::set<std::string> startWant = Listing(r.Path("two"));
    ChangeWhileWatched(r.Path("one"));
    WriteFileAt(r.Path("one/probe.txt"), "the monitor watches\n", kOldTime);
    const E2eRun second = r.Run(rp, full);
    ASSERT_EQ(0, second.exitCode) << second << r.AppLog() << LastRunErrorTexts(r.Root(), full);
    const std::set<std::string> want = Listing(r.Path("two"));
    ASSERT_NE(startWant, want);

    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, StartTree());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = AddMirror(p, one, two);
    t.Schedule.ScheduleMode |= SCHEDULE_REALTIME;
    t.Misc.MonitorDetailedLog = 1;
    tagSYNC_ITEM& restore = AddRestore(p, two, s.Path("back"));
    p.Save();

    std::unique_ptr<E2eProcess> watching = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    ASSERT_TRUE(watching);
    // The first run leaves side 2 as a full run does; then one new file
    // shows that the watchers are on (written again until it arrives).
    ASSERT_TRUE(WaitFor([&] { return Listing(two) == startWant; }, 60000)) << Diff(startWant, Listing(two));
    const size_t before = Listing(two).size();
    bool watched = false;
    for (int attempt = 0; attempt < 6 && !watched && watching->Running(); ++attempt) {
        WriteFileAt(one + "/probe.txt", "the monitor watches\n", kOldTime);
        watched = WaitFor([&] { return Listing(two).size() > before; }, kSettleMs + kLeewayMs);
    }
    ASSERT_TRUE(watched) << "the monitor never copied a new file";
    ASSERT_TRUE(watching->Running());

    // The three changes at once.
    const auto changed = std::chrono::steady_clock::now();
    ChangeWhileWatched(one);

    const bool applied = WaitFor([&] { return Listing(two) == want; }, kSettleMs + kLeewayMs + 10000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed);
    EXPECT_TRUE(applied) << Diff(want, Listing(two)) << MonitorRecords(s);
    EXPECT_LE(took.count(), kSettleMs + kLeewayMs) << "applied after " << took.count() << " ms";
    RecordProperty("applied_ms", static_cast<int>(took.count()));
    // A monitored task runs until it is stopped: the process is killed and
    // waited for.
    watching->KillHard();
    watching->Wait(20000);
    EXPECT_FALSE(watching->Running());

    // Started again after the kill: its first pass moves nothing. A new
    // file arriving shows that pass is over and the watchers are on; it is
    // all that changed.
    const E2eTree settled = Snapshot(two);
    std::unique_ptr<E2eProcess> again = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    ASSERT_TRUE(again);
    bool live = false;
    for (int attempt = 0; attempt < 6 && !live && again->Running(); ++attempt) {
        WriteFileAt(one + "/after the kill.txt", "the rerun watches\n", kOldTime);
        live = WaitFor([&] { return Snapshot(two).size() > settled.size(); }, kSettleMs + kLeewayMs);
    }
    EXPECT_TRUE(live) << "the rerun never copied a new file";
    const std::vector<std::string> changes = TreeChanges(settled, Snapshot(two));
    EXPECT_EQ(1u, changes.size()) << JoinLines(changes);
    again->KillHard();
    again->Wait(20000);
    ASSERT_EQ(0, std::remove((one + "/after the kill.txt").c_str()));
    for (const auto& [path, e] : Snapshot(two))
        if (!settled.count(path)) std::filesystem::remove(two + "/" + path);

    // Read back through the encrypted side: side 1's files under the rule's names.
    std::filesystem::create_directories(s.Path("back"));
    const E2eRun back = s.Run(p, restore);
    ASSERT_EQ(0, back.exitCode) << back << s.AppLog();
    E2eTree expected = Snapshot(one), got;
    for (auto& [path, e] : Snapshot(s.Path("back")))
        if (e.type != 'd') got[path] = e;
    E2eTree renamed;
    for (auto& [path, e] : expected) {
        if (e.type == 'd') continue;
        std::string name = path;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".doc") == 0) name.insert(name.size() - 4, "-v");
        renamed[name] = e;
    }
    E2eCompare how;
    how.modes = false;
    EXPECT_EQ("", JoinLines(TreeDifferences(renamed, got, how)));
}
