// Tasks that copy through a snapshot of their source volume: on a btrfs
// volume of the test's own (a loop mount in the scratch folder) the run
// reads a snapshot, which is gone when it ends, also after a run killed
// half-way; on a volume without snapshots the run says so and copies the
// live files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "E2eProject.h"
#include "platform/wstr.h"
#include "support/BtrfsVolume.h"
#include "support/ToolRun.h"

namespace {

// Call this before the project is saved, since the run is started from the saved file.
void ShadowE2eUseSnapshots(tagSYNC_ITEM& t)
{
    t.VSS.bUseVolumeShadowCopy = 1;
    t.VSS.bVSSCheckOpen = 0;   // always, not only for files held open
    // The string belongs to the item and lives on the C heap: the old one is freed before its
    // pointer is overwritten, and free accepts null if none was set.
    std::free(t.VSS.pszWriters);
    t.VSS.pszWriters = WcsDup(u"System Writer|(!)ASR Writer");
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The tests compare the result with exactly 1, so a message logged twice fails as
// much as one that is absent.
size_t ShadowE2eCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}   // namespace

TEST(ShadowCopyE2e, ABtrfsSourceIsCopiedThroughASnapshotThatIsGoneAfterwards)
{
    E2eScratch s;
    BtrfsVolume volume("256M");
    ASSERT_TRUE(volume.mounted) << "needs btrfs-progs and a loop mount";
    // The source has to lie on the mounted volume to be snapshotted; the target stays in the
    // scratch folder outside it.
    const std::string one = volume.mountPoint + "/data", two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    ShadowE2eUseSnapshots(t);
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_EQ(1u, ShadowE2eCount(s.AppLog(), "Create VSS Successfully--[" + one)) << s.AppLog();
    EXPECT_TRUE(volume.Snapshots().empty()) << "the snapshot is released";
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
    // Looked at again because the check before it runs the task once more, and that run must
    // release its snapshot too.
    EXPECT_TRUE(volume.Snapshots().empty());
}

TEST(ShadowCopyE2e, ARunKilledWhileItReadsTheSnapshotLeavesNoneAfterTheNext)
{
    E2eScratch s;
    BtrfsVolume volume("256M");
    ASSERT_TRUE(volume.mounted) << "needs btrfs-progs and a loop mount";
    const std::string one = volume.mountPoint + "/data", two = s.Path("two");
    // About 12 MB in 3000 small files, which fits the 256M volume and keeps the run busy well past
    // the 300 entries at which it is killed.
    std::vector<E2eFile> files = ManyFiles(3000, 4096);
    for (const E2eFile& f : AwkwardFiles()) files.push_back(f);
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    ShadowE2eUseSnapshots(t);
    p.Save();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(two) > 300; });
    // 128 + 9 is the exit code for a death by SIGKILL, 137. Any other code means the run was not
    // cut short, and the checks below would prove nothing.
    ASSERT_EQ(128 + 9, killed.exitCode) << killed;
    // SIGKILL cannot be caught, so the run had no chance to release its snapshot.
    EXPECT_EQ(1u, volume.Snapshots().size()) << "the killed run held its snapshot";
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    // Empty covers two snapshots: the one left by the killed run and the one this run made for
    // itself.
    EXPECT_TRUE(volume.Snapshots().empty()) << "the dead run's snapshot is removed with the next";
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

TEST(ShadowCopyE2e, AVolumeWithoutSnapshotsIsCopiedLiveAndTheLogSaysSo)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    ShadowE2eUseSnapshots(t);
    p.Save();
    const E2eRun run = s.Run(p, t);
    // Falling back to the live files is no error: the exit code stays 0 and only the log tells.
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_EQ(1u, ShadowE2eCount(s.AppLog(), "Failed to create VSS--[" + one)) << s.AppLog();
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// The service program with a helper beside it that throws, or that lacks
// an export: the run on a btrfs source makes no snapshot, says so, and
// copies the live files.
TEST(ShadowCopyE2e, AFailingHelperLeavesTheRunOnTheLiveFiles)
{
    for (const char* kind : {"throws", "partial"}) {
        SCOPED_TRACE(kind);
        // Scratch folder and volume are made anew for each kind, so the log count and the snapshot
        // list belong to one helper only.
        E2eScratch s;
        BtrfsVolume volume;
        ASSERT_TRUE(volume.mounted) << "needs btrfs-progs and a loop mount";
        const std::string bin = s.Path("bin");
        // The program is copied next to the faulty helper, which leaves the built program's own
        // folder untouched.
        ASSERT_EQ(0, RunTool("mkdir -p '" + bin + "' && cp '" + std::string(TVX_SERVICE_PROGRAM) + "' '" +
                             std::string(TVX_VSS_FAKES) + "/" + kind + "/KNVSC_WIN10.so' '" + bin + "/'"));
        const std::string one = volume.mountPoint + "/data", two = s.Path("two");
        MakeTree(one, AwkwardFiles());
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
        ShadowE2eUseSnapshots(t);
        p.Save();
        for (const char* d : {"data", "config", "user-data", "user-config", "run", "runtime", "tmp"})
            RunTool("mkdir -p '" + s.Path(d) + "'");
        // Runs the copy in bin with its folders redirected into the scratch folder. If it hangs,
        // timeout ends it after 120 seconds with a nonzero code, which fails the check below.
        const std::string run = "env TARVENIX_MACHINE_DATA_DIR='" + s.Path("data") + "' TARVENIX_MACHINE_CONFIG_DIR='" +
                                s.Path("config") + "' TARVENIX_USER_DATA_DIR='" + s.Path("user-data") +
                                "' TARVENIX_USER_CONFIG_DIR='" + s.Path("user-config") + "' TARVENIX_SERVICE_RUN_DIR='" +
                                s.Path("run") + "' TARVENIX_RUNTIME_DIR='" + s.Path("runtime") + "' TMPDIR='" + s.Path("tmp") +
                                "' timeout 120 '" + bin + "/TarvenixSvc' NoSvc '-file:" + p.Path() + "' '-sync:S" +
                                std::to_string(t.General.dwTaskID) + "' >'" + s.Path("out.txt") + "' 2>&1";
        EXPECT_EQ(0, RunTool(run)) << s.AppLog();
        EXPECT_EQ(1u, ShadowE2eCount(s.AppLog(), "Failed to create VSS--[" + one)) << s.AppLog();
        // A helper that fails part of the way must not leave a snapshot behind either.
        EXPECT_TRUE(volume.Snapshots().empty());
        EXPECT_SAME_TREE(one, two);
    }
}
