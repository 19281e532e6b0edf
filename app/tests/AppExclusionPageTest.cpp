// Rules made as users make them: Task > Add Task, two folders, Next to the
// Exclusion page, "Add in Folder1..." opens the selection dialog over
// Folder1, one folder ticked and one excluded with the keyboard, OK and
// Finish, File > Save; the service program then copies what the rules
// let through, and a rerun moves nothing.
#include <gtest/gtest.h>

#include <string>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

class AppExclusionPageAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

std::string ExclusionRows(const tagSYNC_ITEM& t)
{
    std::string out;
    WCHAR text[1024];
    for (int i = 0; i < t.ExcludeInclude.GetItemCount(); ++i) {
        int folder = 0, flags = 0, include = 0, name = 0;
        t.ExcludeInclude.GetItem(i, text, 1024, folder, flags, include, name);
        out += (i ? "," : "") + Utf8FromWide(text) + (include ? "+" : "-");
    }
    return out;
}

std::string ExclusionListing(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -mindepth 1 -printf '%P %y %s %T@ %C@ %i\\n' | LC_ALL=C sort", &out);
    return out;
}

}   // namespace

TEST_P(AppExclusionPageAtDpi, FoldersPickedInTheSideBrowserDecideWhatTheServiceCopies)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/mine", two = app.Root() + "/copy";
    // Old times, '%', '#', an NFD name and case twins below the folders.
    ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Documents/Sub #1' '" + one + "/Pictures' && printf 'a' > '" + one +
                         "/Documents/100%.txt' && printf 'b' > '" + one + "/Documents/Sub #1/cafe\xcc\x81.txt' && printf 'c' > '" +
                         one + "/Documents/Case' && printf 'd' > '" + one + "/Documents/case' && printf 'p' > '" + one +
                         "/Pictures/p.png' && find '" + one + "' -exec touch -h -d '2009-03-14 15:09:26.5' {} +"));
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
    // General, Backup (its empty target gets the proposal first), then the
    // Exclusion page with its empty list.
    user.Pages("Return Return Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-exclusion" + at, report)) << report;
    // "Add in Folder1...", again while the page has not taken the key yet.
    std::string dialog;
    for (int i = 0; i < 4 && dialog.empty(); ++i) {
        user.Keys("alt+1");
        dialog = app.WaitForWindow("^Browse Folder&File$", 5000);
    }
    ASSERT_FALSE(dialog.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + dialog);
    // The root shows the scratch folder's random name: those pixels may
    // differ. The start folder listed (Documents, Pictures), the root
    // selected: Down and Space tick Documents, Down and Space twice exclude
    // Pictures.
    EXPECT_TRUE(app.MatchesGolden(dialog, kGoldenFolder, "exclusion-browser-listed" + at, report, 3000)) << report;
    user.Keys("Down space Down space space");
    EXPECT_TRUE(app.MatchesGolden(dialog, kGoldenFolder, "exclusion-browser" + at, report, 3000)) << report;
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder&File$"));
    app.Xdotool("windowactivate --sync " + wizard);
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "exclusion-rows" + at, report)) << report;
    // Finish (before the list, the page's first control, come Cancel and
    // Finish).
    user.Keys("shift+Tab shift+Tab space");
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ("Pictures-,Documents+", ExclusionRows(*t));

    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(0, RunTool("diff -r '" + one + "/Documents' '" + two + "/Documents'"));
    EXPECT_NE(0, RunTool("test -e '" + two + "/Pictures'")) << ExclusionListing(two);
    std::string times, source;
    RunTool("stat -c %Y '" + two + "/Documents/100%.txt'", &times);
    RunTool("stat -c %Y '" + one + "/Documents/100%.txt'", &source);
    EXPECT_EQ(source, times) << "the old time was not kept";
    const std::string before = ExclusionListing(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, ExclusionListing(two)) << "an unchanged rerun moved something";
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppExclusionPageAtDpi, testing::Values(96, 144));
