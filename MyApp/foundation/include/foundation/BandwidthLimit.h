// The BandwidthLimit section of a task: the schedule the rate limiter
// applies. Owned by the task record; the limiter reads it live.
#pragma once

#include "platform/wintypes.h"

constexpr WORD kBandwidthSlotNoLimit = 0xFFFF;
constexpr int kBandwidthSlots = 48;   // half hours from 00:00

struct tagSYNC_BANDWIDTHLIMIT {
    INT bLimitSpeed;          // nonzero: the schedule applies
    DWORD dwNoLimitDays;      // bit n: no limit on weekday n (0 Sunday ... 6 Saturday)
    LONG lMaxKbLimit0;        // full rate of sending, KiB per second (negative: none)
    LONG lMaxKbLimit1;        // full rate of receiving
    WORD wPercentLimits0[kBandwidthSlots];   // hundredths of a percent of the full rate
    WORD wPercentLimits1[kBandwidthSlots];
};
