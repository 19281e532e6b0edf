// Local time now, until the layer's GetLocalTime (platform/time.h) is in
// place; then callers use that and this file goes.
#pragma once

#include <ctime>

#include "platform/system.h"

inline void LocalTimeNowShim(SYSTEMTIME* out)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const ULONGLONG ticks = FileTimeToU64(ft);
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL - kFileTimeUnixEpochSeconds);
    tm t{};
    localtime_r(&seconds, &t);
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ticks / 10000ULL % 1000ULL);
}
