// Symbolic links in real runs of the service program. On a side the run
// writes, a link is never followed: a link where the source has a file or
// a folder is replaced as a link, an extra one is removed as a link, and
// the files it points to (outside the task's folders) keep their contents,
// inodes and times. On the side the run reads, a link to a file, a
// dangling link and a loop are carried as links onto a local side.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "platform/codepage.h"
#include "support/ToolRun.h"

namespace {

// A folder beside the sides that no task names, with awkward files.
std::string MakeOutside(E2eScratch& s)
{
    const std::string outside = s.Path("outside");
    MakeTree(outside, {{"keep me.txt", "outside\n"}, {"100% #1.txt", "percent hash\n"}, {"deep/er.txt", "deeper\n"}});
    return outside;
}

std::string LinkText(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

#define EXPECT_UNCHANGED(before, root)                                                                   \
    do {                                                                                                 \
        const auto changes_ = TreeChanges(before, Snapshot(root));                                       \
        EXPECT_TRUE(changes_.empty()) << (root) << " changed:\n" << JoinLines(changes_);                 \
    } while (0)

} // namespace

// The target holds links out of its root where the source has a folder
// and a file, and one more the source does not have: the mirror replaces
// the first two and removes the third, each as a link, and the outside
// folder keeps every file as it was.
TEST(Link, AMirrorNeverFollowsALinkOnTheTarget)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const std::string outside = MakeOutside(s);
    std::vector<E2eFile> files = AwkwardFiles();
    files.push_back({"sub/mine.txt", "mine\n"});
    files.push_back({"sub/Cafe\xCC\x81 100%.txt", "nfd\n"});
    files.push_back({"keep me.txt", "a file of the source\n"});
    for (const E2eFile& f : CaseTwinFiles()) files.push_back(f);
    MakeTree(one, files);
    MakeTree(two, {{"unrelated.txt", "old\n"}});
    ASSERT_EQ(0, ::symlink("../outside", (two + "/sub").c_str()));
    // Case twins of the source's names: links the source does not have,
    // and a link where it has one twin of a case-twin pair.
    ASSERT_EQ(0, ::symlink("../outside", (two + "/Sub").c_str()));
    ASSERT_EQ(0, ::symlink("../outside/keep me.txt", (two + "/Keep Me.txt").c_str()));
    ASSERT_EQ(0, ::symlink("../outside", (two + "/dir").c_str()));
    ASSERT_EQ(0, ::symlink("../outside/keep me.txt", (two + "/keep me.txt").c_str()));
    ASSERT_EQ(0, ::symlink("../outside", (two + "/extra").c_str()));
    const E2eTree outsideBefore = Snapshot(outside);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_UNCHANGED(outsideBefore, outside);
    EXPECT_FALSE(IsLink(two + "/sub"));
    EXPECT_FALSE(IsLink(two + "/keep me.txt"));
    EXPECT_FALSE(Exists(two + "/extra"));
    EXPECT_FALSE(Exists(two + "/Sub"));
    EXPECT_FALSE(Exists(two + "/Keep Me.txt"));
    EXPECT_FALSE(IsLink(two + "/dir"));
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two, outside);
}

// Both ways, a link on either side is a link: it is carried to the other
// side as a link, and nothing is read or written through it.
TEST(Link, TwoWayCarriesLinksAsLinks)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const std::string outside = MakeOutside(s);
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : CaseTwinFiles()) files.push_back(f);
    MakeTree(one, files);
    MakeTree(two, {{"theirs #2.txt", "theirs\n"}});
    ASSERT_EQ(0, ::symlink("../outside", (two + "/out").c_str()));
    ASSERT_EQ(0, ::symlink("../outside/keep me.txt", (one + "/file link").c_str()));
    // Case twins, one on each side: both arrive, each as its own link.
    ASSERT_EQ(0, ::symlink("../outside/deep", (one + "/Out").c_str()));
    ASSERT_EQ(0, ::symlink("../outside/100% #1.txt", (two + "/File Link").c_str()));
    const E2eTree outsideBefore = Snapshot(outside);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_UNCHANGED(outsideBefore, outside);
    EXPECT_EQ("../outside", LinkText(one + "/out"));
    EXPECT_EQ("../outside/keep me.txt", LinkText(two + "/file link"));
    EXPECT_EQ("../outside/deep", LinkText(two + "/Out"));
    EXPECT_EQ("../outside/100% #1.txt", LinkText(one + "/File Link"));
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two, outside);
}

// Links the source holds that lead nowhere, to themselves or to a file are
// carried as links: no run fails on them, an unchanged rerun moves
// nothing, and a run killed half-way is completed by the next.
TEST(Link, DanglingLoopingAndFileLinksOfTheSourceArriveAsLinks)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const std::string outside = MakeOutside(s);
    std::vector<E2eFile> files = ManyFiles(1500, 2048);
    for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
    files.push_back({"data #1.txt", "data\n"});
    for (const E2eFile& f : CaseTwinFiles()) files.push_back(f);
    MakeTree(one, files);
    ASSERT_EQ(0, ::symlink("no such file", (one + "/dangling 100%").c_str()));
    ASSERT_EQ(0, ::symlink("loop", (one + "/loop").c_str()));
    // Case twins of links and of the twins' files.
    ASSERT_EQ(0, ::symlink("No Such File", (one + "/Dangling 100%").c_str()));
    ASSERT_EQ(0, ::symlink("Loop", (one + "/Loop").c_str()));
    ASSERT_EQ(0, ::symlink("Case.txt", (one + "/CASE.txt").c_str()));
    ASSERT_EQ(0, ::symlink("data #1.txt", (one + "/to data").c_str()));
    ASSERT_EQ(0, ::symlink("../outside/keep me.txt", (one + "/to outside").c_str()));
    const E2eTree outsideBefore = Snapshot(outside);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 300; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    EXPECT_UNCHANGED(outsideBefore, outside);
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("no such file", LinkText(two + "/dangling 100%"));
    EXPECT_EQ("loop", LinkText(two + "/loop"));
    EXPECT_EQ("No Such File", LinkText(two + "/Dangling 100%"));
    EXPECT_EQ("Loop", LinkText(two + "/Loop"));
    EXPECT_EQ("Case.txt", LinkText(two + "/CASE.txt"));
    EXPECT_EQ("data #1.txt", LinkText(two + "/to data"));
    EXPECT_EQ("../outside/keep me.txt", LinkText(two + "/to outside"));
    EXPECT_SAME_TREE(one, two);
    EXPECT_UNCHANGED(outsideBefore, outside);
    EXPECT_MOVES_NOTHING(s, p, t, one, two, outside);
}

// Killed while it copies into a folder the target held as a link out of
// its root, the run has not touched the outside folder, and the next run
// completes the mirror.
TEST(Link, ARunKilledOverALinkIsCompletedByTheNext)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    const std::string outside = MakeOutside(s);
    std::vector<E2eFile> files;
    for (const E2eFile& f : ManyFiles(1500, 2048)) files.push_back({"sub/" + f.path, f.content, f.mtime, f.mode});
    // The link's case twin is a folder of the source, and so is the link's own name.
    for (const E2eFile& f : CaseTwinFiles()) files.push_back({"Sub/" + f.path, f.content, f.mtime, f.mode});
    MakeTree(one, files);
    MakeTree(two, {});
    ASSERT_EQ(0, ::symlink("../outside", (two + "/sub").c_str()));
    const E2eTree outsideBefore = Snapshot(outside);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 300; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    EXPECT_UNCHANGED(outsideBefore, outside);
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_SAME_TREE(one, two);
    EXPECT_UNCHANGED(outsideBefore, outside);
    EXPECT_MOVES_NOTHING(s, p, t, one, two, outside);
}

// Onto a side that keeps no links (a zip archive), the source's file,
// dangling and looping links are left out, said once in the log, and no
// run fails on them; an unchanged rerun moves nothing.
TEST(Link, SidesWithoutLinksLeaveThemOutAndSaySoOnce)
{
    E2eScratch s;
    const std::string one = s.Path("one"), archive = s.Path("zips/side #1.zip");
    MakeTree(one, AwkwardFiles());
    ASSERT_EQ(0, ::symlink("nowhere", (one + "/dangling").c_str()));
    ASSERT_EQ(0, ::symlink("loop", (one + "/loop").c_str()));
    ASSERT_EQ(0, ::symlink("R&D notes.txt", (one + "/to notes").c_str()));
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one),
                                E2eSide{SIDE_ZIP, archive, [archive](CVykPropertyBag& bag) {
                                            bag.SetString("szZipFile", WideFromUtf8(archive).c_str());
                                        }});
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    std::string names;
    ASSERT_EQ(0, RunTool("zipinfo -1 '" + archive + "'", &names));
    EXPECT_EQ(std::string::npos, names.find("dangling")) << names;
    EXPECT_EQ(std::string::npos, names.find("to notes")) << names;
    EXPECT_NE(std::string::npos, names.find("R&D notes.txt")) << names;
    const std::string log = s.AppLog();
    const size_t first = log.find("left out");
    EXPECT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find("left out", first + 1)) << log;
    EXPECT_MOVES_NOTHING(s, p, t, one);
}

// An SFTP target whose server follows links: links in its folder to a
// folder and a file outside it, where the source has a folder and a file,
// and one more the source does not have. The mirror replaces the first two
// and removes the third, each as a link; the outside folder keeps every
// file; a run killed half-way and the next leave it so too.
TEST(Link, AMirrorToSftpNeverWritesThroughTheServersLinks)
{
    remoterow::SftpRemote r;
    ASSERT_EQ("", r.Error());
    E2eScratch s;
    const std::string one = s.Path("one"), tree = r.Backing();
    const std::string outside = MakeOutside(s);
    // No case twins: this side compares names without case.
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : ManyFiles(300, 1024)) files.push_back({"sub/" + f.path, f.content, f.mtime, f.mode});
    files.push_back({"sub/Cafe\xCC\x81 #1.txt", "nfd\n"});
    files.push_back({"keep me.txt", "a file of the source\n"});
    MakeTree(one, files);
    ASSERT_EQ(0, ::symlink(outside.c_str(), (tree + "/sub").c_str()));
    ASSERT_EQ(0, ::symlink((outside + "/keep me.txt").c_str(), (tree + "/keep me.txt").c_str()));
    ASSERT_EQ(0, ::symlink(outside.c_str(), (tree + "/extra").c_str()));
    const E2eTree outsideBefore = Snapshot(outside);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), r.Side());
    p.Save();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(tree) > 100; });
    EXPECT_TRUE(killed.exitCode == 128 + 9 || killed.exitCode == 0) << killed;
    EXPECT_UNCHANGED(outsideBefore, outside);
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_UNCHANGED(outsideBefore, outside);
    for (const char* name : {"/sub", "/keep me.txt"}) EXPECT_FALSE(IsLink(tree + name)) << name;
    EXPECT_FALSE(Exists(tree + "/extra"));
    EXPECT_EQ(remoterow::Expected(one, true), r.Stored());
    EXPECT_MOVES_NOTHING(s, p, t, one, outside);
}
