// The wizard's Volume Shadow Copy page as users reach it: Task > Add Task,
// a Folder1 on a btrfs volume of the test's own, Next to the page, the
// option turned on (the writers listed by a helper beside the program),
// marks changed with the mouse and the keyboard, Finish, File > Save. The
// saved selection is the one shown, the tree's listing is in the user's
// log folder, and the service program copies through a snapshot.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AppTaskWizardSupport.h"
#include "platform/codepage.h"
#include "support/BtrfsVolume.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

std::string VssPageFiles(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -type f -printf '%P %s %T@\\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort",
            &out);
    return out;
}

}   // namespace

class AppVssPageAtDpi : public testing::TestWithParam<int> {
protected:
    BtrfsVolume volume;
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
        ASSERT_TRUE(volume.mounted) << "needs btrfs-progs and a loop mount";
    }
};

TEST_P(AppVssPageAtDpi, WritersChosenOnThePageReachTheTaskAndTheRunReadsASnapshot)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    // The program with a snapshot helper beside it that lists writers.
    const std::string bin = app.Root() + "/bin";
    ASSERT_EQ(0, RunTool("mkdir -p '" + bin + "' && cp '" + app.Program() + "' '" + std::string(TVX_VSS_FAKES) +
                         "/long/KNVSC_WIN10.so' '" + bin + "/'"));
    std::ofstream(bin + "/KNVSC_WIN10.writers")
        << "System Writer|(-)System Files|(-)Win32 Services Files|ASR Writer|(-)BCD|(-)Disk0|Registry Writer|(-)Registry|"
           "Shadow Copy Optimization Writer|(-)Cache";
    app.SetProgram(bin + "/TarvenixApp");
    // Folder1 on a btrfs volume, its files with old times and awkward names.
    const std::string one = volume.mountPoint + "/notes", two = app.Root() + "/copy";
    ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Sub #1' && printf 'one' > '" + one + "/100%.txt' && printf 'two' > '" + one +
                         "/Sub #1/a#b.txt' && printf 'three' > '" + one + "/cafe\xcc\x81.txt' && find '" + one +
                         "' -exec touch -h -d '2009-03-14 15:09:26.5' {} +"));

    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    // Keys sent while the page is still being made are lost: first the page as it settles.
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;
    user.Keys("Tab End");
    user.Type(one);
    user.Keys("Tab Tab Tab");
    user.Type(two);
    // General, Backup (its empty target gets the proposal first), Exclusion,
    // Filter, Copy.
    user.Pages("Return Return Return Return Return Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-vss-off" + at, report)) << report;
    if (dpi == 96) {
        // F1 asks for the page's help; without a help file a box says so.
        user.Keys("F1");
        EXPECT_TRUE(app.WaitForLog("(context 0x20114)")) << app.Log();
        EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026$").empty()) << "no word that the help is missing";
        user.Keys("Return");
        EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
        app.Xdotool("windowactivate --sync " + wizard);
    }

    // On: the writers are listed, the system's included, ASR's components
    // left to the default; "only when open" follows the option.
    user.Keys("alt+u");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-vss-listed" + at, report)) << report;
    // Registry Writer's mark clicked twice: left to the default, then
    // excluded (its component greyed); Down and Space include that
    // component, which includes the writer again; a click excludes BCD.
    const auto at96 = [dpi](int x, int y) { return std::to_string(x * dpi / 96) + " " + std::to_string(y * dpi / 96); };
    app.Xdotool("mousemove --window " + wizard + " " + at96(69, 199) + " click 1");
    app.Xdotool("mousemove --window " + wizard + " " + at96(69, 199) + " click 1");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-vss-excluded" + at, report)) << report;
    user.Keys("Down space");
    app.Xdotool("mousemove --window " + wizard + " " + at96(89, 163) + " click 1");
    user.Keys("alt+c");   // "only when open" off: the snapshot is always made
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-vss-marked" + at, report)) << report;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(app.Geometry(wizard, wx, wy, ww, wh));
    app.Xdotool("mousemove --window " + wizard + " " + std::to_string(ww - 151 * dpi / 96) + " " +
                std::to_string(wh - 23 * dpi / 96) + " click 1");   // Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(1u, t->VSS.bUseVolumeShadowCopy);
    EXPECT_EQ(0u, t->VSS.bVSSCheckOpen);
    ASSERT_NE(nullptr, t->VSS.pszWriters);
    EXPECT_EQ("ASR Writer|(!)ASR Writer:BCD|(?)ASR Writer:Disk0|Registry Writer|Registry Writer:Registry|"
              "Shadow Copy Optimization Writer|Shadow Copy Optimization Writer:Cache|System Writer|"
              "System Writer:System Files|System Writer:Win32 Services Files",
              Utf8FromWide(t->VSS.pszWriters));
    // The tree's plain listing, UTF-16LE and four zero bytes, owner-only.
    const std::string listing = app.UserData() + "/Log/VSS_Writers.txt";
    std::string text, modes;
    RunTool("iconv -f UTF-16LE -t UTF-8 '" + listing + "' | tr -d '\\000'", &text);
    EXPECT_EQ("ASR Writer\r\n  -BCD\r\n  -Disk0\r\nRegistry Writer\r\n  -Registry\r\n"
              "Shadow Copy Optimization Writer\r\n  -Cache\r\nSystem Writer\r\n  -System Files\r\n"
              "  -Win32 Services Files\r\n",
              text);
    RunTool("stat -c %a '" + listing + "' '" + app.UserData() + "/Log'", &modes);
    EXPECT_EQ("600\n700\n", modes);
    EXPECT_EQ(std::string(4, '\0'), Slurp(listing).substr(Slurp(listing).size() - 4));

    if (dpi != 96) return;   // the reopened sheet and the run are the same at every dpi
    // Task > Modify on the new task: its sheet's page shows the saved marks.
    app.Xdotool("windowactivate --sync " + user.frame);
    user.Keys("Home");   // the new task sorts first
    const int shown = app.VisibleWindowCount();
    user.Keys("alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(shown, true)) << "the Task menu did not open";
    std::string sheet;
    for (int i = 0; i < 4 && sheet.empty(); ++i) {
        user.Keys("m");
        sheet = app.WaitForWindow("^Setup Synchronization Folder$", 5000);
    }
    ASSERT_FALSE(sheet.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + sheet);
    user.Pages("ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab ctrl+Tab");   // Backup, Exclusion, Filter, Copy, Volume Shadow Copy
    EXPECT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, "properties-vss-saved" + at, report)) << report;
    user.Keys("Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Setup Synchronization Folder$"));

    ASSERT_EQ(0, RunService(app, project, "S2")) << Slurp(app.Root() + "/svc/out.txt");
    const std::string log = Slurp(app.Root() + "/svc/data/service.log");
    EXPECT_NE(std::string::npos, log.find("Create VSS Successfully--[" + one)) << log;
    EXPECT_TRUE(volume.Snapshots().empty()) << "the snapshot is released";
    EXPECT_EQ(VssPageFiles(one), VssPageFiles(two));
    const std::string before = VssPageFiles(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, VssPageFiles(two));
    EXPECT_TRUE(volume.Snapshots().empty());
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppVssPageAtDpi, testing::Values(96, 144));
