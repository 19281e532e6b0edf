#include "settingsui/MiscPageRules.h"

#include "settingsui/MyPropertyPage.h"
#include "tasks/SyncItem.h"

namespace {

constexpr uint32_t kMiscUnitSeconds[4] = {1, 60, 3600, 86400};

bool MiscHasSide(const tagSYNC_ITEM& t, DWORD mask)
{
    return (t.General.Side1.dwFileSys & mask) != 0 || (t.General.Side2.dwFileSys & mask) != 0;
}

}   // namespace

tagPERIOD_FIELD ShowPeriod(uint32_t s)
{
    int unit = 0;
    if (s > 86400) unit = 3;
    else if (s > 3600) unit = 2;
    else if (s > 60) unit = 1;
    return {PageNumberText(s / kMiscUnitSeconds[unit]), unit};
}

uint32_t ReadPeriod(tagPERIOD_FIELD& field, uint32_t min, uint32_t max, bool& failed)
{
    long long n = PageUnsignedNumber(field.text);
    if (n < 0) n = 0;
    const int unit = field.unit >= 0 && field.unit <= 3 ? field.unit : 0;
    // 64 bits: six digits of days would wrap a 32-bit product.
    const unsigned long long s = static_cast<unsigned long long>(n) * kMiscUnitSeconds[unit];
    if (s >= min && s <= max) return static_cast<uint32_t>(s);
    const uint32_t clamped = s < min ? min : max;
    field = ShowPeriod(clamped);
    failed = true;
    return clamped;
}

uint32_t MiscIdleMinimum(const tagSYNC_ITEM& t) { return MiscHasSide(t, SIDE_GOOGLE_DRIVE) ? 6 : 60; }
uint32_t MiscIdleMaximum(const tagSYNC_ITEM& t) { return MiscHasSide(t, SIDE_GOOGLE_DRIVE) ? 1800 : 7200; }

tagMISC_FORM LoadMiscSection(const tagSYNC_ITEM& t)
{
    const tagSYNC_MISC& m = t.Misc;
    tagMISC_FORM f;
    f.metaShown = MiscHasSide(t, kRemoteSideWithMiscMask);
    f.createMeta = m.CreateMetaFile != 0;
    f.realtimeShown = (t.Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0;
    if (f.realtimeShown) {
        f.fullAtBegin = m.DoFullSyncAtBegin != 0;
        f.cycleOn = m.MonitorSyncCycle != 0;
        f.idleOn = m.MonitorSyncIdle != 0;
        f.ignoreSub = m.MonitorIgnoreSubChange != 0;
        f.detailedLog = m.MonitorDetailedLog != 0;
        f.periods[0] = ShowPeriod(m.MonitorSyncCycle);
        f.periods[1] = ShowPeriod(m.MonitorSyncIdle);
        f.periods[2] = ShowPeriod(m.MonitorMail);
    }
    f.threshold = m.bPercentThreshhold != 0;
    f.compare = m.iPercentCompare == 1 ? 1 : 0;
    f.percent = PageNumberText(static_cast<int32_t>(m.uPercentThreshhold));
    f.percentEnabled = f.threshold;
    return f;
}

void ToggleMiscThreshold(tagMISC_FORM& f, bool checked)
{
    f.threshold = checked;
    f.percentEnabled = checked;
    if (checked && f.compare == 0 && PageUnsignedNumber(f.percent) == 0) f.percent = u"95";
}

int SaveMiscSection(tagSYNC_ITEM& t, tagMISC_FORM& f, int* failedPeriod)
{
    tagSYNC_MISC& m = t.Misc;
    m.CreateMetaFile = f.createMeta ? 1 : 0;
    if (t.Schedule.ScheduleMode & SCHEDULE_REALTIME) {
        m.DoFullSyncAtBegin = f.fullAtBegin ? 1 : 0;
        bool failed = false;
        const auto fail = [&](int i) {
            if (failedPeriod) *failedPeriod = i;
            return 0;
        };
        m.MonitorSyncCycle = f.cycleOn ? ReadPeriod(f.periods[0], 60, 2592000, failed) : 0;
        if (failed) return fail(0);
        m.MonitorSyncIdle = f.idleOn ? ReadPeriod(f.periods[1], MiscIdleMinimum(t), MiscIdleMaximum(t), failed) : 0;
        if (failed) return fail(1);
        m.MonitorMail = ReadPeriod(f.periods[2], 600, 86400, failed);
        if (failed) return fail(2);
        m.MonitorIgnoreSubChange = f.ignoreSub ? 1 : 0;
        m.MonitorDetailedLog = f.detailedLog ? 1 : 0;
    }
    m.bPercentThreshhold = f.threshold ? 1 : 0;
    m.iPercentCompare = f.compare == 1 ? 1 : 0;
    const long long p = PageUnsignedNumber(f.percent);
    m.uPercentThreshhold = p < 0 ? 0 : p > 100 ? 100 : static_cast<uint32_t>(p);
    return 1;
}
