// Calendar conversions of the Win32 time functions, over the system's zone
// database (TZ, /etc/localtime, /usr/share/zoneinfo). Daylight saving is
// decided by each value's own date, also for the local-time conversions.
#pragma once

#include <string>
#include <vector>

#include "platform/nls.h"
#include "platform/wintypes.h"

constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD DATE_LONGDATE = 0x2;
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x1;
constexpr DWORD TIME_NOSECONDS = 0x2;
constexpr DWORD TIME_NOTIMEMARKER = 0x4;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x8;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// Biases in minutes: UTC = local + Bias (+ StandardBias or DaylightBias).
// The dates are transition rules: month, day of week, week 1-5 in wDay
// (5 = last), hour and minute of local time; wYear 0 means every year.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};

struct DYNAMIC_TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
    WCHAR TimeZoneKeyName[128];
    BOOLEAN DynamicDaylightTimeDisabled;
};

// The registry form of a zone's rule ("TZI").
struct REG_TZI_FORMAT {
    LONG Bias;
    LONG StandardBias;
    LONG DaylightBias;
    SYSTEMTIME StandardDate;
    SYSTEMTIME DaylightDate;
};
static_assert(sizeof(REG_TZI_FORMAT) == 44);

// Fail with ERROR_INVALID_PARAMETER for fields out of range.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
void GetSystemTime(SYSTEMTIME* out);
void GetLocalTime(SYSTEMTIME* out);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// This computer's zone with this year's rule, named by its abbreviations.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out);
// zone null: this computer's zone with its full history.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc);
// The zones of the zone database in name order, key name = zone name
// ("Europe/Berlin"); ERROR_NO_MORE_ITEMS past the last.
DWORD EnumDynamicTimeZoneInformation(DWORD index, DYNAMIC_TIME_ZONE_INFORMATION* out);
// Windows zone key names ("W. Europe Standard Time", compared without
// regard to case) to zone names ("Europe/Berlin") and back, for the main
// zones of the world; null for a name the table does not have.
LPCWSTR ZoneNameOfWindowsZone(LPCWSTR windowsName);
LPCWSTR WindowsZoneOfZoneName(LPCWSTR zoneName);

// Pictures as Windows knows them (d dd ddd dddd M MM MMM MMMM y yy yyyy gg;
// h hh H HH m mm s ss t tt; text in single quotes). 0x0409 is English
// (United States); the user default follows LC_ALL, LC_TIME or LANG
// where that locale is installed, else English. Return the characters
// written with the terminator, 0 with ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_PARAMETER; a size of 0 measures.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out, int size);
