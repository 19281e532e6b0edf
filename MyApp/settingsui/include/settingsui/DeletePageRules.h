// The Delete page's rules without its window: which choices the direction,
// the renaming rules and the real-time schedule allow (they may change the
// record), and the checks and corrections of its save.
#pragma once

#include <string>

struct tagSYNC_ITEM;

// What the page shows, by the state rules.
struct tagDELETE_VIEW {
    bool modeEnabled[4] = {};    // "Do nothing.", "Delete", "Copy", "Mirror"
    bool mode2Enabled[3] = {};   // "Do nothing.", "Delete the source files.", "Delete unchanged files..."
    bool oldFilesEnabled = false;   // "Delete files older than following days:"
    bool daysEnabled = false;       // the days and "Only delete the old files in the target folder."
    bool targetOnlyVisible = true;
    bool oldFilesChecked = false;
    bool targetOnlyChecked = false;
};
tagDELETE_VIEW ApplyDeleteStateRules(tagSYNC_ITEM& task);

// The controls' values as the save reads them.
struct tagDELETE_INPUT {
    int deleteMode = 0;
    int deleteMode2 = 0;
    bool oldFiles = false;
    bool detectMoves = false;
    std::u16string days;
    bool targetOnly = false;
};
// 1 valid; 0 refused, days corrected (the edit takes it, with the focus).
int SaveDeleteSection(tagSYNC_ITEM& task, tagDELETE_INPUT& input);
