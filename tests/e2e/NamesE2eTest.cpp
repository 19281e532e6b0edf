// Names and roots by real runs of the service program: names that differ
// only in case, a case-only rename, user files named like the engine's own
// companions, numbered copies, a folder that cannot be listed, and roots
// that are one folder or lie one inside the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/SafeText.h"
#include "support/FatVolume.h"

namespace {

std::string TaskList(const tagSYNC_ITEM& t) { return "S" + std::to_string(t.General.dwTaskID); }

// The names of the files and folders below root, as stored.
std::set<std::string> NamesBelow(const std::string& root)
{
    std::set<std::string> out;
    for (const auto& [path, e] : Snapshot(root)) out.insert(path);
    return out;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Root reads every folder whatever its mode: the runs started from now on
// (the service program and what it starts) go without that right, so a
// folder made unreadable is unreadable to them. Each row of the suite runs
// in a process of its own.
bool RunsWithoutReadingEverything()
{
    if (::geteuid() != 0) return true;
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

}   // namespace

// Two names that differ only in case are two files on a side that tells
// case apart: both arrive, and nothing moves on a rerun.
TEST(Names, CaseTwinsBothArriveOnACaseSensitiveTarget)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files = CaseTwinFiles();
    for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// A FAT target holds one of the two at most: the run reports the
// conflict and fails, writes neither twin over the other, and still
// copies the rest.
TEST(Names, CaseTwinsMeetingAFatTargetAreAReportedConflict)
{
    FatVolume fat;
    if (!fat.mounted) GTEST_SKIP() << "no FAT volume: needs dosfstools and a loop mount or fusefat";
    E2eScratch s;
    const std::string one = s.Path("one");
    std::vector<E2eFile> files = CaseTwinFiles();
    files.push_back({"plain.txt", "plain\n"});
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(fat.mountPoint));
    p.Save();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "rerun" : "first run");
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(1, run.exitCode) << run << s.AppLog();
        const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
        EXPECT_NE(0u, result.lastError);
        EXPECT_NE(std::string::npos, result.lastErrorText.find("case")) << result.lastErrorText;
        std::set<std::string> names;
        for (const std::string& name : NamesBelow(fat.mountPoint)) names.insert(Lower(name));
        EXPECT_EQ((std::set<std::string>{"plain.txt"}), names);
        EXPECT_EQ("plain\n", fat.Read("plain.txt"));
    }
}

// Renamed on the source in case only: the target file takes the new
// spelling, on a target that tells case apart and on one that folds it.
TEST(Names, ACaseOnlyRenameRenamesTheTarget)
{
    for (const bool onFat : {false, true}) {
        SCOPED_TRACE(onFat ? "FAT target" : "local target");
        FatVolume fat;
        if (onFat && !fat.mounted) {
            GTEST_SKIP() << "no FAT volume: needs dosfstools and a loop mount or fusefat";
        }
        E2eScratch s;
        const std::string one = s.Path("one"), two = onFat ? fat.mountPoint : s.Path("two");
        MakeTree(one, {{"report.txt", "the report\n"}, {"notes/list.txt", "a list\n"}, {"other.txt", "other\n"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
        p.Save();
        const E2eRun first = s.Run(p, t);
        ASSERT_EQ(0, first.exitCode) << first << s.AppLog();

        ASSERT_EQ(0, ::rename((one + "/report.txt").c_str(), (one + "/Report.txt").c_str()));
        ASSERT_EQ(0, ::rename((one + "/notes/list.txt").c_str(), (one + "/notes/LIST.txt").c_str()));
        const E2eRun second = s.Run(p, t);
        EXPECT_EQ(0, second.exitCode) << second << s.AppLog();
        const std::set<std::string> names = NamesBelow(two);
        EXPECT_EQ((std::set<std::string>{"Report.txt", "notes", "notes/LIST.txt", "other.txt"}), names);
        if (onFat) {
            // Read from the image itself. (Through FUSE a renamed entry is
            // dated anew, so a rerun copies again: only the names are
            // checked after it.)
            EXPECT_EQ("the report\n", fat.Read("Report.txt"));
            const E2eRun third = s.Run(p, t);
            EXPECT_EQ(0, third.exitCode) << third;
            EXPECT_EQ(names, NamesBelow(two));
        } else {
            EXPECT_SAME_TREE(one, two);
            EXPECT_MOVES_NOTHING(s, p, t, one, two);
        }
    }
}

// A sub-folder the run cannot list (here: no right to read it) is an
// error of the run, and nothing below it is deleted on the other side,
// whatever the mode.
TEST(Names, AFolderThatCannotBeListedDeletesNothingBelowIt)
{
    if (!RunsWithoutReadingEverything()) GTEST_SKIP() << "cannot give up the right to read every folder";
    for (const E2eMode mode : {E2eMode::Mirror, E2eMode::TwoWay}) {
        SCOPED_TRACE(mode == E2eMode::Mirror ? "mirror" : "two-way");
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        MakeTree(one, {{"keep.txt", "keep\n"}, {"sub/b.txt", "b\n"}, {"sub/deep/c.txt", "c\n"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(mode, LocalSide(one), LocalSide(two));
        p.Save();
        const E2eRun first = s.Run(p, t);
        ASSERT_EQ(0, first.exitCode) << first << s.AppLog();
        const E2eTree before = Snapshot(two);

        ASSERT_EQ(0, ::chmod((one + "/sub").c_str(), 0));
        const E2eRun run = s.Run(p, t);
        ::chmod((one + "/sub").c_str(), 0755);
        EXPECT_EQ(1, run.exitCode) << run << s.AppLog();
        EXPECT_NE(0u, ReadTaskResult(p.Path(), t.General.dwTaskID).lastError);
        const auto changes = TreeChanges(before, Snapshot(two));
        EXPECT_TRUE(changes.empty()) << JoinLines(changes);
        // Readable again, the next run finds everything as it was.
        const E2eRun again = s.Run(p, t);
        EXPECT_EQ(0, again.exitCode) << again;
        EXPECT_SAME_TREE(one, two);
    }
}

// Roots that are one folder, or one inside the other, however written:
// the task fails at once and nothing anywhere changes (not even the
// backup folder beside side 1 is made).
TEST(Names, IdenticalAndNestedRootsAreRefusedWithNothingChanged)
{
    struct Case {
        const char* what;
        const char* side1;
        const char* side2;
    } cases[] = {
        {"side 2 inside side 1", "A", "A/sub"},
        {"side 1 inside side 2", "A/sub", "A"},
        {"side 1 inside side 2 through a link", "linkA/sub", "A"},
        {"the same folder", "A", "A"},
        {"the same folder through a link", "A", "linkA"},
        {"the same folder through ..", "A", "A/sub/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        MakeTree(s.Path("A"), {{"y.txt", "y\n"}, {"sub/x.txt", "x\n"}, {"sub/deeper/z.txt", "z\n"}});
        ASSERT_EQ(0, ::symlink(s.Path("A").c_str(), s.Path("linkA").c_str()));
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(s.Path(c.side1)), LocalSide(s.Path(c.side2)));
        p.Save();
        // The trees, and the backup folder a run would make beside side 1.
        static const std::set<std::string> watched = {"A", "linkA", "A.bak", "linkA.bak"};
        auto skip = [](const std::string& path) { return watched.count(path.substr(0, path.find('/'))) == 0; };
        const E2eTree before = Snapshot(s.Root(), skip);
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(1, run.exitCode) << run << s.AppLog();
        const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
        EXPECT_TRUE(result.lastErrorText.find("inside") != std::string::npos ||
                    result.lastErrorText.find("same folder") != std::string::npos)
            << result.lastErrorText;
        const auto changes = TreeChanges(before, Snapshot(s.Root(), skip));
        EXPECT_TRUE(changes.empty()) << JoinLines(changes);
    }
}

// Files of the user whose names begin like the engine's companions of an
// interrupted copy are files like any other: copied, replaced, deleted.
TEST(Names, UserFilesNamedLikeCompanionsAreSynchronised)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, {{"_KV8_x.txt", "mine\n"}, {"_KV8_notes.KV_.txt", "notes\n"}, {"_kv8_.txt", "short\n"},
                   {"sub/_KV8_deep.txt", "deep\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);

    WriteFileAt(one + "/_KV8_x.txt", "mine, changed\n", {kOldTime.sec + 86400 * 400, 0});
    ASSERT_EQ(0, ::unlink((one + "/_KV8_notes.KV_.txt").c_str()));
    const E2eRun changed = s.Run(p, t);
    EXPECT_EQ(0, changed.exitCode) << changed << s.AppLog();
    EXPECT_SAME_TREE(one, two);
}

// With numbered copies, a source file already named "a(1).txt" keeps its
// name on the target; the numbered copy of a.txt takes the next free one.
TEST(Names, ANumberedCopyNeverTakesTheNameOfASourceFile)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const E2eTime newer{kOldTime.sec + 86400 * 30, 0};
    MakeTree(one, {{"a.txt", "new a\n", newer}, {"a(1).txt", "my own a(1)\n"}, {"b", "new b\n", newer},
                   {"b(1)", "my own b(1)\n"}});
    MakeTree(two, {{"a.txt", "old a\n"}, {"b", "old b\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
    t.Rename.bAttachNumber = 1;
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    const E2eTree target = Snapshot(two);
    const E2eTree source = Snapshot(one);
    const struct {
        const char* path;
        const char* from;   // the source file it holds, or null: the old file kept
    } expected[] = {
        {"a.txt", nullptr}, {"a(1).txt", "a(1).txt"}, {"a(2).txt", "a.txt"},
        {"b", nullptr},     {"b(1)", "b(1)"},         {"b(2)", "b"},
    };
    EXPECT_EQ(std::size(expected), target.size());
    for (const auto& x : expected) {
        SCOPED_TRACE(x.path);
        ASSERT_EQ(1u, target.count(x.path));
        if (x.from) EXPECT_EQ(source.at(x.from).sha256, target.at(x.path).sha256);
        else EXPECT_NE(source.at(x.path).sha256, target.at(x.path).sha256);
    }
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// Names with a part that starts with '.' are stored and restored like any
// other on a side with encrypted names.
TEST(Names, LeadingDotNamesTravelThroughEncryptedNames)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two"), back = s.Path("back");
    std::vector<E2eFile> files = AwkwardFiles();
    files.push_back({".config/.hidden 100%.txt", "dot in a dot folder\n"});
    files.push_back({"sub/.#draft#", "hash\n"});
    files.push_back({"..two dots", "two\n"});
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& store = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    tagSYNC_ITEM& restore = p.AddTask(E2eMode::Mirror, LocalSide(two), LocalSide(back));
    for (auto [t, option] : {std::pair<tagSYNC_ITEM*, uint32_t>{&store, ENCRYPT_FOLDER2}, {&restore, ENCRYPT_FOLDER1}}) {
        t->Encryption.dwEncryptOpt = option;
        t->Encryption.bEncryptName = 1;
        t->Encryption.bRememberPassword = 1;
        SafeCopyW(t->Encryption.szCryptPassword, u"dots pw 1", 64);
    }
    p.Save();
    E2eRun run = s.Run(p, store);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), store);
    run = s.Run(p, restore);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), restore);
    // (An empty folder does not come back through encrypted names today.)
    const auto differences = TreeDifferences(Snapshot(one, [](const std::string& path) { return path == "empty folder"; }),
                                             Snapshot(back));
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, store, one, two);
    EXPECT_MOVES_NOTHING(s, p, restore, two, back);
}

// Names ending in '.' on remote sides are compared, stored and fetched as
// they are: an unchanged rerun sends nothing again, and a mirror down over
// an identical local copy deletes nothing.
TEST(Names, TrailingDotsTravelToAndFromRemoteSides)
{
    remoterow::SftpRemote sftp;
    remoterow::FtpRemote ftp;
    for (remoterow::Remote* r : {static_cast<remoterow::Remote*>(&sftp), static_cast<remoterow::Remote*>(&ftp)}) {
        std::vector<E2eFile> files = AwkwardFiles();
        files.push_back({"ends in a dot.", "dot\n"});
        files.push_back({"two dots 100%..", "dots\n"});
        files.push_back({"folder #1./inside.txt", "in a dotted folder\n"});
        remoterow::NamesUpAndDown(*r, files, false, false);
    }
}
