// The time-range popup's rules without its window: what it shows for a
// task about to run (it may change the record), the enabling rule and the
// save that turns the chosen local day or range into UTC times.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

// The controls' values and states; the pickers hold local times.
struct tagTIME_RANGE_FORM {
    bool timeControls = true;   // the template has the time check box
    bool timeRange = false, radiosEnabled = false;
    int timeType = 0;           // 0, 1, 3 or 4 (the radio 13600 + type)
    std::u16string past;
    bool pastEnabled = false;
    SYSTEMTIME day = {};        // 11802
    bool dayEnabled = false;
    SYSTEMTIME from = {}, to = {};   // 11803, 11804
    bool rangeEnabled = false;
    bool backupUnchanged = false, backupUnchangedEnabled = false;
    int focus = 0;
};

// nowUtc: the current time, for an unset range start and today.
tagTIME_RANGE_FORM LoadTimeRange(tagSYNC_ITEM& task, const FILETIME& nowUtc);
// The enabling rule after 11400 or a radio button changed; a radio click
// of "after the last run" or "past period" also clears 11401.
void TimeRangeChanged(const tagSYNC_ITEM& task, tagTIME_RANGE_FORM& form);
void TimeRangeTypeClicked(const tagSYNC_ITEM& task, tagTIME_RANGE_FORM& form, int timeType);
// 1 valid (the run may start); 0 refused, form.focus names the control.
// Local times become UTC with the bias of their own date.
int SaveTimeRange(tagSYNC_ITEM& task, tagTIME_RANGE_FORM& form);
