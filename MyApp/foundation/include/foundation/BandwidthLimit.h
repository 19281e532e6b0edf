// The BandwidthLimit section of a task: the schedule the rate limiter
// applies. Owned by the task record; the limiter reads it live.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr WORD kBandwidthSlotNoLimit = 0xFFFF;
constexpr int kBandwidthSlots = 48;   // half hours from 00:00

struct tagSYNC_BANDWIDTHLIMIT {
    uint32_t bLimitSpeed;         // nonzero: the schedule applies
    uint32_t dwNoLimitDays;       // bit n: no limit on weekday n (0 Sunday ... 6 Saturday)
    int32_t lMaxKbLimit0;         // full rate of sending, KiB per second (negative: none)
    int32_t lMaxKbLimit1;         // full rate of receiving
    uint16_t wPercentLimits0[kBandwidthSlots];   // hundredths of a percent of the full rate
    uint16_t wPercentLimits1[kBandwidthSlots];
};

// The defaults of a task's section, also for the bandwidth schedule
// control ({} is no limit at all).
void InitBandwidthLimits(tagSYNC_BANDWIDTHLIMIT* limits);
tagSYNC_BANDWIDTHLIMIT DefaultBandwidthLimits();
