// The project as the user opens and saves it through the frame's File
// menu: the first start's default project, the demo project saved
// unchanged, File > Open and the recent list, and an unreadable project
// that gives a fresh one with nothing overwritten.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "tasks/ProductKeys.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

// The File menu's items, in window coordinates at 96 dpi: the bar's item
// and its drop-down rows.
constexpr int kFileMenuX = 18, kFileMenuY = 41;
constexpr int kItemX = 70;
constexpr int kRowNew = 65, kRowOpen = 87, kRowSave = 109, kRowSaveAs = 131, kRowRecent1 = 163;

struct MenuUser {
    const DesktopApp& app;
    std::string window;
    void Click(int x, int y) const
    {
        int wx = 0, wy = 0, w = 0, h = 0;
        app.Geometry(window, wx, wy, w, h);
        // Moved onto the point and once within it, as a hand does, before the click.
        app.Xdotool("mousemove --sync " + std::to_string(wx + x) + " " + std::to_string(wy + y) +
                    " mousemove_relative --sync 1 0 click 1");
    }
    // File, then the row of its drop-down once that is shown; back when
    // it has closed.
    // A window that was not shown before (a tip shown then may have gone
    // meanwhile, so the count alone does not tell).
    bool WaitForNewWindow(const std::vector<std::string>& before, int timeoutMs) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            for (const std::string& id : app.VisibleWindows())
                if (std::find(before.begin(), before.end(), id) == before.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    void File(int row) const
    {
        const int before = app.VisibleWindowCount();
        const std::vector<std::string> shown = app.VisibleWindows();
        // The frame may take a moment to have the pointer's focus back after
        // a click in the task list: the bar's item is clicked again then.
        bool open = false;
        for (int attempt = 0; attempt < 3 && !open; ++attempt) {
            Click(kFileMenuX, kFileMenuY);
            open = WaitForNewWindow(shown, 3000);
        }
        EXPECT_TRUE(open) << "the File drop-down did not open";
        Click(kItemX, row);
        app.WaitForWindowCount(before, false);
    }
};

std::string UserValue(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t text[4096] = {};
    DWORD bytes = sizeof text - 2;
    DWORD type = 0;
    const bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    std::string out;
    for (const char16_t* p = text; ok && *p; ++p) out += static_cast<char>(*p < 128 ? *p : '?');
    return out;
}

}   // namespace

using AppProject = AppFixture;

TEST_F(AppProject, FirstStartMakesTaskListTheDefaultProject)
{
    auto running = app.Start({});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList$").empty()) << app.Log();
    const std::string expected = app.UserData() + "/TaskList.qmvr";
    ASSERT_TRUE(app.WaitForLog("Main window ready: instance 0, " + expected)) << app.Log();
    running->Kill(15);
    running->Wait();
    app.ShareEnvironment();
    EXPECT_EQ(expected, UserValue(u"DataFileV21"));
}

TEST_F(AppProject, SavedUnchangedKeepsItsBytesAndOpenAndRecentReopenIt)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string before = Sha256(project);
    auto running = app.Start({project});
    MenuUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    user.File(kRowSave);
    // A new project, then the demo again from the recent list.
    user.File(kRowNew);
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList$").empty()) << app.WindowTitle(user.window);
    user.File(kRowRecent1);
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << "the recent list did not reopen it";
    EXPECT_EQ(before, Sha256(project)) << "saving an unchanged project must write nothing";

    // File > Open with the path typed into the dialog's name field, from
    // a later new project (it has no file yet).
    user.File(kRowNew);
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - Untitled$").empty()) << app.WindowTitle(user.window);
    user.File(kRowOpen);
    const std::string dialog = app.WaitForWindow("^Open$");
    ASSERT_FALSE(dialog.empty());
    app.Xdotool("windowactivate --sync " + dialog);
    app.Xdotool("type --delay 5 '" + project + "'");
    app.Xdotool("key Return");
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << "File > Open did not open it";
    EXPECT_EQ(before, Sha256(project));
}

TEST_F(AppProject, UnreadableProjectGivesAFreshOneAndOverwritesNothing)
{
    const std::string base = app.UserData() + "/TaskList.qmvr";
    for (const char* suffix : {"", "1", "2"}) std::ofstream(base + suffix) << "not a project " << suffix << "\n";
    const std::string sums = Sha256(base) + Sha256(base + "1") + Sha256(base + "2");
    auto running = app.Start({base});
    // The user is told, in a message box with the program's caption.
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box);
    app.Xdotool("key Return");
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList1$").empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("could not be read. A new project"));
    EXPECT_NE(std::string::npos, app.Log().find(app.UserData() + "/TaskList1.qmvr"));
    EXPECT_EQ(sums, Sha256(base) + Sha256(base + "1") + Sha256(base + "2"));
}

TEST_F(AppProject, OlderArchiveFormOpensAndIsWrittenInTheCurrentFormBesideIt)
{
    // An older edition's project, written by the tasks' independent writer.
    const std::string dir = app.Root() + "/old";
    RunTool("mkdir -p '" + dir + "' && : > '" + dir + "/secrets.txt'");
    RunTool("/usr/bin/python3 '" + std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_tasks.py' '" + dir +
            "/' 0 '" + dir + "/secrets.txt' >/dev/null 2>&1");
    const std::string knf = dir + "/v10001050_wide.knf";
    const std::string before = Sha256(knf);
    ASSERT_FALSE(before.empty());
    auto running = app.Start({knf});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - v10001050_wide$").empty()) << app.Log();
    const std::string modern = dir + "/v10001050_wide.qmvr";
    ASSERT_TRUE(app.WaitForLog("Main window ready: instance 0, " + modern)) << app.Log();
    EXPECT_NE(std::string::npos, Slurp(modern).find("<")) << "no project in the current form beside it";
    EXPECT_EQ(before, Sha256(knf));
}

TEST_F(AppProject, SaveThatCannotBeWrittenIsToldAndKeepsTheProject)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string before = Sha256(project);
    auto running = app.Start({project});
    MenuUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    // The user changes the project: the task's check box in the list is
    // cleared.
    app.Xdotool("windowactivate --sync " + user.window);
    {
        int wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(app.Geometry(user.window, wx, wy, w, h));
        app.Xdotool("mousemove --sync " + std::to_string(wx + 24) + " " + std::to_string(wy + 185) +
                    " mousemove_relative --sync 1 0 click 1");
    }
    ASSERT_TRUE(app.WaitForLog("Task 1 made inactive.")) << app.Log();
    // Save As into a folder that nobody may write into, not even root (an
    // immutable folder of the scratch folder, mutable again at the end).
    const std::string locked = app.Root() + "/read-only";
    RunTool("mkdir -p '" + locked + "' && chattr +i '" + locked + "'");
    struct Unlock {
        std::string path;
        ~Unlock() { RunTool("chattr -i '" + path + "'"); }
    } unlock{locked};
    const std::string target = locked + "/copy.qmvr";
    user.File(kRowSaveAs);
    const std::string dialog = app.WaitForWindow("^Save As$");
    ASSERT_FALSE(dialog.empty());
    app.Xdotool("windowactivate --sync " + dialog);
    app.Xdotool("type --delay 5 '" + target + "'");
    app.Xdotool("key Return");
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    if (box.empty() && std::getenv("TVX_UI_SHOT_DIR"))
        RunTool("DISPLAY=" + app.Display() + " import -window root " + std::getenv("TVX_UI_SHOT_DIR") + "/save-as.png");
    ASSERT_FALSE(box.empty()) << "the failed save was not told";
    EXPECT_TRUE(app.WaitForLog("Saving the project to " + target + " failed"));
    app.Xdotool("windowactivate --sync " + box);
    app.Xdotool("key Return");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    // The project stays what it was, under its own name, and still
    // changed: a plain save then writes the change (an unchanged project
    // is not written at all).
    EXPECT_EQ("Tarvenix 2026 - sample", app.WindowTitle(user.window));
    EXPECT_EQ(before, Sha256(project));
    user.File(kRowSave);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Sha256(project) == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(before, Sha256(project)) << "the change was lost with the failed save";
    CTaskMngr read;
    read.LoadTaskFile(WideFromUtf8(project).c_str(), 0);
    const tagSYNC_ITEM* task = read.FindTaskById(1);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(0, task->bActive) << "the saved project has the task checked still";
}
