// Starting the desktop program as users do: the frame on a project, the
// caption's close to the tray, second starts handed to the running
// instance, numbered instances and a second project.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "AppTestSupport.h"
#include "platform/messages.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "shell/MainWindowFinder.h"
#include "tasks/ProductKeys.h"

using namespace apptest;

namespace {

// The positions of the lines containing each text in the log, in order.
std::vector<size_t> LogPositions(const std::string& log, const std::vector<std::string>& texts)
{
    std::vector<size_t> at;
    for (const std::string& t : texts) at.push_back(log.find(t));
    return at;
}

}   // namespace

class AppFrameAtDpi : public AppFixture, public testing::WithParamInterface<int> {};

TEST_P(AppFrameAtDpi, DemoProjectOpensInTheFrameWithItsBars)
{
    const int dpi = GetParam();
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, dpi);
    const std::string w = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready: instance 0, " + project));
    std::string report;
    // The task row shows the sides' paths, which hold the scratch folder's name.
    EXPECT_TRUE(app.MatchesGolden(w, kGoldenFolder, "frame-" + std::to_string(dpi) + ".png", report, 6000)) << report;

    // Dragging the size grip far up and left: below 480 x 360 (at this
    // dpi) is refused.
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(app.Geometry(w, x, y, width, height));
    const std::string grip = std::to_string(x + width - 5) + " " + std::to_string(y + height - 5);
    app.Xdotool("mousemove " + grip + " mousedown 1 mousemove_relative --sync -- -300 -250 mousemove_relative --sync -- -100 -100 mouseup 1");
    ASSERT_TRUE(app.Geometry(w, x, y, width, height));
    EXPECT_LT(width, 640 * dpi / 96) << "the grip did not size the frame";
    EXPECT_GE(width, 480 * dpi / 96);
    EXPECT_GE(height, 360 * dpi / 96);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppFrameAtDpi, testing::Values(96, 144));

using AppStart = AppFixture;

TEST_F(AppStart, CaptionCloseHidesAndASecondStartBringsTheFrameBack)
{
    auto running = app.Start({});
    std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(app.Geometry(w, x, y, width, height));
    // The caption's close button, drawn by the kit at the right end.
    app.Xdotool("mousemove " + std::to_string(x + width - 25) + " " + std::to_string(y + 13) + " click 1");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026")) << "the caption's close did not hide the frame";
    ASSERT_TRUE(app.WaitForLog("Main window hidden."));
    EXPECT_EQ(std::string::npos, app.Log().find("Program ended.")) << "the program must run on";

    // A plain second start hands over and ends; the frame is back.
    EXPECT_EQ(0, app.RunToEnd({}));
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList$").empty());
    EXPECT_TRUE(app.WaitForLog("Handed over to the running instance."));
    EXPECT_EQ(1u, app.Windows("^Tarvenix 2026").size());
}

TEST_F(AppStart, SyncRequestsReachTheRunningInstanceInOrder)
{
    auto running = app.Start({});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList$").empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    EXPECT_EQ(0, app.RunToEnd({"sync:S12,M(13),X14"}));
    ASSERT_TRUE(app.WaitForLog("Task request 3,14")) << app.Log();
    const auto at = LogPositions(app.Log(), {"Task request 1,12", "Task request 2,13", "Task request 3,14"});
    EXPECT_TRUE(at[0] < at[1] && at[1] < at[2]) << app.Log();
    EXPECT_EQ(1u, app.Windows("^Tarvenix 2026").size()) << "the second start must end without a window";

    // Of 17 items the first 15 arrive.
    std::string list;
    for (int i = 1; i <= 17; ++i) list += (i > 1 ? ",S" : "S") + std::to_string(100 + i);
    EXPECT_EQ(0, app.RunToEnd({"-sync:" + list}));
    ASSERT_TRUE(app.WaitForLog("Task request 1,115")) << app.Log();

    // Another user reaches nothing of this user's instance: its requests
    // never arrive, while this user's next one does.
    const std::string other = app.Root() + "/other";
    RunTool("mkdir -p '" + other + "' && chmod 777 '" + other + "'");
    // That start changes nothing outside the scratch folder: its runtime
    // folder is its own there.
    // (Only the runtime folders of /tmp are compared: other programs
    // come and go there.)
    std::string tmpBefore, tmpAfter;
    RunTool("ls -A /tmp | grep '^runtime-' | sort", &tmpBefore);
    app.RunToEnd(app.AsOtherUser(65534, {"-sync:S77"}));
    RunTool("ls -A /tmp | grep '^runtime-' | sort", &tmpAfter);
    EXPECT_EQ(tmpBefore, tmpAfter);
    struct stat runtime {};
    ASSERT_EQ(0, ::stat((app.Root() + "/runtime-65534").c_str(), &runtime));
    EXPECT_EQ(65534u, runtime.st_uid);
    EXPECT_EQ(0700u, runtime.st_mode & 07777);
    EXPECT_EQ(0, app.RunToEnd({"-sync:S78"}));
    ASSERT_TRUE(app.WaitForLog("Task request 1,78"));
    const std::string log = app.Log();
    EXPECT_EQ(std::string::npos, log.find("Task request 1,116"));
    EXPECT_EQ(std::string::npos, log.find("Task request 1,117"));
    EXPECT_EQ(std::string::npos, log.find("Task request 1,77"));
}

TEST_F(AppStart, NumberedInstancesAndASecondProjectHaveWindowsOfTheirOwn)
{
    auto twelve = app.Start({"i:12"});
    const std::string w12 = app.WaitForWindow("^Tarvenix 2026:12 - TaskList$");
    ASSERT_FALSE(w12.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready: instance 12,"));
    app.ShareEnvironment();
    // The window class carries the number; the search for any instance
    // finds numbers above 9 too.
    HWND h12 = FindWindowW(u"Tarvenix_MainWnd_Class:12", nullptr);
    ASSERT_NE(nullptr, h12);
    EXPECT_EQ(h12, FindMainWindow(-1));
    EXPECT_EQ(nullptr, FindMainWindow(0));

    // Instance 0 is its own; a plain start then hands over to it.
    auto zero = app.Start({});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - TaskList$").empty());
    ASSERT_TRUE(app.WaitForLog("Main window ready: instance 0,"));
    EXPECT_EQ(0, app.RunToEnd({}));

    // Another project while instance 0 runs: instance 10000, a window of
    // its own with the default instance's class and title.
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto second = app.Start({project});
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Main window ready: instance 10000, " + project)) << app.Log();
    EXPECT_EQ(3u, app.Windows("^Tarvenix 2026").size());
}

TEST_F(AppStart, StoredLanguageIsSpokenFromTheStart)
{
    // "LanguageID" as the language menu stores it: German.
    app.ShareEnvironment();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const DWORD german = 0x0407;
    RegSetValueExW(key, u"LanguageID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&german), sizeof german);
    // The settings of a user who has started the program before.
    const std::u16string project = WideFromUtf8(app.UserData() + "/TaskList.qmvr");
    RegSetValueExW(key, u"DataFileV21", 0, REG_SZ, reinterpret_cast<const BYTE*>(project.c_str()),
                   static_cast<DWORD>((project.size() + 1) * 2));
    RegFlushKey(key);
    RegCloseKey(key);
    auto running = app.Start({});
    const std::string w = app.WaitForWindow("^Tarvenix 2026 \\(Deutsch\\) - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(w, kGoldenFolder, "frame-german-96.png", report)) << report;
}

namespace {

DWORD StoredLanguage()
{
    HKEY key = nullptr;
    DWORD value = 0, bytes = sizeof value, type = 0;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExW(key, u"LanguageID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS)
        value = 0;
    RegCloseKey(key);
    return value;
}

void SetUserText(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const std::u16string text = WideFromUtf8(value);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
    RegFlushKey(key);
    RegCloseKey(key);
}

// The pointer onto a point of a window, and once within it, as a hand moves.
void PointAt(const DesktopApp& app, const std::string& window, int x, int y, bool click)
{
    int wx = 0, wy = 0, w = 0, h = 0;
    app.Geometry(window, wx, wy, w, h);
    app.Xdotool("mousemove --sync " + std::to_string(wx + x) + " " + std::to_string(wy + y) +
                " mousemove_relative --sync 1 0" + (click ? " click 1" : ""));
}

}   // namespace

TEST_F(AppStart, GermanFromTheLanguageMenuChangesMenuAndCaptionAtOnceAndIsStored)
{
    // A user who has started the program before, in English.
    app.ShareEnvironment();
    SetUserText(u"DataFileV21", app.UserData() + "/TaskList.qmvr");
    auto running = app.Start({});
    const std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    // Option, then its Language item: the list of languages opens beside
    // it. Twice: the first time a click into the frame closes both lists.
    std::string languages;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::string> none = app.VisibleWindows();
        PointAt(app, w, 114, 41, true);
        const std::string option = app.WaitForNewWindow(none);
        ASSERT_FALSE(option.empty()) << "the Option drop-down did not open";
        int ox = 0, oy = 0, ow = 0, oh = 0;
        ASSERT_TRUE(app.Geometry(option, ox, oy, ow, oh));
        const std::vector<std::string> one = app.VisibleWindows();
        // The language item is the drop-down's last row.
        PointAt(app, option, ow / 2, oh - 12, false);
        languages = app.WaitForNewWindow(one);
        if (languages.empty() && std::getenv("TVX_UI_SHOT_DIR"))
            RunTool("DISPLAY=" + app.Display() + " import -window root " + std::getenv("TVX_UI_SHOT_DIR") +
                    "/language-menu.png");
        ASSERT_FALSE(languages.empty()) << "the language list did not open";
        if (round == 0) {
            PointAt(app, w, 300, 300, true);
            ASSERT_TRUE(app.WaitForWindowCount(static_cast<int>(none.size()), false)) << "the lists stayed open";
        }
    }
    // The first language (German sorts before English) is picked.
    PointAt(app, languages, 40, 12, true);
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 \\(Deutsch\\) - TaskList$").empty()) << app.WindowTitle(w);
    // Out of the bar's way, as after a start in German.
    app.Xdotool("mousemove 1000 700");
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(w, kGoldenFolder, "frame-german-switched-96.png", report)) << report;
    EXPECT_TRUE(app.WaitForLog("Language 0407 in use."));
    EXPECT_EQ(0x0407u, StoredLanguage());
}

namespace {

// The Help menu's Help item, in window coordinates at 96 dpi.
constexpr int kHelpMenuX = 167, kGermanHelpMenuX = 215, kHelpMenuY = 41, kHelpRow = 65;


}   // namespace

TEST_F(AppStart, HelpOpensTheLanguagesHelpFileAndAMissingOneIsTold)
{
    // The program with its German module and help files beside it, in a
    // folder of the test's own; the system's opener records what it got.
    const std::string bin = app.Root() + "/bin";
    RunTool("mkdir -p '" + bin + "' && cp '" + app.Program() + "' '" + app.Program() + ".0407' '" + bin + "/'");
    std::ofstream(bin + "/TarvenixApp.chm") << "help\n";
    std::ofstream(bin + "/TarvenixApp.0407.chm") << "Hilfe\n";
    const std::string opened = app.Root() + "/opened.txt";
    const std::string opener = app.Root() + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
    RunTool("chmod +x '" + opener + "'");
    app.SetProgram(bin + "/TarvenixApp");
    app.ShareEnvironment();
    SetUserText(u"Opener", opener);
    SetUserText(u"DataFileV21", app.UserData() + "/TaskList.qmvr");

    auto running = app.Start({});
    std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    int helpX = kHelpMenuX;
    const auto help = [&] {
        const std::vector<std::string> before = app.VisibleWindows();
        PointAt(app, w, helpX, kHelpMenuY, true);
        ASSERT_FALSE(app.WaitForNewWindow(before).empty()) << "the Help drop-down did not open";
        PointAt(app, w, helpX + 40, kHelpRow, true);
    };
    help();
    ASSERT_TRUE(app.WaitForLog("Help " + bin + "/TarvenixApp.chm")) << app.Log();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Slurp(opened).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bin + "/TarvenixApp.chm\n", Slurp(opened));

    // Without the help file the user is told which one is missing.
    RunTool("rm '" + bin + "/TarvenixApp.chm'");
    help();
    const std::string box = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(box.empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Help " + bin + "/TarvenixApp.chm (context 0x20001): 2"));
    app.Xdotool("windowactivate --sync " + box);
    app.Xdotool("key Return");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    running->Kill(15);
    running->Wait();

    // In German the German help file opens.
    SetUserText(u"Opener", opener);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const DWORD german = 0x0407;
    RegSetValueExW(key, u"LanguageID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&german), sizeof german);
    RegFlushKey(key);
    RegCloseKey(key);
    running = app.Start({});
    w = app.WaitForWindow("^Tarvenix 2026 \\(Deutsch\\) - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready", 2));
    helpX = kGermanHelpMenuX;
    help();
    ASSERT_TRUE(app.WaitForLog("Help " + bin + "/TarvenixApp.0407.chm")) << app.Log();
}

TEST_F(AppStart, PlacementIsKeptForTheNextStartAlsoOneThatStartsInTheTray)
{
    app.ShareEnvironment();
    SetUserText(u"DataFileV21", app.UserData() + "/TaskList.qmvr");
    auto running = app.Start({});
    std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    // The user moves and sizes the frame, then ends the program by File > Exit.
    app.Xdotool("windowsize --sync " + w + " 700 520");
    app.Xdotool("windowmove --sync " + w + " 230 170");
    int x = 0, y = 0, width = 0, height = 0;
    const auto settled = [&](int wantX, int wantY) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (app.Geometry(w, x, y, width, height) && std::abs(x - wantX) <= 12 && std::abs(y - wantY) <= 40 &&
                width == 700 && height == 520)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(settled(230, 170)) << x << "," << y << " " << width << "x" << height;
    const int movedX = x, movedY = y;
    app.Xdotool("windowactivate --sync " + w);
    app.Xdotool("key alt+f");
    app.Xdotool("key x");
    // File > Exit ends it: a bounded wait first, so an exit that did nothing fails here.
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - TaskList$")) << "File > Exit did not end it\n" << app.Log();
    ASSERT_EQ(0, running->Wait()) << app.Log();

    // The next start shows the frame where it was left.
    running = app.Start({});
    w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    EXPECT_TRUE(settled(movedX, movedY)) << x << "," << y << " " << width << "x" << height;
    running->Kill(15);
    running->Wait();
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026"));

    // "trayicon": only the tray at first; a second start brings the frame
    // forward at the stored place.
    running = app.Start({"trayicon"});
    ASSERT_TRUE(app.WaitForLog("Main window ready", 3)) << app.Log();
    EXPECT_TRUE(app.Windows("^Tarvenix 2026").empty()) << "a tray start showed the frame";
    EXPECT_EQ(0, app.RunToEnd({}));
    w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    EXPECT_TRUE(settled(movedX, movedY)) << x << "," << y << " " << width << "x" << height;
}

TEST_F(AppStart, WithTheRealServiceRunningTheFrameReadsItsTasksAndLeavesItRunning)
{
    // The service's own project in the machine's data folder: task 1
    // mirrors "one" into "two".
    const std::string folder = app.Root() + "/svc";
    RunTool("mkdir -p '" + folder + "/one' '" + folder + "/two'");
    const std::string project = app.MachineData() + "/service.qmvr";
    ASSERT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + folder + "/one' '" + folder +
                         "/two' >/dev/null"));
    std::string error;
    ASSERT_TRUE(app.StartService(TVX_SERVICE_PROGRAM, error)) << error;
    ASSERT_TRUE(app.WaitForLog("Load setting file [" + project + "] is successfully.")) << app.Log();
    std::string pid;
    RunTool("cat '" + app.ServiceRun() + "/TarvenixSvc.pid'", &pid);
    ASSERT_FALSE(pid.empty());

    app.ShareEnvironment();
    SetUserText(u"DataFileV21", app.UserData() + "/TaskList.qmvr");
    auto running = app.Start({});
    const std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Service tasks: 1 from " + project)) << app.Log();
    app.Xdotool("windowactivate --sync " + w);
    app.Xdotool("key alt+f");
    app.Xdotool("key x");
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - TaskList$")) << "File > Exit did not end it\n" << app.Log();
    EXPECT_EQ(0, running->Wait());
    // The service runs on after the desktop program ended.
    EXPECT_EQ(0, RunTool("kill -0 " + pid));
    EXPECT_EQ(std::string::npos, app.Log().find("Service Stopped.")) << app.Log();
}

class AppLanguageMenuAtDpi : public AppFixture, public testing::WithParamInterface<int> {};

TEST_P(AppLanguageMenuAtDpi, OtherLanguageOpensTheTranslationPageInTheBrowserAndOnlyAWebAddress)
{
    // The desktop's browser is the opener; it records what it got.
    const int dpi = GetParam();
    const std::string opened = app.Root() + "/opened.txt";
    const std::string opener = app.Root() + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
    RunTool("chmod +x '" + opener + "'");
    app.ShareEnvironment();
    SetUserText(u"Opener", opener);
    SetUserText(u"DataFileV21", app.UserData() + "/TaskList.qmvr");
    auto running = app.Start({}, dpi);
    const std::string w = app.WaitForWindow("^Tarvenix 2026 - TaskList$");
    ASSERT_FALSE(w.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    // The page as shipped, one the user set, and addresses that are no web
    // page: those are refused and named in the log.
    struct Row {
        std::string setting;
        std::string page;
        bool opens;
    } rows[] = {
        {"", "https://www.quorbel.invalid/tarvenix/translate.html", true},
        {"HTTP://127.0.0.1/translate?lang=de", "HTTP://127.0.0.1/translate?lang=de", true},
        {"file:///etc/passwd", "file:///etc/passwd", false},
        {"javascript:alert(1)", "javascript:alert(1)", false},
        {"https://127.0.0.1/a page", "https://127.0.0.1/a page", false},
    };
    std::string expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        if (!row.setting.empty()) SetUserText(u"TranslationPage", row.setting);
        // Option, then its last row (Language) under the pointer: the
        // language list opens beside it.
        const std::vector<std::string> none = app.VisibleWindows();
        PointAt(app, w, 114 * dpi / 96, 41 * dpi / 96, true);
        const std::string option = app.WaitForNewWindow(none);
        if (option.empty() && std::getenv("TVX_UI_SHOT_DIR"))
            RunTool("DISPLAY=" + app.Display() + " import -window root " + std::getenv("TVX_UI_SHOT_DIR") +
                    "/option-menu.png");
        ASSERT_FALSE(option.empty()) << "the Option drop-down did not open";
        int ox = 0, oy = 0, ow = 0, oh = 0;
        ASSERT_TRUE(app.Geometry(option, ox, oy, ow, oh));
        const std::vector<std::string> one = app.VisibleWindows();
        PointAt(app, option, ow / 2, oh - 12 * dpi / 96, false);
        const std::string languages = app.WaitForNewWindow(one);
        ASSERT_FALSE(languages.empty()) << "the language list did not open";
        int lx = 0, ly = 0, lw = 0, lh = 0;
        ASSERT_TRUE(app.Geometry(languages, lx, ly, lw, lh));
        if (row.setting.empty()) {
            // German and English, then Other Language..., in full at this dpi.
            PointAt(app, languages, lw / 2, lh - 12 * dpi / 96, false);
            std::string report;
            EXPECT_TRUE(app.MatchesGolden(languages, kGoldenFolder, "language-menu-" + std::to_string(dpi) + ".png",
                                          report))
                << report;
        }
        if (row.setting.empty()) {
            PointAt(app, languages, lw / 2, lh - 12 * dpi / 96, true);
        } else {
            // By keys: into the list, down its three rows to the last, Enter.
            app.Xdotool("key Right Down Down Down Return");
        }
        ASSERT_TRUE(app.WaitForWindowCount(static_cast<int>(none.size()), false)) << "the lists stayed open";
        if (row.opens) {
            ASSERT_TRUE(app.WaitForLog("Translation page " + row.page + ": ")) << app.Log();
            expected += row.page + "\n";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (Slurp(opened) != expected && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            ASSERT_TRUE(app.WaitForLog("Translation page " + row.page +
                                       " refused: only http and https addresses are opened.", 1))
                << app.Log();
        }
        EXPECT_EQ(expected, Slurp(opened));
    }
    // Nothing else changed: the language stays as it was.
    EXPECT_EQ(0u, StoredLanguage());
    EXPECT_EQ(app.WindowTitle(w), "Tarvenix 2026 - TaskList");
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppLanguageMenuAtDpi, testing::Values(96, 192));
