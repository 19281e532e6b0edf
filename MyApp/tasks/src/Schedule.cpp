#include "tasks/Schedule.h"

#include <atomic>
#include <cmath>

#include "foundation/Calendar.h"
#include "platform/time.h"

namespace {

std::atomic<ScheduleClock> g_clock{nullptr};

bool DelayedStartPending(const tagSYNC_SCHEDULE* s)
{
    return (s->ScheduleMode & SCHEDULE_AT_PROGRAM_START) && s->wStartDelay != 0 && s->bStarted == 0;
}

double Window(const tagSYNC_SCHEDULE* s) { return s->wMinInterval / 1440.0; }

bool IsOpen(double start, double now, double window) { return start <= now && now < start + window; }

// Same arithmetic as SystemTimeToDate, so a candidate equals "now" exactly
// when both name the same minute.
double DateAt(int year, int month, int day, int hour, int minute)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    return SystemTimeToDate(t);
}

int MonthDay(const tagSYNC_SCHEDULE* s, int year, int month)
{
    const int occurrence = s->EveryMonth.wType;
    if (occurrence == 5) {
        const int last = DaysInMonth(year, month);
        const int day = s->EveryMonth.wDay + 1;
        return day > last ? last : day;
    }
    return NthWeekdayOfMonth(year, month, s->EveryMonth.wDay % 7, occurrence > 4 ? 4 : occurrence);
}

}  // namespace

double ScheduleDefaultMaxLap(tagSYNC_SCHEDULE* s)
{
    switch (s->wType) {
    case SCHEDULE_HOURLY: s->dMaxLap = 1.0; break;
    case SCHEDULE_WEEKLY: s->dMaxLap = 7.0; break;
    case SCHEDULE_MONTHLY: s->dMaxLap = 31.0; break;
    case SCHEDULE_EVERY_MINUTES: s->dMaxLap = 1.0 / 24; break;
    default: s->dMaxLap = 1.0 / 96; break;
    }
    return s->dMaxLap;
}

int ScheduleIsDue(tagSYNC_SCHEDULE* s, const SYSTEMTIME& st, double now, int* changed)
{
    int dummy = 0;
    if (!changed) changed = &dummy;
    *changed = 0;
    if (DelayedStartPending(s)) {
        if (now > s->dNextStartTime) {
            // The delay time is no timed start: its window must not start
            // the task a second time. The next recomputation clears this.
            s->bStarted = 1;
            s->wRunCount = 1;
            *changed = 1;
            return 1;
        }
        return 0;
    }
    if (!(s->ScheduleMode & SCHEDULE_TIMED) || s->wType == 0) return 0;
    if (s->dMaxLap == 0) ScheduleDefaultMaxLap(s);
    const double w = Window(s);
    switch (s->wType) {
    case SCHEDULE_ONCE:
        if (IsOpen(s->dNextStartTime, now, w) && s->wRunCount == 0) {
            s->wRunCount = 1;
            *changed = 1;
            return 1;
        }
        return 0;
    case SCHEDULE_EVERY_MINUTES:
        if (now >= s->dNextStartTime) {
            *changed = 1;
            s->dNextStartTime = now + s->EveryMinutes.wMinutes / 1440.0;
            return 1;
        }
        return 0;
    case SCHEDULE_HOURLY:
    case SCHEDULE_WEEKLY:
    case SCHEDULE_MONTHLY:
        if (s->wType == SCHEDULE_HOURLY && s->EveryHour.dwHour == 0) return 0;
        if (s->wType == SCHEDULE_WEEKLY && s->EveryDay.wDay == 0) return 0;
        if (IsOpen(s->dNextStartTime, now, w)) {
            if (s->wRunCount == 0) {
                s->wRunCount = 1;
                *changed = 1;
                return 1;
            }
            return 0;
        }
        // A missed window, or a start too far ahead (the clock was set back).
        if (now > s->dNextStartTime + w || s->dNextStartTime > now + s->dMaxLap) {
            ScheduleNextStart(s, st, now, 1);
            *changed = 1;
        }
        return 0;
    default:
        return 0;
    }
}

void ScheduleNextStart(tagSYNC_SCHEDULE* s, const SYSTEMTIME& st, double now, int force)
{
    if (DelayedStartPending(s)) {
        s->dNextStartTime = now + s->wStartDelay / 86400.0;
        return;
    }
    if (!(s->ScheduleMode & SCHEDULE_TIMED) || s->wType == 0) return;
    if (s->wType == SCHEDULE_ONCE && (s->wRunCount == 0 || s->dNextStartTime == 0)) {
        s->dNextStartTime = DateAt(s->Once.wYear, s->Once.wMonth + 1, s->Once.wDay, s->wHourB, s->wMinB);
        return;
    }
    const double w = s->wType == SCHEDULE_EVERY_MINUTES ? s->EveryMinutes.wMinutes / 1440.0 : Window(s);
    if (s->dMaxLap == 0) ScheduleDefaultMaxLap(s);
    int tolerant = 1;
    if (force) {
        tolerant = s->wType == SCHEDULE_EVERY_MINUTES ? 0 : 1;
    } else if (s->dNextStartTime != 0 && now <= s->dNextStartTime + w && s->dNextStartTime <= now + s->dMaxLap &&
               (s->dLastStartTime == 0 || s->dLastStartTime <= s->dNextStartTime + w)) {
        return;
    }
    s->wRunCount = 0;
    ScheduleFindNextStart(s, st, now, tolerant);
}

void ScheduleFindNextStart(tagSYNC_SCHEDULE* s, const SYSTEMTIME& st, double now, int tolerant)
{
    if (!(s->ScheduleMode & SCHEDULE_TIMED) || s->wType == SCHEDULE_ONCE) return;
    const double t = tolerant ? Window(s) : 0.0;
    auto acceptable = [&](double c) { return now <= c + t; };
    switch (s->wType) {
    case SCHEDULE_HOURLY: {
        const uint32_t mask = s->EveryHour.dwHour;
        if (mask == 0) break;
        for (int step = 0; step < 48; ++step) {
            const int h = step % 24;
            if (!(mask & (1u << h))) continue;
            int y = st.wYear, m = st.wMonth, d = st.wDay;
            if (step >= 24 && ++d > DaysInMonth(y, m)) {
                d = 1;
                if (++m > 12) m = 1, ++y;
            }
            const double c = DateAt(y, m, d, h, s->wMinB);
            if (acceptable(c)) {
                s->dNextStartTime = c;
                break;
            }
        }
        break;
    }
    case SCHEDULE_WEEKLY: {
        const uint8_t mask = s->EveryDay.wDay & 0x7F;
        if (mask == 0) break;
        int y = st.wYear, m = st.wMonth, d = st.wDay, wd = st.wDayOfWeek % 7;
        for (int guard = 0; guard < 16; ++guard) {
            int ahead = 0;
            while (!(mask & (1u << ((wd + ahead) % 7)))) ++ahead;
            d += ahead;
            wd = (wd + ahead) % 7;
            while (d > DaysInMonth(y, m)) {
                d -= DaysInMonth(y, m);
                if (++m > 12) m = 1, ++y;
            }
            const double c = DateAt(y, m, d, s->wHourB, s->wMinB);
            if (acceptable(c)) {
                s->dNextStartTime = c;
                break;
            }
            // Go on from the day after the candidate.
            ++d;
            wd = (wd + 1) % 7;
            if (d > DaysInMonth(y, m)) {
                d = 1;
                if (++m > 12) m = 1, ++y;
            }
        }
        break;
    }
    case SCHEDULE_MONTHLY: {
        int y = st.wYear, m = st.wMonth;
        for (int guard = 0; guard < 36; ++guard) {
            const double c = DateAt(y, m, MonthDay(s, y, m), s->wHourB, s->wMinB);
            if (acceptable(c)) {
                s->dNextStartTime = c;
                break;
            }
            if (++m > 12) m = 1, ++y;
        }
        break;
    }
    case SCHEDULE_EVERY_MINUTES: {
        const double p = tolerant ? s->EveryMinutes.wMinutes / 1440.0 : 0.0;
        if (s->dNextStartTime < now && now < s->dNextStartTime + p) return;
        s->dNextStartTime = now + s->EveryMinutes.wMinutes / 1440.0;
        break;
    }
    default:
        break;
    }
    if (!tolerant) s->wRunCount = 0;
}

void SetScheduleClock(ScheduleClock clock) { g_clock.store(clock); }

void ScheduleGetNow(SYSTEMTIME* st, double* now)
{
    SYSTEMTIME local = {};
    if (ScheduleClock clock = g_clock.load()) clock(&local);
    else GetLocalTime(&local);
    if (st) *st = local;
    if (now) *now = SystemTimeToDate(local);
}
