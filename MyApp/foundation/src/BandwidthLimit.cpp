#include "foundation/BandwidthLimit.h"

void InitBandwidthLimits(tagSYNC_BANDWIDTHLIMIT* limits)
{
    if (!limits) return;
    limits->bLimitSpeed = 0;
    limits->dwNoLimitDays = 0x41;   // Sunday and Saturday
    limits->lMaxKbLimit0 = -1;
    limits->lMaxKbLimit1 = -1;
    // Half hours from 00:00: free until 08:00, a quarter (or 30 %) of the
    // maximum during the working day, rising in the evening, full at night.
    static constexpr uint16_t kEvening0[] = {3750, 4750, 6000, 7250, 8250};
    static constexpr uint16_t kEvening1[] = {4250, 5250, 6500, 7750, 8750};
    for (int i = 0; i < kBandwidthSlots; ++i) {
        uint16_t v0, v1;
        if (i <= 16) {
            v0 = v1 = kBandwidthSlotNoLimit;
        } else if (i <= 35) {
            v0 = 2500;
            v1 = 3000;
        } else if (i <= 40) {
            v0 = kEvening0[i - 36];
            v1 = kEvening1[i - 36];
        } else {
            v0 = v1 = 10000;
        }
        limits->wPercentLimits0[i] = v0;
        limits->wPercentLimits1[i] = v1;
    }
}

tagSYNC_BANDWIDTHLIMIT DefaultBandwidthLimits()
{
    tagSYNC_BANDWIDTHLIMIT limits{};
    InitBandwidthLimits(&limits);
    return limits;
}
