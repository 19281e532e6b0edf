// Starting the desktop program as users do: the frame on a project, the
// caption's close to the tray, second starts handed to the running
// instance, numbered instances and a second project.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
    app.RunToEnd(app.AsOtherUser(65534, {"-sync:S77"}));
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
