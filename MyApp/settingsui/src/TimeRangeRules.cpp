#include "settingsui/TimeRangeRules.h"

#include "platform/system.h"
#include "platform/time.h"
#include "settingsui/FilterPageRules.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"

namespace {

SYSTEMTIME RangeLocalOf(const FILETIME& utc)
{
    SYSTEMTIME u{}, l{};
    FileTimeToSystemTime(&utc, &u);
    // The zone's rule for that date (Windows would use today's bias).
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &u, &l)) l = u;
    return l;
}

bool RangeUtcOf(const SYSTEMTIME& local, FILETIME& out)
{
    SYSTEMTIME u{};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &u)) return false;
    return SystemTimeToFileTime(&u, &out) != 0;
}

SYSTEMTIME RangeAtTime(SYSTEMTIME t, WORD h, WORD m, WORD s)
{
    t.wHour = h;
    t.wMinute = m;
    t.wSecond = s;
    t.wMilliseconds = 0;
    return t;
}

}   // namespace

tagTIME_RANGE_FORM LoadTimeRange(tagSYNC_ITEM& t, const FILETIME& nowUtc)
{
    tagSYNC_FILTER& s = t.Filter;
    tagTIME_RANGE_FORM f;
    f.timeRange = s.bDesignatedTimeRange != 0;
    if (s.iTimeType2 == TIMEFILTER_ASK) s.iTimeType2 = TIMEFILTER_RANGE;
    f.timeType = s.iTimeType2 > TIMEFILTER_RANGE ? 0 : static_cast<int>(s.iTimeType2);
    f.day = RangeAtTime(RangeLocalOf(nowUtc), 0, 0, 0);
    f.from = f.day;
    f.to = RangeAtTime(f.day, 23, 59, 59);
    if (f.timeRange) {
        if (f.timeType == 1) {
            f.past = PastPeriodText(s.wPastDays, s.wPastMins);
        } else if (f.timeType == 4) {
            if (FileTimeToU64(s.ftFrom) <= 1) s.ftFrom = nowUtc;
            f.from = RangeAtTime(RangeLocalOf(s.ftFrom), 0, 0, 0);
            if (FileTimeToU64(s.ftFrom) > FileTimeToU64(s.ftTo)) s.ftTo = s.ftFrom;
            f.to = RangeAtTime(RangeLocalOf(s.ftTo), 23, 59, 59);
        }
    }
    f.radiosEnabled = f.timeRange;
    if (t.General.iDirection == DIRECTION_BOTH) s.bBackupNoChanged2 = 0;
    TimeRangeChanged(t, f);
    f.backupUnchangedEnabled = t.Backup.bBackup != 0;
    f.backupUnchanged = t.Backup.bBackup && s.bBackupNoChanged2;
    return f;
}

void TimeRangeChanged(const tagSYNC_ITEM& t, tagTIME_RANGE_FORM& f)
{
    const bool on = f.timeRange;
    f.radiosEnabled = on;
    f.pastEnabled = on && f.timeType == 1;
    f.dayEnabled = on && f.timeType == 3;
    f.rangeEnabled = on && f.timeType == 4;
    f.backupUnchangedEnabled = on && (f.timeType == 3 || f.timeType == 4) && t.General.iDirection != DIRECTION_BOTH;
}

void TimeRangeTypeClicked(const tagSYNC_ITEM& t, tagTIME_RANGE_FORM& f, int timeType)
{
    f.timeType = timeType;
    TimeRangeChanged(t, f);
    if (timeType == 1) {
        uint16_t d = 0, m = 0;
        ParsePastPeriod(f.past, d, m);
        if (!d && !m) f.past = u"7";
    }
    if (timeType == 0 || timeType == 1) f.backupUnchanged = false;
}

int SaveTimeRange(tagSYNC_ITEM& t, tagTIME_RANGE_FORM& f)
{
    tagSYNC_FILTER& s = t.Filter;
    f.focus = 0;
    if (!f.timeControls) {
        s.bDesignatedTimeRange = 0;
        return 1;
    }
    s.bDesignatedTimeRange = f.timeRange ? 1 : 0;
    s.iTimeType2 = static_cast<uint32_t>(f.timeType);
    s.bBackupNoChanged2 = f.backupUnchanged && f.backupUnchangedEnabled ? 1 : 0;
    if (!s.bDesignatedTimeRange) {
        s.bBackupNoChanged2 = 0;
        return 1;
    }
    if (f.timeType == 1) {
        if (!StorePastPeriod(f.past, t)) {
            f.focus = IDC_RANGE_PAST;
            return 0;
        }
    } else if (f.timeType == 3) {
        FILETIME from{}, to{};
        if (!RangeUtcOf(RangeAtTime(f.day, 0, 0, 0), from) || !RangeUtcOf(RangeAtTime(f.day, 23, 59, 59), to)) {
            f.focus = IDC_RANGE_DAY;
            return 0;
        }
        s.ftFrom = from;
        s.ftTo = to;
    } else if (f.timeType == 4) {
        FILETIME from{}, to{};
        if (!RangeUtcOf(f.from, from)) {
            f.focus = IDC_RANGE_FROM;
            return 0;
        }
        if (!RangeUtcOf(f.to, to) || FileTimeToU64(from) > FileTimeToU64(to)) {
            f.to = f.from;
            f.focus = IDC_RANGE_TO;
            return 0;
        }
        s.ftFrom = from;
        s.ftTo = to;
    }
    if (s.bBackupNoChanged2) {
        t.Backup.bBackup = 1;
        t.Backup.dwSubFolderModeRun = SUBFOLDER_TIME_RANGE;
    } else if (t.Backup.dwSubFolderModeRun == SUBFOLDER_TIME_RANGE) {
        t.Backup.dwSubFolderModeRun = SUBFOLDER_PER_DAY;
    }
    return 1;
}
