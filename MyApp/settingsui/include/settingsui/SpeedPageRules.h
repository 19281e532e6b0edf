// The Speed Control page's rules without its window: the two limits in
// KB/s (-1 no limit), the proposal when switched on, and the save. The
// weekly table is the bandwidth control's own load and store.
#pragma once

#include <cstdint>
#include <string>

struct tagSYNC_ITEM;

struct tagSPEED_FORM {
    bool limit = false;
    std::u16string upload, download;
    bool enabled = false;   // the edits and the weekly table
};
// A signed number as the page reads it (0 for other text).
int32_t PageSignedNumber(const std::u16string& text);

tagSPEED_FORM LoadSpeedSection(const tagSYNC_ITEM& task);
// A limit typed: below -1 the edit turns into -1; the value the table gets.
int32_t TypedSpeedLimit(std::u16string& text);
// The check box clicked: stored at once; on with both limits at most 0
// proposes 256 up and 1024 down. The limits and the table stay either way.
void SwitchSpeedLimit(tagSYNC_ITEM& task, tagSPEED_FORM& form, bool on);
enum SPEED_FOCUS : int { SPEED_OK = 0, SPEED_DOWNLOAD, SPEED_UPLOAD };
// 1 valid; 0 with *focus the edit set to -1.
int SaveSpeedSection(tagSYNC_ITEM& task, tagSPEED_FORM& form, int* focus);
