// The wizard's Rename and Schedule pages as users reach them: Task > Add
// Task, the folders typed, Next to the Rename page, a rule added in its
// dialog (a faulty one refused first), Next to the Schedule page, "Once"
// moved to the next minute, Finish, File > Save. The saved task is queued
// by the run queue at that minute and not before, and the service program
// leaves the files under their new names; a rerun moves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "AppTaskWizardSupport.h"
#include "platform/codepage.h"
#include "tasks/Schedule.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"

using namespace apptest;

namespace {

// Path, size, time and sha256 of every file below root, sorted.
std::string SchedulePagesFiles(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -type f -printf '%P %s %T@ %i\\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort",
            &out);
    return out;
}

std::string SchedulePagesSums(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -type f -exec sha256sum {} + | sed 's/[.]txt$/.bak/' | LC_ALL=C sort", &out);
    return out;
}

SYSTEMTIME g_schedulePagesNow;

struct SchedulePagesQueue : ITaskQueue {
    std::vector<uint32_t> queued;
    int AddTaskToQueue(tagSYNC_ITEM* task, int, int, uint32_t, uint32_t) override
    {
        queued.push_back(task->General.dwTaskID);
        return 1;
    }
};

}   // namespace

class AppSchedulePagesAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

TEST_P(AppSchedulePagesAtDpi, RenamingTaskScheduledOnceRunsAtItsMinute)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/notes", two = app.Root() + "/copy";
    const std::string nfd = "cafe\xcc\x81.txt";
    ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Sub #1' && printf 'one' > '" + one + "/100%.txt' && printf 'two' > '" + one +
                         "/Sub #1/a#b.txt' && printf 'three' > '" + one + "/" + nfd + "' && printf 'kept' > '" + one +
                         "/keep.doc' && find '" + one + "' -exec touch -h -d '2009-03-14 15:09:26.5' {} +"));
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    // A key the empty field ignores first: the first letters typed while
    // the new sheet still takes the focus were lost on a loaded machine.
    user.Keys("Tab End");
    user.Type(one);
    user.Keys("Tab Tab Tab");
    user.Type(two);
    // General, Backup (its empty target gets the proposal first), Exclusion,
    // Filter, Copy, Volume Shadow Copy, Encryption.
    user.Pages("Return Return Return Return Return Return Return Return");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-rename" + at, report)) << report;

    user.Keys("alt+a");
    const std::string dialog = app.WaitForWindow("^Rename File Rule$");
    ASSERT_FALSE(dialog.empty()) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(dialog, kGoldenFolder, "rename-rule-empty" + at, report)) << report;
    // One '*' in the old name: a reference 2 is refused with the caret on it.
    user.Type("*.txt");
    user.Keys("End Right");
    user.Type("*2.bak");
    user.Keys("Return");
    EXPECT_TRUE(app.MatchesGolden(dialog, kGoldenFolder, "rename-rule-refused" + at, report)) << report;
    ASSERT_FALSE(app.Windows("^Rename File Rule$").empty()) << "a faulty rule keeps the dialog";
    user.Keys("Delete");
    user.Type("1");
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^Rename File Rule$", 5000)) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-rename-one-rule" + at, report)) << report;
    // A click on the row's "Continue?" cell sets its flag without the
    // dialog; a double click on the row opens the dialog, Escape leaves the
    // rule as it is.
    const auto at96 = [dpi](int x, int y) { return std::to_string(x * dpi / 96) + " " + std::to_string(y * dpi / 96); };
    app.Xdotool("mousemove --window " + wizard + " " + at96(510, 68) + " click 1");
    EXPECT_FALSE(app.WaitForWindow("^Rename File Rule$", 1000).size()) << "the cell opens no dialog";
    app.Xdotool("mousemove --window " + wizard + " " + at96(120, 68) + " click --repeat 2 --delay 80 1");
    ASSERT_FALSE(app.WaitForWindow("^Rename File Rule$").empty()) << app.Log();
    user.Keys("Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^Rename File Rule$", 5000));

    user.Pages("alt+n alt+n");   // Delete, then Schedule
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-schedule" + at, report)) << report;
    user.Keys("alt+s");   // the default schedule: weekly, every day, from 20:00 for 10 hours
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-schedule-weekly" + at, report)) << report;

    // "Once" proposes the next five minutes of this hour; its start thumb
    // goes to the next minute from the keyboard.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    user.Keys("alt+o");
    const int proposed = std::min((local.tm_min + 5) / 5 * 5, 59);
    const int delta = local.tm_min + 1 - proposed;
    // A click on the time range above its track gives it the focus (the
    // start thumb's) and moves nothing.
    app.Xdotool("mousemove --window " + wizard + " " + std::to_string(150 * dpi / 96) + " " + std::to_string(330 * dpi / 96) +
                " click 1");
    for (int i = 0; i < (delta < 0 ? -delta : delta); ++i) user.Keys(delta < 0 ? "Left" : "Right");
    user.Keys("Tab Tab Tab space");   // from the time range past Back and Next to Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    const tagSYNC_SCHEDULE& s = t->Schedule;
    ASSERT_EQ(SCHEDULE_TIMED, s.ScheduleMode);
    ASSERT_EQ(SCHEDULE_ONCE, s.wType);
    const int wanted = local.tm_hour * 60 + local.tm_min + 1;
    EXPECT_EQ(wanted / 60 % 24, s.wHourB);
    EXPECT_EQ(wanted % 60, s.wMinB);
    EXPECT_EQ(240 - delta, s.wMinInterval) << "the end thumb stays";
    ASSERT_EQ(1, t->Rename.RenameList.GetCount());
    EXPECT_EQ(1u, t->Rename.RenameList.GetAt(0)->bContinue);

    // The run queue with its clock put on the day shown: nothing queued in
    // the minute before, the task at its minute.
    SchedulePagesQueue queue;
    tasks.SetRunQueue(&queue);
    struct Restore {
        ~Restore() { SetScheduleClock(nullptr); }
    } restore;
    const auto setClock = [&](int minuteOfDay, int second) {
        g_schedulePagesNow = SYSTEMTIME{};
        g_schedulePagesNow.wYear = s.Once.wYear;
        g_schedulePagesNow.wMonth = static_cast<WORD>(s.Once.wMonth + 1);
        g_schedulePagesNow.wDay = s.Once.wDay;
        g_schedulePagesNow.wHour = static_cast<WORD>(minuteOfDay / 60);
        g_schedulePagesNow.wMinute = static_cast<WORD>(minuteOfDay % 60);
        g_schedulePagesNow.wSecond = static_cast<WORD>(second);
        SetScheduleClock([](SYSTEMTIME* n) { *n = g_schedulePagesNow; });
    };
    const auto trigger = [&](int minuteOfDay, int second) {
        setClock(minuteOfDay, second);
        queue.queued.clear();
        tasks.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH);
        return std::count(queue.queued.begin(), queue.queued.end(), 2u);
    };
    const int start = s.wHourB * 60 + s.wMinB;
    setClock(start - 1, 0);
    tasks.UpdateSchedules();   // as the program does after loading
    EXPECT_EQ(0, trigger(start - 1, 0));
    EXPECT_EQ(0, trigger(start - 1, 59)) << "not before the minute shown";
    EXPECT_EQ(1, trigger(start, 0));
    SetScheduleClock(nullptr);

    if (dpi != 96) return;   // the run is the same at every dpi
    ASSERT_EQ(0, RunService(app, project, "S2")) << Slurp(app.Root() + "/svc/out.txt");
    EXPECT_EQ(SchedulePagesSums(one), SchedulePagesSums(two)) << SchedulePagesFiles(two);
    EXPECT_EQ(Slurp(one + "/" + nfd), Slurp(two + "/cafe\xcc\x81.bak"));
    const std::string before = SchedulePagesFiles(two);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, SchedulePagesFiles(two));
}

// A real-time task reaches the Misc page with its monitor options: a
// full-run period of 31 days is corrected to 30 and keeps the page once,
// the threshold box proposes 95 %.
TEST_P(AppSchedulePagesAtDpi, RealTimeTaskSetsItsMonitorPeriodsOnTheMiscPage)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    std::string report;
    user.Keys("Tab End");
    user.Type("/one");
    user.Keys("Tab Tab Tab");
    user.Type("/two");
    user.Pages("Return Return Return Return Return Return Return Return");   // to the Rename page
    user.Pages("alt+n alt+n");                    // Delete, Schedule
    // The text's key moves to its box: real time starts with the program,
    // without a timed schedule.
    user.Keys("alt+r space");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-schedule-realtime" + at, report)) << report;
    user.Pages("alt+n alt+n alt+n");   // Log, Application, Misc
    // The detailed log's caption names the project in this run's scratch
    // folder: its letters may differ.
    const long pathPixels = 8000 * dpi / 96 * dpi / 96;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-misc-realtime" + at, report, pathPixels)) << report;
    user.Keys("alt+p alt+p Tab ctrl+a");   // the period's box is on: off and on again
    user.Type("31");
    user.Keys("Tab d");   // Days
    // The threshold box (its ">=" with 0 proposes 95), then a click on Finish.
    // The sheet's buttons keep their place from its lower right corner.
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(app.Geometry(wizard, wx, wy, ww, wh));
    const std::string finish = std::to_string(ww - 151 * dpi / 96) + " " + std::to_string(wh - 23 * dpi / 96);
    user.Keys("alt+d");
    app.Xdotool("mousemove --window " + wizard + " " + finish + " click 1");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-misc-30-days" + at, report, pathPixels)) << report;
    EXPECT_FALSE(app.WaitForLog("Task 2 added", 1, 1000)) << "a corrected period keeps the page";
    app.Xdotool("mousemove --window " + wizard + " " + finish + " click 1");
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(SCHEDULE_REALTIME | SCHEDULE_AT_PROGRAM_START, t->Schedule.ScheduleMode);
    EXPECT_EQ(30u * 86400, t->Misc.MonitorSyncCycle);
    EXPECT_EQ(1u, t->Misc.bPercentThreshhold);
    EXPECT_EQ(95u, t->Misc.uPercentThreshhold);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppSchedulePagesAtDpi, testing::Values(96, 144));
