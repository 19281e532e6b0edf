// The Copy options page's rules without its window: what its load shows
// (it may change the record) and the clamps and corrections of its save.
#pragma once

#include <string>

struct tagSYNC_ITEM;

// The priority list's item data, in the list's order.
constexpr int kCopyPriorityData[4] = {1, 0, 2, 3};   // above normal, normal, below normal, idle
constexpr int kCopyThreadLimit = 32;
constexpr int kCopyRetryLimit = 10;

// The controls' values and states.
struct tagCOPY_FORM {
    bool emptyFolder = false, protectReadOnly = false, tempFile = false, verify = false, ntfs = false;
    bool folderTimes = false, folderTimesShown = false;
    bool retry = false, retryCountEnabled = false;
    std::u16string retryCount;
    bool resume = false, resumeEnabled = false;
    bool threads = false, threadsEnabled = false, threadCountEnabled = false;
    std::u16string threadCount;
    bool noSegments = false, noSegmentsEnabled = false, noSegmentsShown = false;
    int priority = 0;   // item data
};
tagCOPY_FORM LoadCopySection(tagSYNC_ITEM& task);
// The dependent states after a click: threads (11208), retry (11207) or
// the intermediate file (11402) changed.
void CopyThreadsClicked(const tagSYNC_ITEM& task, tagCOPY_FORM& form);
void CopyRetryClicked(tagCOPY_FORM& form);
void CopyTempFileClicked(tagCOPY_FORM& form);
// 1 valid; 0 refused for a thread number above the limit (the form shows
// the limit then). Every field is stored either way.
int SaveCopySection(tagSYNC_ITEM& task, tagCOPY_FORM& form);
