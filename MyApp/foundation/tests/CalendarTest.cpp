/*
 * Checks calendar arithmetic, date parsing, the month-name table, time-zone conversion and the
 * clock functions, partly with fixed cases and partly against Python's datetime and the system's
 * date program. St, Stamp and Ticks build SYSTEMTIME values and turn them into text or
 * 100-nanosecond counts for comparison. Tests that depend on a local zone create a ScopedTz first,
 * because the zone functions follow the TZ variable of the whole process. The month table is
 * shared as well, so the test that replaces it loads the full one again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "ToolRun.h"
#include "foundation/Calendar.h"
#include "platform/system.h"
#include "support/TestText.h"

namespace {

// The weekday and the milliseconds stay zero. For the zone rules built further down, weekday 0
// means Sunday.
SYSTEMTIME St(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    return t;
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ existed at all, since an unset variable and an empty one are
        // different states to restore.
        m_had = old != nullptr;
        // The text is copied because the setenv call below may invalidate the pointer that getenv
        // returned.
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own zone state, and tzset makes it read the changed variable.
        tzset();
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so a test
    // cannot pass its zone on to the next.
    ~ScopedTz()
    {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Gives the time as a count of 100-nanosecond steps, the unit of FILETIME, so two moments can be
// compared as plain numbers.
uint64_t Ticks(const SYSTEMTIME& st)
{
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return FileTimeToU64(ft);
}

std::string Stamp(const SYSTEMTIME& t)
{
    char s[64];
    // Milliseconds and weekday are left out, so tests that care about them check those fields
    // separately.
    std::snprintf(s, sizeof(s), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return s;
}

} // namespace

TEST(Calendar, PartCases)
{
    SYSTEMTIME t;
    DateToSystemTime(0, &t);
    EXPECT_EQ("1899-12-30 00:00:00", Stamp(t));
    EXPECT_EQ(6, t.wDayOfWeek);
    // 1 January 2000 is day 36526, and 365 days later is the last day of that leap year, where an
    // error of one day would slip into 2001.
    DateToSystemTime(36891, &t);
    EXPECT_EQ("2000-12-31 00:00:00", Stamp(t));
    // 1 January 1900 is day 2, and the 31 and 28 days of January and February bring 1 March to 61;
    // noon adds the half. Counting a 29 February in 1900 would give 62.5.
    EXPECT_DOUBLE_EQ(61.5, SystemTimeToDate(St(1900, 3, 1, 12)));
    // Weekday 0 is Sunday and the last argument counts from zero, so 4 asks for the fifth Sunday.
    // March 2024 has Sundays on 3, 10, 17, 24 and 31.
    EXPECT_EQ(31, NthWeekdayOfMonth(2024, 3, 0, 4));
    EXPECT_EQ(3, NthWeekdayOfMonth(2024, 11, 0, 0));
    EXPECT_EQ(1, IsLeapYear(2000));
    EXPECT_EQ(0, IsLeapYear(1900));
    EXPECT_EQ(1, IsLeapYear(-4));
    EXPECT_EQ(29, DaysInMonth(2024, 2));
    EXPECT_EQ(0, DaysInMonth(2024, 13));
    EXPECT_EQ(1, DayNumberOfDate(1, 1, 1));
}

// Day numbers, weekdays and OLE dates against Python's datetime.
TEST(Calendar, MatchesPythonOnRandomDates)
{
    // The fixed seed makes each run of a build draw the same dates, so a failure can be repeated.
    std::mt19937 rng(1131);
    std::ostringstream in;
    std::vector<SYSTEMTIME> dates;
    for (int i = 0; i < 10000; ++i) {
        const int y = 1 + static_cast<int>(rng() % 9999);
        const int m = 1 + static_cast<int>(rng() % 12);
        // The day is drawn within the real length of the month, because Python raises an error for
        // a date that does not exist.
        const int d = 1 + static_cast<int>(rng() % static_cast<unsigned>(DaysInMonth(y, m)));
        dates.push_back(St(y, m, d, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                           static_cast<int>(rng() % 60)));
        const SYSTEMTIME& t = dates.back();
        in << t.wYear << ' ' << t.wMonth << ' ' << t.wDay << ' ' << t.wHour << ' ' << t.wMinute << ' ' << t.wSecond
           << '\n';
    }
    // One Python process handles all dates. Before day 0 an OLE date counts the time of day away
    // from zero, so 06:00 on 29 December 1899 is -1.25 and the script subtracts the fraction. The
    // remainder by 7 turns Python's Sunday from 7 into 0, and repr prints enough digits to restore
    // the exact double.
    const std::string py = ToolOutput(
        "python3 -c \"import sys,datetime as D\n"
        "base=D.datetime(1899,12,30)\n"
        "for l in sys.stdin:\n"
        " y,m,d,H,M,S=map(int,l.split()); t=D.datetime(y,m,d,H,M,S)\n"
        " n=t.toordinal()-base.toordinal(); f=(H*3600+M*60+S)/86400\n"
        " print(t.toordinal(), t.isoweekday()%7, repr(n-f if n<0 else n+f))\"",
        in.str());
    std::istringstream lines(py);
    for (const SYSTEMTIME& t : dates) {
        SCOPED_TRACE(Stamp(t));
        long ordinal = 0;
        int weekday = -1;
        double ole = 0;
        ASSERT_TRUE(lines >> ordinal >> weekday >> ole);
        EXPECT_EQ(ordinal, DayNumberOfDate(t.wYear, t.wMonth, t.wDay));
        EXPECT_EQ(weekday, DayOfWeekOfDate(t.wYear, t.wMonth, t.wDay));
        EXPECT_DOUBLE_EQ(ole, SystemTimeToDate(t));
        SYSTEMTIME back;
        // Starts from Python's number, so this direction is tested apart from SystemTimeToDate. A
        // fraction such as 1/86400 has no exact binary form, so the result must be rounded to the
        // second, not cut off.
        DateToSystemTime(ole, &back);
        EXPECT_EQ(Stamp(t), Stamp(back));
        EXPECT_EQ(weekday, back.wDayOfWeek);
    }
}

TEST(Calendar, TextParsers)
{
    SYSTEMTIME t;
    EXPECT_EQ(1, ParseCompactDateTime(u"20240517", &t));
    EXPECT_EQ("2024-05-17 00:00:00", Stamp(t));
    EXPECT_EQ(1, ParseCompactDateTime(u"20240517-101530", &t));
    EXPECT_EQ("2024-05-17 10:15:30", Stamp(t));
    EXPECT_EQ(0, ParseCompactDateTime(u"2024x517", &t));
    EXPECT_EQ(0, ParseCompactDateTime(u"2024", &t));
    EXPECT_EQ(1, ParseCompactDateTime(u"2024051", &t));   // a field may stop at the end
    // The month takes "05" and leaves a single "1" for the day.
    EXPECT_EQ(1, t.wDay);

    // The result tells which parts were read: 14 stands for the date, 1 for the time, and 15 for
    // both.
    EXPECT_EQ(15, ParseDateTimeText(u"2024/05/17-10:20:30.5", &t));
    EXPECT_EQ("2024-05-17 10:20:30", Stamp(t));
    // The digits after the point are taken as a plain number, so ".5" means 5 milliseconds and not
    // 500.
    EXPECT_EQ(5, t.wMilliseconds);
    EXPECT_EQ(1, ParseDateTimeText(u"10:20", &t));
    EXPECT_EQ(15, ParseDateTimeText(u"2024/05/17 10:20", &t));
    EXPECT_EQ(14, ParseDateTimeText(u"2024/05/17", &t));
    EXPECT_EQ(0, ParseDateTimeText(u"2024/13/17", &t));
    // A day of 32 discards the date but keeps the time, hence 1. The bad month above has no time
    // beside it, so nothing is left and the result is 0.
    EXPECT_EQ(1, ParseDateTimeText(u"2024/05/32-10:20", &t));
    EXPECT_EQ(0, ParseDateTimeText(u"", &t));
}

TEST(Calendar, MonthNamesOfManyLanguages)
{
    EXPECT_EQ(33, LoadMonthTable());
    CMonthLookup lookup;
    EXPECT_EQ(5, lookup.MonthFromName(u"MAY"));
    // This match leaves no set remembered, while "Okt" below makes the lookup remember the German
    // one.
    EXPECT_EQ(-1, lookup.rememberedSet);
    EXPECT_EQ(10, lookup.MonthFromName(u"Okt"));
    const tagMONTH_DATA* sets = nullptr;
    GetMonthTable(&sets);
    // Must stop the test on failure, because the value is used as an index next.
    ASSERT_GE(lookup.rememberedSet, 0);
    EXPECT_EQ(u"German", std::u16string(sets[lookup.rememberedSet].name));
    EXPECT_EQ(2, sets[lookup.rememberedSet].order);
    // The German set is searched first now: "Mai" is May, not the
    // Norwegian or Portuguese reading (also May, but found in German).
    EXPECT_EQ(3, lookup.MonthFromName(u"m\u00E4r"));
    EXPECT_EQ(12, lookup.MonthFromName(u"12\u6708"));
    EXPECT_EQ(0, lookup.MonthFromName(u"xyz"));
    // Set names are cut to 15 characters, month names to 7, as "l12345678" shows further down.
    EXPECT_EQ(u"Number3(Japanes", std::u16string(sets[5].name));
    // Rows without twelve names are dropped.
    EXPECT_EQ(1, ParseMonthTable(u"<TR><TD>A</TD><TD>ymd</TD><TD>1,2</TD></TR>"
                                 u"<TR><TD> B</TD><TD>DMY</TD><TD>a, b,c ,d,e,f,g,h,i,j,k,l12345678 </TD></TR>",
                                 -1));
    // The table was replaced by the parse, so the pointer is fetched again. The dropped first row
    // leaves B at index 0, with the spaces around its fields removed.
    GetMonthTable(&sets);
    EXPECT_EQ(u"B", std::u16string(sets[0].name));
    EXPECT_EQ(u"c", std::u16string(sets[0].months[2]));
    EXPECT_EQ(u"l123456", std::u16string(sets[0].months[11]));
    EXPECT_EQ(33, LoadMonthTable());
}

// The layer's conversions against the system's own `date` in both seasons.
TEST(TimeZones, BerlinMatchesDateInBothSeasons)
{
    ScopedTz tz("Europe/Berlin");
    TIME_ZONE_INFORMATION zone;
    const DWORD id = GetTimeZoneInformation(&zone);
    // The id depends on the season in which the test runs, so only the value for a zone without
    // daylight saving is ruled out.
    EXPECT_NE(TIME_ZONE_ID_UNKNOWN, id);
    // Bias is the number of minutes added to local time to reach UTC, so a zone one hour ahead has
    // -60.
    EXPECT_EQ(-60, zone.Bias);
    EXPECT_EQ(-60, zone.DaylightBias);
    EXPECT_EQ(u"CET", std::u16string(zone.StandardName));
    EXPECT_EQ(10, zone.StandardDate.wMonth);
    // In a yearly rule wDay is the week within the month, and 5 means the last one. The hour is
    // given in the time that applies before the change, here 3 in summer time.
    EXPECT_EQ(5, zone.StandardDate.wDay);
    EXPECT_EQ(3, zone.StandardDate.wHour);

    tagTIMEZONE_CONV conv;
    TimeZoneConvReset(&conv);
    FILETIME probe = FileTimeFromU64(Ticks(St(2024, 7, 1, 12)));
    EXPECT_EQ(0, TimeZoneConvToLocal(&conv, &probe));   // not enabled: unchanged
    EXPECT_EQ(Ticks(St(2024, 7, 1, 12)), FileTimeToU64(probe));
    ASSERT_EQ(1, TimeZoneConvSet(&conv, nullptr, 0));

    // The March pair lies on both sides of the change at 01:00 UTC: 00:59:59 becomes 01:59:59 and
    // 01:00:00 becomes 03:00:00. The October pair does the same for the way back, and the last two
    // samples try other years.
    const SYSTEMTIME samples[] = {St(2024, 1, 15, 12, 0, 0), St(2024, 7, 15, 12, 0, 0), St(2024, 3, 31, 0, 59, 59),
                                  St(2024, 3, 31, 1, 0, 0),  St(2024, 10, 27, 0, 59, 0), St(2024, 10, 27, 1, 0, 0),
                                  St(1999, 8, 1, 23, 30, 0), St(2031, 12, 31, 23, 0, 0)};
    std::string stamps;
    // The subtraction moves the start from 1601 to 1970 and the division turns 100-nanosecond
    // steps into seconds, which date accepts after an "@".
    for (const SYSTEMTIME& u : samples) stamps += "@" + std::to_string((Ticks(u) - 116444736000000000ULL) / 10000000) + "\n";
    const std::string expected =
        ToolOutput("while read s; do TZ=Europe/Berlin date -d \"$s\" '+%Y-%m-%d %H:%M:%S'; done", stamps);
    std::istringstream lines(expected);
    for (const SYSTEMTIME& u : samples) {
        SCOPED_TRACE(Stamp(u));
        std::string want;
        ASSERT_TRUE(std::getline(lines, want));
        // The converter, per value.
        FILETIME ft = FileTimeFromU64(Ticks(u));
        EXPECT_EQ(1, TimeZoneConvToLocal(&conv, &ft));
        SYSTEMTIME local;
        FileTimeToSystemTime(&ft, &local);
        EXPECT_EQ(want, Stamp(local));
        // The layer with the zone's rule, and with the zone database.
        SYSTEMTIME viaRule, viaDb, back;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &u, &viaRule));
        EXPECT_EQ(want, Stamp(viaRule));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &u, &viaDb));
        EXPECT_EQ(want, Stamp(viaDb));
        FILETIME in = FileTimeFromU64(Ticks(u));
        FILETIME loc, utc;
        ASSERT_TRUE(FileTimeToLocalFileTime(&in, &loc));
        FileTimeToSystemTime(&loc, &local);
        EXPECT_EQ(want, Stamp(local));
        ASSERT_TRUE(LocalFileTimeToFileTime(&loc, &utc));
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&zone, &viaRule, &back));
        // Both October samples fall into that hour, as 02:59 and 02:00, so their way back to UTC
        // has two valid answers and is not compared.
        if (want.rfind("2024-10-27 02:", 0) != 0) {   // the repeated hour is ambiguous
            EXPECT_EQ(FileTimeToU64(in), FileTimeToU64(utc));
            EXPECT_EQ(Stamp(u), Stamp(back));
        }
    }
}

TEST(TimeZones, NewYorkAndFixedBias)
{
    ScopedTz tz("America/New_York");
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    EXPECT_EQ(300, zone.Bias);
    SYSTEMTIME local;
    const SYSTEMTIME summer = St(2025, 6, 1, 16), winter = St(2025, 12, 1, 17);
    // 16:00 UTC in summer and 17:00 UTC in winter are both noon in New York, so a missed season
    // shifts one of them by an hour.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &summer, &local));
    EXPECT_EQ("2025-06-01 12:00:00", Stamp(local));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &winter, &local));
    EXPECT_EQ("2025-12-01 12:00:00", Stamp(local));

    tagTIMEZONE_CONV conv;
    // A bias of -90 puts local time 90 minutes ahead, so 16:00 becomes 17:30.
    TimeZoneConvSetBias(&conv, -90);
    FILETIME ft = FileTimeFromU64(Ticks(summer));
    EXPECT_EQ(1, TimeZoneConvToLocal(&conv, &ft));
    FileTimeToSystemTime(&ft, &local);
    EXPECT_EQ("2025-06-01 17:30:00", Stamp(local));

    // A server zone given as a record, with daylight saving switched off.
    REG_TZI_FORMAT berlin{-60, 0, -60, St(0, 10, 5, 3), St(0, 3, 5, 2)};
    berlin.StandardDate.wDayOfWeek = 0;
    berlin.DaylightDate.wDayOfWeek = 0;
    // The last argument turns daylight saving on or off: with 1 the June time is two hours ahead,
    // with 0 the same record gives one hour.
    TimeZoneConvSet(&conv, &berlin, 1);
    ft = FileTimeFromU64(Ticks(summer));
    TimeZoneConvToLocal(&conv, &ft);
    FileTimeToSystemTime(&ft, &local);
    EXPECT_EQ("2025-06-01 18:00:00", Stamp(local));
    TimeZoneConvSet(&conv, &berlin, 0);
    ft = FileTimeFromU64(Ticks(summer));
    TimeZoneConvToLocal(&conv, &ft);
    FileTimeToSystemTime(&ft, &local);
    EXPECT_EQ("2025-06-01 17:00:00", Stamp(local));
}

// TZ values that name no zone (folders, offsets no rule allows) give UTC;
// the limits themselves are read.
TEST(TimeZones, WhatNamesNoZoneGivesUtc)
{
    struct Case {
        const char* tz;
        LONG bias;
    };
    // Offsets in TZ are positive west of Greenwich, as Bias is, so UTC+5:30 gives 5 * 60 + 30 =
    // 330. The pairs test the edges: 24 hours is accepted and 24:30 is not, a rule time of 167
    // hours is accepted and 168 is not.
    const Case cases[] = {
        {"Europe", 0},          {".", 0},
        {"/usr", 0},            {"/dev/null", 0},
        {"UTC99999999999", 0},  {"UTC999", 0},
        {"UTC25", 0},           {"UTC24:60", 0},
        {"UTC1:2:60", 0},       {"EST5EDT,M3.2.0/168,M11.1.0", 0},
        {"UTC24:30", 0},        {"<0>-24:00:01", 0},
        {"UTC24", 1440},        {"UTC-24", -1440},
        {"UTC-14", -840},       {"UTC+5:30", 330},
        {"EST5EDT,M3.2.0/-167,M11.1.0/167", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        // Lives for one pass of the loop, so the former zone is back before the next value is set.
        ScopedTz tz(c.tz);
        TIME_ZONE_INFORMATION zone;
        // A value that names no zone must not make the call fail; it only leads to UTC.
        EXPECT_NE(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(&zone));
        EXPECT_EQ(c.bias, zone.Bias);
        // In this table a bias of 0 marks the refused values, and the name check shows that
        // nothing of the refused text was kept.
        if (c.bias == 0) {
            EXPECT_EQ(u"UTC", std::u16string(zone.StandardName));
        }
        FILETIME utc = FileTimeFromU64(Ticks(St(2025, 6, 1, 12))), local{};
        EXPECT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    }
}

TEST(TimeZones, ListComesFromTheZoneDatabase)
{
    tagTIMEZONE_ENTRY* list = nullptr;
    int count = 0;
    ASSERT_EQ(1, LoadTimeZoneList(&list, &count));
    ASSERT_GT(count, 100);
    bool berlin = false;
    for (int i = 0; i < count; ++i) {
        if (std::u16string(list[i].keyName) != u"Europe/Berlin") continue;
        berlin = true;
        // The sign in the shown name is the opposite of Bias: -60 is written as +01:00, the
        // standard offset without summer time.
        EXPECT_EQ(u"(UTC+01:00) Europe/Berlin", std::u16string(list[i].display));
        EXPECT_EQ(u"CEST", std::u16string(list[i].daylightName));
        EXPECT_EQ(-60, list[i].tzi.Bias);
        EXPECT_EQ(3, list[i].tzi.DaylightDate.wMonth);
    }
    EXPECT_TRUE(berlin);
    // The list is a single block that passes to the caller, who frees it.
    std::free(list);
    EXPECT_EQ(0, IsTimeZoneChangeDay(12345));   // no zone has that bias
}

TEST(Clock, NowShapes)
{
    ScopedTz tz("Europe/Berlin");
    const uint64_t utc = NowUtcFileTime();
    const uint64_t local = NowFileTime();
    // Converted to signed before subtracting, so that a zone behind UTC would give a negative
    // number and not a huge one.
    const int64_t diff = static_cast<int64_t>(local) - static_cast<int64_t>(utc);
    // Berlin is one or two hours ahead, which is 36000000000 or 72000000000 steps of 100
    // nanoseconds. The margin of 50000000 steps allows five seconds between the two clock reads.
    EXPECT_TRUE(std::llabs(diff - 36000000000LL) < 50000000LL || std::llabs(diff - 72000000000LL) < 50000000LL);
    // Only a lower bound, reached in late December 2025, so the machine's clock must be later than
    // that. The 45000 days below correspond to March 2023.
    EXPECT_GT(SecondsSince2000(), 820000000u);
    EXPECT_GT(NowOleDate(), 45000.0);
}
