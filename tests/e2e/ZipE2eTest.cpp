// Zip archives as task sides and as the backup, run by the service
// program: a tree goes into a new archive that Info-ZIP and 7-Zip read,
// comes back out of it equal, and an unchanged rerun moves nothing; a zip
// backup on a side recorded as a folder stays in the scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "E2eProject.h"
#include "platform/codepage.h"
#include "support/ToolRun.h"

namespace {

std::string Quoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The side as the desktop's zip page stores it: the archive in the folder
// text and in the settings.
E2eSide ZipSide(const std::string& archive)
{
    return E2eSide{SIDE_ZIP, archive, [archive](CVykPropertyBag& bag) {
                       bag.SetString("szZipFile", WideFromUtf8(archive).c_str());
                   }};
}

// The entry names `zipinfo -1` lists, folders without their '/'.
std::set<std::string> ZipNames(const std::string& archive)
{
    std::string out;
    EXPECT_EQ(0, RunTool("zipinfo -1 " + Quoted(archive), &out)) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '/') line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return names;
}

void ExpectArchiveTestsGood(const std::string& archive)
{
    std::string out;
    EXPECT_EQ(0, RunTool("unzip -tqq " + Quoted(archive) + " 2>&1", &out)) << out;
    EXPECT_EQ(0, RunTool("7z t -bd " + Quoted(archive) + " 2>&1", &out)) << out;
}

// Zip entries keep whole seconds.
E2eCompare ZipCompare()
{
    E2eCompare how;
    how.timeResolutionNs = 1000000000;
    return how;
}

// Three files of 12 MiB of random bytes: an archive long enough to write
// that a run can be killed while it does.
std::vector<E2eFile> LargeFiles(unsigned seed)
{
    std::vector<E2eFile> files;
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i) {
        std::string bytes(12 << 20, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        files.push_back({"large/part " + std::to_string(i), bytes});
    }
    return files;
}

// The task's run, killed with SIGKILL once the archive is being written
// (it is written when the run closes it, into the folder arch).
E2eRun KilledWhileTheArchiveIsWritten(E2eScratch& s, const E2eProject& p, const tagSYNC_ITEM& t, const std::string& arch)
{
    std::unique_ptr<E2eProcess> run = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    if (!run) return {};
    auto writing = [&] {
        std::error_code ec;
        return !std::filesystem::is_empty(arch, ec);
    };
    for (int i = 0; i < 60000 && run->Running() && !writing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->KillHard();
    return run->Wait();
}

}   // namespace

TEST(ZipSide, ATreeGoesIntoANewArchiveAndComesBackEqual)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    const std::string archive = s.Path("archives/new side.zip");
    MakeTree(one, AwkwardFiles());

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& into = p.AddTask(E2eMode::Mirror, LocalSide(one), ZipSide(archive));
    p.Save();
    E2eRun run = s.Run(p, into);
    ASSERT_EQ(0, run.exitCode) << run;
    ExpectArchiveTestsGood(archive);
    // Every file is an entry, every folder an entry or the folder of one
    // (the empty folder too).
    const std::set<std::string> names = ZipNames(archive);
    for (const auto& [path, e] : Snapshot(one)) {
        const auto below = names.lower_bound(path + "/");
        const bool holdsOne = below != names.end() && below->rfind(path + "/", 0) == 0;
        EXPECT_TRUE(names.count(path) || (e.type == 'd' && holdsOne)) << path << " is not in the archive";
    }
    EXPECT_MOVES_NOTHING(s, p, into, one, s.Path("archives"));

    tagSYNC_ITEM& out = p.AddTask(E2eMode::Mirror, ZipSide(archive), LocalSide(back));
    p.Save();
    run = s.Run(p, out);
    ASSERT_EQ(0, run.exitCode) << run;
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(back), ZipCompare());
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, out, s.Path("archives"), back);
}

TEST(ZipSide, AChangedTreeReplacesItsEntriesAndTheArchiveStaysGood)
{
    E2eScratch s;
    const std::string one = s.Path("one"), archive = s.Path("arch/side.zip");
    MakeTree(one, {{"keep.txt", "kept\n"}, {"change.txt", "first\n"}, {"go/away.txt", "gone soon\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), ZipSide(archive));
    p.Save();
    ASSERT_EQ(0, s.Run(p, t).exitCode);

    WriteFileAt(one + "/change.txt", "second, longer\n", {kOldTime.sec + 7200, 0});
    ASSERT_EQ(0, ::unlink((one + "/go/away.txt").c_str()));
    ASSERT_EQ(0, ::rmdir((one + "/go").c_str()));
    MakeTree(one, {{"new #2.txt", "new\n"}});
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    ExpectArchiveTestsGood(archive);
    EXPECT_EQ((std::set<std::string>{"change.txt", "keep.txt", "new #2.txt"}), ZipNames(archive));
    std::string text;
    EXPECT_EQ(0, RunTool("unzip -p " + Quoted(archive) + " change.txt", &text));
    EXPECT_EQ("second, longer\n", text);
    EXPECT_MOVES_NOTHING(s, p, t, one, s.Path("arch"));
}

// Killed with SIGKILL while the archive is being written at the end of
// the run: the next run leaves a whole archive of the tree, and a rerun
// after that moves nothing.
TEST(ZipSide, ARunKilledWhileTheArchiveIsWrittenIsCompletedByTheNext)
{
    E2eScratch s;
    const std::string one = s.Path("one"), arch = s.Path("arch"), archive = s.Path("arch/side.zip");
    std::vector<E2eFile> files = ManyFiles(500, 2048);
    for (const E2eFile& f : LargeFiles(7)) files.push_back(f);
    for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
    MakeTree(one, files);
    ::mkdir(arch.c_str(), 0755);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), ZipSide(archive));
    p.Save();

    const E2eRun killed = KilledWhileTheArchiveIsWritten(s, p, t, arch);
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;

    const E2eRun rerun = s.Run(p, t);
    ASSERT_EQ(0, rerun.exitCode) << rerun;
    ExpectArchiveTestsGood(archive);
    const std::string out = s.Path("unzipped");
    ASSERT_EQ(0, RunTool("unzip -qq " + Quoted(archive) + " -d " + Quoted(out)));
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(out), ZipCompare());
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, t, one, arch);
}

// An archive another program wrote with bytes after its end record (as
// unzip and 7-Zip read it): a task restores every entry equal, says so in
// its log and leaves the archive as it was; an unchanged rerun moves
// nothing, and a run killed half-way is completed by the next.
TEST(ZipSide, AnArchiveWithBytesAfterItsEndRecordIsRestoredWhole)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back"), archive = s.Path("arch/padded #1 100%.zip");
    MakeTree(one, AwkwardFiles());   // case twins are one name to the zip side: a conflict, not a row here
    ::mkdir(s.Path("arch").c_str(), 0755);
    ASSERT_EQ(0, RunTool("cd " + Quoted(one) + " && zip -qry " + Quoted(archive) + " . && head -c 500 /dev/urandom >> " +
                         Quoted(archive)));
    std::string tested;
    ASSERT_EQ(0, RunTool("unzip -tqq " + Quoted(archive) + " 2>&1", &tested)) << tested;
    const E2eTree padded = Snapshot(s.Path("arch"));

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, ZipSide(archive), LocalSide(back));
    p.Save();
    // Killed once the first files landed, then run again to the end.
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(back) > 3; });
    EXPECT_TRUE(killed.exitCode == 128 + SIGKILL || killed.exitCode == 0) << killed;
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog() << LastRunErrorTexts(s.Root(), t);
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(back), ZipCompare());
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_TRUE(TreeChanges(padded, Snapshot(s.Path("arch"))).empty()) << "the archive was rewritten";
    EXPECT_NE(std::string::npos, s.AppLog().find("500 bytes after its end record")) << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, t, s.Path("arch"), back);
}

// A zip backup whose side record says "folder" (a task file written by
// hand, or by an older program): the versions go into the run's dated
// archive beside the backup folder, inside the scratch folder, never to
// the machine's root.
TEST(ZipBackup, AZipBackupOnAFolderSideStaysInTheScratchFolder)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const std::string replaced = "zip backup e2e replaced.txt", deleted = "zip backup e2e deleted.txt";
    MakeTree(one, {{replaced, "new contents\n", {kOldTime.sec + 3600, 0}}});
    MakeTree(two, {{replaced, "old contents\n"}, {deleted, "deleted contents\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    E2eProject::BackupInto(t, LocalSide(s.Path("versions")), true);
    ASSERT_EQ(static_cast<DWORD>(SIDE_LOCAL), t.Backup.SideB.dwFileSys);
    p.Save();
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(one, two);
    for (const std::string& name : {replaced, deleted}) {
        struct stat st {};
        EXPECT_NE(0, ::stat(("/" + name).c_str(), &st)) << "/" << name << " was written";
    }
    std::string archives;
    ASSERT_EQ(0, RunTool("cd " + Quoted(s.Root()) + " && ls versions*.zip", &archives)) << archives;
    while (!archives.empty() && archives.back() == '\n') archives.pop_back();
    ASSERT_EQ(std::string::npos, archives.find('\n')) << archives;
    const std::string archive = s.Path(archives);
    ExpectArchiveTestsGood(archive);
    EXPECT_EQ((std::set<std::string>{replaced, deleted}), ZipNames(archive));
    std::string text;
    EXPECT_EQ(0, RunTool("unzip -p " + Quoted(archive) + " " + Quoted(replaced), &text));
    EXPECT_EQ("old contents\n", text);
}

// A password-protected archive side as the zip page stores it (or as a
// task file saved before the setting had its page's name): every file
// entry is encrypted with the method chosen, which Info-ZIP and 7-Zip
// confirm. The first row's run is killed with SIGKILL while the archive
// is written, and the next run completes it.
TEST(ZipSide, AProtectedArchiveUsesTheEncryptionItsSettingsChoose)
{
    struct Row {
        const char* key;
        int value;
        const char* method;   // as 7-Zip names it
    };
    const Row rows[] = {
        {"iEncryptionAlgorithm", 0, "ZipCrypto"},
        {"iEncryptionAlgorithm", 1, "AES-128"},
        {"iEncryptionAlgorithm", 3, "AES-256"},
        {"iEncryptionMethod", 1, "ZipCrypto"},   // an older task file
    };
    const std::u16string password = u"pw #1%";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + std::to_string(row.value));
        const bool kill = &row == rows;
        E2eScratch s;
        const std::string one = s.Path("one"), arch = s.Path("arch"), archive = s.Path("arch/locked.zip");
        std::vector<E2eFile> files = AwkwardFiles();
        if (kill)
            for (const E2eFile& f : LargeFiles(11)) files.push_back(f);
        MakeTree(one, files);
        ::mkdir(arch.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        const E2eSide side{SIDE_ZIP, archive, [&](CVykPropertyBag& bag) {
                               bag.SetString("szZipFile", WideFromUtf8(archive).c_str());
                               bag.SetInt("bProtect", 1);
                               bag.SetProtectedString("szPassword", password.c_str());
                               bag.SetInt(row.key, row.value);
                           }};
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), side);
        p.Save();
        if (kill) {
            const E2eRun killed = KilledWhileTheArchiveIsWritten(s, p, t, arch);
            ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
        }
        const E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;

        const std::string pw = Utf8FromWide(password);
        std::string listing;
        ASSERT_EQ(0, RunTool("7z l -slt -bd -p" + Quoted(pw) + " " + Quoted(archive), &listing)) << listing;
        // One block a entry: its folder mark and method.
        int entries = 0;
        std::istringstream lines(listing);
        std::string path, folder;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
            else if (line.rfind("Folder = ", 0) == 0) folder = line.substr(9);
            else if (line.rfind("Method = ", 0) == 0 && folder == "-" && path != archive) {
                ++entries;
                EXPECT_EQ(0u, line.find(std::string("Method = ") + row.method)) << path << ": " << line;
            }
        }
        const E2eTree tree = Snapshot(one);
        EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [](const auto& e) { return e.second.type == 'f'; }), entries);
        std::string out;
        const std::string unzipped = s.Path("unzipped");
        EXPECT_EQ(0, RunTool("7z t -bd -p" + Quoted(pw) + " " + Quoted(archive) + " 2>&1", &out)) << out;
        if (std::string(row.method) == "ZipCrypto")
            EXPECT_EQ(0, RunTool("unzip -tqq -P " + Quoted(pw) + " " + Quoted(archive) + " 2>&1", &out)) << out;
        ASSERT_EQ(0, RunTool("7z x -bd -y -p" + Quoted(pw) + " -o" + Quoted(unzipped) + " " + Quoted(archive) + " 2>&1", &out)) << out;
        const auto differences = TreeDifferences(Snapshot(one), Snapshot(unzipped), ZipCompare());
        EXPECT_TRUE(differences.empty()) << JoinLines(differences);
        EXPECT_MOVES_NOTHING(s, p, t, one, arch);
    }
}
