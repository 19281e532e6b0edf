// The Schedule, Misc and Speed Control pages' rules as plain functions:
// proposals from a given clock, clamps, periods and limits, without a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "settingsui/MiscPageRules.h"
#include "settingsui/SchedulePageRules.h"
#include "settingsui/SpeedPageRules.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"
#include "tasks/SyncItem.h"

namespace {

// Applies the page rules to tasks and forms with a clock, locale and mount table chosen by the
// test, then checks the stored fields, the text shown and the results. Proposals take their time
// from ScheduleTestClock; one test carries such a proposal on into the task manager, whose clock
// reads g_scheduleTestNow and whose queue is a ScheduleTestQueue. Many tests keep one task or form
// through several steps, so a later check depends on what the earlier steps left there.
SYSTEMTIME ScheduleTestClock(int hour, int minute)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 30;
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    return st;
}

// Copies the terminating zero too, hence the + 1. The path and its zero must fit szFolder, as no
// length is checked here.
void ScheduleTestFolder(tagSYNC_SIDE& side, const char16_t* path)
{
    std::char_traits<char16_t>::copy(side.szFolder, path, std::char_traits<char16_t>::length(path) + 1);
}

// The time that the schedule clock callback hands out. The callback captures nothing, so the time
// has to reach it through a global.
SYSTEMTIME g_scheduleTestNow;

// Records the tasks handed over and answers 1 without running them. It does not own the pointers.
struct ScheduleTestQueue : ITaskQueue {
    std::vector<tagSYNC_ITEM*> queued;
    int AddTaskToQueue(tagSYNC_ITEM* task, int, int, uint32_t, uint32_t) override
    {
        queued.push_back(task);
        return 1;
    }
};

// The time locale for a scope: LANG alone decides.
class ScheduleTestLang {
public:
    explicit ScheduleTestLang(const char* lang)
    {
        // LC_ALL outranks LC_TIME, which outranks LANG, so the first two must go before LANG can
        // decide. The old values are copied into strings because a pointer from getenv may not
        // survive a change to the environment; nullopt marks a variable that was not set.
        for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
            const char* v = std::getenv(var);
            m_old.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
        setenv("LANG", lang, 1);
    }
    ~ScheduleTestLang()
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        for (const auto& [var, value] : m_old) {
            if (value) setenv(var, value->c_str(), 1);
            else unsetenv(var);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_old;
};

}   // namespace

TEST(SchedulePageRules, WeekdayNamesFollowTheLocaleSundayFirst)
{
    {
        ScheduleTestLang lang("C");
        const std::vector<std::u16string> names = ScheduleWeekdayNames();
        ASSERT_EQ(7u, names.size());
        EXPECT_EQ(u"Sunday", names[0]);
        EXPECT_EQ(u"Monday", names[1]);
        EXPECT_EQ(u"Saturday", names[6]);
    }
    ScheduleTestLang lang("de_DE.UTF-8");
    const std::vector<std::u16string> names = ScheduleWeekdayNames();
    // Sunday stays at index 0 even though a German calendar week starts on Monday.
    EXPECT_EQ(u"Sonntag", names[0]);
    EXPECT_EQ(u"Montag", names[1]);
    EXPECT_EQ(u"Samstag", names[6]);
}

TEST(SchedulePageRules, OnceProposesTheNextFiveMinutesWithinTheHour)
{
    // The proposal is the next multiple of five after the current minute, at most 59. So 54 gives
    // 55, 50 gives 55 and not 50, and 55 would give 60 but is held at 59.
    const struct {
        int minute, proposed;
    } cases[] = {{50, 55}, {54, 55}, {55, 59}, {57, 59}, {59, 59}, {0, 5}};
    for (const auto& c : cases) {
        tagSYNC_SCHEDULE s;
        ApplyScheduleKind(s, SCHEDULE_ONCE, ScheduleTestClock(10, c.minute));
        SCOPED_TRACE(c.minute);
        EXPECT_EQ(SCHEDULE_ONCE, s.wType);
        EXPECT_EQ(10, s.wHourB) << "the hour is not advanced";
        EXPECT_EQ(c.proposed, s.wMinB);
        EXPECT_EQ(240, s.wMinInterval);
        EXPECT_EQ(2026, s.Once.wYear);
        EXPECT_EQ(11, s.Once.wMonth) << "0-based";
        EXPECT_EQ(30, s.Once.wDay);
    }
    // The same kind clicked again keeps what was chosen.
    tagSYNC_SCHEDULE s;
    ApplyScheduleKind(s, SCHEDULE_ONCE, ScheduleTestClock(10, 50));
    s.wMinB = 7;
    // A new proposal at 11:00 would be minute 5, so the 7 that remains shows that nothing was
    // rewritten.
    ApplyScheduleKind(s, SCHEDULE_ONCE, ScheduleTestClock(11, 0));
    EXPECT_EQ(7, s.wMinB);
}

TEST(SchedulePageRules, KindsDefaultsAndDesignatedSchedule)
{
    tagSYNC_SCHEDULE s;
    s.ScheduleMode = SCHEDULE_AT_PROGRAM_START | SCHEDULE_ON_DEVICE | SCHEDULE_REALTIME;
    // No kind is chosen yet, so designating a schedule also fills in a weekly one: 127 sets seven
    // day bits, and 600 minutes from 20:00 run until 6:00 the next morning.
    DesignateSchedule(s, true);
    EXPECT_EQ(SCHEDULE_TIMED, s.ScheduleMode) << "the other start flags are cleared";
    EXPECT_EQ(SCHEDULE_WEEKLY, s.wType);
    EXPECT_EQ(127, s.EveryDay.wDay);
    EXPECT_EQ(20, s.wHourB);
    EXPECT_EQ(0, s.wMinB);
    EXPECT_EQ(600, s.wMinInterval);
    // With a kind chosen only the bit changes.
    s.ScheduleMode |= SCHEDULE_AT_PROGRAM_START;
    DesignateSchedule(s, false);
    EXPECT_EQ(SCHEDULE_AT_PROGRAM_START, s.ScheduleMode);
    DesignateSchedule(s, true);
    EXPECT_EQ(SCHEDULE_AT_PROGRAM_START | SCHEDULE_TIMED, s.ScheduleMode);

    ApplyScheduleKind(s, SCHEDULE_HOURLY, ScheduleTestClock(9, 0));
    // 24 set bits, one for each hour of the day.
    EXPECT_EQ(0xFFFFFFu, s.EveryHour.dwHour);
    EXPECT_EQ(30, s.wMinInterval);
    ApplyScheduleKind(s, SCHEDULE_MONTHLY, ScheduleTestClock(9, 0));
    EXPECT_EQ(5, s.EveryMonth.wType);
    EXPECT_EQ(0, s.EveryMonth.wDay);
    // The proposed window opens at 8:30 and, 480 minutes long, closes at 16:30.
    EXPECT_EQ(8, s.wHourB);
    EXPECT_EQ(30, s.wMinB);
    EXPECT_EQ(480, s.wMinInterval);
    ApplyScheduleKind(s, SCHEDULE_EVERY_MINUTES, ScheduleTestClock(9, 0));
    EXPECT_EQ(15, s.EveryMinutes.wMinutes);
}

TEST(SchedulePageRules, NumberEditsAreClamped)
{
    tagSYNC_SCHEDULE s;
    // A value over the limit puts the limit into both the field and the text and returns false. An
    // accepted entry leaves the text as typed; "x" counts as 0, which is allowed here.
    const struct {
        const char16_t* typed;
        bool ok;
        uint16_t stored;
        const char16_t* shown;
    } delays[] = {{u"70000", false, 3600, u"3600"},   // 70000 mod 65536 = 4464
                  {u"65636", true, 100, u"65636"},    // wraps to 100 before the check
                  {u"3600", true, 3600, u"3600"},
                  {u"x", true, 0, u"x"}};
    for (const auto& c : delays) {
        std::u16string text = c.typed;
        EXPECT_EQ(c.ok, ReadStartDelay(s, text));
        EXPECT_EQ(c.stored, s.wStartDelay);
        EXPECT_EQ(c.shown, text);
    }
    // The range is 1 to 1440, the minutes in a day, and both ends are accepted.
    const struct {
        const char16_t* typed;
        bool ok;
        uint16_t stored;
    } minutes[] = {{u"0", false, 1}, {u"1441", false, 1440}, {u"1440", true, 1440}, {u"7", true, 7}};
    for (const auto& c : minutes) {
        std::u16string text = c.typed;
        EXPECT_EQ(c.ok, ReadEveryMinutes(s, text));
        EXPECT_EQ(c.stored, s.EveryMinutes.wMinutes);
        // An accepted entry must stay as typed; a refused one must show the limit that replaced
        // it.
        EXPECT_EQ(std::u16string(u"") + (c.ok ? c.typed : c.stored == 1 ? u"1" : u"1440"), text);
    }
}

TEST(SchedulePageRules, TimeRangeFractionsBecomeHourAndMinute)
{
    tagSYNC_SCHEDULE s;
    ApplyScheduleKind(s, SCHEDULE_ONCE, ScheduleTestClock(10, 54));
    // This range counts in days, with its minimum at midnight and a length of a day and a half. A
    // minute is 1/1440, so the proposed 10:55 lies 655/1440 above the minimum.
    const tagSCHEDULE_RANGE r = OnceScheduleRange(s);
    EXPECT_DOUBLE_EQ(r.minimum + 1.5, r.maximum);
    EXPECT_NEAR((10 * 60 + 55) / 1440.0, r.start - r.minimum, 1e-9);
    // Moved past midnight: the next day's date, the hour within it.
    const double start = r.minimum + (24 * 60 + 30) / 1440.0;
    // 1470 minutes above the minimum is one day and 30 minutes: the date goes from 30 to 31 and
    // the time becomes 0:30. The end is stored as a length, here 90 minutes.
    StoreOnceRange(s, start, start + 90 / 1440.0);
    EXPECT_EQ(31, s.Once.wDay);
    EXPECT_EQ(0, s.wHourB);
    EXPECT_EQ(30, s.wMinB);
    EXPECT_EQ(90, s.wMinInterval);
    // This range counts in minutes, not days, and the results are whole minutes: 1215.4 becomes
    // 20:15, and the length of 599.6 becomes 600.
    StoreDayRange(s, 20 * 60 + 15.4, 20 * 60 + 15.4 + 599.6);
    EXPECT_EQ(20, s.wHourB);
    EXPECT_EQ(15, s.wMinB);
    EXPECT_EQ(600, s.wMinInterval);
}

TEST(SchedulePageRules, ServiceTasksAndMountedShares)
{
    tagSYNC_ITEM t;
    EXPECT_TRUE(CanBeServiceTask(t));
    ScheduleTestFolder(t.General.Side1, u"/home/u/100%");
    EXPECT_FALSE(CanBeServiceTask(t)) << "a folder holding '%'";
    ScheduleTestFolder(t.General.Side1, u"/home/u/a");
    // Encryption alone is no bar: the same task is accepted below once its password is remembered.
    t.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    t.Encryption.bRememberPassword = 0;
    EXPECT_FALSE(CanBeServiceTask(t)) << "a password not remembered";
    t.Encryption.bRememberPassword = 1;
    EXPECT_TRUE(CanBeServiceTask(t));

    // Lines in the form of Linux's mountinfo: the fourth field is the root within the file system,
    // the fifth the mount point, and the type and source follow the lone "-". Optional fields such
    // as shared:1 can be absent, so the "-" must be searched for, not counted to. A space in a
    // path is written as \040.
    const char* mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 22 0:50 / /mnt/nas rw,relatime shared:7 - cifs //nas/share rw,vers=3.0\n"
        "91 22 0:51 /sub /media/u/my\\040disk rw - cifs //nas/other rw\n"
        "92 22 0:52 / /srv/nfs rw - nfs4 filer:/export/home rw\n"
        "93 22 0:53 / /mnt/nasty rw - ext4 /dev/sdb1 rw\n"
        "94 90 8:33 / /mnt/nas/usb rw - vfat /dev/sdc1 rw\n";
    // The deepest mount point that matches whole path components decides, so /mnt/nasty/x is not
    // taken for something below /mnt/nas. For a share the result is the source, the mount's root
    // and the rest of the path: //nas/other, /sub and /f. The NFS source filer:/export/home first
    // takes the form //filer/export/home.
    const struct {
        const char16_t *path, *service;
    } cases[] = {
        {u"/mnt/nas/docs/a#b", u"//nas/share/docs/a#b"},
        {u"/mnt/nas", u"//nas/share"},
        {u"/mnt/nasty/x", u"/mnt/nasty/x"},
        {u"/mnt/nas/usb/y", u"/mnt/nas/usb/y"},   // a local disk mounted below the share
        {u"/media/u/my disk/f", u"//nas/other/sub/f"},
        {u"/srv/nfs/u", u"//filer/export/home/u"},
        {u"/home/u/a", u"/home/u/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.service, ServicePathOfMountedShare(c.path, mounts));

    ScheduleTestFolder(t.General.Side1, u"/mnt/nas/src");
    ScheduleTestFolder(t.General.Side2, u"/mnt/nas/dst");
    // This side's path lies on the mounted share too, so only its file system kind keeps it from
    // being rewritten.
    t.General.Side2.dwFileSys = SIDE_FTP;
    t.Backup.bBackup = 1;
    ScheduleTestFolder(t.Backup.SideB, u"/mnt/nas/bak");
    RewriteServiceTaskSides(t, mounts);
    EXPECT_EQ(std::u16string(u"//nas/share/src"), t.General.Side1.szFolder);
    EXPECT_EQ(std::u16string(u"/mnt/nas/dst"), t.General.Side2.szFolder) << "a remote side is left alone";
    EXPECT_EQ(std::u16string(u"//nas/share/bak"), t.Backup.SideB.szFolder);
}

TEST(MiscPageRules, PeriodsShowAndClamp)
{
    // Units run from 0 for seconds to 3 for days. A larger unit takes over only above its own
    // length, and the remainder is dropped: 3600 shows as 60 minutes, 3601 as 1 hour, 90000 as 1
    // day.
    const struct {
        uint32_t seconds;
        const char16_t* number;
        int unit;
    } shown[] = {{90000, u"1", 3}, {86400, u"24", 2}, {3601, u"1", 2}, {3600, u"60", 1}, {61, u"1", 1}, {60, u"60", 0}};
    for (const auto& c : shown) {
        const tagPERIOD_FIELD f = ShowPeriod(c.seconds);
        EXPECT_EQ(c.number, f.text);
        EXPECT_EQ(c.unit, f.unit);
    }
    tagSYNC_ITEM drive, local;
    drive.General.Side2.dwFileSys = SIDE_GOOGLE_DRIVE;
    // The least idle time is 6 seconds for the Google Drive task and 60 for the local one, whose
    // most is 7200. A refused entry is rewritten from the limit: 3 hours are 10800 seconds, so
    // 7200 is stored and "2" hours shown. 999999 days are 86399913600 seconds, more than 32 bits
    // hold.
    const struct {
        const tagSYNC_ITEM* task;
        tagPERIOD_FIELD typed;
        uint32_t stored;
        bool failed;
        const char16_t* shownNumber;
        int shownUnit;
    } idle[] = {
        {&drive, {u"5", 1}, 300, false, u"5", 1},
        {&drive, {u"5", 0}, 6, true, u"6", 0},
        {&local, {u"59", 0}, 60, true, u"60", 0},
        {&local, {u"3", 2}, 7200, true, u"2", 2},
        {&local, {u"999999", 3}, 7200, true, u"2", 2},   // no 32-bit wrap into the range
    };
    for (const auto& c : idle) {
        tagPERIOD_FIELD f = c.typed;
        bool failed = false;
        EXPECT_EQ(c.stored, ReadPeriod(f, MiscIdleMinimum(*c.task), MiscIdleMaximum(*c.task), failed));
        EXPECT_EQ(c.failed, failed);
        EXPECT_EQ(c.shownNumber, f.text);
        EXPECT_EQ(c.shownUnit, f.unit);
    }
}

TEST(MiscPageRules, SaveStoresClampsAndStopsAtTheFirstBadPeriod)
{
    tagSYNC_ITEM t;
    t.Schedule.ScheduleMode = SCHEDULE_REALTIME;
    t.Misc.MonitorSyncCycle = 600;
    t.Misc.MonitorSyncIdle = 90000;   // out of range as stored
    t.Misc.MonitorMail = 90000;
    tagMISC_FORM f = LoadMiscSection(t);
    EXPECT_TRUE(f.realtimeShown);
    EXPECT_EQ(u"1", f.periods[2].text);
    EXPECT_EQ(3, f.periods[2].unit) << "90000 s shown as 1 Days";
    // With the box off, the idle period is not checked, so its stored 90000 does not stop the
    // save.
    f.idleOn = false;
    int failed = -1;
    ASSERT_EQ(1, SaveMiscSection(t, f, &failed));
    // The save stores what the form shows. Loading cut 90000 to 1 day, so 86400 is written
    // although nobody edited the field.
    EXPECT_EQ(86400u, t.Misc.MonitorMail);
    EXPECT_EQ(0u, t.Misc.MonitorSyncIdle) << "unchecked";

    // The bad period is itself stored, clamped, before the save gives up. The flipped ignoreSub
    // and the 1234 are there to reveal a write to any later field.
    f.periods[0] = {u"31", 3};
    f.ignoreSub = !t.Misc.MonitorIgnoreSubChange;
    const uint32_t ignoreBefore = t.Misc.MonitorIgnoreSubChange;
    t.Misc.MonitorMail = 1234;
    EXPECT_EQ(0, SaveMiscSection(t, f, &failed));
    EXPECT_EQ(0, failed);
    EXPECT_EQ(2592000u, t.Misc.MonitorSyncCycle) << "31 days becomes 30";
    EXPECT_EQ(u"30", f.periods[0].text);
    EXPECT_EQ(1234u, t.Misc.MonitorMail) << "the fields after the bad one keep their values";
    EXPECT_EQ(ignoreBefore, t.Misc.MonitorIgnoreSubChange);

    // Threshold: 250 stored and shown as 100; ">=" with 0 proposes 95, "<" keeps it.
    f.threshold = true;
    // The failed save already put 30 into periods[0], so this one gets past the periods to the
    // threshold.
    f.percent = u"250";
    ASSERT_EQ(1, SaveMiscSection(t, f, &failed));
    EXPECT_EQ(100u, t.Misc.uPercentThreshhold);
    EXPECT_EQ(1u, t.Misc.bPercentThreshhold);
    EXPECT_EQ(u"100", LoadMiscSection(t).percent);
    for (const auto& [compare, shown] : {std::pair{0, u"95"}, std::pair{1, u"0"}}) {
        tagMISC_FORM g;
        g.compare = compare;
        g.percent = u"0";
        // Only the form is passed in, so the proposal reaches a task no earlier than the next
        // save.
        ToggleMiscThreshold(g, true);
        EXPECT_EQ(shown, g.percent);
        EXPECT_TRUE(g.percentEnabled);
    }

    // Without real time only the meta file and threshold change.
    tagSYNC_ITEM plain;
    plain.Misc.MonitorSyncCycle = 77;
    tagMISC_FORM p = LoadMiscSection(plain);
    EXPECT_FALSE(p.realtimeShown);
    p.createMeta = true;
    ASSERT_EQ(1, SaveMiscSection(plain, p, &failed));
    EXPECT_EQ(77u, plain.Misc.MonitorSyncCycle);
    EXPECT_EQ(1u, plain.Misc.CreateMetaFile);
}

TEST(SpeedPageRules, LimitsProposalAndSwitchOff)
{
    // A number below zero becomes -1, and the text is changed to match; zero and above pass as
    // typed.
    const struct {
        const char16_t* typed;
        int32_t value;
        const char16_t* shown;
    } typed[] = {{u"-5", -1, u"-1"}, {u"-1", -1, u"-1"}, {u"0", 0, u"0"}, {u"512", 512, u"512"}};
    for (const auto& c : typed) {
        std::u16string text = c.typed;
        EXPECT_EQ(c.value, TypedSpeedLimit(text));
        EXPECT_EQ(c.shown, text);
    }

    tagSYNC_ITEM t;
    t.BandwidthLimit.lMaxKbLimit0 = 0;
    t.BandwidthLimit.lMaxKbLimit1 = 0;
    // Marks in the weekly data, read again after the switch-off to show that the saves did not
    // overwrite them.
    t.BandwidthLimit.wPercentLimits0[5] = 1234;
    t.BandwidthLimit.dwNoLimitDays = 0x41;
    tagSPEED_FORM f = LoadSpeedSection(t);
    // Switching on writes the flag to the task and the proposed limits to the form;
    // SaveSpeedSection then carries the limits over.
    SwitchSpeedLimit(t, f, true);
    EXPECT_EQ(1u, t.BandwidthLimit.bLimitSpeed) << "stored at once";
    EXPECT_EQ(u"256", f.upload);
    EXPECT_EQ(u"1024", f.download);
    int focus = SPEED_OK;
    ASSERT_EQ(1, SaveSpeedSection(t, f, &focus));
    EXPECT_EQ(256, t.BandwidthLimit.lMaxKbLimit0);
    EXPECT_EQ(1024, t.BandwidthLimit.lMaxKbLimit1);

    tagSPEED_FORM off = LoadSpeedSection(t);
    SwitchSpeedLimit(t, off, false);
    EXPECT_FALSE(off.enabled);
    ASSERT_EQ(1, SaveSpeedSection(t, off, &focus));
    EXPECT_EQ(0u, t.BandwidthLimit.bLimitSpeed);
    EXPECT_EQ(256, t.BandwidthLimit.lMaxKbLimit0) << "switching off keeps the limits";
    EXPECT_EQ(1234, t.BandwidthLimit.wPercentLimits0[5]) << "and the weekly table";
    EXPECT_EQ(0x41u, t.BandwidthLimit.dwNoLimitDays);
    // A proposal only when both are unlimited or 0.
    tagSPEED_FORM kept = LoadSpeedSection(t);
    SwitchSpeedLimit(t, kept, true);
    EXPECT_EQ(u"256", kept.upload);

    kept.download = u"-7";
    // The save returns 0 when it had to correct an entry. focus names the field concerned, whose
    // text already shows the corrected value.
    EXPECT_EQ(0, SaveSpeedSection(t, kept, &focus));
    EXPECT_EQ(SPEED_DOWNLOAD, focus);
    EXPECT_EQ(u"-1", kept.download);
}

TEST(SchedulePageRules, OnceProposedByThePageIsQueuedAtThatMinuteNotBefore)
{
    // The page's round trip: the kind's proposal, the time range shown, the save.
    auto* task = new tagSYNC_ITEM;
    task->General.dwTaskID = 7;
    tagSYNC_SCHEDULE& s = task->Schedule;
    DesignateSchedule(s, true);
    ApplyScheduleKind(s, SCHEDULE_ONCE, ScheduleTestClock(10, 54));
    const tagSCHEDULE_RANGE r = OnceScheduleRange(s);
    // Storing the untouched range must give back exactly 10:55. A minute lost in turning day
    // fractions into whole minutes would start the task at 10:54.
    StoreOnceRange(s, r.start, r.end);
    ASSERT_EQ(10, s.wHourB);
    ASSERT_EQ(55, s.wMinB);

    CTaskMngr manager;
    ScheduleTestQueue queue;
    manager.SetRunQueue(&queue);
    CSyncGroup::InsertTask(manager.GetDefaultGroup(1), task, -1);
    // An ASSERT leaves the test early, so a destructor resets the clock; otherwise later tests
    // would run on the fixed time.
    struct Restore {
        ~Restore() { SetScheduleClock(nullptr); }
    } restore;
    // Sets the clock and fires the timer trigger once; the result is the number of tasks queued by
    // that call.
    const auto at = [&](int hour, int minute, int second) {
        g_scheduleTestNow = ScheduleTestClock(hour, minute);
        g_scheduleTestNow.wSecond = static_cast<WORD>(second);
        SetScheduleClock([](SYSTEMTIME* now) { *now = g_scheduleTestNow; });
        return manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH);
    };
    // The clock must be set before UpdateSchedules, or the next run would be worked out from the
    // real time and not from the test's date.
    g_scheduleTestNow = ScheduleTestClock(10, 54);
    SetScheduleClock([](SYSTEMTIME* now) { *now = g_scheduleTestNow; });
    manager.UpdateSchedules();   // as after the task is saved
    EXPECT_EQ(0, at(10, 54, 0));
    EXPECT_EQ(0, at(10, 54, 59)) << "not before the minute shown";
    EXPECT_EQ(1, at(10, 55, 0));
    ASSERT_EQ(1u, queue.queued.size());
    EXPECT_EQ(task, queue.queued[0]);
}

TEST(SchedulePageRules, ServiceAndRealTimeBoxes)
{
    const char* mounts = "90 22 0:50 / /mnt/nas rw - cifs //nas/share rw\n";
    tagSYNC_ITEM t;
    ScheduleTestFolder(t.General.Side1, u"/mnt/nas/photos");
    t.Schedule.ScheduleMode = SCHEDULE_ON_DEVICE | 0x10;
    // Both bits set above are gone after the switch. No kind was chosen, so the new schedule is
    // weekly, and b tells which boxes the user may still change.
    tagSCHEDULE_BOXES b = SwitchServiceTask(t, true, mounts);
    EXPECT_EQ(1, t.bServiceTask);
    EXPECT_EQ(SCHEDULE_TIMED, t.Schedule.ScheduleMode) << "a timed schedule, no disk insertion";
    EXPECT_EQ(SCHEDULE_WEEKLY, t.Schedule.wType);
    EXPECT_FALSE(b.scheduleEnabled);
    EXPECT_FALSE(b.deviceEnabled);
    EXPECT_EQ(std::u16string(u"//nas/share/photos"), t.General.Side1.szFolder) << "rewritten at once";

    // Real time on a service task: no timed schedule; off again, it comes back.
    b = SwitchRealTime(t, true, false);
    // Real time brings the program-start flag with it and locks that box. Switching it off unlocks
    // the box but leaves the flag set.
    EXPECT_EQ(SCHEDULE_REALTIME | SCHEDULE_AT_PROGRAM_START, t.Schedule.ScheduleMode);
    EXPECT_FALSE(b.scheduleEnabled);
    EXPECT_FALSE(b.programStartEnabled);
    b = SwitchRealTime(t, false, false);
    EXPECT_EQ(SCHEDULE_AT_PROGRAM_START | SCHEDULE_TIMED, t.Schedule.ScheduleMode);
    EXPECT_FALSE(b.scheduleEnabled) << "a service task keeps its schedule";
    EXPECT_TRUE(b.programStartEnabled);
    b = SwitchServiceTask(t, false, mounts);
    EXPECT_EQ(0, t.bServiceTask);
    EXPECT_TRUE(b.scheduleEnabled);
    EXPECT_TRUE(b.deviceEnabled);

    // A new task on Google Drive watched in real time gets the drive's periods.
    for (const bool newTask : {true, false}) {
        tagSYNC_ITEM drive;
        drive.General.Side2.dwFileSys = SIDE_GOOGLE_DRIVE;
        // A value unlike the drive's own, so that it shows who gets the proposal: the existing
        // task keeps 1234, the new one gets 300 seconds and an idle time of 6, the least that
        // MiscIdleMinimum allows for a drive.
        drive.Misc.MonitorSyncCycle = 1234;
        SwitchRealTime(drive, true, newTask);
        EXPECT_EQ(newTask ? 300u : 1234u, drive.Misc.MonitorSyncCycle);
        if (newTask) EXPECT_EQ(6u, drive.Misc.MonitorSyncIdle);
    }
}
