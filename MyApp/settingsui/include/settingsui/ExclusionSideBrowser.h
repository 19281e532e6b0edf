// The Exclusion page's side browser: a file system for one side of the
// working record, made by the engine's side factory with the side's
// settings (the program-wide proxies come through each kind's own step)
// and, where that side's names are encrypted, the name layer over it; the
// selection dialog shows it and the picked items come back as rules.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "settingsui/ExclusionPageRules.h"

class CSyncFileSys;
struct tagSYNC_ITEM;

// The selection dialog's options.
constexpr DWORD SELECT_FILES = 0x1;      // files listed, not only folders
constexpr DWORD SELECT_CHECKS = 0x2;     // three-state check boxes
constexpr DWORD SELECT_MESSAGES = 0x4;   // the file system's messages under the tree

// The selection dialog's window: modal, 1 on OK with the selection filled.
// The target browser installs it at program start.
using SELECT_FILE_WINDOW = int (*)(HWND owner, CSyncFileSys* fileSys, std::vector<tagSELECT_ITEM>& selection,
                                   const std::u16string& startFolder, DWORD options);
void SetSelectFileWindow(SELECT_FILE_WINDOW window);
SELECT_FILE_WINDOW GetSelectFileWindow();

// What one browse saw: the options and start folder handed to the dialog,
// whether it went through the name layer, the message shown (empty when
// none).
struct tagSIDE_BROWSE_REPORT {
    bool opened = false;
    DWORD options = 0;
    bool nameLayer = false;
    std::u16string startFolder;
    std::u16string message;
};

// The browse of side (0 side 1, 1 side 2) of the working record; the
// dialog's OK selection in selection. 1 when the dialog ended with OK.
int BrowseExclusionSide(HWND owner, tagSYNC_ITEM& task, int side, std::vector<tagSELECT_ITEM>& selection,
                        tagSIDE_BROWSE_REPORT* report = nullptr);
