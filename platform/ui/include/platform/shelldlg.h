// The shell's picker that the common dialogs lack: one that takes folders
// and files together, over the toolkit's own (non-native) file dialog, so
// it looks and behaves the same everywhere.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct UI_FILES_AND_FOLDERS {
    HWND owner;
    LPCWSTR title;
    // Pairs of a description and its patterns ("*.txt;*.doc"), each
    // terminated, the list ended by an empty text; null: every file.
    LPCWSTR filter;
    LPCWSTR initialFolder;
    LPCWSTR okText;      // the accept button's text, or null
    LPCWSTR nameLabel;   // the file-name label's text, or null
    // The accept button: the current folder (with its trailing '/'), the
    // names selected in the list with their folder flags, and the text of
    // the file-name box. TRUE ends the dialog with IDOK, FALSE keeps it.
    BOOL (*onAccept)(void* context, const std::u16string& folder, const std::vector<std::u16string>& names,
                     const std::vector<bool>& isFolder, const std::u16string& nameBox);
    void* context;
};
// IDOK or IDCANCEL; -1 without a GUI thread.
INT_PTR UiPickFilesAndFolders(const UI_FILES_AND_FOLDERS* request);
