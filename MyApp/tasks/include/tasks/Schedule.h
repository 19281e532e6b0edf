// Timed schedules of a task: whether it is due, and its next start. Every
// operation gets the current local time twice, as SYSTEMTIME and as its OLE
// date, so callers (and tests) decide what "now" is.
#pragma once

#include "platform/wintypes.h"
#include "tasks/TaskOptions.h"

// Stores and returns the look-ahead limit of the kind, in days.
double ScheduleDefaultMaxLap(tagSYNC_SCHEDULE* schedule);
// 1 when the task is to start now; changed is 1 when stored fields moved.
int ScheduleIsDue(tagSYNC_SCHEDULE* schedule, const SYSTEMTIME& st, double now, int* changed);
// Brings dNextStartTime up to date; force 0 keeps a planned start that is
// still valid.
void ScheduleNextStart(tagSYNC_SCHEDULE* schedule, const SYSTEMTIME& st, double now, int force);
// Next start of a repeating schedule; tolerant accepts one start window in
// the past.
void ScheduleFindNextStart(tagSYNC_SCHEDULE* schedule, const SYSTEMTIME& st, double now, int tolerant);

// The clock the callers read "now" from: local wall-clock time unless a
// test has put its own in place (null restores the local clock).
using ScheduleClock = void (*)(SYSTEMTIME* now);
void SetScheduleClock(ScheduleClock clock);
void ScheduleGetNow(SYSTEMTIME* st, double* now);
