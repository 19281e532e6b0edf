// A new task made as users make it: Task > Add Task in the frame, the
// wizard's General page walked with the keyboard (two folders typed, the
// direction, a name), Finish, File > Save; the saved project then runs in
// the service program and the files arrive. Bad input keeps the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "tasks/TaskXml.h"

using namespace apptest;

namespace {

struct WizardUser {
    const DesktopApp& app;
    std::string frame;

    void Keys(const std::string& keys) const { app.Xdotool("key --clearmodifiers --delay 40 " + keys); }
    void Type(const std::string& text) const { app.Xdotool("type --delay 15 '" + text + "'"); }
    // Task > Add Task from the menu bar's keys; the wizard's window.
    std::string OpenWizard() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        const int before = app.VisibleWindowCount();
        Keys("alt+t");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task drop-down did not open";
        // The item's key, again while the drop-down has not taken it yet.
        std::string w;
        for (int i = 0; i < 4 && w.empty(); ++i) {
            Keys("d");
            w = app.WaitForWindow("^Add Synchronization Folder$", 5000);
        }
        if (!w.empty()) app.Xdotool("windowactivate --sync " + w);
        return w;
    }
    void SaveProject() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        const int before = app.VisibleWindowCount();
        Keys("alt+f");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the File drop-down did not open";
        // The item's key, again while the drop-down has not taken it yet.
        for (int i = 0; i < 4; ++i) {
            Keys("s");
            if (app.WaitForWindowCount(before, false, 3000)) break;
        }
    }
};

// A source tree as users have one: old times, '%', '#', an NFD name.
void MakeSourceTree(const std::string& root)
{
    const std::string nfd = "cafe\xcc\x81.txt";
    ASSERT_EQ(0, RunTool("mkdir -p '" + root + "/Sub #1' && printf 'one' > '" + root + "/100%.txt' && printf 'two' > '" +
                         root + "/Sub #1/a#b.txt' && printf 'three' > '" + root + "/" + nfd +
                         "' && head -c 300000 /dev/urandom > '" + root + "/Sub #1/random.bin' && " +
                         "find '" + root + "' -exec touch -h -d '2009-03-14 15:09:26.5' {} +"));
}

// Every entry below root: path, kind, size, modification time, change
// time and inode (a rerun that moves nothing leaves these alone).
std::string Listing(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -mindepth 1 -printf '%P %y %s %T@ %C@ %i\\n' | LC_ALL=C sort", &out);
    return out;
}

// Contents and file times only.
std::string Sums(const std::string& root)
{
    std::string out;
    // Times to the 100 ns a file time keeps.
    RunTool("cd '" + root + "' && find . -type f -printf '%P %T@\\n' | sed -E 's/([0-9]+[.][0-9]{7})[0-9]*$/\\1/' | LC_ALL=C sort && "
            "find . -type f -exec sha256sum {} + | LC_ALL=C sort", &out);
    return out;
}

int RunService(const DesktopApp& app, const std::string& project, const std::string& list)
{
    const std::string d = app.Root() + "/svc";
    RunTool("mkdir -p '" + d + "/data' '" + d + "/config' '" + d + "/ud' '" + d + "/uc' '" + d + "/run' '" + d + "/rt' '" +
            d + "/tmp' && chmod 700 '" + d + "/rt'");
    return RunTool("cd '" + d + "' && env TARVENIX_MACHINE_DATA_DIR='" + d + "/data' TARVENIX_MACHINE_CONFIG_DIR='" + d +
                   "/config' TARVENIX_USER_DATA_DIR='" + d + "/ud' TARVENIX_USER_CONFIG_DIR='" + d +
                   "/uc' TARVENIX_SERVICE_RUN_DIR='" + d + "/run' TARVENIX_RUNTIME_DIR='" + d + "/rt' TMPDIR='" + d +
                   "/tmp' timeout 120 '" + TVX_SERVICE_PROGRAM + "' NoSvc '-file:" + project + "' '-sync:" + list +
                   "' >>'" + d + "/out.txt' 2>&1");
}

// The task of the project file once a save has written it (null after 20 s).
tagSYNC_ITEM* WaitForSavedTask(CTaskMngr& tasks, const std::string& project, uint32_t id)
{
    for (int i = 0; i < 400; ++i) {
        tasks.DeleteAllGroups();
        tasks.LoadTaskFile(WideFromUtf8(project).c_str(), 0);
        if (tagSYNC_ITEM* t = tasks.FindTaskById(id)) return t;
        RunTool("sleep 0.05");
    }
    return nullptr;
}

}   // namespace

// A screen as many dots larger as the dpi, so the sheet fits as at 96.
class AppTaskWizardAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

TEST_P(AppTaskWizardAtDpi, NewTaskFromTheMenuIsSavedAndRunsInTheService)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", two = app.Root() + "/copy";
    MakeSourceTree(one);
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    // Escape closes the wizard and adds nothing.
    ASSERT_FALSE(user.OpenWizard().empty()) << app.Log();
    user.Keys("Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Add Synchronization Folder$"));

    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;

    // Finish with both sides empty stays, with the focus in Folder1's path
    // and no message: what is typed next lands there. The focus starts on
    // Folder1's ">>"; Tab goes to its path, the direction, Folder2's ">>"
    // and path; Alt+I and Alt+N reach the id and the name.
    user.Keys("Tab Tab Tab Tab Tab Tab Tab Tab space");   // past the id, the name, Back (off) and Next to Finish
    user.Type("photos");
    user.Keys("Tab Tab Tab");
    user.Type("copy");
    user.Keys("alt+i ctrl+a");
    user.Type("1");   // the demo's task has it
    user.Keys("alt+n ctrl+a");
    user.Type("Holiday photos");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-typed" + at, report)) << report;

    // Finish: the used id becomes the next free one and the page stays.
    user.Keys("Tab Tab space");   // from the name: Next, Finish
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-id-replaced" + at, report)) << report;
    // Finish again: a folder that is no full path is told and stays as typed.
    user.Keys("Tab Tab Tab space");   // from the id
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << "the relative folder was not told";
    EXPECT_TRUE(app.MatchesGolden(box, kGoldenFolder, "wizard-general-relative-box" + at, report)) << report;
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-after-box" + at, report))
        << "the page lost what was typed: " << report;
    EXPECT_EQ(std::string::npos, app.Log().find("Task 2 added"));

    // The full paths, then Finish adds the task under the free id.
    app.Xdotool("windowactivate --sync " + wizard);
    user.Keys("End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
    user.Type(one);
    user.Keys("Tab Tab Tab End BackSpace BackSpace BackSpace BackSpace");
    user.Type(two);
    user.Keys("alt+n Tab Tab space");
    ASSERT_TRUE(app.WaitForLog("Task 2 added: Holiday photos")) << app.Log();
    ASSERT_TRUE(app.WaitForNoWindow("^Add Synchronization Folder$"));
    user.SaveProject();

    // The project as the tasks read it back, once saved.
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(one, Utf8FromWide(t->General.Side1.szFolder));
    EXPECT_EQ(two, Utf8FromWide(t->General.Side2.szFolder));
    EXPECT_EQ(DIRECTION_1_TO_2, t->General.iDirection);
    EXPECT_EQ(DELETE_MIRROR, t->Delete.DeleteMode);
    EXPECT_EQ("Holiday photos", Utf8FromWide(t->General.szTaskName));
    ASSERT_NE(nullptr, tasks.FindTaskById(1)) << "the demo's task went";

    // The service program runs it: the tree arrives, times kept; a rerun moves nothing.
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(Sums(one), Sums(two));
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + two + "'"));
    const std::string before = Listing(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, Listing(two));
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppTaskWizardAtDpi, testing::Values(96, 144, 192));

// The later pages of the wizard as Next and Back reach them: a thread
// number over the limit is corrected and keeps the page once, a number of
// days that is no number keeps the page on Back as on Next.
TEST_P(AppTaskWizardAtDpi, LaterPagesCorrectBadNumbersAndKeepThePage)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    // Once it shows as it opens (the focus on Folder1's ">>").
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;
    user.Keys("Tab");
    user.Type("/one");
    user.Keys("Tab Tab Tab");
    user.Type("/two");
    user.Keys("Return");   // Next
    // No sub-folder (its example would show today's date): the change
    // proposes the folder beside Folder1 for the empty target.
    user.Keys("alt+s Home");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-backup" + at, report)) << report;
    user.Keys("Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-copy" + at, report)) << report;
    user.Keys("alt+m alt+t ctrl+a");
    user.Type("40");
    user.Keys("Return");   // refused once: 32 shown, the page stays
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-copy-32-threads" + at, report)) << report;
    user.Keys("Return");   // accepted now
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-delete" + at, report)) << report;
    user.Keys("alt+s alt+o Tab ctrl+a");
    user.Type("x");
    user.Keys("alt+b");   // Back from an invalid page stays, the days corrected to 1
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-delete-days-corrected" + at, report)) << report;
    user.Keys("Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Add Synchronization Folder$"));
    EXPECT_EQ(std::string::npos, app.Log().find("Task 2 added"));
}

// Backup on with dated sub-folders, Finish on the Backup page: a run
// mirrors, a second one after an edit and a deletion keeps the replaced
// and the deleted file in that day's sub-folder, a third moves nothing.
TEST_P(AppTaskWizardAtDpi, BackupChosenInTheWizardKeepsReplacedAndDeletedFiles)
{
    if (GetParam() != 96) GTEST_SKIP() << "the run is the same at every dpi";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", two = app.Root() + "/copy";
    MakeSourceTree(one);
    auto running = app.Start({project});
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty-96.png", report)) << report;
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab Tab");
    user.Type(two);
    user.Keys("Return");   // the Backup page: on, beside Folder1, one sub-folder a day
    // Finish from the page (before its first control come Cancel and
    // Finish): the empty target gets the folder beside Folder1 proposed
    // and the page stays; Finish again takes it.
    user.Keys("shift+Tab shift+Tab space");
    EXPECT_FALSE(app.WaitForLog("Task 2 added", 1, 1000));
    user.Keys("space");
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    ASSERT_EQ(1, t->Backup.bBackup);
    EXPECT_EQ(SUBFOLDER_PER_DAY, t->Backup.dwSubFolderMode);
    const std::string bak = Utf8FromWide(t->Backup.SideB.szFolder);
    EXPECT_EQ(one + ".bak/", bak);

    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(Sums(one), Sums(two));
    const std::string replaced = Slurp(one + "/100%.txt"), deleted = Slurp(one + "/Sub #1/a#b.txt");
    ASSERT_EQ(0, RunTool("printf 'one, edited' > '" + one + "/100%.txt' && rm '" + one + "/Sub #1/a#b.txt'"));
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + two + "'"));
    EXPECT_EQ(Sums(one), Sums(two));
    std::string day;
    RunTool("date +%Y%m%d | tr -d '\\n'", &day);
    EXPECT_EQ(replaced, Slurp(bak + day + "/100%.txt")) << Listing(bak);
    EXPECT_EQ(deleted, Slurp(bak + day + "/Sub #1/a#b.txt")) << Listing(bak);
    const std::string before = Listing(two) + Listing(bak);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, Listing(two) + Listing(bak));
}

// The Application page at the end of the wizard: a task list written as
// "(3,5)" is shown corrected and keeps the page once, then Finish stores it.
TEST_P(AppTaskWizardAtDpi, ApplicationPageCorrectsATaskListOnce)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;
    user.Keys("Tab");
    user.Type("/one");
    user.Keys("Tab Tab Tab");
    user.Type("/two");
    // General, Backup (its empty target gets the proposal first), Copy, Delete, Log.
    user.Keys("Return Return Return Return Return Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-application" + at, report)) << report;
    // From the first program's path to the after-run choice, "Sync-Task ID", its list.
    user.Keys("Tab Tab Tab Tab Tab Right Tab");
    user.Type("(3,5)");
    user.Keys("Tab Tab Tab Tab space");   // Finish
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-application-ids-corrected" + at, report)) << report;
    user.Keys("Tab Tab Tab Tab space");
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(1, t->Application.iRunTaskIDs);
    EXPECT_EQ("3,5", Utf8FromWide(t->Application.szArg2));
    EXPECT_EQ("/one.bak/", Utf8FromWide(t->Backup.SideB.szFolder));
}
