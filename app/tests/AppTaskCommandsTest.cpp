// The task commands as users reach them on the demo project: Modify opens
// the task's sheet and stores what it gives back, Copy and
// Paste from the Task menu make a second task with its own GUID and the
// first free id, Export writes a task file that Import brings back, Delete
// asks and removes the row, Find Task fills its tab, Start All Checked runs the checked tasks (old
// times kept, a rerun moves nothing); each change reaches the saved file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

// The Task menu by keys: Alt+T, then the item's letter (again if the
// list just shown did not take it yet).
void TaskMenu(const DesktopApp& app, const std::string& window, const std::string& letter)
{
    const int before = app.VisibleWindowCount();
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the Task menu did not open";
    for (int attempt = 0; attempt < 4; ++attempt) {
        app.Xdotool("key " + letter);
        if (app.WaitForWindowCount(before, false, 2000)) return;
    }
}

// A file dialog: the path typed into its name field, then Enter.
void ChooseFile(const DesktopApp& app, const std::string& title, const std::string& path)
{
    const std::string dialog = app.WaitForWindow(title);
    ASSERT_FALSE(dialog.empty()) << "no " << title << ": " << app.Log();
    app.Xdotool("windowactivate --sync " + dialog + " key --clearmodifiers ctrl+a");
    app.Xdotool("type --delay 5 '" + path + "'");
    app.Xdotool("key Return");
    ASSERT_TRUE(app.WaitForNoWindow(title));
}

// The program's message box, answered with its default button.
void AnswerMessage(const DesktopApp& app)
{
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box + " key Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
}

// The project as saved: the ids and GUIDs of its tasks.
std::vector<std::pair<uint32_t, std::string>> SavedTasks(const std::string& project)
{
    CTaskMngr read;
    read.LoadTaskFile(WideFromUtf8(project).c_str(), 0);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const CSyncGroup* g : read.groups)
        for (const tagSYNC_ITEM* t : g->tasks)
            out.emplace_back(t->General.dwTaskID, std::string(reinterpret_cast<const char*>(&t->guid), sizeof t->guid));
    return out;
}

// File > Save Project by keys.
void SaveProject(const DesktopApp& app, const std::string& window)
{
    const int before = app.VisibleWindowCount();
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+f");
    ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the File menu did not open";
    for (int attempt = 0; attempt < 4; ++attempt) {
        app.Xdotool("key s");
        if (app.WaitForWindowCount(before, false, 2000)) return;
    }
}

bool WaitForSaved(const std::string& project, size_t count)
{
    for (int i = 0; i < 200; ++i, Sleep(50))
        if (SavedTasks(project).size() == count) return true;
    return false;
}

}   // namespace

using AppTaskCommands = AppFixture;

TEST_F(AppTaskCommands, CopyPasteExportImportDeleteAndStartAllFromTheMenus)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/demo/one";
    const std::string two = app.Root() + "/demo/two";
    RunTool("mkdir -p '" + one + "/sub #2' && printf 'x' > '" + one + "/100% sure.txt' && printf 'y' > '" + one +
            "/sub #2/#hash.txt' && printf 'n' > '" + one + "/$(printf 'e\\xcc\\x81')t\xc3\xa9.txt'");
    RunTool("touch -d '2004-02-29 12:34:56' '" + one + "/100% sure.txt' '" + one + "/sub #2/#hash.txt'");
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();

    // Modify: the task's sheet on its record; OK stores it again.
    TaskMenu(app, window, "m");
    {
        const std::string sheet = app.WaitForWindow("^Setup Synchronization Folder$");
        ASSERT_FALSE(sheet.empty()) << app.Log();
        app.Xdotool("windowactivate --sync " + sheet + " key Return");
        ASSERT_TRUE(app.WaitForNoWindow("^Setup Synchronization Folder$"));
        // The mirror deletes without a backup: asked, No keeps it so.
        const std::string box = app.WaitForWindow("^Tarvenix 2026$");
        ASSERT_FALSE(box.empty()) << "no backup question: " << app.Log();
        app.Xdotool("windowactivate --sync " + box + " key --clearmodifiers alt+n");
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
        ASSERT_TRUE(app.WaitForLog("Task 1 changed: Sample mirror")) << app.Log();
    }

    // Copy and Paste: a second task, its own GUID, the first free id.
    TaskMenu(app, window, "c");
    ASSERT_TRUE(app.WaitForLog("Task 1 copied: yes")) << app.Log();
    // Paste has no letter in the Task menu (P is Preview): its key.
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers ctrl+v");
    ASSERT_TRUE(app.WaitForLog("Task 2 pasted")) << app.Log();
    SaveProject(app, window);
    ASSERT_TRUE(WaitForSaved(project, 2)) << app.Log();
    {
        const auto saved = SavedTasks(project);
        std::set<uint32_t> ids;
        for (const auto& [id, guid] : saved) ids.insert(id);
        EXPECT_EQ((std::set<uint32_t>{1, 2}), ids);
        EXPECT_NE(saved[0].second, saved[1].second) << "the pasted task kept the GUID";
    }

    // Export the selected (pasted) task, then import it back: a third row.
    const std::string file = app.Root() + "/exported #1.qmvi";
    TaskMenu(app, window, "x");
    ChooseFile(app, "^Export to File$", file);
    ASSERT_TRUE(app.WaitForLog("Task 2 export: 1")) << app.Log();
    AnswerMessage(app);
    EXPECT_EQ("\xEF\xBB\xBF", Slurp(file).substr(0, 3));
    TaskMenu(app, window, "i");
    ChooseFile(app, "^Import from File$", file);
    ASSERT_TRUE(app.WaitForLog("Task 3 imported")) << app.Log();
    AnswerMessage(app);

    // Delete asks; Yes removes the imported task's row.
    TaskMenu(app, window, "e");
    AnswerMessage(app);
    ASSERT_TRUE(app.WaitForLog("Task 3 deleted")) << app.Log();
    SaveProject(app, window);
    ASSERT_TRUE(WaitForSaved(project, 2)) << app.Log();

    // Find Task: both tasks use the folder "one"; Show Result by keys.
    TaskMenu(app, window, "f");
    {
        const std::string find = app.WaitForWindow("^Find Task$");
        ASSERT_FALSE(find.empty()) << app.Log();
        app.Xdotool("windowactivate --sync " + find + " key --clearmodifiers alt+o");
        app.Xdotool("type --delay 5 'DEMO/ONE'");
        app.Xdotool("key Return");
        if (const char* keep = std::getenv("TVX_UI_SHOT_DIR"))
            RunTool("DISPLAY=" + app.Display() + " import -window " + find + " " + keep + "/find-task.png");
        app.Xdotool("key --clearmodifiers alt+r");
        ASSERT_TRUE(app.WaitForNoWindow("^Find Task$"));
        EXPECT_TRUE(app.WaitForLog("Search result: 2 tasks")) << app.Log();
    }

    // Start All Checked: the checked demo task runs (the pasted copy too:
    // the same two folders), the files with their times.
    TaskMenu(app, window, "a");
    ASSERT_TRUE(app.WaitForLog("Start all checked: ")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 2: Last time: 20", 1, 60000)) << app.Log();
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + two + "'"));
    std::string a, b;
    RunTool("stat -c %Y '" + one + "/100% sure.txt' '" + one + "/sub #2/#hash.txt'", &a);
    RunTool("stat -c %Y '" + two + "/100% sure.txt' '" + two + "/sub #2/#hash.txt'", &b);
    EXPECT_EQ(a, b);
    // Unchanged, a second start moves nothing.
    std::string before, after;
    RunTool("ls -liR --time-style=full-iso '" + two + "'", &before);
    TaskMenu(app, window, "a");
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", 2, 60000)) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 2: Last time: 20", 2, 60000)) << app.Log();
    RunTool("ls -liR --time-style=full-iso '" + two + "'", &after);
    EXPECT_EQ(before, after);
}

// A protected tab asks with the access-password dialog: Escape keeps the
// tab that was shown, the password opens it.
TEST_F(AppTaskCommands, AProtectedTabAsksForItsPassword)
{
    const std::string project = app.Root() + "/vault.qmvr";
    {
        CTaskMngr tasks;
        tasks.GetDefaultGroup(1);
        auto* vault = new CSyncGroup(GROUP_NAMED);
        lstrcpynW(vault->name, u"Vault #1", kGroupNameSize);
        lstrcpynW(vault->password, u"se%cret", kGroupPasswordSize);
        tasks.groups.push_back(vault);
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = 1;
        lstrcpynW(t->General.szTaskName, u"kept", 72);
        lstrcpynW(t->General.Side1.szFolder, u"/srv/kept", 260);
        CSyncGroup::InsertTask(vault, t, -1);
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - vault$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 4 tabs")) << app.Log();
    int wx = 0, wy = 0, w = 0, h = 0;
    ASSERT_TRUE(app.Geometry(window, wx, wy, w, h));
    // The second tab (the user's groups come before the service's).
    auto clickVault = [&] {
        app.Xdotool("mousemove --sync " + std::to_string(wx + 123) + " " + std::to_string(wy + 109) +
                    " mousemove_relative --sync 1 0 click 1");
    };
    clickVault();
    std::string dialog = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dialog.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + dialog + " key Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix Password$"));
    ASSERT_TRUE(app.WaitForLog("Tab password refused: Vault #1")) << app.Log();
    // Asked again: the password opens it.
    app.Xdotool("windowactivate --sync " + window);
    clickVault();
    dialog = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dialog.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + dialog);
    app.Xdotool("type --delay 5 'se%cret'");
    app.Xdotool("key Return");
    ASSERT_TRUE(app.WaitForLog("Tab unlocked: Vault #1")) << app.Log();
}
