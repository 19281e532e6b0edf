// Sides recorded on a removable or network volume: when that volume is not
// mounted, its mount point is a plain folder of another disk. The run
// refuses with the mount's name and changes nothing on either side; on the
// recorded volume it runs as any task.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "E2eProject.h"
#include "foundation/FileUtils.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"

namespace {

void Record(tagSYNC_SIDE& side, const std::string& device)
{
    SafeCopyW(side.szDevice, WideFromUtf8(device).c_str(), kSideDeviceSize);
}

TEST(Mount, ASideOnAnUnmountedVolumeFailsWithItsNameAndNothingChanges)
{
    struct Case {
        const char* what;
        int side;               // the side recorded on the volume
        bool labelled;          // recorded by its label, else by its mount point
    } cases[] = {
        {"the source under an empty mount point", 1, false},
        {"the target under an empty mount point", 2, false},
        {"the source on a labelled stick", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        // The mount point is an empty folder: the stick is not in.
        const std::string mount = s.Path("media/stick");
        MakeTree(s.Path("media"), {{"stick/.keep", ""}});
        MakeTree(s.Path("home"), AwkwardFiles());
        const std::string one = c.side == 1 ? mount : s.Path("home");
        const std::string two = c.side == 1 ? s.Path("home") : mount;
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
        const std::string name = c.labelled ? "STICK" : mount;
        Record(c.side == 1 ? t.General.Side1 : t.General.Side2, name + ",vfat,1A2B3C4D");
        p.Save();
        auto skip = [](const std::string& path) { return path.rfind("media", 0) != 0 && path.rfind("home", 0) != 0; };
        const E2eTree before = Snapshot(s.Root(), skip);
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(1, run.exitCode) << run << s.AppLog();
        const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
        // The stored text is cut to its field's size (long scratch paths):
        // the whole message is in the log.
        const std::string said = "[" + name + "], which is not mounted";
        EXPECT_NE(std::string::npos, s.AppLog().find(said)) << s.AppLog();
        EXPECT_EQ(0u, result.lastErrorText.rfind("The folder [", 0)) << result.lastErrorText;
        const auto changes = TreeChanges(before, Snapshot(s.Root(), skip));
        EXPECT_TRUE(changes.empty()) << JoinLines(changes);
    }
}

TEST(Mount, ASideOnItsRecordedVolumeRuns)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, AwkwardFiles());
    WCHAR identity[MAX_PATH + 64];
    ASSERT_NE(0, GetVolumeIdentity(WideFromUtf8(one).c_str(), identity, MAX_PATH + 64, nullptr, nullptr));
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    Record(t.General.Side1, Utf8FromWide(identity));
    Record(t.General.Side2, Utf8FromWide(identity));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

}   // namespace
