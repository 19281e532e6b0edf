#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/system.h"
#include "platform/time.h"

namespace {

class ScopedTz {
public:
    explicit ScopedTz(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", zone, 1);
    }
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

FILETIME At(int y, int m, int d, int h)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

// A TZ the zone reader refuses is UTC for every conversion, even where the
// C library would read an offset out of it; a zone it reads still shifts.
TEST(LocalTime, RefusedZoneIsUtcForEveryConversion)
{
    struct Case {
        const char* tz;
        long long shiftHours;   // local minus UTC in January
    };
    const Case cases[] = {
        {"UTC+25", 0},
        {"<+2430>-24:30", 0},
        {"UTC-3", 3},
        {"Europe/Berlin", 1},
    };
    const FILETIME january = At(2025, 1, 15, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTz tz(c.tz);
        FILETIME local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&january, &local));
        EXPECT_EQ(static_cast<long long>(FileTimeToU64(january)) + c.shiftHours * 36000000000LL,
                  static_cast<long long>(FileTimeToU64(local)));
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(FileTimeToU64(january), FileTimeToU64(back));
        TIME_ZONE_INFORMATION zone{};
        GetTimeZoneInformation(&zone);
        EXPECT_EQ(-c.shiftHours * 60, zone.Bias);
    }
}

} // namespace
