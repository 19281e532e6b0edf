// The Application page's save without its window: the programs before and
// after a run, a list of tasks to start after it, an address checked as a
// URL, and the add-on library checked by its exports.
#pragma once

#include <string>

struct tagSYNC_ITEM;

struct tagAPP_INPUT {
    bool waitForEnd = false, runWhenHaveFile = false, runWhenExitZero = false, runTaskIds = false;
    std::u16string app1, arg1, app2, arg2, addOn;
};

// What the save refused (the values read so far are stored either way).
enum APP_REFUSAL : int {
    APP_VALID = 0,
    APP_EMPTY_TASK_IDS,        // focus on the list
    APP_TASK_IDS_NORMALISED,   // the list shown corrected, focus on it
    APP_BAD_URL,               // the after application is no URL; focus on it
    APP_BAD_ADDON,             // "Invalid Addon dll file."
};
// input.arg2 takes the normalised task-id list.
int SaveApplicationSection(tagSYNC_ITEM& task, tagAPP_INPUT& input);
