// Calendar and time helpers: proleptic Gregorian day numbers, OLE dates,
// the current time in the stored shapes, date-text parsers, the converter
// from UTC to a server's local time, the list of known time zones and the
// month names of many languages that listings are read with.
#pragma once

#include <cstdint>

#include "platform/time.h"
#include "platform/wintypes.h"

int IsLeapYear(int year);
int DaysInMonth(int year, int month);
// 0001-01-01 is day 1.
int32_t DayNumberOfDate(int year, int month, int day);
int32_t DaysBetweenDates(int y1, int m1, int d1, int y2, int m2, int d2);
int DayOfWeekOfDate(int year, int month, int day);   // 0 Sunday
// n 0 = first; n 4 (or any n past the end) gives the last such weekday.
int NthWeekdayOfMonth(int year, int month, int weekday, int n);

// OLE dates: days since 1899-12-30 00:00, the fraction the time of day.
double SystemTimeToDate(const SYSTEMTIME& time);
void DateToSystemTime(double date, SYSTEMTIME* out);
double NowOleDate();
// Local time as a FILETIME value (no zone conversion), and UTC.
uint64_t NowFileTime();
uint64_t NowUtcFileTime(FILETIME* out = nullptr);
// From 2000-01-01 00:00:00 to now, both local.
uint32_t SecondsSince2000();

// "yyyymmdd" with an optional "-hhmmss"; 1 or 0.
int ParseCompactDateTime(const WCHAR* text, SYSTEMTIME* out);
// "year/month/day-hour:minute:second.ms" and its parts: bit 0 time, bit 1
// day, bit 2 month, bit 3 year; 0 when nothing was read.
int ParseDateTimeText(const WCHAR* text, SYSTEMTIME* out);

// Converts UTC times of a server into its local time.
struct tagTIMEZONE_CONV {
    int32_t bias;   // UTC = local + bias, minutes
    int32_t standardBias;
    int32_t daylightBias;
    SYSTEMTIME standardDate;   // transition rules as in TIME_ZONE_INFORMATION
    SYSTEMTIME daylightDate;
    int32_t useDaylight;
    int32_t enabled;
    FILETIME toStandard;   // this year's transitions, local time
    FILETIME toDaylight;
    FILETIME reference;
};

void TimeZoneConvReset(tagTIMEZONE_CONV* conv);
void TimeZoneConvCopy(tagTIMEZONE_CONV* to, const tagTIMEZONE_CONV* from);
void TimeZoneConvSetBias(tagTIMEZONE_CONV* conv, int32_t minutes);
// From a registry-style record, or without one from this computer's zone
// (use-daylight then 1).
int TimeZoneConvSet(tagTIMEZONE_CONV* conv, const REG_TZI_FORMAT* tzi, int useDaylight);
// Daylight saving is decided by each value's own date. 0 (value unchanged)
// when the converter is not enabled.
int TimeZoneConvToLocal(const tagTIMEZONE_CONV* conv, FILETIME* time);
int TimeZoneConvToLocalCopy(const tagTIMEZONE_CONV* conv, const FILETIME* in, FILETIME* out);

#pragma pack(push, 2)
struct tagTIMEZONE_ENTRY {
    WCHAR keyName[36];
    WCHAR display[128];
    WCHAR standardName[32];
    WCHAR daylightName[32];
    REG_TZI_FORMAT tzi;
};
#pragma pack(pop)
static_assert(sizeof(tagTIMEZONE_ENTRY) == 500);

// The zones of the system's zone database; *list is one block freed with
// free(). 1, or 0 when none can be read.
int LoadTimeZoneList(tagTIMEZONE_ENTRY** list, int* count);
// 1 when today (UTC now in the first zone with that standard or daylight
// bias) is one of that zone's transition days this year.
int IsTimeZoneChangeDay(int32_t biasMinutes);

struct tagMONTH_DATA {
    WCHAR name[16];
    int32_t order;   // 0 ymd, 1 mdy, 2 dmy
    WCHAR months[12][8];
};

// Parses the month table (UTF-16 HTML rows) into the process-wide table;
// returns the number of sets.
int LoadMonthTable();
int ParseMonthTable(const WCHAR* text, int length);
int GetMonthTable(const tagMONTH_DATA** sets);

// Month number 1-12 from a name in any language of the table, or 0. The
// object remembers the set of its first hit and searches it first.
class CMonthLookup {
public:
    int MonthFromName(const WCHAR* name);
    int rememberedSet = -1;
};
