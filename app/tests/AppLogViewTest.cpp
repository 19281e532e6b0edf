// The log view and the service log viewer as users reach them: a task
// with backups run three times by the service program on its desktop-made
// project, then in the desktop program the log view (Ctrl+Shift+L) lists
// the runs, restores checked files, refuses a read-only destination
// without touching it, deletes the oldest run with its backup folder and
// steps through the failed records; the service log viewer (Ctrl+Shift+V)
// shows the log and Refresh makes the running service write its log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "support/ChildProcess.h"

using namespace apptest;

namespace {

constexpr const char* kListDate = "2009-02-13 23:31:30";

struct LogViewApp : AppFixture {
    std::string demo, one, two, backup, project;

    // The service program in the harness's environment.
    int Service(const std::string& args, std::string* out = nullptr) const
    {
        std::string command = "/usr/bin/env -i";
        if (const char* path = std::getenv("PATH")) command += std::string(" 'PATH=") + path + "'";
        for (const std::string& v : app.Environment()) command += " '" + v + "'";
        return RunTool(command + " '" + TVX_SERVICE_PROGRAM + "' " + args + " 2>&1", out);
    }
    void RunTask()
    {
        // A run's log and backup folder are named to the second.
        const time_t start = std::time(nullptr);
        while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string out;
        ASSERT_EQ(0, Service("NoSvc '-file:" + project + "' -sync:S1", &out)) << out;
    }
    void Write(const std::string& name, const std::string& text, const char* date = kListDate)
    {
        std::ofstream(one + "/" + name, std::ios::binary) << text;
        RunTool("touch -d '" + std::string(date) + "' '" + one + "/" + name + "'");
    }
    // The backup sub-folders, oldest first.
    std::vector<std::string> Versions() const
    {
        std::string out;
        RunTool("ls '" + backup + "'", &out);
        std::vector<std::string> names;
        for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            names.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return names;
    }
    void MakeRuns()
    {
        demo = app.Root() + "/demo";
        one = demo + "/one", two = demo + "/two", backup = demo + "/backup";
        RunTool("mkdir -p '" + one + "' '" + two + "/Old'");
        std::ofstream(two + "/Old/stale.txt") << "left over\n";
        project = demo + "/sample.qmvr";
        ASSERT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + one + "' '" + two +
                             "' 'backup=" + backup + "' >/dev/null"));
        for (int n = 1; n <= 3; ++n) {
            // Old times, a day apart: each run sees the changes.
            const std::string date = "2009-02-1" + std::to_string(n) + " 23:31:30";
            Write("100% a#b.txt", "percent and hash, version " + std::to_string(n) + "\n", date.c_str());
            Write("list.txt", "Shopping list, version " + std::to_string(n) + "\n", date.c_str());
            Write("Cafe\xcc\x81.txt", "decomposed name\n");
            Write("big.bin", std::string(static_cast<size_t>(24 + n) << 20, static_cast<char>('a' + n)), date.c_str());
            ASSERT_NO_FATAL_FAILURE(RunTask());
        }
        ASSERT_EQ(3u, Versions().size());
    }
    void Key(const std::string& window, const std::string& keys) const
    {
        app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers " + keys);
    }
    // The tool bar's button at index (separators count as half a button).
    void ClickTool(const std::string& window, int x) const
    {
        app.Xdotool("mousemove --window " + window + " " + std::to_string(x) + " 13 click 1");
    }
    // The message box the command opened, answered with the key.
    void Answer(const std::vector<std::string>& before, const std::string& key) const
    {
        const std::string box = app.WaitForNewWindow(before, 10000);
        ASSERT_FALSE(box.empty()) << "no question came";
        Key(box, key);
        ASSERT_TRUE(app.WaitForWindowCount(static_cast<int>(before.size()), false, 10000));
    }
};

// The tool bar's buttons at 96 dpi (x of each button's centre).
constexpr int kDeleteWithBackupX = 181;
constexpr int kNextFailedX = 471;

}   // namespace

TEST_F(LogViewApp, ThreeRunsAreListedRestoredRefusedDeletedAndSearched)
{
    ASSERT_NO_FATAL_FAILURE(MakeRuns());
    const std::vector<std::string> versions = Versions();
    auto running = app.Start({project});
    std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    // Task > View Log and Restore.
    const int shown = app.VisibleWindowCount();
    Key(window, "alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(shown, true)) << "the Task menu did not open";
    for (int i = 0; i < 4; ++i) {
        app.Xdotool("key r");
        if (app.WaitForWindowCount(shown, false, 2000)) break;
    }
    std::string view = app.WaitForWindow("^Log View Window-");
    ASSERT_FALSE(view.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Log view: 3 runs")) << app.Log();
    std::string report;
    // Dates and the scratch folder's name differ from run to run.
    EXPECT_TRUE(app.MatchesGolden(view, kGoldenFolder, "logview-96.png", report, 6000)) << report;

    // The last run is open: check its first and last file, restore to Folder1.
    const std::string last = backup + "/" + versions[2];
    Key(view, "Down space Down Down space");
    std::vector<std::string> before = app.VisibleWindows();
    Key(view, "ctrl+1");
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    ASSERT_TRUE(app.WaitForLog("restore ended (1): 2 restored, 0 failed")) << app.Log();
    for (const char* f : {"/100% a#b.txt", "/list.txt"}) {
        EXPECT_EQ(Sha256(last + f), Sha256(one + f)) << f;
        EXPECT_EQ(std::string::npos, Slurp(one + f).find("version 3")) << f;
    }
    EXPECT_EQ(std::string(static_cast<size_t>(27) << 20, 'd').size(), Slurp(one + "/big.bin").size());

    // A destination that cannot be written: each file fails, nothing changes.
    const std::string shaBefore = Sha256(one + "/list.txt");
    ASSERT_EQ(0, RunTool("chattr +i '" + one + "/list.txt' '" + one + "/100% a#b.txt' '" + one + "'"));
    before = app.VisibleWindows();
    Key(view, "ctrl+1");
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    const bool ended = app.WaitForLog("restore ended (1): 0 restored, 2 failed");
    RunTool("chattr -i '" + one + "/list.txt' '" + one + "/100% a#b.txt' '" + one + "'");
    EXPECT_TRUE(ended) << app.Log();
    EXPECT_EQ(shaBefore, Sha256(one + "/list.txt"));

    // The failed records one after another, then round again.
    ClickTool(view, kNextFailedX);
    EXPECT_TRUE(app.WaitForLog("Log view: found 100% a#b.txt")) << app.Log();
    ClickTool(view, kNextFailedX);
    EXPECT_TRUE(app.WaitForLog("Log view: found list.txt")) << app.Log();
    ClickTool(view, kNextFailedX);
    EXPECT_TRUE(app.WaitForLog("Log view: found 100% a#b.txt", 2)) << app.Log();

    // The oldest run with its backup folder: exactly that folder goes.
    before = app.VisibleWindows();
    ClickTool(view, kDeleteWithBackupX);
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    ASSERT_TRUE(app.WaitForLog("Log view: 2 runs")) << app.Log();
    EXPECT_EQ((std::vector<std::string>{versions[1], versions[2]}), Versions());
    EXPECT_EQ(0, ::access((last + "/list.txt").c_str(), R_OK));

    // A run without failures: "Item is not found!".
    Key(view, "Home");
    before = app.VisibleWindows();
    ClickTool(view, kNextFailedX);
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    EXPECT_TRUE(app.WaitForLog("Log view: Item is not found!")) << app.Log();

    // The oldest run again, answered No: the run goes, its backup stays.
    before = app.VisibleWindows();
    ClickTool(view, kDeleteWithBackupX);
    ASSERT_NO_FATAL_FAILURE(Answer(before, "alt+n"));
    ASSERT_TRUE(app.WaitForLog("Log view: 1 runs")) << app.Log();
    EXPECT_EQ((std::vector<std::string>{versions[1], versions[2]}), Versions());

    // Closing during a restore of the last run's files ends it; the
    // program stays.
    // From the row's context menu: Restore to Folder2 (the second item
    // that can be chosen).
    Key(view, "Home Down Down space");
    before = app.VisibleWindows();
    app.Xdotool("mousemove --window " + view + " 90 63 click 3");
    const std::string menu = app.WaitForNewWindow(before, 10000);
    ASSERT_FALSE(menu.empty()) << "the context menu did not open";
    app.Xdotool("key Down Down Return");
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        const std::vector<std::string> shown = app.VisibleWindows();
        closed = std::find(shown.begin(), shown.end(), menu) == shown.end();
    }
    ASSERT_TRUE(closed) << "the context menu stayed";
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    EXPECT_TRUE(app.WaitForLog("Log view: restoring 3 items")) << app.Log();
    app.Xdotool("windowclose " + view);
    EXPECT_TRUE(app.WaitForNoWindow("^Log View Window-")) << app.Log();
    EXPECT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$", 2000).empty());

    // The service log viewer from the main window; Esc closes it.
    Key(window, "ctrl+shift+v");
    std::string viewer = app.WaitForWindow("^Tarvenix Log File$");
    ASSERT_FALSE(viewer.empty()) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(viewer, kGoldenFolder, "viewlog-96.png", report, 12000)) << report;
    Key(viewer, "Escape");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix Log File$")) << "Esc did not close the viewer";

    // Killed and started again (at 144 dpi): the log still holds its run.
    running->Kill(9);
    running->Wait();
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - sample$"));
    running = app.Start({project}, 144);
    window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs", 2)) << app.Log();
    Key(window, "ctrl+shift+l");
    view = app.WaitForWindow("^Log View Window-");
    ASSERT_FALSE(view.empty()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Log view: 1 runs", 2)) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(view, kGoldenFolder, "logview-144.png", report, 12000)) << report;
    // The task deleted while its log view is open: the view goes first (it
    // held the record), the program goes on.
    before = app.VisibleWindows();
    Key(window, "Delete");
    ASSERT_NO_FATAL_FAILURE(Answer(before, "Return"));
    ASSERT_TRUE(app.WaitForLog("Task 1 deleted")) << app.Log();
    EXPECT_TRUE(app.WaitForNoWindow("^Log View Window-")) << app.Log();
    Key(window, "ctrl+shift+v");
    viewer = app.WaitForWindow("^Tarvenix Log File$");
    ASSERT_FALSE(viewer.empty()) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(viewer, kGoldenFolder, "viewlog-144.png", report, 20000)) << report;
    Key(viewer, "Return");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix Log File$"));

}

// Refresh asks the running service to write out its log and reads the
// file again; a log left in UTF-16 without a mark reads as text, and an
// emptied file keeps the text shown.
TEST_F(LogViewApp, RefreshReadsTheLogAgainAndAnEmptiedFileKeepsTheText)
{
    std::string error;
    ASSERT_TRUE(app.StartService(TVX_SERVICE_PROGRAM, error)) << error;
    ASSERT_NO_FATAL_FAILURE(MakeRuns());
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    // Task > View Service Log File.
    const int shown = app.VisibleWindowCount();
    Key(window, "alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(shown, true)) << "the Task menu did not open";
    for (int i = 0; i < 4; ++i) {
        app.Xdotool("key v");
        if (app.WaitForWindowCount(shown, false, 2000)) break;
    }
    const std::string viewer = app.WaitForWindow("^Tarvenix Log File$");
    ASSERT_FALSE(viewer.empty()) << app.Log();
    // The viewer as it opened, to tell when Refresh has shown the new text.
    auto shot = [&](const std::string& file) {
        return RunTool("DISPLAY=" + app.Display() + " import -window " + viewer + " '" + file + "' 2>/dev/null") == 0;
    };
    const std::string opened = app.Root() + "/opened.png", now = app.Root() + "/now.png";
    ASSERT_TRUE(shot(opened));
    const std::string log = app.MachineData() + "/service.log";
    const std::string text = app.Root() + "/log.txt";
    std::ofstream(text, std::ios::binary) << "2026/03/05-07:08:09,Caf\xc3\xa9 \"100% a#b\" refreshed\r\nsecond line\r\n";
    ASSERT_EQ(0, RunTool("iconv -f UTF-8 -t UTF-16LE '" + text + "' > '" + log + ".new' && mv '" + log + ".new' '" +
                         log + "'"));
    // The Refresh button (centred below the text at 96 dpi).
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(app.Geometry(viewer, x, y, w, h));
    // The corner the harness gives is the window's own (the pointer put
    // at the window's origin by X lands there), below the window
    // manager's title bar.
    {
        std::string at;
        app.Xdotool("mousemove --sync --window " + viewer + " 0 0 getmouselocation --shell", &at);
        EXPECT_NE(at.find("X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n"), std::string::npos)
            << x << "," << y << " against " << at;
    }
    app.Xdotool("mousemove --window " + viewer + " " + std::to_string(w / 2 + 16 + 40) + " " +
                std::to_string(h - 18) + " click 1");
    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        changed = shot(now) && RunTool("compare -metric AE '" + opened + "' '" + now + "' null: 2>/dev/null") != 0;
    EXPECT_TRUE(changed) << "Refresh did not show the new text";
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(viewer, kGoldenFolder, "viewlog-refreshed-96.png", report, 4000)) << report;
    ASSERT_EQ(0, ::truncate(log.c_str(), 0));
    Key(viewer, "space");
    EXPECT_TRUE(app.MatchesGolden(viewer, kGoldenFolder, "viewlog-refreshed-96.png", report, 4000)) << report;
    Key(viewer, "Escape");
    EXPECT_TRUE(app.WaitForNoWindow("^Tarvenix Log File$"));
    std::string out;
    Service("UnInstall T:30000", &out);
}
