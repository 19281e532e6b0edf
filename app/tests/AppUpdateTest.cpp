// The Help menu's about box and new-version check as a user opens them:
// the about page built from the demo project and written as well-formed
// HTML, the check against a web server on 127.0.0.1 that the setting
// points at, both windows closed by Escape and by the mouse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "tasks/ProductKeys.h"

using namespace apptest;

namespace {

void SetUserValue(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    const std::u16string v = WideFromUtf8(value);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    RegFlushKey(key);
    RegCloseKey(key);
}

struct AppUpdate : AppFixture {
    std::string frame;
    std::unique_ptr<ChildProcess> running;
    void Open(int dpi = 96, std::string project = {})
    {
        if (project.empty()) project = MakeDemoProject(app.Root() + "/demo");
        running = app.Start({project}, dpi);
        frame = app.WaitForWindow("^Tarvenix 2026");
        ASSERT_FALSE(frame.empty()) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    }
    // Alt+H opens the Help menu; the letter picks its item.
    std::string HelpItem(const std::string& letter, const std::string& title) { return MenuItem("h", letter, title); }
    std::string MenuItem(const std::string& menu, const std::string& letter, const std::string& title)
    {
        const int before = app.VisibleWindowCount();
        app.Xdotool("windowactivate --sync " + frame + " key --clearmodifiers alt+" + menu);
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Help menu did not open";
        // A drop-down just shown may not take keys yet: the letter again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            app.Xdotool("key " + letter);
            const std::string w = app.WaitForWindow(title, 3000);
            if (!w.empty()) return w;
        }
        return {};
    }
    // Where the window's client is on the screen (xwininfo: the geometry
    // query is off by a decorated window's frame).
    void Place(const std::string& window, int& x, int& y, int& w, int& h) const
    {
        std::string out;
        RunTool("DISPLAY=" + app.Display() + " xwininfo -id " + window, &out);
        auto value = [&](const char* key) {
            const size_t at = out.find(key);
            return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(key));
        };
        x = value("Absolute upper-left X:");
        y = value("Absolute upper-left Y:");
        w = value("Width:");
        h = value("Height:");
    }
    void ClickIn(const std::string& window, int x, int y) const
    {
        int wx = 0, wy = 0, w = 0, h = 0;
        Place(window, wx, wy, w, h);
        app.Xdotool("mousemove --sync " + std::to_string(wx + (x < 0 ? w + x : x)) + " " +
                    std::to_string(wy + (y < 0 ? h + y : y)) + " mousemove_relative --sync 1 0 click 1");
    }
};

}   // namespace

TEST_F(AppUpdate, AboutBoxShowsThePageAndClosesByEscapeAndByMouse)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    // The desktop's browser: a stand-in that notes what it was given.
    const std::string bin = app.Root() + "/bin", opened = app.Root() + "/opened";
    RunTool("mkdir -p '" + bin + "'");
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    RunTool("chmod 755 '" + bin + "/xdg-open'");
    ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        Open(dpi, project);
        if (dpi == 96) {
            // The demo task run from the Task menu: the about page counts it.
            ASSERT_TRUE(app.WaitForLog("Task list ready")) << app.Log();
            const int before = app.VisibleWindowCount();
            app.Xdotool("windowactivate --sync " + frame + " key --clearmodifiers alt+t");
            ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the Task menu did not open";
            app.Xdotool("key s");
            ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20")) << app.Log();
            ASSERT_EQ(Slurp(app.Root() + "/demo/two/Documents/list.txt"), "Shopping list\n");
        }
        std::string about = HelpItem("v", "^Version Information$");
        ASSERT_FALSE(about.empty()) << app.Log();
        std::string report;
        // The page is loaded after the window shows.
        bool same = false;
        for (int i = 0; i < 50 && !same; ++i) {
            same = app.MatchesGolden(about, kGoldenFolder, "about-" + std::to_string(dpi) + ".png", report);
            if (!same) usleep(100000);
        }
        EXPECT_TRUE(same) << report;
        std::string page;
        RunTool("find '" + app.Root() + "' -name _tarvenixinfo.html | head -n 1", &page);
        ASSERT_FALSE(page.empty());
        page.erase(page.find_last_not_of('\n') + 1);
        EXPECT_EQ(0, RunTool("xmllint --html --noout '" + page + "' 2>&1")) << Slurp(page);
        EXPECT_NE(Slurp(page).find("Task number:</b></td><td class=\"col12\">1</td>"), std::string::npos)
            << Slurp(page);
        // The run scanned the folder "Documents" and its file.
        EXPECT_NE(Slurp(page).find("Total scanned file number:</b></td><td class=\"col12\">2</td>"),
                  std::string::npos)
            << Slurp(page);
        // A web link goes to the desktop's browser; the about box keeps its page.
        if (dpi == 96) {
            ClickIn(about, 225, 105);
            for (int i = 0; i < 100 && Slurp(opened).empty(); ++i) usleep(50000);
            EXPECT_EQ(Slurp(opened), "https://www.quorbel.invalid/forum/\n");
            std::string still;
            EXPECT_TRUE(app.MatchesGolden(about, kGoldenFolder, "about-96.png", still)) << still;
        }
        // F1 asks for the about box's help topic (this build has no help
        // file: the user is told, and the box goes with Return).
        app.Xdotool("windowactivate --sync " + about + " key F1");
        EXPECT_TRUE(app.WaitForLog("(context 0x20800)")) << app.Log();
        const std::string told = app.WaitForWindow("^Tarvenix 2026$", 5000);
        if (!told.empty()) app.Xdotool("windowactivate --sync " + told + " key Return");
        app.WaitForNoWindow("^Tarvenix 2026$", 5000);
        app.Xdotool("windowactivate --sync " + about + " key Escape");
        EXPECT_TRUE(app.WaitForNoWindow("^Version Information$"));
        // Again, and closed by its button: two thirds across, at the bottom.
        about = HelpItem("v", "^Version Information$");
        ASSERT_FALSE(about.empty());
        int x = 0, y = 0, w = 0, h = 0;
        Place(about, x, y, w, h);
        ClickIn(about, w * 2 / 3 + 20 * dpi / 96, -12 * dpi / 96);
        EXPECT_TRUE(app.WaitForNoWindow("^Version Information$")) << "Close did not close the about box";
        running->Kill(15);
        running->Wait();
    }
}

TEST_F(AppUpdate, CheckNewVersionShowsTheServersPage)
{
    const std::string site = app.Root() + "/site", requests = app.Root() + "/requests.log";
    RunTool("mkdir -p '" + site + "'");
    std::ofstream(site + "/kestranever.htm")
        << "<html><head><title>Tarvenix 27</title><meta name=\"AppVerNew\" content=\"27.0.0.0\">"
           "<meta name=\"Mode\" content=\"install\"><meta name=\"Size\" content=\"560 x 400\">"
           "<meta name=\"AppDownloadURL\" content=\"http://127.0.0.1:1/setup.run\"></head>"
           "<body><h2>Tarvenix 27 is out</h2><p>Faster mirrors and a new look.</p></body></html>";
    const unsigned port = FreeLoopbackPort();
    ChildProcess server({"/usr/bin/env", "python3", std::string(TVX_SOURCE_DIR) + "/MyApp/shell/tests/UpdateServer.py",
                         site, std::to_string(port), requests});
    std::string line;
    ASSERT_TRUE(server.ReadLine(line) && line == "ready");
    app.ShareEnvironment();
    SetUserValue(u"VersionPageUrl", "http://127.0.0.1:" + std::to_string(port) + "/kestranever.htm");
    Open();
    std::string dialog = HelpItem("n", "^Tarvenix$");
    ASSERT_FALSE(dialog.empty()) << app.Log();
    EXPECT_NE(Slurp(requests).find("/kestranever.htm?_rand="), std::string::npos) << Slurp(requests);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(app.Geometry(dialog, x, y, w, h));
    EXPECT_NEAR(w, 560, 16);
    EXPECT_NEAR(h, 400, 40);
    std::string report;
    bool same = false;
    // The countdown in Close changes a few dots a second.
    for (int i = 0; i < 50 && !same; ++i) {
        same = app.MatchesGolden(dialog, kGoldenFolder, "new-version-96.png", report, 600);
        if (!same) usleep(100000);
    }
    EXPECT_TRUE(same) << report;
    app.Xdotool("key Escape");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix$"));
    // The menu's check asks the server again; Close closes by the mouse.
    dialog = HelpItem("n", "^Tarvenix$");
    ASSERT_FALSE(dialog.empty());
    Place(dialog, x, y, w, h);
    ClickIn(dialog, w / 2 - 50, -16);
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix$")) << "Close did not close the dialog";
}
