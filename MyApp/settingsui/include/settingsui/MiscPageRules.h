// The Misc page's rules without its window: the monitor periods as number
// and unit, their bounds by side kind, the ransomware threshold and the save.
#pragma once

#include <cstdint>
#include <string>

struct tagSYNC_ITEM;

// A period's edit and unit list (0 seconds, 1 minutes, 2 hours, 3 days).
struct tagPERIOD_FIELD {
    std::u16string text;
    int unit = 0;
};
// The largest unit that holds more than one of it (divisions truncate).
tagPERIOD_FIELD ShowPeriod(uint32_t seconds);
// The field in seconds; outside [min, max] the bound, shown in the field,
// with failed set.
uint32_t ReadPeriod(tagPERIOD_FIELD& field, uint32_t min, uint32_t max, bool& failed);

// The quiet-period bounds: a Google Drive side reports changes late.
uint32_t MiscIdleMinimum(const tagSYNC_ITEM& task);
uint32_t MiscIdleMaximum(const tagSYNC_ITEM& task);

struct tagMISC_FORM {
    bool metaShown = false;       // a remote side with a meta file
    bool realtimeShown = false;   // the task is monitored in real time
    bool createMeta = false;
    bool fullAtBegin = false, cycleOn = false, idleOn = false, ignoreSub = false, detailedLog = false;
    tagPERIOD_FIELD periods[3];   // full-run cycle, quiet period, mail or export period
    bool threshold = false;
    int compare = 0;              // 0 ">=", 1 "<"
    std::u16string percent;
    bool percentEnabled = false;
};
tagMISC_FORM LoadMiscSection(const tagSYNC_ITEM& task);
// The threshold box clicked: ">=" with 0 proposes 95.
void ToggleMiscThreshold(tagMISC_FORM& form, bool checked);
// 1 valid; 0 with *failedPeriod the period corrected in the form (the
// fields after it keep their stored values).
int SaveMiscSection(tagSYNC_ITEM& task, tagMISC_FORM& form, int* failedPeriod);
