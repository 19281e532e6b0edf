// The Filter page's rules without its window: the all-files rule of the
// type text, the type list's tool-tip text, the past period, what the load
// shows (it may change the record), the dependent states after a click and
// the checks and corrections of its save.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

constexpr int kFilterTypesMax = 520;
constexpr int kFilterChangeDelayMax = 900;

// True when the type text (after an optional "label|") holds "*.*" as a
// whole entry at the first place it occurs.
bool TypesHaveAllFiles(const WCHAR* types);
// "label|types" with both parts trimmed, or the types alone.
std::u16string NormaliseTypesText(const std::u16string& text);

// The tool-tip text of the type list: every separator followed by a space.
class CTooltipListText {
public:
    CTooltipListText() = default;
    CTooltipListText(const CTooltipListText&) = delete;
    CTooltipListText& operator=(const CTooltipListText&) = delete;
    ~CTooltipListText() { Free(); }
    int SetFromList(const WCHAR* list, WCHAR separator);
    void Free();
    const WCHAR* Text() const { return m_text; }

private:
    WCHAR* m_text = nullptr;
};

// "days" or "days-minutes" (each number as far as it reads, 0 when absent).
void ParsePastPeriod(const std::u16string& text, uint16_t& days, uint16_t& minutes);
std::u16string PastPeriodText(uint16_t days, uint16_t minutes);
// The edit's period (its first 31 characters) into the Filter section;
// false, nothing stored, for 0 days and 0 minutes.
bool StorePastPeriod(const std::u16string& text, tagSYNC_ITEM& task);

// The controls' values and states.
struct tagFILTER_FORM {
    bool timeControls = true;   // the template has the controls below the type group
    std::u16string types;
    bool typesEnabled = true;
    bool includeDir = false, exclude = false, excludeEnabled = true;
    bool timeRange = false, radiosEnabled = false;
    int timeType = 0;   // 0 after the last run, 1 past period, 2 asked at each run
    std::u16string past;
    bool pastEnabled = false;
    bool filterFolder = false, filterFolderEnabled = false;
    bool ignoreChanging = false, changingEnabled = false;
    std::u16string changingSeconds;
    bool ignoreDst = false;
    bool largeFiles = false, largeEnabled = false, onlyDaytime = false;
    std::u16string largeSize;
    bool onlyScanSource = false, onlyScanSourceEnabled = false;
    int focus = 0;   // the control a refusal focuses
};

// Activation: a two-way task loses the source-only scan.
void FilterPageActivated(tagSYNC_ITEM& task);
tagFILTER_FORM LoadFilterSection(tagSYNC_ITEM& task, bool timeControls = true);
// After the type text was edited or chosen: normalised, the all-files rule
// applied to "Exclude"; the tool tip's text.
std::u16string FilterTypesChanged(tagFILTER_FORM& form);
void FilterTimeRangeClicked(tagFILTER_FORM& form);
void FilterTimeTypeClicked(tagFILTER_FORM& form, int timeType);
void FilterChangingClicked(tagFILTER_FORM& form);
void FilterLargeFilesClicked(tagFILTER_FORM& form);
void FilterDstClicked(const tagSYNC_ITEM& task, tagFILTER_FORM& form);
// 1 valid; 0 refused: form.focus names the control and a corrected value
// is in the form. Values before the refusal stay stored.
int SaveFilterSection(tagSYNC_ITEM& task, tagFILTER_FORM& form);
