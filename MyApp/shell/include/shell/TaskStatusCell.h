// What the status cell of a task's row says: its three lines and the
// progress bar, from the task's run state as the engine or the service's
// notify lines left it. The list draws it and gives line 1 to 3 as the
// status column's text.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

struct tagTASK_STATUS_CELL {
    std::u16string line1, line2, line3;
    bool bar = false;        // line 2 is a progress bar
    UINT barCaption = 0;     // string id, 0: "%4.2f%%"
    int barValue = 0;        // with barTotal 0 in 1/100 %
    int barTotal = 0;        // -1: barValue is a count
    bool emphasis1 = false;  // line 1 in the emphasis colour
    UINT triggers = 0;       // kTrigger*: the marks after "Next time:"
    // Line 3 in parts, as drawn: the label, then each mark followed by its
    // text (the start delay after program start, the schedule after the timer).
    std::u16string nextLabel, startDelayText, timerText;
};

constexpr UINT kTriggerTimeRange = 1, kTriggerProgramStart = 2, kTriggerDevice = 4, kTriggerService = 8,
               kTriggerMonitor = 16, kTriggerTimer = 32;

// The moment the cell is built for: local time as an OLE date, and whether
// the task has been started since the program started (a start delay then
// no longer counts down). serviceLost: the service's notify pipe is not
// connected (a task the service ran is shown as waiting for it).
struct tagTASK_STATUS_CLOCK {
    double now = 0;
    bool serviceLost = false;
};

void BuildTaskStatusCell(const tagSYNC_ITEM* task, const tagTASK_STATUS_CLOCK& clock, tagTASK_STATUS_CELL* cell);
// "%u:%02u:%02u", "%02u:%02u" or the seconds text: a copy run's times.
std::u16string FormatRunSeconds(long seconds);
