#include "shell/TaskStatusCell.h"

#include <cmath>

#include "platform/time.h"
#include "platform/wstr.h"
#include "shell/ShellState.h"
#include "tasks/SyncItem.h"
#include "11-uikit.h"
#include "12-shell.h"
#include "ResourceIds.h"

namespace {

std::u16string CellText(UINT id, const char16_t* fallback)
{
    std::u16string s = ShellString(id);
    return s.empty() ? std::u16string(fallback) : s;
}

// A format from the language module with only the conversions the
// built-in one has; anything else falls back to the built-in text.
std::u16string CellFormat(UINT id, const char16_t* fallback, int a, int b = 0)
{
    const std::u16string f = CellText(id, fallback);
    int conversions = 0;
    bool bad = false;
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == u'%') {
            if (f[i + 1] == u'%') { ++i; continue; }
            size_t j = i + 1;
            while (j < f.size() && (f[j] == u'0' || (f[j] >= u'1' && f[j] <= u'9'))) ++j;
            if (j >= f.size() || (f[j] != u'd' && f[j] != u'u')) bad = true;
            ++conversions;
        }
    const std::u16string& use = bad || conversions > 2 ? std::u16string(fallback) : f;
    return WcsFormat(use.c_str(), a, b);
}

std::u16string LastRunText(const FILETIME& ft)
{
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) return u"?";
    return WcsFormat(u"%04u/%02u/%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
}

// The countdown of a start delay: " (%02d)", "(%d:%02d)", "(%d:%02d:%02d)".
std::u16string DelayText(long s)
{
    if (s >= 3600) return WcsFormat(u"(%d:%02d:%02d)", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                                    static_cast<int>(s % 60));
    if (s >= 60) return WcsFormat(u"(%d:%02d)", static_cast<int>(s / 60), static_cast<int>(s % 60));
    return WcsFormat(u" (%02d)", static_cast<int>(s));
}

std::u16string CountdownText(long s)
{
    if (s >= 3600) return WcsFormat(u" (%02d:%02d:%02d)", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                                    static_cast<int>(s % 60));
    if (s >= 60) return WcsFormat(u" (%02d:%02d)", static_cast<int>(s / 60), static_cast<int>(s % 60));
    return WcsFormat(u" (%02d)", static_cast<int>(s));
}

long SecondsUntil(double when, double now)
{
    if (when <= 0) return 0;
    return static_cast<long>(std::floor((when - now) * 86400.0 + 0.5));
}

// The real-time monitor's line: its notified and queued counts when any.
std::u16string MonitorText(const tagSYNC_ITEM* t)
{
    if (t->nPhase2 || t->nPhase3)
        return CellFormat(IDS_LIST_MONITOR_COUNTS, u"Monitoring...(Notified:%d,Queued:%d)", t->nPhase2, t->nPhase3);
    return CellText(IDS_STATUS_MONITORING, u"Monitoring file change...");
}

void BusyCell(const tagSYNC_ITEM* t, bool serviceRun, tagTASK_STATUS_CELL* c)
{
    const uint32_t code = t->dwStatus;
    const std::u16string sync = CellText(IDS_STATUS_SYNCHRONIZING, u"Synchronizing...");
    const bool monitorLine = (code & 0xFF) == 6;
    const std::u16string monitor = MonitorText(t);
    c->emphasis1 = true;
    c->line1 = monitorLine ? monitor : sync;
    auto bar = [&](UINT caption, int value, int total) {
        c->bar = true;
        c->barCaption = caption;
        c->barValue = value;
        c->barTotal = total;
    };
    switch (code) {
    case 0x80000001:
        c->line1 = serviceRun ? sync : CellText(IDS_STATUS_QUEUED, u"Scheduled in queue...");
        break;
    case 0x80000006:
        c->line1 = monitor;
        c->line2 = CellFormat(IDS_MAIL_SUCCESS_FAILED, u"Success:%d Failed:%d", t->Statistics.nOK, t->Statistics.nFail);
        break;
    case 0x8000000A:
        c->line1 = CellText(IDS_STATUS_ENDING, u"Ending...");
        bar(IDS_STATUS_ENDING, 0, 0);
        break;
    case 0x80010002:
    case 0x80040009:
        bar(IDS_BAR_RUNNING_APP, t->nProgress, 0);
        break;
    case 0x80010003:
        bar(IDS_BAR_CREATING_VSS, t->nProgress, 0);
        break;
    case 0x80010004:
        bar(IDS_STATUS_MAINTAIN_BACKUP, 0, 0);
        break;
    case 0x80010005:
    case 0x80010006:
        bar(IDS_BAR_SCANNING, t->Statistics.nCount, -1);
        break;
    case 0x80010007:
        c->line1 = CellText(IDS_STATUS_DETECTING_MOVES, u"Detecting Moved Files...");
        bar(0, t->nProgress, 0);
        break;
    case 0x80020005:
    case 0x80020006:
        bar(IDS_BAR_DETECTING, t->Statistics.nCompared, t->Statistics.nCount);
        break;
    case 0x80040005:
    case 0x80040006: {
        bar(0, t->nProgress, 0);
        const std::u16string remain = t->nPhase1 < 0 ? u"" : FormatRunSeconds(t->nPhase1);
        const std::u16string used = FormatRunSeconds(t->nPhase0 < 0 ? 0 : t->nPhase0);
        std::u16string f = CellText(IDS_PREVIEW_REMAIN_USED, u"Time: Remain[%s], Used[%s]");
        c->line3 = WcsFormat(f.c_str(), remain.c_str(), used.c_str());
        break;
    }
    case 0x80040008:
        c->line1 = CellText(IDS_STATUS_ENDING, u"Ending...");
        bar(IDS_LIST_ENDING_BAR, t->nProgress, 0);
        break;
    case 0x8004000A:
        c->line1 = CellText(IDS_STATUS_LOGGING, u"Logging...");
        bar(IDS_STATUS_LOGGING, 0, 0);
        break;
    default:
        break;
    }
}

}   // namespace

std::u16string FormatRunSeconds(long s)
{
    if (s >= 3600) return WcsFormat(u"%u:%02u:%02u", static_cast<unsigned>(s / 3600), static_cast<unsigned>(s / 60 % 60),
                                    static_cast<unsigned>(s % 60));
    if (s >= 60) return WcsFormat(u"%02u:%02u", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
    return CellFormat(IDS_LIST_TIME_SECONDS, u"%02dsec", static_cast<int>(s));
}

void BuildTaskStatusCell(const tagSYNC_ITEM* t, const tagTASK_STATUS_CLOCK& clock, tagTASK_STATUS_CELL* c)
{
    *c = tagTASK_STATUS_CELL{};
    const int runClass = GetTaskRunState(t);
    const bool serviceRun = t->iRunBy == 2;
    if (serviceRun && clock.serviceLost) {
        // The service went away mid-run: say so rather than a frozen bar.
        c->emphasis1 = true;
        c->line1 = CellText(IDS_LIST_SERVICE_LOST, u"The service does not answer; waiting for it...");
        return;
    }
    if (serviceRun || runClass == 1) {
        BusyCell(t, serviceRun, c);
        return;
    }
    const uint32_t code = t->dwStatus;
    if (runClass == 3) {
        c->line1 = CellText(IDS_STATUS_QUEUED, u"Scheduled in queue...");
        c->emphasis1 = true;
    } else if (runClass == 2) {
        c->emphasis1 = true;
        if (code == 0x8000000A || code == 0x8004000A) c->line1 = CellText(IDS_STATUS_LOGGING, u"Logging...");
        else c->line1 = MonitorText(t);
    } else {
        c->line1 = CellText(IDS_PREVIEW_LAST_TIME, u"Last time:") + u" ";
        const FILETIME& ft = t->ftLast;
        if (!ft.dwLowDateTime && !ft.dwHighDateTime) c->line1 += CellText(IDS_LIST_NEVER_RUN, u"Has not synchronized yet");
        else if (ft.dwLowDateTime == 1 && !ft.dwHighDateTime) c->line1 += CellText(IDS_STATUS_CANCELED, u"Canceled");
        else c->line1 += LastRunText(ft);
    }
    // Counts line, then the message of the last run.
    const uint32_t msg = t->dwLastError;
    if (t->Statistics.nOK || t->Statistics.nFail || msg == 0 || msg == IDS_STATUS_CANCELED)
        c->line2 = CellFormat(IDS_MAIL_SUCCESS_FAILED, u"Success:%d Failed:%d", t->Statistics.nOK, t->Statistics.nFail);
    if (msg != 0 && msg != IDS_STATUS_CANCELED) {
        std::u16string text = msg < 0x10000 ? ShellString(msg) : std::u16string();
        if (text.empty()) text = t->szLastError;
        if (!text.empty()) c->line2 += (c->line2.empty() ? u"" : u"  ") + text;
    }
    // Next time: the triggers, then the countdowns.
    const tagSYNC_SCHEDULE& s = t->Schedule;
    c->nextLabel = CellText(IDS_PREVIEW_NEXT_TIME, u"Next time:");
    std::u16string next = c->nextLabel;
    if (t->Filter.bDesignatedTimeRange && t->Filter.iTimeType == 2) c->triggers |= kTriggerTimeRange;
    if (s.ScheduleMode & 1) {
        c->triggers |= kTriggerProgramStart;
        const long left = SecondsUntil(s.dNextStartTime, clock.now);
        if (t->bActive && s.wStartDelay && !s.bStarted && left > 0) c->startDelayText = DelayText(left);
        next += c->startDelayText;
    }
    if (s.ScheduleMode & 4) c->triggers |= kTriggerDevice;
    if (t->bServiceTask) c->triggers |= kTriggerService;
    if (s.ScheduleMode & 0x20) c->triggers |= kTriggerMonitor;
    if (s.ScheduleMode & 8) c->triggers |= kTriggerTimer;
    if ((s.ScheduleMode & 8) && t->bActive) {
        std::u16string& timer = c->timerText;
        if (s.wType == 5)
            timer += u" " + CellFormat(IDS_SCHEDULE_EVERY_MIN, u"Every %d Min", s.EveryMinutes.wMinutes);
        else if (s.wType == 2)
            timer += u" " + CellText(IDS_SCHEDULE_HOURLY, u"Hourly") +
                     WcsFormat(u":%d~%d", s.wMinB, s.wMinB + s.wMinInterval);
        const long left = SecondsUntil(s.dNextStartTime, clock.now);
        if ((!s.wStartDelay || s.bStarted) && left > 0) timer += CountdownText(left);
        next += timer;
    }
    c->line3 = next;
}
