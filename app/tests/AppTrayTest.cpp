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
#include "shell/AccessPassword.h"
#include "shell/MainWindowFinder.h"
#include "tasks/ProductKeys.h"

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
        std::vector<std::string> argv{"/usr/bin/env", "-i"};
        if (const char* path = std::getenv("PATH")) argv.push_back(std::string("PATH=") + path);
        for (const std::string& v : app.Environment()) argv.push_back(v);
        argv.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
        argv.push_back(TVX_DESKTOP_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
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
