/*
 * Checks when schedules start, when they are due and when their next start is recomputed. Each
 * test passes its own current time, both as SYSTEMTIME and as a day number, so only the last one
 * touches the clock. The usual path is ScheduleNextStart for the first start, ScheduleIsDue at
 * each check, and ScheduleFindNextStart after a run. The schedule itself carries the state between
 * these calls: the next start, the run count and the started flag, so the order of the calls in a
 * test matters.
 */
#include "tasks/Schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/Calendar.h"

namespace {

SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    // The weekday is derived from the date, so the two can't disagree. Sunday is 0.
    t.wDayOfWeek = static_cast<WORD>(DayOfWeekOfDate(y, mo, d));
    return t;
}

// The same moment as a day number: whole days, with the time of day as the fraction.
double Ole(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return SystemTimeToDate(At(y, mo, d, h, mi, s)); }

std::string Text(double date)
{
    if (date == 0) return "none";
    SYSTEMTIME t;
    // Half a second is added before converting, because a day fraction is rarely exact: 20:00
    // stored a hair too low would otherwise print as 19:59. Seconds are not shown, so 12:00:30
    // reads 12:00.
    DateToSystemTime(date + 0.5 / 86400, &t);
    char buffer[40];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buffer;
}

// Base for the other builders. The window is the number of minutes after the start during which a
// late check may still run the task.
tagSYNC_SCHEDULE Timed(uint16_t type, int hour, int minute, uint16_t window)
{
    tagSYNC_SCHEDULE s;
    s.ScheduleMode = SCHEDULE_TIMED;
    s.wType = type;
    s.wHourB = static_cast<uint8_t>(hour);
    s.wMinB = static_cast<uint8_t>(minute);
    s.wMinInterval = window;
    return s;
}

// Bit n of the mask stands for hour n, so 0x101 means 00 and 08 and 0xFFFFFF the whole day. The
// start hour stays 0, since the mask supplies the hours.
tagSYNC_SCHEDULE Hourly(uint32_t mask, int minute, uint16_t window)
{
    auto s = Timed(SCHEDULE_HOURLY, 0, minute, window);
    s.EveryHour.dwHour = mask;
    return s;
}

// Bit 0 is Sunday, so 0x2 is Monday, 0x10 Thursday and 0x20 Friday.
tagSYNC_SCHEDULE Weekly(uint8_t mask, int hour, int minute, uint16_t window)
{
    auto s = Timed(SCHEDULE_WEEKLY, hour, minute, window);
    s.EveryDay.wDay = mask;
    return s;
}

// For occurrences 0 to 4, day is a weekday with Sunday as 0; 1 means the second such day and 4 the
// last in the month. Occurrence 5 makes day a day of the month counted from 0, so 30 is the 31st,
// and shorter months use their last day.
tagSYNC_SCHEDULE Monthly(uint8_t day, uint8_t occurrence, int hour, int minute)
{
    auto s = Timed(SCHEDULE_MONTHLY, hour, minute, 15);
    s.EveryMonth.wDay = day;
    s.EveryMonth.wType = occurrence;
    return s;
}

struct FindCase {
    const char* name;
    tagSYNC_SCHEDULE schedule;
    SYSTEMTIME now;
    // When 1, a start that has passed is still accepted while its window is open; when 0, the next
    // later one is wanted.
    int tolerant;
    const char* expected;
};

}  // namespace

TEST(Schedule, NextStartOfEveryRepeatingKind)
{
    // Windows decide the tolerant cases. At 08:45 the 08:30 start is open with 30 minutes (until
    // 09:00) but not with 10 (until 08:40), and the next chosen hour is then 00:30 tomorrow. At
    // 21:30 a 20:00 start with 60 minutes closed at 21:00 and moves a week on, while 600 minutes
    // keep it open until 06:00.
    const FindCase cases[] = {
        // Hours 0 and 8 at :30, 30-minute window, now 08:45.
        {"hourly tolerant", Hourly(0x101, 30, 30), At(2024, 3, 4, 8, 45), 1, "2024-03-04 08:30"},
        {"hourly strict", Hourly(0x101, 30, 30), At(2024, 3, 4, 8, 45), 0, "2024-03-05 00:30"},
        {"hourly past window", Hourly(0x101, 30, 10), At(2024, 3, 4, 8, 45), 1, "2024-03-05 00:30"},
        {"hourly across year end", Hourly(0x1, 5, 15), At(2024, 12, 31, 23, 0), 0, "2025-01-01 00:05"},
        {"hourly high bits ignored", Hourly(0xFF000000u | 0x4, 0, 15), At(2024, 3, 4, 3, 0), 0, "2024-03-05 02:00"},
        // Monday only (2024-03-04 is a Monday), 20:00.
        {"weekly short window", Weekly(0x2, 20, 0, 60), At(2024, 3, 4, 21, 30), 1, "2024-03-11 20:00"},
        {"weekly long window", Weekly(0x2, 20, 0, 600), At(2024, 3, 4, 21, 30), 1, "2024-03-04 20:00"},
        {"weekly later today", Weekly(0x2, 20, 0, 60), At(2024, 3, 4, 9, 0), 0, "2024-03-04 20:00"},
        // 2024-01-30 is a Tuesday; Friday is three days on.
        {"weekly across month end", Weekly(0x20, 6, 0, 15), At(2024, 1, 30, 12, 0), 0, "2024-02-02 06:00"},
        {"weekly across year end", Weekly(0x2, 6, 0, 15), At(2024, 12, 31, 12, 0), 0, "2025-01-06 06:00"},
        {"weekly leap day", Weekly(0x10, 6, 0, 15), At(2024, 2, 27, 12, 0), 0, "2024-02-29 06:00"},
        // Occurrence 4: February 2024 has five Thursdays, four Mondays.
        {"monthly last with five", Monthly(4, 4, 9, 0), At(2024, 2, 1, 12, 0), 0, "2024-02-29 09:00"},
        {"monthly last with four", Monthly(1, 4, 9, 0), At(2024, 2, 1, 12, 0), 0, "2024-02-26 09:00"},
        {"monthly second sunday", Monthly(0, 1, 9, 0), At(2024, 3, 1, 0, 0), 0, "2024-03-10 09:00"},
        {"monthly day 31 in feb leap", Monthly(30, 5, 9, 0), At(2024, 2, 1, 0, 0), 0, "2024-02-29 09:00"},
        {"monthly day 31 in feb", Monthly(30, 5, 9, 0), At(2023, 2, 1, 0, 0), 0, "2023-02-28 09:00"},
        {"monthly day 30 in feb", Monthly(29, 5, 9, 0), At(2023, 2, 10, 0, 0), 0, "2023-02-28 09:00"},
        {"monthly month end", Monthly(30, 5, 9, 0), At(2024, 4, 30, 10, 0), 0, "2024-05-31 09:00"},
        {"monthly year end", Monthly(30, 5, 23, 0), At(2024, 12, 31, 23, 30), 0, "2025-01-31 23:00"},
        {"monthly window still open", Monthly(30, 5, 23, 0), At(2024, 12, 31, 23, 10), 1, "2024-12-31 23:00"},
    };
    for (const auto& c : cases) {
        // Works on a copy, as the search writes its result into the schedule.
        tagSYNC_SCHEDULE s = c.schedule;
        ScheduleFindNextStart(&s, c.now, SystemTimeToDate(c.now), c.tolerant);
        EXPECT_EQ(Text(s.dNextStartTime), c.expected) << c.name;
    }
}

TEST(Schedule, EmptyMasksAndOtherKindsNeverMove)
{
    const SYSTEMTIME now = At(2024, 3, 4, 8, 0);
    // None of these yields a start: the masks are empty, or have only bits above hour 23, and type
    // 7 is no known kind.
    tagSYNC_SCHEDULE cases[] = {Hourly(0, 0, 15), Hourly(0xFF000000u, 0, 15), Weekly(0, 1, 0, 15),
                                Timed(7, 0, 0, 15)};
    for (auto& s : cases) {
        // An arbitrary marker; finding it unchanged shows that the search left the field alone
        // instead of storing 0.
        s.dNextStartTime = 123.5;
        ScheduleFindNextStart(&s, now, SystemTimeToDate(now), 1);
        EXPECT_EQ(s.dNextStartTime, 123.5);
        int changed = 1;
        EXPECT_EQ(ScheduleIsDue(&s, now, SystemTimeToDate(now), &changed), 0);
    }
}

// The look-ahead is in days, so 1/24 is an hour and 1/96 is 15 minutes. It is both returned and
// stored in dMaxLap. A planned start further ahead than this is taken as a sign that the clock was
// set back.
TEST(Schedule, DefaultLookAheadByKind)
{
    const struct {
        uint16_t type;
        double lap;
    } cases[] = {{SCHEDULE_HOURLY, 1.0}, {SCHEDULE_WEEKLY, 7.0}, {SCHEDULE_MONTHLY, 31.0},
                 {SCHEDULE_EVERY_MINUTES, 1.0 / 24}, {SCHEDULE_ONCE, 1.0 / 96}};
    for (const auto& c : cases) {
        auto s = Timed(c.type, 0, 0, 15);
        EXPECT_DOUBLE_EQ(ScheduleDefaultMaxLap(&s), c.lap);
        EXPECT_DOUBLE_EQ(s.dMaxLap, c.lap);
    }
}

// Drives one schedule through a timeline of checks.
TEST(Schedule, DueOnceWithinItsWindowThenRecomputedWhenMissed)
{
    auto s = Weekly(0x2, 20, 0, 60);
    SYSTEMTIME st = At(2024, 3, 4, 12, 0);
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 20:00");
    int changed = 0;
    st = At(2024, 3, 4, 19, 59);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
    EXPECT_EQ(changed, 0);
    st = At(2024, 3, 4, 20, 0);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
    EXPECT_EQ(changed, 1);
    // Still inside the window, which lasts until 21:00, but the run at 20:00 has been counted, and
    // that count blocks a second one.
    st = At(2024, 3, 4, 20, 30);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0) << "once per window";
    // The run ends: the next start lies after it.
    ScheduleFindNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-11 20:00");
    EXPECT_EQ(s.wRunCount, 0);
    // The program was not running during the next window: skipped, not made up.
    st = At(2024, 3, 11, 21, 30);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-18 20:00");
}

TEST(Schedule, LongWindowIsTakenLateAtStartUp)
{
    auto s = Weekly(0x2, 20, 0, 600);
    const SYSTEMTIME st = At(2024, 3, 4, 21, 30);
    const double now = SystemTimeToDate(st);
    // The first computation accepts a start that has passed while its window is open: 20:00 plus
    // 600 minutes reaches 06:00 the next morning. The task is therefore due at once.
    ScheduleNextStart(&s, st, now, 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 20:00");
    int changed = 0;
    EXPECT_EQ(ScheduleIsDue(&s, st, now, &changed), 1);
}

TEST(Schedule, HourlyWithoutToleranceAfterItsRun)
{
    auto s = Hourly(0xFFFFFF, 0, 15);
    SYSTEMTIME st = At(2024, 3, 4, 10, 0);
    // A start that falls exactly on the current time counts as the next one and is not skipped.
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 10:00");
    int changed = 0;
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
    st = At(2024, 3, 4, 10, 5);
    // The 10:00 window is open until 10:15, yet the strict search goes on to 11:00, so a short run
    // doesn't start again within its own hour.
    ScheduleFindNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 11:00");
    // 11:14 is the last full minute before the window of 15 closes.
    st = At(2024, 3, 4, 11, 14);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
}

TEST(Schedule, PastOnceIsNeverDue)
{
    auto s = Timed(SCHEDULE_ONCE, 9, 0, 15);
    s.Once.wYear = 2024;
    s.Once.wMonth = 0;   // January
    // Here the day counts from 1, unlike the month beside it and unlike the day of a monthly
    // schedule.
    s.Once.wDay = 15;
    SYSTEMTIME st = At(2024, 3, 4, 9, 0);
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-01-15 09:00");
    int changed = 0;
    // 09:05 would fit the window on the right date, so only the date keeps these checks from being
    // due. Recomputing after each one must not move the start to a later day.
    for (int day = 4; day < 8; ++day) {
        st = At(2024, 3, day, 9, 5);
        EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
        ScheduleNextStart(&s, st, SystemTimeToDate(st), 1);
    }
    EXPECT_EQ(Text(s.dNextStartTime), "2024-01-15 09:00");
}

TEST(Schedule, OnceFiresAtMostOnce)
{
    auto s = Timed(SCHEDULE_ONCE, 9, 0, 15);
    s.Once.wYear = 2024;
    s.Once.wMonth = 2;   // March
    s.Once.wDay = 4;
    SYSTEMTIME st = At(2024, 3, 4, 8, 0);
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    int changed = 0;
    st = At(2024, 3, 4, 9, 1);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
    st = At(2024, 3, 4, 9, 2);
    // Only the run count stops this check, since the window is open until 09:15.
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
    // A recomputation clears the run count but keeps the date in the past.
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 1);
    // With the count cleared, the window has to do the blocking: it closed at 09:15 the day
    // before.
    st = At(2024, 3, 5, 9, 1);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
}

TEST(Schedule, EveryNMinutesCountsFromTheCheck)
{
    auto s = Timed(SCHEDULE_EVERY_MINUTES, 0, 0, 15);
    s.EveryMinutes.wMinutes = 10;
    SYSTEMTIME st = At(2024, 3, 4, 10, 0);
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 10:10");
    int changed = 0;
    // Five seconds early is not yet due; the start isn't rounded to the minute.
    st = At(2024, 3, 4, 10, 9, 55);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
    st = At(2024, 3, 4, 10, 13);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
    EXPECT_EQ(changed, 1);
    // The due check sets the next start itself, counting from the check and not from the plan:
    // 10:13 plus 10 minutes is 10:23, where the planned 10:10 would have given 10:20. No call to
    // ScheduleFindNextStart is needed between runs.
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 10:23");
    st = At(2024, 3, 4, 10, 23);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
}

TEST(Schedule, StartDelayOncePerProgramRun)
{
    auto s = Weekly(0x2, 20, 0, 60);
    // Adds the start with the program to the timed mode, so both apply: first the delayed run,
    // then the weekly one.
    s.ScheduleMode |= SCHEDULE_AT_PROGRAM_START;
    s.wStartDelay = 30;
    SYSTEMTIME st = At(2024, 3, 4, 12, 0, 0);
    ScheduleNextStart(&s, st, SystemTimeToDate(st), 0);
    // The start is really 12:00:30, the current time plus a delay of 30 seconds. The check at
    // second 20 comes before it and the one at second 31 after it.
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 12:00");
    int changed = 0;
    st = At(2024, 3, 4, 12, 0, 20);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0);
    st = At(2024, 3, 4, 12, 0, 31);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
    // This flag records that the start-up run has happened, so later computations go back to the
    // weekly time.
    EXPECT_EQ(s.bStarted, 1);
    st = At(2024, 3, 4, 12, 0, 36);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 0) << "only once per program run";
    // The delayed run ends: the timed schedule is back.
    ScheduleFindNextStart(&s, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(s.dNextStartTime), "2024-03-04 20:00");
    st = At(2024, 3, 4, 20, 1);
    EXPECT_EQ(ScheduleIsDue(&s, st, SystemTimeToDate(st), &changed), 1);
}

TEST(Schedule, ClockSetBackTwoDays)
{
    // Weekly keeps its planned start (look-ahead 7 days).
    auto weekly = Weekly(0x2, 20, 0, 60);
    SYSTEMTIME st = At(2024, 3, 4, 12, 0);
    ScheduleNextStart(&weekly, st, SystemTimeToDate(st), 0);
    // Hourly is recomputed at the next check (look-ahead 1 day).
    auto hourly = Hourly(0x1000, 0, 15);   // 12:00
    // The window of the 12:00 start closed at 12:15, so the plan moves to the next day.
    st = At(2024, 3, 4, 12, 30);
    ScheduleNextStart(&hourly, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(hourly.dNextStartTime), "2024-03-05 12:00");

    // From here the weekly start is about 2.3 days ahead, within its 7 days, and is kept. The
    // hourly start on March 5 is almost 3 days ahead, beyond its 1 day, so the check replaces it
    // with the next 12:00, on March 3.
    st = At(2024, 3, 2, 12, 35);
    int changed = 0;
    EXPECT_EQ(ScheduleIsDue(&weekly, st, SystemTimeToDate(st), &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Text(weekly.dNextStartTime), "2024-03-04 20:00");
    // Recomputing with the earlier clock gives the same start, because Monday the 4th is still the
    // next one.
    ScheduleNextStart(&weekly, st, SystemTimeToDate(st), 0);
    EXPECT_EQ(Text(weekly.dNextStartTime), "2024-03-04 20:00");

    EXPECT_EQ(ScheduleIsDue(&hourly, st, SystemTimeToDate(st), &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Text(hourly.dNextStartTime), "2024-03-03 12:00");
    st = At(2024, 3, 3, 12, 1);
    EXPECT_EQ(ScheduleIsDue(&hourly, st, SystemTimeToDate(st), &changed), 1);
}

TEST(Schedule, InjectedClock)
{
    // A lambda without captures, usable as a plain function pointer. The clock is shared by the
    // whole program, so it has to be set back below or later tests would see this time.
    SetScheduleClock([](SYSTEMTIME* now) { *now = At(2024, 2, 29, 23, 59, 30); });
    SYSTEMTIME st;
    double now = 0;
    ScheduleGetNow(&st, &now);
    EXPECT_EQ(st.wDay, 29);
    // Both outputs must describe the same moment, since the other functions take the two together.
    EXPECT_DOUBLE_EQ(now, Ole(2024, 2, 29, 23, 59, 30));
    SetScheduleClock(nullptr);
    ScheduleGetNow(&st, &now);
    // With null the real clock is back; all that can be said of it is that the year is not before
    // 2024.
    EXPECT_GE(st.wYear, 2024);
}
