// The status cell of a task row, a table of run states against the lines
// the list shows (the built-in English texts).
#include <gtest/gtest.h>

#include <string>

#include "platform/resources.h"
#include "platform/wstr.h"
#include "shell/ShellState.h"
#include "shell/TaskStatusCell.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

// Turns any character outside ASCII into '?', so an unexpected one shows up as a mismatch in the
// comparison instead of being dropped.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) out += static_cast<char>(c < 128 ? c : '?');
    return out;
}

struct CellRow {
    const char* what;
    uint32_t status;
    int runBy;
    FILETIME last;
    // Zero leaves the task's schedule as constructed; any other value switches the schedule on in
    // the loop below, and only then is delaySeconds read.
    uint16_t startDelay;
    double delaySeconds;   // from now to the next start
    int remaining;         // seconds left of a copy, -1 unknown
    const char* line1;
    const char* line2;     // "" for a bar
    bool bar;
    UINT barCaption;
    const char* line3;
};

}   // namespace

TEST(TaskStatusCell, RunStatesGiveTheirLines)
{
    ShellState().hProgramModule = GetModuleHandleW(nullptr);
    // Both values leave the high half zero: all zero reads as "Has not synchronized yet", while a
    // low half of 1 marks a cancelled run and reads as "Canceled" rather than as a date.
    const FILETIME never{0, 0}, cancelled{1, 0};
    const CellRow rows[] = {
        {"scanning", 0x80010005, 1, never, 0, 0, 0, "Synchronizing...", "", true, 5629, ""},
        {"monitoring", 0x80000006, 2, never, 0, 0, 0, "Monitoring file change...", "Success:0 Failed:0", false, 0, ""},
        {"ended", 0x8000000A, 2, never, 0, 0, 0, "Ending...", "", true, 6712, ""},
        {"never run", 0, 0, never, 0, 0, 0, "Last time: Has not synchronized yet", "Success:0 Failed:0", false, 0,
         "Next time:"},
        {"cancelled", 0, 0, cancelled, 0, 0, 0, "Last time: Canceled", "Success:0 Failed:0", false, 0, "Next time:"},
        {"start delay 45 s", 0, 0, never, 50, 45, 0, "Last time: Has not synchronized yet", "Success:0 Failed:0", false,
         0, "Next time: (45)"},
        {"start delay 125 s", 0, 0, never, 200, 125, 0, "Last time: Has not synchronized yet", "Success:0 Failed:0",
         false, 0, "Next time:(2:05)"},
        {"copying, time left unknown", 0x80040005, 2, never, 0, 0, -1, "Synchronizing...", "", true, 0,
         "Time: Remain[], Used[05sec]"},
        {"copying, 75 s left", 0x80040005, 2, never, 0, 0, 75, "Synchronizing...", "", true, 0,
         "Time: Remain[01:15], Used[05sec]"},
    };
    // Times are counted in days, so a delay in seconds is divided by 86400: 125 s is added as
    // about 0.00145 and must come back as "(2:05)".
    const double now = 46000.5;
    for (const CellRow& r : rows) {
        tagSYNC_ITEM task;
        task.dwStatus = r.status;
        task.iRunBy = r.runBy;
        task.ftLast = r.last;
        // The 5 is the time used, shown as "Used[05sec]" in the copying rows. The field after it
        // is the time left: 75 gives "01:15" and -1 gives empty brackets.
        task.nPhase0 = 5;
        task.nPhase1 = r.remaining;
        if (r.startDelay) {
            task.Schedule.ScheduleMode = 1;
            task.Schedule.wStartDelay = r.startDelay;
            task.Schedule.dNextStartTime = now + r.delaySeconds / 86400.0;
        }
        tagTASK_STATUS_CELL cell;
        BuildTaskStatusCell(&task, tagTASK_STATUS_CLOCK{now, false}, &cell);
        EXPECT_EQ(r.line1, Narrow(cell.line1)) << r.what;
        EXPECT_EQ(r.bar, cell.bar) << r.what;
        // A row with a bar compares only the bar's caption; its line2 is never looked at.
        if (r.bar) EXPECT_EQ(r.barCaption, cell.barCaption) << r.what;
        else EXPECT_EQ(r.line2, Narrow(cell.line2)) << r.what;
        EXPECT_EQ(r.line3, Narrow(cell.line3)) << r.what;
    }
}

TEST(TaskStatusCell, AServiceRunWithTheServiceGoneSaysSo)
{
    ShellState().hProgramModule = GetModuleHandleW(nullptr);
    tagSYNC_ITEM task;
    // Status and runBy equal those of the copying rows above. Only the clock's second field
    // differs, and it alone must replace the first line and take the bar away.
    task.dwStatus = 0x80040005;
    task.iRunBy = 2;
    tagTASK_STATUS_CELL cell;
    BuildTaskStatusCell(&task, tagTASK_STATUS_CLOCK{46000.5, true}, &cell);
    EXPECT_EQ("The service does not answer; waiting for it...", Narrow(cell.line1));
    EXPECT_FALSE(cell.bar);
}
