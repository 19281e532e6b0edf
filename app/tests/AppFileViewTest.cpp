// The task file view as users meet it: Task > Preview on a local project
// opens the run's plan, the show modes list checked, changed or all
// items, Start carries the plan out, and the folders end as planned.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "platform/system.h"

using namespace apptest;

namespace {

void ClickButton(const DesktopApp& app, const std::string& window, unsigned id)
{
    int x = 0, y = 0;
    ASSERT_TRUE(app.FileViewButton(id, x, y)) << app.Log();
    // The point in the window's own coordinates: the position getwindowgeometry
    // reports for a framed window has the frame's offset added once more.
    app.Xdotool("mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " mousemove_relative --sync 1 0 click 1");
}

// The Task menu by keys: Alt+T, then the item's letter.
void TaskMenuLetter(const DesktopApp& app, const std::string& window, const std::string& letter)
{
    const int before = app.VisibleWindowCount();
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+t");
    EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task menu did not open";
    for (int attempt = 0; attempt < 4; ++attempt) {
        app.Xdotool("key " + letter);
        if (app.WaitForWindowCount(before, false, 2000)) return;
    }
}

bool SettlesTo(const DesktopApp& app, const std::string& window, const std::string& name, std::string& report,
               long maxPixels)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!app.MatchesGolden(window, kGoldenFolder, name, report, maxPixels))
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

}   // namespace

using AppFileView = AppFixture;

// The folders of both rows: a changed on side 1, "b #1%" only in 1, c
// only in 2, same.txt and the demo's list equal on both sides.
static std::string MakePreviewProject(DesktopApp& app, std::string& one, std::string& two)
{
    const std::string demo = app.Root() + "/demo";
    const std::string project = MakeDemoProject(demo);
    one = demo + "/one";
    two = demo + "/two";
    // a changed on side 1, "b #1%" only in 1, c only in 2, same.txt equal.
    RunTool("mkdir -p '" + two + "/Documents' && printf old > '" + two + "/a.txt' && printf new-a > '" + one +
            "/a.txt' && printf b > '" + one + "/b #1%.txt' && printf c > '" + two + "/c.txt' && printf same > '" + one +
            "/same.txt' && cp '" + one + "/same.txt' '" + two + "/same.txt' && cp '" + one + "/Documents/list.txt' '" +
            two + "/Documents/list.txt'");
    RunTool("touch -d '2004-02-29 12:34:56' '" + two + "/a.txt' '" + one + "/same.txt' '" + two + "/same.txt' '" + two +
            "/c.txt' '" + one + "/Documents/list.txt' '" + two + "/Documents/list.txt'");
    RunTool("touch -d '2005-03-01 08:00:00' '" + one + "/a.txt' '" + one + "/b #1%.txt'");

    return project;
}

TEST_F(AppFileView, PreviewFromTheTaskMenuShowsThePlanOfTheRun)
{
    std::string one, two;
    const std::string project = MakePreviewProject(app, one, two);
    for (const int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        auto running = app.Start({project}, dpi);
        const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
        ASSERT_FALSE(window.empty()) << app.Log();
        TaskMenuLetter(app, window, "p");   // Task > Preview Task
        const std::string view = app.WaitForWindow("^Preview Window-");
        ASSERT_FALSE(view.empty()) << app.Log();
        // Mode 0: the root and the three planned files (a, b, c); the equal ones are left out.
        EXPECT_TRUE(app.WaitForLog("state 80000005, mode 0, 4 entries, 3 to do", dpi == 96 ? 1 : 2)) << app.Log();
        EXPECT_NE(std::string::npos, app.WindowTitle(view).find(" ==> ")) << app.WindowTitle(view);
        // The root row shows the scratch folders' random names.
        std::string report;
        EXPECT_TRUE(SettlesTo(app, view, "fileview-checked-" + std::to_string(dpi) + ".png", report, dpi == 96 ? 3000 : 9000))
            << report;
        // Nothing was touched before Start.
        EXPECT_EQ("old", Slurp(two + "/a.txt"));
        EXPECT_EQ(0, RunTool("test -e '" + two + "/c.txt'"));
        running.reset();
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - sample$"));
    }
}

TEST_F(AppFileView, TheModesAndStartActOnThePreviewedRun)
{
    std::string one, two;
    const std::string project = MakePreviewProject(app, one, two);
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    TaskMenuLetter(app, window, "p");   // Task > Preview Task
    const std::string view = app.WaitForWindow("^Preview Window-");
    ASSERT_FALSE(view.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("state 80000005")) << app.Log();
    // Mode 0: the root, the three planned files (a, b, c); the equal ones are left out.
    EXPECT_TRUE(app.WaitForLog("state 80000005, mode 0, 4 entries, 3 to do")) << app.Log();
    std::string report;
    EXPECT_TRUE(SettlesTo(app, view, "fileview-checked-96.png", report, 3000)) << report;

    app.Xdotool("windowactivate --sync " + view);
    // Show all items: same.txt and the Documents folder join (its list
    // waits for the folder to be opened).
    ClickButton(app, view, 1539);
    EXPECT_TRUE(app.WaitForLog("mode 2, 6 entries")) << app.Log();
    ClickButton(app, view, 1538);   // Show changed items: the equal ones are unchecked and gone
    EXPECT_TRUE(app.WaitForLog("mode 1, 4 entries")) << app.Log();
    ClickButton(app, view, 1537);
    EXPECT_TRUE(app.WaitForLog("mode 0, 4 entries")) << app.Log();

    ClickButton(app, view, 1630);   // Start
    EXPECT_TRUE(app.WaitForLog("File view of task 1: execute")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("state 8000000A", 1, 60000)) << app.Log();
    EXPECT_EQ(Sha256(one + "/a.txt"), Sha256(two + "/a.txt"));
    EXPECT_EQ(Sha256(one + "/b #1%.txt"), Sha256(two + "/b #1%.txt"));
    EXPECT_NE(0, RunTool("test -e '" + two + "/c.txt'")) << "the mirror's extra file stays";
    EXPECT_EQ("old", Slurp(two + "/a.txt") == "new-a" ? "old" : Slurp(two + "/a.txt") + " (not copied)");
    // A finished run closes without a question.
    app.Xdotool("windowactivate --sync " + view + " key --clearmodifiers Escape");
    EXPECT_TRUE(app.WaitForNoWindow("^Preview Window-")) << app.Log();
    EXPECT_TRUE(app.WaitForLog("File view of task 1 closed")) << app.Log();
}
