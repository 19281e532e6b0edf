// libFuzzer target of the time-zone rules: any TZ value (a zone name, a
// path, a POSIX rule) gives a zone or UTC, never a crash or an endless
// read, and its bias stays within what the zone rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 256 || std::memchr(data, 0, size)) return 0;
    const std::string tz(reinterpret_cast<const char*>(data), size);
    setenv("TZ", tz.c_str(), 1);
    tzset();
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) std::abort();
    // Offsets of at most 24 hours, a daylight shift of at most a day more.
    if (zone.Bias < -1440 || zone.Bias > 1440 || zone.DaylightBias < -2880 || zone.DaylightBias > 2880) std::abort();
    SYSTEMTIME utc{2025, 6, 0, 1, 12, 0, 0, 0}, local, back;
    if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local) || !TzSpecificLocalTimeToSystemTime(&zone, &local, &back))
        std::abort();
    FILETIME now{0x2A5C000u, 0x1DC0000u}, localNow;
    FileTimeToLocalFileTime(&now, &localNow);
    return 0;
}
