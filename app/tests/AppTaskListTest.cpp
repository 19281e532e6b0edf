// The task list as users meet it, with the real service: the service's
// task in its tab, a run started through the command pipe followed live
// over the notify pipe to its last-run time, the files in place, a rerun
// that moves nothing, and a service killed and started again that the list
// follows without a restart of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include "AppTestSupport.h"
#include "foundation/FileUtils.h"
#include "support/FatVolume.h"
#include "tasks/SyncSide.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "tasks/ProductKeys.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

std::string Service(const std::string& args)
{
    std::string out;
    RunTool(std::string(TVX_SERVICE_PROGRAM) + " " + args + " 2>&1", &out);
    return out;
}

// The sides' paths hold the scratch folder's name.
constexpr long kPathPixelsStop = 2500;

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void ClickAt(const DesktopApp& app, const std::string& window, int x, int y, int button = 1);
bool SettlesTo(const DesktopApp& app, const std::string& window, const std::string& folder, const std::string& name,
               std::string& report, long maxPixels = 200);

// The harness's program with the service's run folder of this test.
struct ServiceApp : AppFixture {
    std::string run, one, two;
    void SetUp() override
    {
        AppFixture::SetUp();
        app.ShareEnvironment();
        run = app.Root() + "/service-run";
        ::mkdir(run.c_str(), 0700);
        ::setenv("TARVENIX_SERVICE_RUN_DIR", run.c_str(), 1);
        RunTool("mkdir -p '" + app.MachineData() + "' && chmod 700 '" + app.MachineData() + "'");
        one = app.Root() + "/side one";
        two = app.Root() + "/side two";
        RunTool("mkdir -p '" + one + "/sub #2' '" + two + "'");
        std::ofstream(one + "/100% sure.txt") << "percent\n";
        std::ofstream(one + "/sub #2/#hash.txt") << "hash\n";
        std::ofstream(one + "/big.bin") << std::string(4 << 20, 'x');
        RunTool("touch -d '2004-02-29 12:34:56' '" + one + "/100% sure.txt' '" + one + "/sub #2/#hash.txt'");
        ASSERT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + app.MachineData() + "/service.qmvr' '" +
                             one + "' '" + two + "' >/dev/null"));
        const std::string out = Service("Install");
        ASSERT_NE(std::string::npos, out.find("Install service successfully.")) << out;
        StartService();
    }
    void TearDown() override
    {
        Service("UnInstall T:30000");
        ::unsetenv("TARVENIX_SERVICE_RUN_DIR");
    }
    void StartService()
    {
        const std::string out = Service("Start");
        for (int i = 0; i < 400 && !SvcIsRunning(); ++i) Sleep(50);
        ASSERT_TRUE(SvcIsRunning()) << out;
    }
    std::unique_ptr<ChildProcess> StartApp(const std::vector<std::string>& args, int dpi = 96)
    {
        std::vector<std::string> argv{"/usr/bin/env", "-i"};
        if (const char* path = std::getenv("PATH")) argv.push_back(std::string("PATH=") + path);
        for (const std::string& v : app.Environment(dpi)) argv.push_back(v);
        argv.push_back("TARVENIX_SERVICE_RUN_DIR=" + run);
        argv.push_back(TVX_DESKTOP_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }
    bool TreesEqual() const { return RunTool("diff -r '" + one + "' '" + two + "' >/dev/null") == 0; }
    std::string MTime(const std::string& path) const
    {
        std::string out;
        RunTool("stat -c %Y '" + path + "'", &out);
        return out;
    }
};

}   // namespace

TEST_F(ServiceApp, TheServiceTaskRunsLiveInItsTabAndTheListFollowsAServiceRestart)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    // The scratch folder's name is in the sides' paths: those lines may differ.
    constexpr long kPathPixels = 3200;
    std::string report;
    {
        auto large = StartApp({project}, 192);
        const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
        ASSERT_FALSE(window.empty()) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
        EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-192.png", report, kPathPixels * 4)) << report;
        large->Kill(15);
        large->Wait();
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - sample$"));
    }
    auto running = StartApp({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs", 2)) << app.Log();
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-96.png", report, kPathPixels)) << report;

    // Started as the task list's Start sends it; the row follows the run.
    ASSERT_EQ(1, SvcSendCommand(u"sync:s(1)"));
    EXPECT_TRUE(app.WaitForLog("Task 1: Synchronizing...")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
    EXPECT_TRUE(TreesEqual());
    EXPECT_EQ(MTime(one + "/100% sure.txt"), MTime(two + "/100% sure.txt"));
    EXPECT_EQ(MTime(one + "/sub #2/#hash.txt"), MTime(two + "/sub #2/#hash.txt"));

    // More to copy, and the service killed mid-run: the list says so;
    // started again: it follows again and the rerun completes.
    RunTool("mkdir -p '" + one + "/many' && head -c 64M /dev/urandom > '" + app.Root() + "/blob' && cd '" + one +
            "/many' && split -b 32k -a 4 '" + app.Root() + "/blob' part && rm '" + app.Root() + "/blob'");
    const int syncsBefore = Occurrences(app.Log(), "Task 1: Synchronizing...");
    ASSERT_EQ(1, SvcSendCommand(u"sync:s(1)"));
    ASSERT_TRUE(app.WaitForLog("Task 1: Synchronizing...", syncsBefore + 1)) << app.Log();
    std::string pid;
    RunTool("cat '" + run + "/TarvenixSvc.pid'", &pid);
    ASSERT_FALSE(pid.empty());
    RunTool("kill -9 " + pid);
    EXPECT_TRUE(app.WaitForLog("The service's notify pipe is not connected")) << app.Log();
    StartService();
    EXPECT_TRUE(app.WaitForLog("The service's notify pipe is connected")) << app.Log();
    const int endsBefore = Occurrences(app.Log(), "Task 1: Last time: 20");
    ASSERT_EQ(1, SvcSendCommand(u"sync:s(1)"));
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", endsBefore + 1, 120000)) << app.Log();
    EXPECT_TRUE(TreesEqual()) << "the run after the kill did not complete the copy";

    // An unchanged rerun moves nothing.
    const std::string before = MTime(two + "/big.bin");
    RunTool("ls -li '" + two + "' > '" + app.Root() + "/inodes-before'");
    const int rerunBefore = Occurrences(app.Log(), "Task 1: Last time: 20");
    ASSERT_EQ(1, SvcSendCommand(u"sync:s(1)"));
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: 20", rerunBefore + 1, 60000)) << app.Log();
    RunTool("ls -li '" + two + "' > '" + app.Root() + "/inodes-after'");
    EXPECT_EQ(Slurp(app.Root() + "/inodes-before"), Slurp(app.Root() + "/inodes-after"));
    EXPECT_TRUE(TreesEqual());

    // The service's tab, then its row's check box: the service is told once,
    // and the saved service file has the task inactive.
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(app.Geometry(window, wx, wy, ww, wh));
    auto click = [&](int x, int y) {
        app.Xdotool("mousemove --sync " + std::to_string(wx + x) + " " + std::to_string(wy + y) +
                    " mousemove_relative --sync 1 0 click 1");
    };
    click(150, 109);
    // Its context menu's Start Task: the list sends the start itself.
    {
        const int ends = Occurrences(app.Log(), "Task 1: Last time: 20");
        const int windows = app.VisibleWindowCount();
        app.Xdotool("mousemove --sync " + std::to_string(wx + 200) + " " + std::to_string(wy + 185) + " click 3");
        ASSERT_TRUE(app.WaitForWindowCount(windows, true)) << "the context menu did not open";
        // Its first item, just below and right of the pointer.
        app.Xdotool("mousemove_relative --sync 20 10 click 1");
        app.WaitForWindowCount(windows, false);
        EXPECT_TRUE(app.WaitForLog("Service task 1 start: 1")) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", ends + 1, 60000)) << app.Log();
    }
    click(24, 185);
    ASSERT_TRUE(app.WaitForLog("Service task 1 made inactive: the service took it")) << app.Log();
    // File > Save, the drop-down waited for.
    const int windows = app.VisibleWindowCount();
    click(18, 41);
    ASSERT_TRUE(app.WaitForWindowCount(windows, true)) << "the File drop-down did not open";
    click(70, 109);
    app.WaitForWindowCount(windows, false);
    const std::u16string saved = WideFromUtf8(app.MachineData() + "/service.qmvr");
    int active = -1;
    for (int i = 0; i < 200 && active != 0; ++i, Sleep(50)) {
        CTaskMngr read;
        read.LoadTaskFile(saved.c_str(), 1);
        const tagSYNC_ITEM* task = read.FindTaskById(1);
        if (task) active = task->bActive;
    }
    EXPECT_EQ(0, active) << "the saved service file still has the task active";
    std::string shot;
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-service-96.png", shot, kPathPixels * 3)) << shot;
    const std::string log = app.Log();
    size_t told = 0;
    for (size_t at = log.find("made inactive"); at != std::string::npos; at = log.find("made inactive", at + 1)) ++told;
    EXPECT_EQ(1u, told) << log;
}

namespace {

// Clicks at window coordinates, as a hand moves onto the point first.
void ClickAt(const DesktopApp& app, const std::string& window, int x, int y, int button)
{
    int wx = 0, wy = 0, w = 0, h = 0;
    app.Geometry(window, wx, wy, w, h);
    app.Xdotool("mousemove --sync " + std::to_string(wx + x) + " " + std::to_string(wy + y) +
                " mousemove_relative --sync 1 0 click " + std::to_string(button));
}

// A menu of the bar, then its row once the drop-down shows.
// The window compared with its golden until it matches or five seconds
// passed: a row's last change may still be on its way under load.
bool SettlesTo(const DesktopApp& app, const std::string& window, const std::string& folder, const std::string& name,
               std::string& report, long maxPixels)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!app.MatchesGolden(window, folder, name, report, maxPixels))
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

// The Task menu by keys: Alt+T, then the item's letter (again if the list
// just shown did not take it yet).
void TaskMenuKey(const DesktopApp& app, const std::string& window, const std::string& letter)
{
    const int before = app.VisibleWindowCount();
    app.Xdotool("windowactivate --sync " + window + " key --clearmodifiers alt+t");
    EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task menu did not open";
    for (int attempt = 0; attempt < 4; ++attempt) {
        app.Xdotool("key " + letter);
        if (app.WaitForWindowCount(before, false, 2000)) return;
    }
}

}   // namespace

using AppTaskList = AppFixture;

TEST_F(AppTaskList, TaskStartFromTheMenuRunsTheSelectedTaskAndItsFilesArrive)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string source = app.Root() + "/demo/one/Documents/list.txt";
    RunTool("touch -d '2001-09-09 01:46:40' '" + source + "'");
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    // The row is selected at start; Task > Start Task.
    TaskMenuKey(app, window, "s");   // Task > Start Task
    const std::string target = app.Root() + "/demo/two/Documents/list.txt";
    bool arrived = false;
    for (int i = 0; i < 600 && !arrived; ++i, Sleep(50)) arrived = Sha256(target) == Sha256(source);
    EXPECT_TRUE(arrived) << app.Log();
    // The row follows the run to its end.
    EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20")) << app.Log();
    std::string a, b;
    RunTool("stat -c %Y '" + source + "'", &a);
    RunTool("stat -c %Y '" + target + "'", &b);
    EXPECT_EQ(a, b);
}

// A task of the user's project that starts with the program runs as the
// program opens (old times, '%', '#' and an NFD name arrive with their
// times); started with "nostartup" after a change, the program runs nothing.
TEST_F(AppTaskList, AUsersTaskThatStartsWithTheProgramRunsWhenItOpensUnlessNoStartup)
{
    const std::string demo = app.Root() + "/demo", one = demo + "/one", two = demo + "/two";
    RunTool("mkdir -p '" + one + "/Sub #1' '" + two + "'");
    std::ofstream(one + "/100% sure.txt") << "percent\n";
    std::ofstream(one + "/Sub #1/Cafe\xcc\x81.txt") << "decomposed\n";
    RunTool("touch -d '2004-02-29 12:00:00' '" + one + "/100% sure.txt' '" + one + "/Sub #1/Cafe\xcc\x81.txt'");
    const std::string project = demo + "/sample.qmvr";
    ASSERT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + one + "' '" + two +
                         "' startup user >/dev/null"));
    {
        auto running = app.Start({project});
        ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Tasks started with the program: 1")) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
        for (const char* f : {"/100% sure.txt", "/Sub #1/Cafe\xcc\x81.txt"}) {
            EXPECT_EQ(Sha256(one + f), Sha256(two + f)) << f;
            std::string a, b;
            RunTool("stat -c %Y '" + one + f + "'", &a);
            RunTool("stat -c %Y '" + two + f + "'", &b);
            EXPECT_EQ(a, b) << f;
        }
        running->Kill(15);
        running->Wait();
    }
    std::ofstream(one + "/new.txt") << "not yet\n";
    auto running = app.Start({project, "-nostartup"});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - sample$").empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready", 2)) << app.Log();
    EXPECT_FALSE(app.WaitForLog("Tasks started with the program", 2, 3000)) << app.Log();
    EXPECT_NE(0, ::access((two + "/new.txt").c_str(), F_OK)) << "a task ran with nostartup";
    // A second start's "sync:S1" runs it in the running program.
    EXPECT_EQ(0, app.RunToEnd({"sync:S1"}));
    ASSERT_TRUE(app.WaitForLog("Task request 1,1")) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", 2, 60000)) << app.Log();
    EXPECT_EQ(Sha256(one + "/new.txt"), Sha256(two + "/new.txt"));
}

// A task that runs when its drive is attached: the drive (a FAT volume of
// the test's own) mounted again while the program runs starts the task, and
// the photos on it arrive with their times; unmounted, the program says so.
TEST_F(AppTaskList, ADeviceTaskRunsWhenItsVolumeIsMountedAgain)
{
    FatVolume fat;
    if (!fat.mounted) GTEST_SKIP() << "no FAT volume can be mounted here";
    const std::string photos = fat.mountPoint + "/photos", two = app.Root() + "/copy";
    RunTool("mkdir -p '" + photos + "/Trip #1' '" + two + "'");
    std::ofstream(photos + "/100% sure.jpg") << std::string(70000, 'p');
    std::ofstream(photos + "/Trip #1/Cafe\xcc\x81.jpg") << "decomposed\n";
    RunTool("touch -d '2004-02-29 12:00:00' '" + photos + "/100% sure.jpg' '" + photos + "/Trip #1/Cafe\xcc\x81.jpg'");
    WCHAR identity[MAX_PATH] = {}, root[MAX_PATH] = {};
    int kind = 0;
    ASSERT_NE(0, GetVolumeIdentity(WideFromUtf8(photos).c_str(), identity, MAX_PATH, root, &kind));
    const std::string project = app.Root() + "/device.qmvr";
    {
        CTaskMngr tasks;
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = 1;
        lstrcpynW(t->General.szTaskName, u"photos from the card", 72);
        lstrcpynW(t->General.Side1.szFolder, WideFromUtf8(photos).c_str(), kSideFolderSize);
        lstrcpynW(t->General.Side1.szDevice, identity, kSideDeviceSize);
        lstrcpynW(t->General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        t->General.iDirection = DIRECTION_1_TO_2;
        t->Schedule.ScheduleMode = 0x04;   // when the device is attached
        t->bActive = TRUE;
        CSyncGroup::InsertTask(tasks.GetDefaultGroup(1), t, -1);
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    fat.Unmount();
    auto running = app.Start({project});
    ASSERT_FALSE(app.WaitForWindow("^Tarvenix 2026 - device$").empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready")) << app.Log();
    ASSERT_TRUE(fat.Mount());
    ASSERT_TRUE(app.WaitForLog("Task 1 started: its volume came")) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", 1, 60000)) << app.Log();
    for (const char* f : {"/100% sure.jpg", "/Trip #1/Cafe\xcc\x81.jpg"}) {
        EXPECT_EQ(Sha256(photos + f), Sha256(two + f)) << f;
        std::string a, b;
        RunTool("stat -c %Y '" + photos + f + "'", &a);
        RunTool("stat -c %Y '" + two + f + "'", &b);
        EXPECT_EQ(a, b) << f;
    }
    fat.Unmount();
    EXPECT_NE(0, RunTool("mountpoint -q '" + fat.mountPoint + "'")) << "still mounted";
    EXPECT_TRUE(app.WaitForLog("Volume went")) << app.Log();
}

TEST_F(AppTaskList, RowsAnswerTheKeyboardTheWheelAndTheHeaderCheckBox)
{
    // A project of 30 tasks, written by the tasks' own writer.
    const std::string project = app.Root() + "/many.qmvr";
    {
        CTaskMngr tasks;
        CSyncGroup* group = tasks.GetDefaultGroup(1);
        for (uint32_t id = 1; id <= 30; ++id) {
            auto* t = new tagSYNC_ITEM;
            t->General.dwTaskID = id;
            lstrcpynW(t->General.szTaskName, WideFromUtf8("Task #" + std::to_string(id) + " 100%").c_str(), 72);
            lstrcpynW(t->General.Side1.szFolder, u"/srv/source", 260);
            lstrcpynW(t->General.Side2.szFolder, u"/srv/target", 260);
            CSyncGroup::InsertTask(group, t, -1);
        }
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - many$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    std::string report;
    // Down twice and PageDown from the first row: the list scrolls with the selection.
    ClickAt(app, window, 200, 185);
    app.Xdotool("key --delay 50 Down Down Next");
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-keys-96.png", report)) << report;
    // The wheel back to the top, then the header's check box clears every row.
    ClickAt(app, window, 200, 300, 4);
    ClickAt(app, window, 200, 300, 4);
    ClickAt(app, window, 200, 300, 4);
    ClickAt(app, window, 200, 300, 4);
    ClickAt(app, window, 20, 140);
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-header-96.png", report)) << report;
}

TEST_F(AppTaskList, ProtectedGroupsHiddenByTheMachineSettingComeAndGoWithCtrlShiftRightClick)
{
    app.ShareEnvironment();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    const DWORD on = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"bVYK", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on));
    RegCloseKey(key);
    const std::string project = app.Root() + "/vault.qmvr";
    {
        CTaskMngr tasks;
        tasks.GetDefaultGroup(1);
        auto* vault = new CSyncGroup(GROUP_NAMED);
        lstrcpynW(vault->name, u"Vault", kGroupNameSize);
        lstrcpynW(vault->password, u"secret", kGroupPasswordSize);
        tasks.groups.push_back(vault);
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = 1;
        lstrcpynW(t->General.szTaskName, u"kept", 72);
        CSyncGroup::InsertTask(vault, t, -1);
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    auto running = app.Start({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - vault$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << "the protected group has a tab: " << app.Log();
    // Beside the tabs, with Ctrl and Shift held.
    app.Xdotool("keydown ctrl keydown shift");
    ClickAt(app, window, 500, 109, 3);
    app.Xdotool("keyup shift keyup ctrl");
    ASSERT_TRUE(app.WaitForLog("Hidden groups shown: 4 tabs")) << app.Log();
    std::string report;
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-hidden-96.png", report)) << report;
    // A plain right click beside the tabs opens the tab menu and changes
    // nothing; with the keys again they go.
    {
        const int windows = app.VisibleWindowCount();
        ClickAt(app, window, 500, 109, 3);
        EXPECT_TRUE(app.WaitForWindowCount(windows, true)) << "no tab menu";
        app.Xdotool("key Escape");
        EXPECT_TRUE(app.WaitForWindowCount(windows + 1, false));
    }
    app.Xdotool("keydown ctrl keydown shift");
    ClickAt(app, window, 500, 109, 3);
    app.Xdotool("keyup shift keyup ctrl");
    ASSERT_TRUE(app.WaitForLog("Hidden groups hidden: 3 tabs")) << app.Log();
    EXPECT_EQ(1, Occurrences(app.Log(), "Hidden groups shown"));
}

TEST_F(ServiceApp, AServiceTaskStartedAndStoppedFromTheMenuShowsItsEnd)
{
    // The task first runs a program that waits, so the stop finds it busy.
    const std::u16string file = WideFromUtf8(app.MachineData() + "/service.qmvr");
    {
        Service("Stop");
        CTaskMngr tasks;
        tasks.LoadTaskFile(file.c_str(), 1);
        tagSYNC_ITEM* task = tasks.FindTaskById(1);
        ASSERT_NE(nullptr, task);
        lstrcpynW(task->Application.szApp1, u"/bin/sleep", 260);
        lstrcpynW(task->Application.szArg1, u"60", 260);
        task->Application.bWaitForAppEnd = 1;
        tasks.SetTasksModified(1, 1);
        ASSERT_TRUE(tasks.SaveTaskFile(file.c_str(), 1));
        StartService();
    }
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = StartApp({project});
    const std::string window = app.WaitForWindow("^Tarvenix 2026 - sample$");
    ASSERT_FALSE(window.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs")) << app.Log();
    ClickAt(app, window, 150, 109);
    ClickAt(app, window, 200, 185);
    TaskMenuKey(app, window, "s");   // Task > Start Task
    ASSERT_TRUE(app.WaitForLog("Service task 1 start: 1")) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Task 1: Synchronizing...")) << app.Log();
    TaskMenuKey(app, window, "t");   // Task > Stop Task
    ASSERT_TRUE(app.WaitForLog("Task 1: Last time: Canceled", 1, 30000)) << app.Log();
    std::string report;
    EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-stopped-96.png", report, kPathPixelsStop)) << report;
    EXPECT_FALSE(TreesEqual()) << "the stopped run copied the files all the same";
}

// The rows' pictures: each direction, the encryption mark beside the
// encrypted side, the trigger marks after "Next time:" with the timer's
// schedule after its mark; at 96 and 192 dpi.
TEST_F(AppTaskList, RowsShowDirectionsEncryptionAndTriggerMarks)
{
    const std::string project = app.Root() + "/marks.qmvr";
    {
        CTaskMngr tasks;
        CSyncGroup* group = tasks.GetDefaultGroup(1);
        struct Row {
            int direction;
            uint32_t encrypt;
            uint32_t schedule;
            BOOL timeRange;
        };
        static constexpr Row kRows[] = {
            {0, 1, 0x01 | 0x04 | 0x08 | 0x20, FALSE},   // program start, device, timer, monitor
            {1, 2, 0, TRUE},                            // the filter's time range
            {2, 0, 0x08, FALSE},
        };
        DWORD id = 1;
        for (const Row& r : kRows) {
            auto* t = new tagSYNC_ITEM;
            t->General.dwTaskID = id;
            lstrcpynW(t->General.szTaskName, WcsFormat(u"marks %u %%#", id).c_str(), 72);
            t->General.iDirection = r.direction;
            lstrcpynW(t->General.Side1.szFolder, u"/srv/photos", kSideFolderSize);
            lstrcpynW(t->General.Side2.szFolder, u"/media/backup/photos", kSideFolderSize);
            t->Encryption.dwEncryptOpt = r.encrypt;
            t->Schedule.ScheduleMode = r.schedule;
            t->Schedule.wType = 5;
            t->Schedule.EveryMinutes.wMinutes = 15;
            t->Filter.bDesignatedTimeRange = r.timeRange;
            t->Filter.iTimeType = 2;
            t->bActive = TRUE;
            CSyncGroup::InsertTask(group, t, -1);
            ++id;
        }
        ASSERT_TRUE(tasks.SaveTaskFile(WideFromUtf8(project).c_str(), 0));
    }
    for (const int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        // Only the rows: the tasks that start with the program stay.
        auto running = app.Start({project, "-nostartup"}, dpi);
        const std::string window = app.WaitForWindow("^Tarvenix 2026 - marks$");
        ASSERT_FALSE(window.empty()) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Task list ready: 3 tabs", dpi == 96 ? 1 : 2)) << app.Log();
        // Out of the rows' way.
        app.Xdotool("mousemove 1000 700");
        std::string report;
        // The timer's countdown after "Every 15 Min" differs from run to run.
        EXPECT_TRUE(SettlesTo(app, window, kGoldenFolder, "tasklist-marks-" + std::to_string(dpi) + ".png", report,
                              dpi == 96 ? 330 : 200))
            << report;
        running->Kill(15);
        running->Wait();
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026 - marks$"));
    }
}
