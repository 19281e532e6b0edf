// The program in the desktop's tray as users meet it: the icon and its
// menu, the access password in front of the window, the tray's task
// commands and the options asked for by another process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>

#include "AppTestSupport.h"
#include "AppTrayHost.h"
#include "support/LogindStandIn.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/wstr.h"
#include "shell/AccessPassword.h"
#include "shell/MainWindowFinder.h"
#include "tasks/ProductKeys.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

struct AppTray : AppFixture {
    std::unique_ptr<CAppTrayHost> tray;
    void SetUp() override
    {
        AppFixture::SetUp();
        tray = std::make_unique<CAppTrayHost>(app);
        ASSERT_EQ("", tray->error);
    }
    // The password as the options' login page stores it.
    void StorePassword(const std::u16string& password)
    {
        app.ShareEnvironment();
        ReloadProtectPassword();
        ASSERT_TRUE(StoreProtectPassword(password));
    }
    std::string StoredValue()
    {
        app.ShareEnvironment();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
        BYTE data[128] = {};
        DWORD type = 0, size = sizeof data;
        const LSTATUS rc = RegQueryValueExW(key, u"ProtectedData", nullptr, &type, data, &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "";
    }
    // Text typed into the focused window, each entry ended with Enter.
    void TypeEntries(const std::string& window, const std::vector<std::string>& entries)
    {
        // "type" takes every argument after it as text: one call per entry.
        app.Xdotool("windowactivate --sync " + window);
        for (const std::string& e : entries) {
            app.Xdotool("type --delay 5 '" + e + "'");
            app.Xdotool("key Return");
        }
    }
};

}   // namespace

TEST_F(AppTray, TheCaptionHidesToTheTrayAndTheIconsMenuOpensTheWindow)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project});
    const std::string w = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(w.empty()) << app.Log();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(app.Geometry(w, x, y, width, height));
    app.Xdotool("mousemove " + std::to_string(x + width - 25) + " " + std::to_string(y + 13) + " click 1");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - sample$"));
    ASSERT_NE("", tray->WaitFor("registered ")) << app.Log();
    EXPECT_EQ("reply tooltip Tarvenix 2026", tray->Ask("tooltip"));

    // The icon's menu; "Open Main Window" by its mnemonic.
    const int before = app.VisibleWindowCount();
    EXPECT_EQ("reply menu ok", tray->Ask("menu 900 740"));
    ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the tray menu did not open";
    app.Xdotool("key o");
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << "the menu did not open the window";
}

// The tray menu's Start All Checked Tasks runs the checked task of the
// hidden window; the files arrive with their times.
TEST_F(AppTray, StartAllCheckedFromTheTrayMenuRunsTheCheckedTask)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string source = app.Root() + "/demo/one/Documents/list.txt";
    RunTool("touch -d '2001-09-09 01:46:40' '" + source + "'");
    auto running = app.Start({project, "trayicon"});
    ASSERT_NE("", tray->WaitFor("registered ")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    const int before = app.VisibleWindowCount();
    EXPECT_EQ("reply menu ok", tray->Ask("menu 900 740"));
    ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the tray menu did not open";
    // Its second item; a greyed one would be passed over.
    app.Xdotool("key Down Down Return");
    ASSERT_TRUE(app.WaitForLog("Start all checked: 1 tasks")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
    const std::string target = app.Root() + "/demo/two/Documents/list.txt";
    EXPECT_EQ(Sha256(source), Sha256(target));
    std::string a, b;
    RunTool("stat -c %Y '" + source + "'", &a);
    RunTool("stat -c %Y '" + target + "'", &b);
    EXPECT_EQ(a, b);
}

class AppTrayPassword : public AppTray, public testing::WithParamInterface<int> {};

TEST_P(AppTrayPassword, AStoredPasswordStartsInTheTrayAndOpeningAsksForIt)
{
    const int dpi = GetParam();
    StorePassword(u"Sesam#%1");
    const std::string stored = StoredValue();
    ASSERT_EQ(56u, stored.size());
    EXPECT_EQ(std::string::npos, stored.find("Sesam")) << "no clear text in the store";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, dpi);
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    ASSERT_NE("", tray->WaitFor("registered "));
    EXPECT_TRUE(app.Windows("^Tarvenix 2026 - sample$").empty()) << "a locked program starts in the tray";

    // The icon's activation asks; three wrong entries, then the right one.
    EXPECT_EQ("reply activate ok", tray->Ask("activate 5 5"));
    std::string dlg = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dlg.empty()) << app.Log();
    TypeEntries(dlg, {"sesam#%1"});
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(dlg, kGoldenFolder, "password-" + std::to_string(dpi) + ".png", report)) << report;
    TypeEntries(dlg, {"Sesam#%", "x", "Sesam#%1"});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << app.Log();
    EXPECT_TRUE(app.Windows("^Tarvenix Password$").empty());

    // Hidden to the tray the password is forgotten: the menu's "Open Main
    // Window" asks again, and four wrong entries refuse.
    const std::string w = app.Windows("^Tarvenix 2026 - sample$").front();
    app.Xdotool("windowactivate --sync " + w + " key alt+F4");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - sample$"));
    ASSERT_TRUE(app.WaitForLog("Main window hidden."));
    const int before = app.VisibleWindowCount();
    EXPECT_EQ("reply menu ok", tray->Ask("menu 900 740"));
    ASSERT_TRUE(app.WaitForWindowCount(before, true));
    app.Xdotool("key o");
    dlg = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dlg.empty());
    TypeEntries(dlg, {"1", "2", "3", "4"});
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix Password$"));
    ASSERT_TRUE(app.WaitForLog("The access password was refused."));
    EXPECT_TRUE(app.Windows("^Tarvenix 2026 - sample$").empty());
    EXPECT_EQ(stored, StoredValue()) << "a refusal changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppTrayPassword, testing::Values(96, 192));

TEST_F(AppTray, OptionsAskedForByAnotherProcessWaitForThePassword)
{
    StorePassword(u"abc");
    auto running = app.Start({});
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    app.ShareEnvironment();
    HWND main = FindMainWindow(0);
    ASSERT_NE(nullptr, main);
    const UINT general = RegisterWindowMessageW(u"WM_GENERAL_SETTING");
    ASSERT_NE("", tray->WaitFor("registered "));

    // The locked window's tray menu: "Version Information" (the second
    // item from the end) asks first. (The task commands are greyed here:
    // no task is checked and none runs.)
    {
        const int before = app.VisibleWindowCount();
        EXPECT_EQ("reply menu ok", tray->Ask("menu 900 740"));
        ASSERT_TRUE(app.WaitForWindowCount(before, true));
        app.Xdotool("key Up Up Return");
        const std::string asked = app.WaitForWindow("^Tarvenix Password$");
        ASSERT_FALSE(asked.empty()) << app.Log();
        app.Xdotool("windowactivate --sync " + asked + " key Escape");
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix Password$"));
        EXPECT_TRUE(app.Windows("^Version Information$").empty()) << "the version box opened past the lock";
    }

    // Refused (Escape): the options do not open.
    PostMessageW(main, general, 11, 0);
    std::string dlg = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dlg.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + dlg + " key Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix Password$"));
    // Given: they do.
    PostMessageW(main, general, 11, 0);
    dlg = app.WaitForWindow("^Tarvenix Password$");
    ASSERT_FALSE(dlg.empty());
    TypeEntries(dlg, {"abc"});
    ASSERT_TRUE(app.WaitForLog("Options asked for (page 11).")) << app.Log();
    EXPECT_EQ(1, [&] {
        const std::string log = app.Log();
        int n = 0;
        for (size_t at = log.find("Options asked for"); at != std::string::npos; at = log.find("Options asked for", at + 1)) ++n;
        return n;
    }());
}

TEST_F(AppTray, ANumberedInstancesTipEndsInItsNumber)
{
    auto running = app.Start({"i:2", "trayicon"});
    ASSERT_NE("", tray->WaitFor("registered ")) << app.Log();
    EXPECT_EQ("reply tooltip Tarvenix 2026:2", tray->Ask("tooltip"));

    // The tray comes back after a restart of the desktop's panel: the
    // hidden program's icon is added again.
    tray->RestartHost();
    ASSERT_EQ("", tray->error);
    EXPECT_NE("", tray->WaitFor("registered ")) << app.Log();
    // The item answers once its name is on the new bus.
    std::string tip = tray->Ask("tooltip");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tip.find(" error ") != std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tip = tray->Ask("tooltip");
    }
    EXPECT_EQ("reply tooltip Tarvenix 2026:2", tip);
}

namespace {

// The program with a system bus of the test's own (never the machine's:
// nothing here may power a developer's machine off), with python3-dbusmock's
// logind on it or nothing.
struct AppSession : AppFixture {
    std::unique_ptr<CLogindStandIn> logind;
    std::string address;
    void StartBus(bool withLogind)
    {
        logind = std::make_unique<CLogindStandIn>(app.Root(), withLogind);
        ASSERT_EQ("", logind->error);
        address = logind->address;
    }
    std::unique_ptr<ChildProcess> StartApp(const std::vector<std::string>& args)
    {
        // As the harness starts it (no update check reaching out), on this bus.
        return app.Start(args, 96, {"DBUS_SYSTEM_BUS_ADDRESS=" + address});
    }
    // Exit from the running program, as its menu's Exit does.
    int Exit(ChildProcess& running)
    {
        app.ShareEnvironment();
        HWND main = FindMainWindow(0);
        EXPECT_NE(nullptr, main);
        PostMessageW(main, WM_COMMAND, 57665, 0);
        return running.Wait();
    }
    std::string Calls() { return logind->Calls(); }
};

}   // namespace

TEST_F(AppSession, LockAtStartAndShutdownAtExitGoToTheLoginManager)
{
    ASSERT_NO_FATAL_FAILURE(StartBus(true));
    auto running = StartApp({"lockpc", "shutdown"});
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    EXPECT_NE(std::string::npos, Calls().find("LockSession")) << Calls();
    EXPECT_EQ(0, Exit(*running));
    const std::string log = app.Log();
    EXPECT_NE(std::string::npos, log.find("Shutdown computer.")) << log;
    EXPECT_EQ(std::string::npos, log.find("could not be shut down")) << log;
    EXPECT_NE(std::string::npos, Calls().find("PowerOff False")) << Calls();
}

TEST_F(AppSession, WithoutALoginManagerTheLogSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartBus(false));
    auto running = StartApp({"lockpc", "shutdown"});
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    EXPECT_EQ(0, Exit(*running));
    const std::string log = app.Log();
    EXPECT_NE(std::string::npos, log.find("The computer could not be locked: ")) << log;
    EXPECT_NE(std::string::npos, log.find("Shutdown computer.")) << log;
    EXPECT_NE(std::string::npos, log.find("The computer could not be shut down: ")) << log;
    EXPECT_NE(std::string::npos, log.find("org.freedesktop.login1")) << log;
}

TEST_F(AppSession, TheLoginManagerPreparingToShutDownAsksWhileATaskRunsAndEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartBus(true));
    // The demo task first runs a program that waits, so that it is busy.
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    {
        app.ShareEnvironment();
        CTaskMngr tasks;
        ASSERT_EQ(0, tasks.LoadTaskFile(WideFromUtf8(project).c_str(), 0));
        tagSYNC_ITEM* task = tasks.FindTaskById(1);
        ASSERT_NE(nullptr, task);
        lstrcpynW(task->Application.szApp1, u"/bin/sleep", 260);
        lstrcpynW(task->Application.szArg1, u"60", 260);
        task->Application.bWaitForAppEnd = 1;
        tasks.SetTasksModified(1, 1);
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    auto running = StartApp({project});
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    const auto announce = [&](const char* starting) {
        return RunTool("DBUS_SYSTEM_BUS_ADDRESS='" + address +
                       "' gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1"
                       " -m org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForShutdown b"
                       " '[<" + starting + ">]' >/dev/null 2>&1");
    };
    // A shut-down called off asks nothing.
    ASSERT_EQ(0, announce("false"));
    // While the task runs the program asks; No keeps it and its task.
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    // The row is selected at start; Task > Start Task.
    const int menus = app.VisibleWindowCount();
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(menus, true)) << "the Task menu did not open";
    app.Xdotool("key s");
    // Busy once the program it waits for runs.
    const std::string waiting = "pgrep -P " + std::to_string(running->Pid()) + " -x sleep >/dev/null";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunTool(waiting) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(0, RunTool(waiting)) << app.Log();
    ASSERT_EQ(0, announce("true"));
    std::string box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box + " key Tab space");
    ASSERT_TRUE(app.WaitForLog("End of session while tasks run: refused")) << app.Log();
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    EXPECT_EQ(std::string::npos, app.Log().find("The session ends.")) << app.Log();
    // Asked again, Yes: the task is stopped and the program ends as its
    // forced close does (the project written back).
    ASSERT_EQ(0, announce("true"));
    box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + box + " key Return");
    ASSERT_TRUE(app.WaitForLog("Program ended.")) << app.Log();
    EXPECT_EQ(0, running->Wait());
    const std::string log = app.Log();
    EXPECT_NE(std::string::npos, log.find("End of session while tasks run: agreed")) << log;
    EXPECT_NE(std::string::npos, log.find("The session ends.")) << log;
    EXPECT_NE(std::string::npos, log.find("Forced close.")) << log;
}

// The login manager putting the machine to sleep and waking it: the program
// hears the sleep (the project saved, running tasks given their seconds)
// and after the resume starts the tasks that start with the program again,
// so what changed meanwhile arrives.
TEST_F(AppSession, AfterASleepTheTasksThatStartWithTheProgramRunAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartBus(true));
    const std::string demo = app.Root() + "/demo", one = demo + "/one", two = demo + "/two";
    RunTool("mkdir -p '" + one + "' '" + two + "'");
    std::ofstream(one + "/100% before #1.txt") << "before the sleep\n";
    RunTool("touch -d '2008-08-08 08:08:08' '" + one + "/100% before #1.txt'");
    const std::string project = demo + "/sample.qmvr";
    ASSERT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + one + "' '" + two +
                         "' startup user >/dev/null"));
    auto running = StartApp({project});
    ASSERT_TRUE(app.WaitForLog("Tasks started with the program: 1")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
    EXPECT_EQ(Sha256(one + "/100% before #1.txt"), Sha256(two + "/100% before #1.txt"));
    const auto announce = [&](const char* sleeping) {
        return RunTool("DBUS_SYSTEM_BUS_ADDRESS='" + address +
                       "' gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1"
                       " -m org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b"
                       " '[<" + sleeping + ">]' >/dev/null 2>&1");
    };
    ASSERT_EQ(0, announce("true"));
    ASSERT_TRUE(app.WaitForLog("Power event 4")) << app.Log();
    std::ofstream(one + "/after the sleep.txt") << "written while asleep\n";
    ASSERT_EQ(0, announce("false"));
    ASSERT_TRUE(app.WaitForLog("Power event 7")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Tasks started with the program: 1", 2)) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", 2, 60000)) << app.Log();
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        arrived = Sha256(one + "/after the sleep.txt") == Sha256(two + "/after the sleep.txt");
    EXPECT_TRUE(arrived) << app.Log();
    EXPECT_EQ(0, Exit(*running));
}
