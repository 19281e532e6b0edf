// The time-range popup's rules without its window: the local day and
// range stored as UTC with each date's own zone offset (checked against
// date(1)), the refusals and the backup of unchanged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/system.h"
#include "platform/time.h"
#include "settingsui/TimeRangeRules.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"

namespace {

// Sets TZ for the test and puts the old value back.
class RangeZone {
public:
    explicit RangeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~RangeZone()
    {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// The UTC seconds date(1) gives for a local time in the zone.
long long DateSaysUtc(const char* zone, const char* local)
{
    const std::string cmd = std::string("date -u -d 'TZ=\"") + zone + "\" " + local + "' +%s";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long s = -1;
    if (std::fscanf(p, "%lld", &s) != 1) s = -1;
    pclose(p);
    return s;
}

long long UnixOf(const FILETIME& ft)
{
    return static_cast<long long>(FileTimeToU64(ft) / 10000000ULL) - static_cast<long long>(kFileTimeUnixEpochSeconds);
}

FILETIME FileTimeOfUnix(long long s)
{
    return FileTimeFromU64(static_cast<ULONGLONG>(s + static_cast<long long>(kFileTimeUnixEpochSeconds)) * 10000000ULL);
}

void MakeAsking(tagSYNC_ITEM& t)
{
    t.Filter.bDesignatedTimeRange = 1;
    t.Filter.iTimeType = TIMEFILTER_ASK;
}

}   // namespace

TEST(TimeRangeRules, OneDayIsStoredAsItsLocalBoundsInUtc)
{
    RangeZone zone("Europe/Berlin");
    struct Case {
        WORD year, month, day;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {2026, 7, 15, "2026-07-15 00:00:00", "2026-07-15 23:59:59"},   // summer, +2
        {2026, 1, 20, "2026-01-20 00:00:00", "2026-01-20 23:59:59"},   // winter, +1
        {2026, 3, 29, "2026-03-29 00:00:00", "2026-03-29 23:59:59"},   // the day the clocks go forward
    };
    for (const Case& c : cases) {
        tagSYNC_ITEM t;
        MakeAsking(t);
        tagTIME_RANGE_FORM f = LoadTimeRange(t, FileTimeOfUnix(1767225600));
        TimeRangeTypeClicked(t, f, 3);
        EXPECT_TRUE(f.dayEnabled);
        f.day = SYSTEMTIME{c.year, c.month, 0, c.day, 13, 5, 0, 0};
        ASSERT_EQ(1, SaveTimeRange(t, f));
        EXPECT_EQ(TIMEFILTER_ONE_DAY, t.Filter.iTimeType2);
        EXPECT_EQ(TIMEFILTER_ASK, t.Filter.iTimeType) << "the stored type asks again next run";
        EXPECT_EQ(DateSaysUtc("Europe/Berlin", c.first), UnixOf(t.Filter.ftFrom)) << c.first;
        EXPECT_EQ(DateSaysUtc("Europe/Berlin", c.last), UnixOf(t.Filter.ftTo)) << c.last;
    }
}

TEST(TimeRangeRules, RangeLoadsAsWholeDaysAndRefusesAStartAfterItsEnd)
{
    RangeZone zone("Europe/Berlin");
    tagSYNC_ITEM t;
    MakeAsking(t);
    t.Filter.iTimeType2 = TIMEFILTER_ASK;
    const long long now = DateSaysUtc("Europe/Berlin", "2026-06-10 15:30:00");
    tagTIME_RANGE_FORM f = LoadTimeRange(t, FileTimeOfUnix(now));
    EXPECT_EQ(4, f.timeType) << "a stored 2 opens as the range";
    EXPECT_EQ(TIMEFILTER_RANGE, t.Filter.iTimeType2);
    EXPECT_EQ(now, UnixOf(t.Filter.ftFrom)) << "an unset start becomes now";
    EXPECT_EQ(10, f.from.wDay);
    EXPECT_EQ(0, f.from.wHour);
    EXPECT_EQ(23, f.to.wHour);
    EXPECT_TRUE(f.rangeEnabled);
    EXPECT_FALSE(f.dayEnabled);

    f.from = SYSTEMTIME{2026, 12, 0, 24, 8, 0, 0, 0};
    f.to = SYSTEMTIME{2026, 12, 0, 23, 8, 0, 0, 0};
    EXPECT_EQ(0, SaveTimeRange(t, f));
    EXPECT_EQ(IDC_RANGE_TO, f.focus);
    EXPECT_EQ(24, f.to.wDay) << "the end picker shows the start";
    EXPECT_EQ(now, UnixOf(t.Filter.ftFrom)) << "a refused range is not stored";
    ASSERT_EQ(1, SaveTimeRange(t, f));
    EXPECT_EQ(DateSaysUtc("Europe/Berlin", "2026-12-24 08:00:00"), UnixOf(t.Filter.ftFrom));
    EXPECT_EQ(t.Filter.ftFrom.dwLowDateTime, t.Filter.ftTo.dwLowDateTime);

    TimeRangeTypeClicked(t, f, 1);
    f.past = u"0";
    EXPECT_EQ(0, SaveTimeRange(t, f));
    EXPECT_EQ(IDC_RANGE_PAST, f.focus);
    f.past = u"2-15";
    ASSERT_EQ(1, SaveTimeRange(t, f));
    EXPECT_EQ(2, t.Filter.wPastDays);
    EXPECT_EQ(15, t.Filter.wPastMins);
}

TEST(TimeRangeRules, BackupOfUnchangedFilesFollowsBackupAndDirection)
{
    tagSYNC_ITEM t;
    MakeAsking(t);
    t.Filter.iTimeType2 = TIMEFILTER_ONE_DAY;
    t.Filter.bBackupNoChanged2 = 1;
    tagTIME_RANGE_FORM f = LoadTimeRange(t, FileTimeOfUnix(1767225600));
    EXPECT_FALSE(f.backupUnchangedEnabled) << "no backup: disabled";
    EXPECT_FALSE(f.backupUnchanged);

    t.Backup.bBackup = 1;
    f = LoadTimeRange(t, FileTimeOfUnix(1767225600));
    EXPECT_TRUE(f.backupUnchangedEnabled);
    EXPECT_TRUE(f.backupUnchanged);
    ASSERT_EQ(1, SaveTimeRange(t, f));
    EXPECT_EQ(SUBFOLDER_TIME_RANGE, t.Backup.dwSubFolderModeRun);
    TimeRangeTypeClicked(t, f, 0);
    EXPECT_FALSE(f.backupUnchanged);
    EXPECT_FALSE(f.backupUnchangedEnabled);
    ASSERT_EQ(1, SaveTimeRange(t, f));
    EXPECT_EQ(0u, t.Filter.bBackupNoChanged2);
    EXPECT_EQ(SUBFOLDER_PER_DAY, t.Backup.dwSubFolderModeRun);

    // Two-way: cleared on load, enabled by the backup, disabled by the first change.
    tagSYNC_ITEM both;
    MakeAsking(both);
    both.General.iDirection = DIRECTION_BOTH;
    both.Backup.bBackup = 1;
    both.Filter.iTimeType2 = TIMEFILTER_RANGE;
    both.Filter.bBackupNoChanged2 = 1;
    f = LoadTimeRange(both, FileTimeOfUnix(1767225600));
    EXPECT_EQ(0u, both.Filter.bBackupNoChanged2);
    EXPECT_FALSE(f.backupUnchanged);
    EXPECT_TRUE(f.backupUnchangedEnabled);
    TimeRangeTypeClicked(both, f, 3);
    EXPECT_FALSE(f.backupUnchangedEnabled);
}
