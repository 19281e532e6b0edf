// A new task made as users make it: Task > Add Task in the frame, the
// wizard's General page walked with the keyboard (two folders typed, the
// direction, a name), Finish, File > Save; the saved project then runs in
// the service program and the files arrive. Bad input keeps the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"
#include "support/ChildProcess.h"
#include "support/SshdServer.h"
#include "tasks/SideKinds.h"
#include "filesys/CryptFile.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "tasks/TaskXml.h"

using namespace apptest;

namespace {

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

// The service program's command line, in folders of its own below the app's.
std::string ServiceCommand(const DesktopApp& app, const std::string& project, const std::string& list)
{
    const std::string d = app.Root() + "/svc";
    RunTool("mkdir -p '" + d + "/data' '" + d + "/config' '" + d + "/ud' '" + d + "/uc' '" + d + "/run' '" + d + "/rt' '" +
            d + "/tmp' && chmod 700 '" + d + "/rt'");
    return "cd '" + d + "' && exec env TARVENIX_MACHINE_DATA_DIR='" + d + "/data' TARVENIX_MACHINE_CONFIG_DIR='" + d +
           "/config' TARVENIX_USER_DATA_DIR='" + d + "/ud' TARVENIX_USER_CONFIG_DIR='" + d +
           "/uc' TARVENIX_SERVICE_RUN_DIR='" + d + "/run' TARVENIX_RUNTIME_DIR='" + d + "/rt' TMPDIR='" + d +
           "/tmp' timeout 120 '" + TVX_SERVICE_PROGRAM + "' NoSvc '-file:" + project + "' '-sync:" + list +
           "' >>'" + d + "/out.txt' 2>&1";
}


size_t FilesBelow(const std::string& root)
{
    std::string out;
    RunTool("find '" + root + "' -type f 2>/dev/null | wc -l", &out);
    return static_cast<size_t>(std::strtoul(out.c_str(), nullptr, 10));
}

// A run killed with SIGKILL (it and what it started) once some files of
// the tree have arrived; false when it ended before that.
bool RunServiceKilledHalfWay(const DesktopApp& app, const std::string& project, const std::string& list,
                             const std::string& target, size_t arrived)
{
    ChildProcess run({"/bin/sh", "-c", ServiceCommand(app, project, list)});
    for (;;) {
        if (FilesBelow(target) >= arrived) break;
        if (::waitpid(run.Pid(), nullptr, WNOHANG) == run.Pid()) return false;
        ::usleep(1000);
    }
    // The whole group: the time limit's process and the program under it.
    ::kill(-run.Pid(), SIGKILL);
    return run.Wait() == 128 + SIGKILL;
}


// F1 on a page asks for the program's help at the page's context. There
// is no help file: the program says so in a box that Enter closes and
// logs the context; the page keeps what it showed.
void ExpectPageHelp(const DesktopApp& app, const WizardUser& user, const std::string& wizard, const std::string& context)
{
    user.Keys("F1");
    EXPECT_TRUE(app.WaitForLog("(context " + context + ")")) << app.Log();
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    EXPECT_FALSE(box.empty()) << "no word that the help is missing";
    if (box.empty()) return;
    user.Keys("Return");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    app.Xdotool("windowactivate --sync " + wizard);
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

    // The service program runs it, at 96 dpi first killed with -9 half-way
    // through a larger tree: the rerun completes it, nothing lost; the
    // tree arrives, times kept; a rerun moves nothing.
    if (dpi == 96) {
        ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Many %' && cd '" + one + "/Many %' && for i in $(seq 1 400); do "
                             "head -c 40000 /dev/urandom > \"f#$i.bin\"; done && touch -d '2009-03-14 15:09:26.5' * ."));
        EXPECT_TRUE(RunServiceKilledHalfWay(app, project, "S2", two, 40)) << "the run ended before the kill";
        EXPECT_LT(FilesBelow(two), FilesBelow(one)) << "the killed run had copied everything";
    }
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
    if (dpi == 96) {
        ExpectPageHelp(app, user, wizard, "0x20100");
        EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;
    }
    user.Keys("Tab");
    user.Type("/one");
    user.Keys("Tab Tab Tab");
    user.Type("/two");
    user.Keys("Return");   // Next
    // No sub-folder (its example would show today's date): the change
    // proposes the folder beside Folder1 for the empty target.
    user.Keys("alt+s Home");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-backup" + at, report)) << report;
    if (dpi == 96) ExpectPageHelp(app, user, wizard, "0x20106");
    user.Keys("Return");
    // The rules of an empty list between two local folders: nothing asked.
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-exclusion" + at, report)) << report;
    if (dpi == 96) ExpectPageHelp(app, user, wizard, "0x20101");
    user.Keys("Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-filter" + at, report)) << report;
    user.Keys("Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-copy" + at, report)) << report;
    if (dpi == 96) ExpectPageHelp(app, user, wizard, "0x20112");
    user.Keys("alt+m alt+t ctrl+a");
    user.Type("40");
    user.Keys("Return");   // refused once: 32 shown, the page stays
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-copy-32-threads" + at, report)) << report;
    user.Pages("Return Return");   // accepted now, then past the Volume Shadow Copy page
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-encryption" + at, report)) << report;
    user.Keys("Return Return");   // past the Rename page
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-delete" + at, report)) << report;
    if (dpi == 96) ExpectPageHelp(app, user, wizard, "0x20102");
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
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", two = app.Root() + "/copy";
    MakeSourceTree(one);
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-general-empty" + at, report)) << report;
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
    // General, Backup (its empty target gets the proposal first), Exclusion,
    // Filter, Copy, Volume Shadow Copy, Encryption, Rename, Delete, Schedule, Log.
    user.Keys("Return Return Return Return Return Return Return Return Return Return Return Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-application" + at, report)) << report;
    if (dpi == 96) ExpectPageHelp(app, user, wizard, "0x20110");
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

namespace {

// A hash of the window's pixels: its middle (below a path box and its
// caret, above the buttons) or all of it.
std::string WindowShot(const DesktopApp& app, const std::string& window, bool middle)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (!app.Geometry(window, x, y, w, h)) return "";
    const std::string crop = middle ? " -crop " + std::to_string(w) + "x" + std::to_string(h / 2) + "+0+" +
                                          std::to_string(h / 4)
                                    : "";
    std::string hash;
    RunTool("import -display '" + app.Display() + "' -window " + window + crop + " rgb:- | sha256sum", &hash);
    return hash;
}

// Shots until three in a row are alike (and unlike the one given): what
// the window waited for has arrived and been drawn. False after 20 s.
bool WaitForSettledWindow(const DesktopApp& app, const std::string& window, bool middle = true,
                          const std::string& unlike = "")
{
    std::string last;
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string now = WindowShot(app, window, middle);
        same = !now.empty() && now == last && now != unlike ? same + 1 : 0;
        if (same >= 2) return true;
        last = now;
        RunTool("sleep 0.2");
    }
    return false;
}

// The picker against its golden with its page area (this machine's
// folders and the scratch path) painted over: the kinds, the buttons and
// the frame are compared. TVX_UPDATE_GOLDEN=1 writes the golden once two
// shots in a row are alike.
bool PickerMatchesGolden(const DesktopApp& app, const std::string& window, const std::string& name, std::string& report)
{
    const std::string shot = app.Root() + "/" + name, golden = kGoldenFolder + "/" + name;
    const bool update = std::getenv("TVX_UPDATE_GOLDEN") != nullptr;
    std::string previous;
    for (int i = 0; i < 60; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!app.Geometry(window, x, y, w, h)) return false;
        // The page sits right of the kinds list, above the buttons' row
        // (dialog units 128 of 468 across, 266 of 290 down).
        const std::string mask = std::to_string(w * 128 / 468) + ",0 " + std::to_string(w) + "," +
                                 std::to_string(h * 266 / 290);
        RunTool("import -display '" + app.Display() + "' -window " + window + " png:- | convert png:- -fill '#808080' " +
                "-draw 'rectangle " + mask + "' '" + shot + "'");
        std::string hash;
        RunTool("sha256sum < '" + shot + "'", &hash);
        if (update && hash == previous) RunTool("cp '" + shot + "' '" + golden + "'");
        previous = hash;
        std::string out;
        const int rc = RunTool("compare -metric AE -fuzz 10% '" + golden + "' '" + shot + "' null: 2>&1", &out);
        report = name + ": " + out + " differing pixels (shot " + shot + ")";
        if ((rc == 0 || rc == 1) && std::atol(out.c_str()) <= 200) return true;
        RunTool("sleep 0.25");
    }
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp '" + shot + "' '" + keep + "'");
    return false;
}

}   // namespace

// Folder2 chosen in the picker as users choose it: ">>", the parent typed
// and Enter ("Go"), the folder picked in the tree, OK; Finish and Save, and the
// service mirrors into the chosen folder. A missing typed folder is told
// and the picker stays with the text.
TEST_P(AppTaskWizardAtDpi, FolderTwoChosenInThePickerIsSavedAndRuns)
{
    const int dpi = GetParam();
    if (dpi == 192) GTEST_SKIP() << "the picker is walked at 96 and 144 dpi";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", pick = app.Root() + "/pick", two = pick + "/copy";
    MakeSourceTree(one);
    ASSERT_EQ(0, RunTool("mkdir -p '" + two + "' '" + pick + "/other #1'"));
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    // Keys go once the page is drawn and steady (the focus on a button, no
    // caret blinking): keys typed earlier are lost.
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false));
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab");
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false));
    const std::string beforePicker = WindowShot(app, wizard, false);
    user.Keys("space");   // Folder2's ">>"
    const std::string picker = app.WaitForWindow("^Browse Folder$");
    ASSERT_FALSE(picker.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + picker);
    // It opens on the local folder kind; the page shows this machine's
    // folders, so the golden leaves it out.
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    std::string report;
    EXPECT_TRUE(PickerMatchesGolden(app, picker, "picker-" + std::to_string(dpi) + ".png", report)) << report;

    // The last row (Windows Mail) shows its store's page; Home goes back to
    // the folders, the picker still open.
    user.Keys("End");
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    ASSERT_FALSE(app.Windows("^Browse Folder$").empty()) << "the picker closed";
    user.Keys("Home");
    ASSERT_TRUE(WaitForSettledWindow(app, picker));

    // A folder that is not there: told, the picker stays with the text.
    user.Keys("Tab ctrl+a");
    user.Type(pick + "/missing");
    user.Keys("Return");   // Go
    const std::string told = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(told.empty()) << "the missing folder was not told";
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));

    // The parent typed, "Go": the tree walks down to it; Down picks its first folder.
    app.Xdotool("windowactivate --sync " + picker);
    user.Keys("ctrl+a");
    user.Type(pick);
    user.Keys("Return");
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    user.Keys("Tab Tab Down");
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$"));
    // Keys go on once the page shows the chosen folder: the picker's modal
    // loop has ended and the wizard takes keys again.
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false, beforePicker));
    app.Xdotool("windowactivate --sync " + wizard);
    user.Keys("alt+n Tab Tab space");   // Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();

    // The confirmed folder is the local kind's favourite, owner-only.
    const std::string favourites = app.UserData() + "/TarvenixFav.xml";
    std::string mode, stored;
    RunTool("stat -c %a '" + favourites + "'", &mode);
    EXPECT_EQ("600\n", mode);
    EXPECT_EQ(0, RunTool("xmllint --noout '" + favourites + "'"));
    RunTool("cat '" + favourites + "'", &stored);
    EXPECT_NE(std::string::npos, stored.find("      <BAG name=\"" + two)) << stored;

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    // Never run into a folder other than the chosen one.
    ASSERT_EQ(two + "/", Utf8FromWide(t->General.Side2.szFolder));
    ASSERT_EQ(0u, t->General.Side2.dwFileSys);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(Sums(one), Sums(two));
    const std::string before = Listing(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, Listing(two));
}

// The Filter and Encryption pages as a user fills them: "*.txt;" typed
// into the type list, Folder2 stored encrypted with encrypted names and a
// remembered 40-character password; the service's run leaves only the
// text files on Folder2, each encrypted and opening with the password to
// its source's bytes; the project holds no password in the clear.
TEST_P(AppTaskWizardAtDpi, FilterAndEncryptionChosenInTheWizardRunInTheService)
{
    const int dpi = GetParam();
    if (dpi == 192) GTEST_SKIP() << "the pages' goldens are made at 96 and 144 dpi";
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", two = app.Root() + "/vault";
    MakeSourceTree(one);
    const std::string sources = Listing(one);
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    // A key the empty field ignores first: the first letters typed while
    // the new sheet still takes the focus can be lost on a loaded machine.
    user.Keys("Tab End");
    user.Type(one);
    user.Keys("Tab Tab Tab");
    user.Type(two);
    user.Keys("Return");          // the Backup page
    user.Keys("Return Return Return");   // its target proposed, the Exclusion page, then Filter
    user.Keys("ctrl+a");   // the focus starts in the type list
    user.Type("*.txt;");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-filter-txt" + at, report)) << report;
    user.Keys("Return Return Return");   // the Copy page, Volume Shadow Copy, then Encryption
    // "No encryption", then the next radio: Folder2 stored encrypted.
    user.Keys("alt+n Down alt+m alt+h");
    user.Type("forty");
    const std::string password = "Forty characters, % and # in them: 12345";
    ASSERT_EQ(40u, password.size());
    user.Keys("alt+p");
    user.Type(password);
    user.Keys("alt+c");
    user.Type(password);
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-encryption-set" + at, report)) << report;
    user.Keys("Return");   // the Rename page
    user.Keys("shift+Tab shift+Tab space");   // Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ("*.txt;", Utf8FromWide(t->Filter.szTypes));
    EXPECT_EQ(ENCRYPT_FOLDER2, t->Encryption.dwEncryptOpt);
    EXPECT_EQ(1u, t->Encryption.bEncryptName);
    EXPECT_EQ(1u, t->Encryption.bRememberPassword);
    EXPECT_EQ(password, Utf8FromWide(t->Encryption.szCryptPassword));
    EXPECT_EQ(std::string::npos, Slurp(project).find(password)) << "the password is in the project in the clear";
    if (dpi != 96) return;   // the run is the same at every dpi

    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(sources, Listing(one)) << "the source was touched";
    // Every stored file opens with the password; together they are the text files.
    std::string plain;
    ASSERT_EQ(0, RunTool("cd '" + one + "' && find . -type f -name '*.txt' -exec sha256sum {} + | cut -c1-64 | LC_ALL=C sort",
                         &plain));
    std::string stored;
    RunTool("cd '" + two + "' && find . -type f | LC_ALL=C sort", &stored);
    std::string opened;
    int n = 0;
    for (size_t at0 = 0; at0 < stored.size();) {
        const size_t end = stored.find('\n', at0);
        const std::string rel = stored.substr(at0 + 2, end - at0 - 2);
        at0 = end + 1;
        EXPECT_EQ(std::string::npos, rel.find("100%")) << rel << " shows its plain name";
        const std::u16string wide = WideFromUtf8(password);
        CCryptFile reader;
        ASSERT_EQ(1, reader.SetPassword(0, wide.data(), static_cast<DWORD>(wide.size() * 2), u"", nullptr, 0));
        const std::string out = app.Root() + "/opened-" + std::to_string(n++);
        ULONGLONG written = 0;
        ASSERT_EQ(1, reader.ReadCryptFile(WideFromUtf8(two + "/" + rel).c_str(), WideFromUtf8(out).c_str(), &written, nullptr,
                                          nullptr))
            << rel << " does not open with the password";
        std::string sum;
        RunTool("sha256sum '" + out + "' | cut -c1-64", &sum);
        opened += sum;
    }
    std::string sorted;
    RunTool("printf '%s' '" + opened + "' | LC_ALL=C sort", &sorted);
    EXPECT_EQ(plain, sorted) << "the stored files are not exactly the text files";
}

// Folder2 on an SFTP server chosen in the picker as users choose it: the
// "SFTP" kind, server, user, password and port typed, the folder typed and
// Enter ("Go"); the server's host key is asked about once and taken with
// Enter; OK, Finish, Save, and the service mirrors into that folder on
// the server; a rerun moves nothing.
TEST_P(AppTaskWizardAtDpi, SftpFolderChosenInThePickerIsSavedAndRuns)
{
    const int dpi = GetParam();
    if (dpi == 192) GTEST_SKIP() << "the picker is walked at 96 and 144 dpi";
    SshdServer sshd(SshdServer::Options{});
    ASSERT_EQ("", sshd.Error());
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", two = sshd.DataFolder() + "/copy #1";
    MakeSourceTree(one);
    ASSERT_EQ(0, RunTool("mkdir -p '" + two + "'"));
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false));
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab");
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false));
    const std::string beforePicker = WindowShot(app, wizard, false);
    user.Keys("space");   // Folder2's ">>"
    const std::string picker = app.WaitForWindow("^Browse Folder$");
    ASSERT_FALSE(picker.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    // The SFTP row clicked in the kinds list (a row's page takes the keys).
    // Rows are 38 pixels at every dpi (their icons), below a header that
    // grows with the font; FTP is the sixth, SFTP the seventh.
    const auto clickRow = [&](int index) {
        const int row = 29 * dpi / 96 + 19 + index * 38, column = 110 * dpi / 96;
        app.Xdotool("mousemove --window " + picker + " " + std::to_string(column) + " " + std::to_string(row) +
                    " click 1");
        return WaitForSettledWindow(app, picker);
    };
    const std::string at = "-" + std::to_string(dpi) + ".png";
    std::string report;
    // The FTP page and its advanced sheet as they open (Advanced by its key).
    ASSERT_TRUE(clickRow(5));
    EXPECT_TRUE(app.MatchesGolden(picker, kGoldenFolder, "picker-ftp" + at, report)) << report;
    user.Keys("alt+a");
    const std::string sheet = app.WaitForWindow("^FTP Advanced Setting$");
    ASSERT_FALSE(sheet.empty()) << "the advanced sheet did not open";
    ASSERT_TRUE(WaitForSettledWindow(app, sheet));
    EXPECT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, "ftp-advanced-auth" + at, report)) << report;
    user.Keys("Escape");   // Cancel: nothing written
    ASSERT_TRUE(app.WaitForNoWindow("^FTP Advanced Setting$"));
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(clickRow(6));
    EXPECT_TRUE(app.MatchesGolden(picker, kGoldenFolder, "picker-sftp" + at, report)) << report;
    // The boxes reached by their labels' keys.
    user.Keys("alt+r");
    user.Type("127.0.0.1");
    user.Keys("alt+u");
    user.Type(sshd.User());
    user.Keys("alt+w");
    user.Type(sshd.Password());
    user.Keys("alt+o ctrl+a");
    user.Type(std::to_string(sshd.Port()));
    // Back to the path box: Password, User, Server, Less, Go, the box.
    user.Keys("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a");
    user.Type(two);
    user.Keys("Return");   // Go: connects, the host key is asked about
    const std::string asked = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(asked.empty()) << "no question about the host key";
    const std::string question = app.Root() + "/sftp-question-" + std::to_string(dpi) + ".png";
    RunTool("import -display '" + app.Display() + "' -window " + asked + " '" + question + "'");
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp '" + question + "' '" + keep + "'");
    user.Keys("Return");   // Yes
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(WaitForSettledWindow(app, picker));
    // Enter outside the path box is the picker's OK.
    user.Keys("alt+r");
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$")) << "the picker stayed";
    ASSERT_TRUE(WaitForSettledWindow(app, wizard, false, beforePicker));
    app.Xdotool("windowactivate --sync " + wizard);
    const std::string picked = app.Root() + "/sftp-wizard-" + std::to_string(dpi) + ".png";
    RunTool("import -display '" + app.Display() + "' -window " + wizard + " '" + picked + "'");
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp '" + picked + "' '" + keep + "'");
    user.Keys("alt+n Tab Tab space");   // Finish
    // A mirror onto a server without a backup is asked about: No.
    const std::string backupAsked = app.WaitForWindow("^Tarvenix 2026$", 5000);
    if (!backupAsked.empty()) {
        app.Xdotool("windowactivate --sync " + backupAsked);
        user.Keys("alt+n");
        EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    }
    const bool added = app.WaitForLog("Task 2 added");
    ASSERT_TRUE(added) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(static_cast<DWORD>(SIDE_SFTP), t->General.Side2.dwFileSys);
    EXPECT_EQ(two + "/", Utf8FromWide(t->General.Side2.szFolder));
    EXPECT_EQ(sshd.HostFingerprint(), Utf8FromWide(t->General.Side2.Property.GetString("Adv.HostKeyFingerprint")));
    ASSERT_EQ(0, RunService(app, project, "S2"));
    std::string sources, copies;
    RunTool("cd '" + one + "' && find . -type f -exec sha256sum {} + | LC_ALL=C sort", &sources);
    // The side keeps a name holding '%' URL-escaped on the server (its
    // percent decoding is on by default): the names it shows.
    {
        std::ofstream(app.Root() + "/unquote.py") << "import sys, urllib.parse as u\n"
                                                     "for line in sys.stdin: print(u.unquote(line.rstrip('\\n')))\n";
    }
    RunTool("cd '" + two + "' && find . -type f -exec sha256sum {} + | python3 '" + app.Root() +
                "/unquote.py' | LC_ALL=C sort",
            &copies);
    EXPECT_EQ(sources, copies);
    const std::string before = Listing(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, Listing(two));
}
