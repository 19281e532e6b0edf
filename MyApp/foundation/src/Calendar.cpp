#include "foundation/Calendar.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace {

constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kWeekdayOffset[] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
constexpr int64_t kTicksPerMinute = 600000000;

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// Reads a fixed-width field; a field may stop at the end of the text after
// at least one digit. False for a non-digit inside or no digit at all.
bool ReadField(const WCHAR*& p, int width, WORD* out)
{
    int v = 0, n = 0;
    for (; n < width; ++n, ++p) {
        if (*p == 0) break;
        if (!IsDigit(*p)) return false;
        v = v * 10 + (*p - u'0');
    }
    if (n == 0) return false;
    *out = static_cast<WORD>(v);
    return true;
}

// Digits at p as a number; *end behind them.
int ReadNumber(const WCHAR* p, const WCHAR** end)
{
    int v = 0;
    while (IsDigit(*p)) v = v * 10 + (*p++ - u'0');
    if (end) *end = p;
    return v;
}

uint64_t Ticks(const SYSTEMTIME& st)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    return FileTimeToU64(ft);
}

TIME_ZONE_INFORMATION ZoneOf(const tagTIMEZONE_CONV& conv)
{
    TIME_ZONE_INFORMATION z{};
    z.Bias = conv.bias;
    z.StandardBias = conv.standardBias;
    z.DaylightBias = conv.daylightBias;
    if (conv.useDaylight && conv.standardDate.wMonth) {
        z.StandardDate = conv.standardDate;
        z.DaylightDate = conv.daylightDate;
    }
    return z;
}

} // namespace

int IsLeapYear(int year)
{
    year = std::abs(year);
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int32_t DayNumberOfDate(int year, int month, int day)
{
    const int y = year - 1;
    const int m = month < 1 || month > 12 ? 1 : month;
    return 365 * y + y / 4 - y / 100 + y / 400 + kDaysBefore[m - 1] + day + (m > 2 && IsLeapYear(year) ? 1 : 0);
}

int32_t DaysBetweenDates(int y1, int m1, int d1, int y2, int m2, int d2)
{
    return DayNumberOfDate(y1, m1, d1) - DayNumberOfDate(y2, m2, d2);
}

int DayOfWeekOfDate(int year, int month, int day)
{
    const int y = year - 1;
    const int m = month < 1 || month > 12 ? 1 : month;
    const int v = y + y / 4 - y / 100 + y / 400 + kWeekdayOffset[m - 1] + day + (m > 2 && IsLeapYear(year) ? 1 : 0);
    return ((v % 7) + 7) % 7;
}

int NthWeekdayOfMonth(int year, int month, int weekday, int n)
{
    const int f = DayOfWeekOfDate(year, month, 1);
    int day = 7 * n + (weekday >= f ? 1 : 8) - f + weekday;
    const int last = DaysInMonth(year, month);
    while (last > 0 && day > last) day -= 7;
    return day;
}

double SystemTimeToDate(const SYSTEMTIME& t)
{
    // Before 1899-12-30 the OLE form keeps the time of day as a positive
    // fraction of a negative day count (-1.25 is 1899-12-29 06:00), which is
    // what DateToSystemTime and every OLE reader expect.
    const int32_t days = DaysBetweenDates(t.wYear, t.wMonth, t.wDay, 1899, 12, 30);
    const double fraction = (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond) / 86400.0;
    return days < 0 ? days - fraction : days + fraction;
}

void DateToSystemTime(double date, SYSTEMTIME* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    if (!std::isfinite(date) || std::fabs(date) > 3.0e6) return;
    const double whole = std::trunc(date);
    // 0001-01-01 is day number 1; n counts days from it.
    int64_t n = static_cast<int64_t>(whole) + DayNumberOfDate(1899, 12, 30) - 1;
    if (n < 0) return;
    const int64_t cycles = n / 146097;
    n %= 146097;
    int64_t centuries = n / 36524;
    if (centuries == 4) centuries = 3;
    n -= centuries * 36524;
    const int64_t groups = n / 1461;
    n %= 1461;
    int64_t years = n / 365;
    if (years == 4) years = 3;
    n -= years * 365;
    const int year = static_cast<int>(cycles * 400 + centuries * 100 + groups * 4 + years + 1);
    int month = 1;
    while (month < 12 && n >= DaysInMonth(year, month)) n -= DaysInMonth(year, month++);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(n + 1);
    out->wDayOfWeek = static_cast<WORD>(DayOfWeekOfDate(year, month, out->wDay));
    // Truncated to whole seconds; the small allowance keeps a time that was
    // written as whole seconds from losing one to the binary fraction.
    int64_t seconds = static_cast<int64_t>(std::fabs(date - whole) * 86400.0 + 1e-4);
    if (seconds > 86399) seconds = 86399;
    out->wHour = static_cast<WORD>(seconds / 3600);
    out->wMinute = static_cast<WORD>(seconds / 60 % 60);
    out->wSecond = static_cast<WORD>(seconds % 60);
}

double NowOleDate()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return SystemTimeToDate(now);
}

uint64_t NowFileTime()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Ticks(now);
}

uint64_t NowUtcFileTime(FILETIME* out)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (out) *out = now;
    return FileTimeToU64(now);
}

uint32_t SecondsSince2000()
{
    static const uint64_t base = [] {
        SYSTEMTIME st{};
        st.wYear = 2000;
        st.wMonth = 1;
        st.wDay = 1;
        return Ticks(st);
    }();
    const uint64_t now = NowFileTime();
    return now > base ? static_cast<uint32_t>((now - base) / 10000000ULL) : 0;
}

int ParseCompactDateTime(const WCHAR* text, SYSTEMTIME* out)
{
    if (!out) return 0;
    std::memset(out, 0, sizeof(*out));
    if (!text) return 0;
    const WCHAR* p = text;
    if (!ReadField(p, 4, &out->wYear) || !ReadField(p, 2, &out->wMonth) || !ReadField(p, 2, &out->wDay)) return 0;
    if (*p != u'-') return 1;
    ++p;
    return ReadField(p, 2, &out->wHour) && ReadField(p, 2, &out->wMinute) && ReadField(p, 2, &out->wSecond) ? 1 : 0;
}

int ParseDateTimeText(const WCHAR* text, SYSTEMTIME* out)
{
    if (!out) return 0;
    std::memset(out, 0, sizeof(*out));
    if (!text || !*text) return 0;
    const size_t length = WcsLen(text);
    // The boundary between date and time.
    const WCHAR* boundary = WcsChr(text, u'-');
    const WCHAR* timeStart = nullptr;
    if (!boundary) boundary = WcsChr(text, u' ');
    if (boundary) {
        timeStart = boundary + 1;
    } else if (const WCHAR* colon = WcsChr(text, u':')) {
        boundary = colon;
        while (boundary > text && IsDigit(boundary[-1])) --boundary;
        timeStart = boundary;
    } else {
        boundary = text + length;
    }

    int bits = 0;
    if (timeStart) {
        const WCHAR* p;
        const int hour = ReadNumber(timeStart, &p);
        const bool hourOk = p > timeStart && (*p == u':' || *p == 0);
        if (hourOk) {
            out->wHour = static_cast<WORD>(hour);
            if (*p == u':') {
                const WCHAR* m = p + 1;
                const int minute = ReadNumber(m, &p);
                if (p > m && (*p == u':' || *p == 0)) {
                    out->wMinute = static_cast<WORD>(minute);
                    bits |= 1;
                    if (*p == u':') {
                        out->wSecond = static_cast<WORD>(ReadNumber(p + 1, &p));
                        if (*p == u'.') out->wMilliseconds = static_cast<WORD>(ReadNumber(p + 1, &p));
                    }
                }
            }
        }
    }

    // The date, read backwards from the boundary.
    const WCHAR* p = boundary;
    while (p > text && IsDigit(p[-1])) --p;
    if (p == boundary || (p > text && p[-1] != u'/')) return bits;
    const int day = ReadNumber(p, nullptr);
    if (day == 0 || day > 31) return bits;
    out->wDay = static_cast<WORD>(day);
    bits |= 2;
    if (p == text) return bits;
    const WCHAR* monthEnd = p - 1;
    p = monthEnd;
    while (p > text && IsDigit(p[-1])) --p;
    const int month = ReadNumber(p, nullptr);
    if (month == 0 || month > 12) {
        std::memset(out, 0, sizeof(*out));
        return 0;
    }
    out->wMonth = static_cast<WORD>(month);
    bits |= 4;
    if (p == text || p[-1] != u'/') return bits;
    const WCHAR* yearEnd = p - 1;
    p = yearEnd;
    while (p > text && IsDigit(p[-1])) --p;
    if (p == yearEnd) return bits;
    out->wYear = static_cast<WORD>(ReadNumber(p, nullptr));
    return bits | 8;
}

void TimeZoneConvReset(tagTIMEZONE_CONV* conv)
{
    if (conv) std::memset(conv, 0, sizeof(*conv));
}

void TimeZoneConvCopy(tagTIMEZONE_CONV* to, const tagTIMEZONE_CONV* from)
{
    if (to && from && to != from) std::memcpy(to, from, sizeof(*to));
}

void TimeZoneConvSetBias(tagTIMEZONE_CONV* conv, int32_t minutes)
{
    if (!conv) return;
    std::memset(conv, 0, sizeof(*conv));
    conv->bias = minutes;
    conv->enabled = 1;
}

int TimeZoneConvSet(tagTIMEZONE_CONV* conv, const REG_TZI_FORMAT* tzi, int useDaylight)
{
    if (!conv) return 0;
    if (tzi) {
        conv->bias = tzi->Bias;
        conv->standardBias = tzi->StandardBias;
        conv->daylightBias = tzi->DaylightBias;
        conv->standardDate = tzi->StandardDate;
        conv->daylightDate = tzi->DaylightDate;
        conv->useDaylight = useDaylight;
    } else {
        TIME_ZONE_INFORMATION z;
        GetTimeZoneInformation(&z);
        conv->bias = z.Bias;
        conv->standardBias = z.StandardBias;
        conv->daylightBias = z.DaylightBias;
        conv->standardDate = z.StandardDate;
        conv->daylightDate = z.DaylightDate;
        conv->useDaylight = 1;
    }
    conv->enabled = 1;
    if (conv->standardDate.wMonth == 0 || !conv->useDaylight) {
        conv->toStandard = conv->toDaylight = FILETIME{0, 0};
        return 1;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    auto transition = [&](const SYSTEMTIME& rule) {
        SYSTEMTIME st{};
        st.wYear = now.wYear;
        st.wMonth = rule.wMonth;
        st.wDay = static_cast<WORD>(NthWeekdayOfMonth(now.wYear, rule.wMonth, rule.wDayOfWeek, rule.wDay - 1));
        st.wHour = rule.wHour;
        st.wMinute = rule.wMinute;
        return FileTimeFromU64(Ticks(st));
    };
    conv->toStandard = transition(conv->standardDate);
    conv->toDaylight = transition(conv->daylightDate);
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    TimeZoneConvToLocalCopy(conv, &utc, &conv->reference);
    return 1;
}

int TimeZoneConvToLocalCopy(const tagTIMEZONE_CONV* conv, const FILETIME* in, FILETIME* out)
{
    if (!conv || !in || !out || !conv->enabled) {
        if (in && out && out != in) *out = *in;
        return 0;
    }
    const auto utc = static_cast<int64_t>(FileTimeToU64(*in));
    int64_t offset = -(int64_t{conv->bias} + conv->standardBias) * kTicksPerMinute;
    // The season of each value comes from its own date.
    const TIME_ZONE_INFORMATION zone = ZoneOf(*conv);
    SYSTEMTIME u, l;
    FILETIME whole;
    if (zone.StandardDate.wMonth && FileTimeToSystemTime(in, &u) &&
        SystemTimeToTzSpecificLocalTime(&zone, &u, &l) && SystemTimeToFileTime(&u, &whole)) {
        FILETIME local;
        if (SystemTimeToFileTime(&l, &local))
            offset = static_cast<int64_t>(FileTimeToU64(local)) - static_cast<int64_t>(FileTimeToU64(whole));
    }
    *out = FileTimeFromU64(static_cast<uint64_t>(utc + offset));
    return 1;
}

int TimeZoneConvToLocal(const tagTIMEZONE_CONV* conv, FILETIME* time)
{
    if (!time) return 0;
    const FILETIME in = *time;
    return TimeZoneConvToLocalCopy(conv, &in, time);
}

int LoadTimeZoneList(tagTIMEZONE_ENTRY** list, int* count)
{
    if (!list || !count) return 0;
    *list = nullptr;
    *count = 0;
    DYNAMIC_TIME_ZONE_INFORMATION z;
    DWORD n = 0;
    while (EnumDynamicTimeZoneInformation(n, &z) == 0) ++n;
    if (n == 0) return 0;
    auto* entries = static_cast<tagTIMEZONE_ENTRY*>(std::calloc(n, sizeof(tagTIMEZONE_ENTRY)));
    if (!entries) return 0;
    for (DWORD i = 0; i < n; ++i) {
        if (EnumDynamicTimeZoneInformation(i, &z) != 0) break;
        tagTIMEZONE_ENTRY& e = entries[i];
        lstrcpynW(e.keyName, z.TimeZoneKeyName, 36);
        const int west = z.Bias;
        const std::u16string display =
            WcsFormat(u"(UTC%c%02d:%02d) %s", west > 0 ? u'-' : u'+', std::abs(west) / 60, std::abs(west) % 60,
                      z.TimeZoneKeyName);
        lstrcpynW(e.display, display.c_str(), 128);
        lstrcpynW(e.standardName, z.StandardName, 32);
        lstrcpynW(e.daylightName, z.DaylightName, 32);
        e.tzi.Bias = z.Bias;
        e.tzi.StandardBias = z.StandardBias;
        e.tzi.DaylightBias = z.DaylightBias;
        e.tzi.StandardDate = z.StandardDate;
        e.tzi.DaylightDate = z.DaylightDate;
    }
    *list = entries;
    *count = static_cast<int>(n);
    return 1;
}

int IsTimeZoneChangeDay(int32_t biasMinutes)
{
    tagTIMEZONE_ENTRY* list = nullptr;
    int count = 0;
    if (!LoadTimeZoneList(&list, &count)) return 0;
    int result = 0;
    // Zones are matched by their main bias; their recurring rules are
    // resolved to this year's transition days.
    for (int i = 0; i < count; ++i) {
        const REG_TZI_FORMAT& r = list[i].tzi;
        if (r.Bias != biasMinutes || r.StandardDate.wMonth == 0) continue;
        TIME_ZONE_INFORMATION zone{};
        zone.Bias = r.Bias;
        zone.StandardBias = r.StandardBias;
        zone.DaylightBias = r.DaylightBias;
        zone.StandardDate = r.StandardDate;
        zone.DaylightDate = r.DaylightDate;
        SYSTEMTIME utc, local;
        GetSystemTime(&utc);
        if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) break;
        for (const SYSTEMTIME* rule : {&r.StandardDate, &r.DaylightDate}) {
            const int day = rule->wYear ? rule->wDay
                                        : NthWeekdayOfMonth(local.wYear, rule->wMonth, rule->wDayOfWeek, rule->wDay - 1);
            if ((!rule->wYear || rule->wYear == local.wYear) && rule->wMonth == local.wMonth && day == local.wDay)
                result = 1;
        }
        break;
    }
    std::free(list);
    return result;
}
