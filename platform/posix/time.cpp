/*
 * Converts between FILETIME, SYSTEMTIME and local time, and describes time zones in the Windows
 * structures. Times pass through signed 64-bit counts of 100 ns ticks since 1601. Local time of
 * the system's zone comes from the C library after RefreshZone has updated it, while a zone passed
 * in by the caller is worked out from its own rule fields. Those fields are filled from POSIX rule
 * text, found in TZ or at the end of a zone file. A TZ that names no zone leads to UTC on both
 * ways.
 */
#include "platform/time.h"
#include "platform/wstr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/system.h"

namespace {

bool ZoneRefused();

// tzset reads the zone file again on every call; the zone is taken anew
// once a second, or at once when TZ changes. True when TZ names no zone
// this layer reads: every conversion is then UTC, whatever the C library
// makes of the value.
bool RefreshZone()
{
    static std::mutex lock;
    static std::string lastTz;
    static bool hadTz = false;
    static bool refused = false;
    static long long lastSecond = -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const char* tz = std::getenv("TZ");
    std::lock_guard<std::mutex> hold(lock);
    // The cached answer holds while both the coarse second and TZ are unchanged. hadTz tells an
    // unset TZ from an empty one, which lastTz stores alike.
    if (lastSecond == static_cast<long long>(now.tv_sec) && hadTz == (tz != nullptr) && (!tz || lastTz == tz))
        return refused;
    // localtime_r need not read TZ by itself, so the C library's zone is set here for the
    // conversions that follow.
    tzset();
    refused = ZoneRefused();
    lastSecond = static_cast<long long>(now.tv_sec);
    hadTz = tz != nullptr;
    lastTz = tz ? tz : "";
    return refused;
}

// A tick is 100 ns, the unit of FILETIME.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr const char* kZoneDir = "/usr/share/zoneinfo";

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too: y = -1 gives era -1, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March, as five months from March on have 153 days: 1 March gives 0, 1
    // January 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369 and doe 135080; 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and the same year from March.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // count as a year more. For day 0, doe 135080 gives 134991 / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    // Back to a year from January: day 0 comes out as month 1 of 1969 + 1.
    y += m <= 2;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Ticks since 1601 of a calendar time (fields assumed valid).
int64_t TicksOf(int64_t y, int m, int d, int64_t secondsOfDay)
{
    return (DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kDays1601To1970) * kTicksPerDay +
           secondsOfDay * kTicksPerSecond;
}

void SystemTimeFromTicks(int64_t ticks, SYSTEMTIME* st)
{
    int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    // Division truncates towards zero, so a negative rest borrows a day: tick -1 becomes the last
    // tick of 1600-12-31.
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDays1601To1970, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // The +7 keeps the result positive before 1601: day -1 gives 0, a Sunday.
    st->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 1) % 7);   // 1601-01-01 was a Monday
    const int64_t seconds = rest / kTicksPerSecond;
    st->wHour = static_cast<WORD>(seconds / 3600);
    st->wMinute = static_cast<WORD>(seconds / 60 % 60);
    st->wSecond = static_cast<WORD>(seconds % 60);
    // 10000 ticks make a millisecond; what is finer is dropped.
    st->wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10000);
}

// The month is tested before DaysIn uses it as an index. wDayOfWeek is not looked at, so callers
// may leave it unset. Ticks reach the signed 64-bit limit within the year after 30827.
bool ValidSystemTime(const SYSTEMTIME& st)
{
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysIn(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

int64_t TicksOfSystemTime(const SYSTEMTIME& st)
{
    return TicksOf(st.wYear, st.wMonth, st.wDay, st.wHour * 3600 + st.wMinute * 60 + st.wSecond) +
           int64_t{st.wMilliseconds} * 10000;
}

// Unix seconds and the 100 ns remainder of a FILETIME tick count.
void SplitTicks(int64_t ticks, time_t& seconds, int64_t& remainder)
{
    int64_t s = ticks / kTicksPerSecond;
    remainder = ticks % kTicksPerSecond;
    // Keeps the remainder within 0 to 9999999, so it can be added back after the zone shift: tick
    // -1 gives second -1 and remainder 9999999.
    if (remainder < 0) {
        remainder += kTicksPerSecond;
        --s;
    }
    seconds = static_cast<time_t>(s - kDays1601To1970 * 86400);
}

int64_t TicksOfUnix(int64_t seconds) { return (seconds + kDays1601To1970 * 86400) * kTicksPerSecond; }

// tm fields read as UTC, in unix seconds.
int64_t SecondsOfTm(const tm& t)
{
    // Applied to the result of localtime_r this gives the wall clock as a plain count of seconds.
    // tm counts years from 1900 and months from 0.
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Local wall-clock seconds of a UTC instant, by the system's zone database.
int64_t LocalSecondsOf(time_t utc)
{
    if (RefreshZone()) return utc;
    tm t{};
    // An instant the library cannot convert passes through unchanged, as UTC.
    if (!localtime_r(&utc, &t)) return utc;
    return SecondsOfTm(t);
}

// UTC of a local wall-clock time; the zone database resolves the season.
int64_t UtcSecondsOfLocal(int64_t local)
{
    if (RefreshZone()) return local;
    // Rounds down, so sod is never negative: local -1 gives day -1 and second 86399.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    const int64_t sod = local - days * 86400;
    tm t{};
    t.tm_year = static_cast<int>(y - 1900);
    t.tm_mon = static_cast<int>(m - 1);
    t.tm_mday = static_cast<int>(d);
    t.tm_hour = static_cast<int>(sod / 3600);
    t.tm_min = static_cast<int>(sod / 60 % 60);
    t.tm_sec = static_cast<int>(sod % 60);
    // A negative value has mktime find out itself whether daylight time applies on that date.
    t.tm_isdst = -1;
    const time_t r = mktime(&t);
    // On failure the local time is returned as it came, as if the zone were UTC.
    return r == static_cast<time_t>(-1) ? local : static_cast<int64_t>(r);
}

// ---- POSIX zone rules (the footer of a TZif file, or TZ itself) ----

struct Transition {
    // Week 5 stands for the last such weekday of the month, and weekday 0 for Sunday.
    int month = 0, week = 0, weekday = 0;   // Mm.w.d
    int seconds = 7200;                     // local time of day, may lie outside 0-24 h
};

struct ZoneRule {
    std::string standardName = "UTC", daylightName;
    // Offsets grow to the west, so UTC = local + offset: one hour east of UTC is -3600.
    int standardOffset = 0;   // seconds west of UTC (the sign of a bias)
    int daylightOffset = 0;
    bool hasDaylight = false;
    Transition start, end;   // to daylight, to standard
};

// Returns the place after the name, or null. A name is either letters, at least three, or any text
// in angle brackets, as in "<+0330>-3:30", where the name itself holds signs and digits.
const char* ParseName(const char* p, std::string& name)
{
    name.clear();
    if (*p == '<') {
        const char* e = std::strchr(p, '>');
        if (!e) return nullptr;
        name.assign(p + 1, e);
        return e + 1;
    }
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) name += *p++;
    return name.size() >= 3 ? p : nullptr;
}

// hh[:mm[:ss]] with an optional sign: at most maxHours hours in all (24 for
// a zone's offset, 167 for a transition time), minutes and seconds up to 59.
const char* ParseOffset(const char* p, int& seconds, int maxHours = 24)
{
    int sign = 1;
    // "-5:30" gives sign -1 and a total of 19800, so -19800, a zone east of UTC.
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // The digit limit also keeps the number from overflowing.
            if (++digits > (i == 0 ? 3 : 2)) return nullptr;
            parts[i] = parts[i] * 10 + (*p++ - '0');
        }
        // A part without digits is refused, so "5:" fails at its second part.
        if (digits == 0 || parts[i] > (i == 0 ? maxHours : 59)) return nullptr;
        if (*p != ':' || i == 2) break;
        ++p;
    }
    const int total = parts[0] * 3600 + parts[1] * 60 + parts[2];
    if (total > maxHours * 3600) return nullptr;   // "24:30" too
    // Written only on success, so a default set by the caller survives a failed parse.
    seconds = sign * total;
    return p;
}

// "M10.5.0/3" reads as the last Sunday of October at 10800 seconds; without the "/" part the time
// is 02:00.
const char* ParseTransition(const char* p, Transition& t)
{
    if (*p != 'M') return nullptr;   // only the month form is in use today
    char* e;
    t.month = static_cast<int>(std::strtol(p + 1, &e, 10));
    if (*e != '.') return nullptr;
    t.week = static_cast<int>(std::strtol(e + 1, &e, 10));
    if (*e != '.') return nullptr;
    t.weekday = static_cast<int>(std::strtol(e + 1, &e, 10));
    // strtol gives 0 where a number is missing, so an absent month or week is refused here as
    // well.
    if (t.month < 1 || t.month > 12 || t.week < 1 || t.week > 5 || t.weekday < 0 || t.weekday > 6) return nullptr;
    p = e;
    t.seconds = 7200;
    if (*p == '/') {
        p = ParseOffset(p + 1, t.seconds, 167);
        if (!p) return nullptr;
    }
    return p;
}

bool ParsePosixRule(const std::string& text, ZoneRule& rule)
{
    // Parsed into a local, so rule keeps its old value when the text is refused.
    ZoneRule r;
    const char* p = ParseName(text.c_str(), r.standardName);
    if (!p || !(p = ParseOffset(p, r.standardOffset))) return false;
    // Text that ends after the first offset is a zone without daylight time.
    if (*p) {
        p = ParseName(p, r.daylightName);
        if (!p) return false;
        // Daylight time is one hour ahead unless an offset follows: "EST5EDT" has 18000 for
        // standard and 14400 for daylight.
        r.daylightOffset = r.standardOffset - 3600;
        if (*p && *p != ',' && !(p = ParseOffset(p, r.daylightOffset))) return false;
        if (*p == ',') {
            // ",M3.2.0,M11.1.0" gives the second Sunday of March as start and the first Sunday of
            // November as end, both at 7200 seconds.
            if (!(p = ParseTransition(p + 1, r.start)) || *p != ',' || !(p = ParseTransition(p + 1, r.end)))
                return false;
            r.hasDaylight = true;
        } else {
            // No rule given: the United States rule, as POSIX defaults.
            r.start = {3, 2, 0, 7200};
            r.end = {11, 1, 0, 7200};
            r.hasDaylight = true;
        }
    }
    rule = r;
    return true;
}

// The footer rule of a TZif file (version 2 and later). Only a regular
// file of a zone file's size is read: TZ may name a folder or a device.
bool ReadTzFileRule(const std::string& path, ZoneRule& rule)
{
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::string data;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return less than asked for, so it goes on until the size is reached; if the
        // file ends early, data is cut to what came.
        while (done < data.size()) {
            const ssize_t n = read(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        data.resize(done);
    }
    close(fd);
    // 44 bytes is the length of the TZif header, and its fifth byte holds the version; version 1
    // files have no footer.
    if (data.size() < 44 || data.compare(0, 4, "TZif") != 0 || data[4] < '2') return false;
    // The footer stands between two newlines. The search starts before the closing one: with 100
    // bytes and the opening newline at 93, the rule is the 5 bytes from 94 to 98.
    const size_t nl = data.rfind('\n', data.size() - 2);
    if (nl == std::string::npos || data.back() != '\n') return false;
    return ParsePosixRule(data.substr(nl + 1, data.size() - nl - 2), rule);
}

// Callers append the name to kZoneDir, so an absolute path, "..", or an empty name is refused.
bool SafeZoneName(const std::string& name)
{
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos;
}

// A TZ that names no zone gives UTC, said on the standard error (the
// service's log) for the first such value of the process.
void ReportUnknownZone(const char* tz)
{
    static std::once_flag once;
    std::call_once(once, [tz] { std::fprintf(stderr, "TZ=\"%s\" names no time zone; using UTC\n", tz); });
}

// False when TZ is set but names no zone.
bool ReadZoneRule(ZoneRule& rule)
{
    rule = ZoneRule();
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
        // A leading colon is allowed and is not part of the name.
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (!name.empty() && name[0] == '/' && ReadTzFileRule(name, rule)) return true;
        // Files are tried before rule text, so a value that could be both is taken from the zone
        // file.
        if (SafeZoneName(name) && ReadTzFileRule(std::string(kZoneDir) + "/" + name, rule)) return true;
        if (ParsePosixRule(name, rule)) return true;
        rule = ZoneRule();
        return false;
    }
    // With no TZ the system's own zone file decides. If it gives no rule, the default, UTC, stands
    // and still counts as accepted, so nothing is reported.
    if (!ReadTzFileRule("/etc/localtime", rule)) rule = ZoneRule();
    return true;
}

// Runs while RefreshZone holds its lock. Nothing called from here may call RefreshZone, as the
// mutex is not recursive.
bool ZoneRefused()
{
    ZoneRule rule;
    if (ReadZoneRule(rule)) return false;
    ReportUnknownZone(std::getenv("TZ"));
    return true;
}

// Reads the environment and the zone file on each call, without the cache of RefreshZone; a
// refused TZ leaves the UTC default.
ZoneRule CurrentZoneRule()
{
    ZoneRule rule;
    if (!ReadZoneRule(rule)) ReportUnknownZone(std::getenv("TZ"));
    return rule;
}

// SYSTEMTIME has no hours outside a day: -3600 becomes 0 and 90000 becomes 23.
WORD ClampHour(int seconds)
{
    if (seconds < 0) return 0;
    if (seconds >= 86400) return 23;
    return static_cast<WORD>(seconds / 3600);
}

SYSTEMTIME RuleDate(const Transition& t)
{
    // wYear stays 0, which marks a yearly rule; wDay then holds the week, 1 to 5, and not a day of
    // the month. TransitionTicks reads it back in that way.
    SYSTEMTIME st{};
    st.wMonth = static_cast<WORD>(t.month);
    st.wDayOfWeek = static_cast<WORD>(t.weekday);
    st.wDay = static_cast<WORD>(t.week);
    // A time outside the day is cut to a full hour, so 86400 becomes 23:00:00.
    const int s = t.seconds < 0 || t.seconds >= 86400 ? ClampHour(t.seconds) * 3600 : t.seconds;
    st.wHour = static_cast<WORD>(s / 3600);
    st.wMinute = static_cast<WORD>(s / 60 % 60);
    st.wSecond = static_cast<WORD>(s % 60);
    return st;
}

void CopyName(WCHAR* to, size_t n, const std::string& from)
{
    const std::u16string w = WideFromUtf8(from);
    // Leaves room for the closing zero, so a longer name is cut; n must be at least 1.
    const size_t k = std::min(w.size(), n - 1);
    std::memcpy(to, w.data(), k * sizeof(WCHAR));
    to[k] = 0;
}

void FillZone(const ZoneRule& rule, TIME_ZONE_INFORMATION* out)
{
    // The zeros carry meaning: StandardBias stays 0, and without daylight time both dates keep
    // month 0, which HasDaylight takes as none.
    std::memset(out, 0, sizeof(*out));
    out->Bias = rule.standardOffset / 60;
    CopyName(out->StandardName, 32, rule.standardName);
    if (rule.hasDaylight) {
        CopyName(out->DaylightName, 32, rule.daylightName);
        // Relative to Bias, in minutes. For "CET-1CEST" Bias is -60 and DaylightBias is (-7200 +
        // 3600) / 60 = -60.
        out->DaylightBias = (rule.daylightOffset - rule.standardOffset) / 60;
        // Each date names the time that begins on it, so the end of daylight time is the
        // StandardDate.
        out->StandardDate = RuleDate(rule.end);
        out->DaylightDate = RuleDate(rule.start);
    }
}

// ---- Rule arithmetic on TIME_ZONE_INFORMATION ----

int NthWeekday(int year, int month, int weekday, int n)
{
    const int64_t first = DaysFromCivil(year, static_cast<unsigned>(month), 1);
    const int f = static_cast<int>(((first % 7) + 7 + 4) % 7);   // 1970-01-01 was a Thursday
    // f is the weekday of the 1st. For the second Sunday of March 2024, f is 5 and n is 1: 7 + 8 -
    // 5 + 0 = 10. For the last Sunday of October 2024, f is 2 and n is 4: 34, brought back to 27.
    int day = 7 * n + (weekday >= f ? 1 : 8) - f + weekday;
    while (day > DaysIn(year, month)) day -= 7;
    return day;
}

// The local time (ticks) of a transition rule in a year.
int64_t TransitionTicks(const SYSTEMTIME& rule, int year)
{
    // With a year set, wDay is a day of the month; without one it is a week from 1, hence the -1.
    // The month must not be 0, which InDaylight makes sure of through HasDaylight.
    const int day = rule.wYear ? rule.wDay : NthWeekday(year, rule.wMonth, rule.wDayOfWeek, rule.wDay - 1);
    return TicksOf(year, rule.wMonth, std::min(day, DaysIn(year, rule.wMonth)),
                   rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond) +
           int64_t{rule.wMilliseconds} * 10000;
}

bool HasDaylight(const TIME_ZONE_INFORMATION& z) { return z.StandardDate.wMonth != 0 && z.DaylightDate.wMonth != 0; }

int YearOfTicks(int64_t ticks)
{
    SYSTEMTIME st;
    SystemTimeFromTicks(ticks, &st);
    return st.wYear;
}

// Daylight saving for a UTC instant, decided by its own year's rule.
bool InDaylight(const TIME_ZONE_INFORMATION& z, int64_t utc)
{
    if (!HasDaylight(z)) return false;
    // Everything is compared in standard time, which runs on without a gap or a repeated hour.
    const int64_t standardLocal = utc - (int64_t{z.Bias} + z.StandardBias) * kTicksPerMinute;
    const int year = YearOfTicks(standardLocal);
    // A rule with a fixed year says nothing about other years, which then have standard time.
    if (z.DaylightDate.wYear && z.DaylightDate.wYear != year) return false;
    const int64_t d = TransitionTicks(z.DaylightDate, year);   // in standard time
    // The end is given in daylight time; move it to standard time.
    const int64_t s = TransitionTicks(z.StandardDate, year) + (int64_t{z.DaylightBias} - z.StandardBias) * kTicksPerMinute;
    if (d < s) return standardLocal >= d && standardLocal < s;
    // Where daylight time begins late in the year and ends early in the next, as in the south, it
    // covers both ends of the calendar year.
    return standardLocal >= d || standardLocal < s;
}

int64_t ZoneLocalOfUtc(const TIME_ZONE_INFORMATION& z, int64_t utc)
{
    const LONG extra = InDaylight(z, utc) ? z.DaylightBias : z.StandardBias;
    return utc - (int64_t{z.Bias} + extra) * kTicksPerMinute;
}

int64_t ZoneUtcOfLocal(const TIME_ZONE_INFORMATION& z, int64_t local)
{
    // Daylight time is tried first. Take a zone with Bias -60 that changes at 02:00 standard time:
    // 02:30 in the repeated autumn hour becomes 00:30 UTC, its first pass. In the skipped spring
    // hour the try fails, and 02:30 is read as standard time, 01:30 UTC.
    const int64_t asDaylight = local + (int64_t{z.Bias} + z.DaylightBias) * kTicksPerMinute;
    if (HasDaylight(z) && InDaylight(z, asDaylight)) return asDaylight;
    return local + (int64_t{z.Bias} + z.StandardBias) * kTicksPerMinute;
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    // A set top bit would make the count negative as a signed number.
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SystemTimeFromTicks(static_cast<int64_t>(FileTimeToU64(*fileTime)), systemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    if (!systemTime || !fileTime || !ValidSystemTime(*systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = FileTimeFromU64(static_cast<ULONGLONG>(TicksOfSystemTime(*systemTime)));
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* out)
{
    if (!out) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SystemTimeFromTicks(static_cast<int64_t>(FileTimeToU64(now)), out);
}

void GetLocalTime(SYSTEMTIME* out)
{
    if (!out) return;
    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    FileTimeToLocalFileTime(&now, &local);
    SystemTimeFromTicks(static_cast<int64_t>(FileTimeToU64(local)), out);
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    time_t seconds;
    int64_t remainder;
    // The zone functions work in whole seconds; the fraction is set aside here and added back
    // after the shift.
    SplitTicks(static_cast<int64_t>(FileTimeToU64(*utc)), seconds, remainder);
    const int64_t ticks = TicksOfUnix(LocalSecondsOf(seconds)) + remainder;
    *local = FileTimeFromU64(static_cast<ULONGLONG>(ticks < 0 ? 0 : ticks));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc)
{
    if (!local || !utc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    time_t seconds;
    int64_t remainder;
    SplitTicks(static_cast<int64_t>(FileTimeToU64(*local)), seconds, remainder);
    const int64_t ticks = TicksOfUnix(UtcSecondsOfLocal(seconds)) + remainder;
    *utc = FileTimeFromU64(static_cast<ULONGLONG>(ticks < 0 ? 0 : ticks));
    return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out)
{
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const ZoneRule rule = CurrentZoneRule();
    FillZone(rule, out);
    // out is complete by now in either case. RefreshZone also brings the C library's zone up to
    // date for localtime_r below.
    if (!rule.hasDaylight || RefreshZone()) return TIME_ZONE_ID_UNKNOWN;
    const time_t now = std::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return t.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local)
{
    if (!utc || !local || !ValidSystemTime(*utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Read before anything is written, so utc and local may be the same structure.
    const int64_t ticks = TicksOfSystemTime(*utc);
    // Without a zone the system's zone database decides, with its full history; a given zone has
    // only the one rule in its fields.
    if (!zone) {
        FILETIME in = FileTimeFromU64(static_cast<ULONGLONG>(ticks)), out;
        FileTimeToLocalFileTime(&in, &out);
        SystemTimeFromTicks(static_cast<int64_t>(FileTimeToU64(out)), local);
        return TRUE;
    }
    SystemTimeFromTicks(ZoneLocalOfUtc(*zone, ticks), local);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc)
{
    if (!utc || !local || !ValidSystemTime(*local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = TicksOfSystemTime(*local);
    // The same choice as in the other direction: mktime resolves the season here, ZoneUtcOfLocal
    // does it for a given zone.
    if (!zone) {
        FILETIME in = FileTimeFromU64(static_cast<ULONGLONG>(ticks)), out;
        LocalFileTimeToFileTime(&in, &out);
        SystemTimeFromTicks(static_cast<int64_t>(FileTimeToU64(out)), utc);
        return TRUE;
    }
    SystemTimeFromTicks(ZoneUtcOfLocal(*zone, ticks), utc);
    return TRUE;
}

namespace {

// Built on the first call, while other threads wait, and not changed after that, so an index names
// the same zone for the life of the process.
const std::vector<DYNAMIC_TIME_ZONE_INFORMATION>& ZoneList()
{
    static std::vector<DYNAMIC_TIME_ZONE_INFORMATION> zones;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> names{"Etc/UTC"};
        std::ifstream tab(std::string(kZoneDir) + "/zone1970.tab");
        std::string line;
        while (std::getline(tab, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string codes, coordinates, name;
            // The third column is the zone's name; a line with fewer columns is left out.
            if (fields >> codes >> coordinates >> name) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        // unique removes only neighbours, so the names must be sorted first.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& name : names) {
            ZoneRule rule;
            // A zone whose file is absent or has no readable rule is not listed.
            if (!SafeZoneName(name) || !ReadTzFileRule(std::string(kZoneDir) + "/" + name, rule)) continue;
            DYNAMIC_TIME_ZONE_INFORMATION z{};
            TIME_ZONE_INFORMATION tzi;
            FillZone(rule, &tzi);
            // Relies on the larger structure beginning with the same fields as the smaller one;
            // the rest of z is zero.
            std::memcpy(&z, &tzi, sizeof(tzi));
            CopyName(z.TimeZoneKeyName, 128, name);
            zones.push_back(z);
        }
    });
    return zones;
}

} // namespace

// To list the zones, count index up from 0 until ERROR_NO_MORE_ITEMS. The error is the return
// value; the last error is not set.
DWORD EnumDynamicTimeZoneInformation(DWORD index, DYNAMIC_TIME_ZONE_INFORMATION* out)
{
    if (!out) return ERROR_INVALID_PARAMETER;
    const auto& zones = ZoneList();
    if (index >= zones.size()) return ERROR_NO_MORE_ITEMS;
    *out = zones[index];
    return ERROR_SUCCESS;
}

namespace {

// Windows zone key names of task files made on Windows and the zone of
// each (CLDR's windowsZones mapping, the main zone of each name; names
// whose zone this system's list does not have are left out).
struct tagWINDOWS_ZONE {
    const char16_t* windows;
    const char16_t* zone;
};
// Both lookups below take the first match, so a name entered twice on either side would hide its
// later line.
constexpr tagWINDOWS_ZONE kWindowsZones[] = {
    {u"Hawaiian Standard Time", u"Pacific/Honolulu"},
    {u"Alaskan Standard Time", u"America/Anchorage"},
    {u"Pacific Standard Time", u"America/Los_Angeles"},
    {u"US Mountain Standard Time", u"America/Phoenix"},
    {u"Mountain Standard Time", u"America/Denver"},
    {u"Central Standard Time", u"America/Chicago"},
    {u"Central Standard Time (Mexico)", u"America/Mexico_City"},
    {u"Canada Central Standard Time", u"America/Regina"},
    {u"SA Pacific Standard Time", u"America/Bogota"},
    {u"Eastern Standard Time", u"America/New_York"},
    {u"Atlantic Standard Time", u"America/Halifax"},
    {u"SA Western Standard Time", u"America/La_Paz"},
    {u"Pacific SA Standard Time", u"America/Santiago"},
    {u"Newfoundland Standard Time", u"America/St_Johns"},
    {u"E. South America Standard Time", u"America/Sao_Paulo"},
    {u"Argentina Standard Time", u"America/Argentina/Buenos_Aires"},
    {u"GMT Standard Time", u"Europe/London"},
    {u"Greenwich Standard Time", u"Africa/Abidjan"},
    {u"W. Europe Standard Time", u"Europe/Berlin"},
    {u"Central Europe Standard Time", u"Europe/Budapest"},
    {u"Romance Standard Time", u"Europe/Paris"},
    {u"Central European Standard Time", u"Europe/Warsaw"},
    {u"W. Central Africa Standard Time", u"Africa/Lagos"},
    {u"GTB Standard Time", u"Europe/Bucharest"},
    {u"E. Europe Standard Time", u"Europe/Chisinau"},
    {u"Egypt Standard Time", u"Africa/Cairo"},
    {u"FLE Standard Time", u"Europe/Kyiv"},
    {u"Israel Standard Time", u"Asia/Jerusalem"},
    {u"South Africa Standard Time", u"Africa/Johannesburg"},
    {u"Turkey Standard Time", u"Europe/Istanbul"},
    {u"Arabic Standard Time", u"Asia/Baghdad"},
    {u"Arab Standard Time", u"Asia/Riyadh"},
    {u"Russian Standard Time", u"Europe/Moscow"},
    {u"E. Africa Standard Time", u"Africa/Nairobi"},
    {u"Iran Standard Time", u"Asia/Tehran"},
    {u"Arabian Standard Time", u"Asia/Dubai"},
    {u"Azerbaijan Standard Time", u"Asia/Baku"},
    {u"Afghanistan Standard Time", u"Asia/Kabul"},
    {u"Pakistan Standard Time", u"Asia/Karachi"},
    {u"West Asia Standard Time", u"Asia/Tashkent"},
    {u"India Standard Time", u"Asia/Kolkata"},
    {u"Nepal Standard Time", u"Asia/Kathmandu"},
    {u"Bangladesh Standard Time", u"Asia/Dhaka"},
    {u"Myanmar Standard Time", u"Asia/Yangon"},
    {u"SE Asia Standard Time", u"Asia/Bangkok"},
    {u"China Standard Time", u"Asia/Shanghai"},
    {u"Singapore Standard Time", u"Asia/Singapore"},
    {u"Taipei Standard Time", u"Asia/Taipei"},
    {u"W. Australia Standard Time", u"Australia/Perth"},
    {u"Tokyo Standard Time", u"Asia/Tokyo"},
    {u"Korea Standard Time", u"Asia/Seoul"},
    {u"Cen. Australia Standard Time", u"Australia/Adelaide"},
    {u"AUS Central Standard Time", u"Australia/Darwin"},
    {u"E. Australia Standard Time", u"Australia/Brisbane"},
    {u"AUS Eastern Standard Time", u"Australia/Sydney"},
    {u"Tasmania Standard Time", u"Australia/Hobart"},
    {u"West Pacific Standard Time", u"Pacific/Port_Moresby"},
    {u"New Zealand Standard Time", u"Pacific/Auckland"},
    {u"Tonga Standard Time", u"Pacific/Tongatapu"},
};

}   // namespace

// The result points into the constant table, so it stays valid and must not be freed. A null or
// unknown name gives null.
LPCWSTR ZoneNameOfWindowsZone(LPCWSTR windowsName)
{
    if (!windowsName) return nullptr;
    for (const tagWINDOWS_ZONE& z : kWindowsZones)
        if (WcsICmp(z.windows, windowsName) == 0) return z.zone;
    return nullptr;
}

// Only the zones in the table have an answer: "Europe/Berlin" does, "Europe/Vienna" gives null, so
// callers have to expect that.
LPCWSTR WindowsZoneOfZoneName(LPCWSTR zoneName)
{
    if (!zoneName) return nullptr;
    for (const tagWINDOWS_ZONE& z : kWindowsZones)
        if (WcsICmp(z.zone, zoneName) == 0) return z.windows;
    return nullptr;
}
