// A picker that takes folders and files together (the exclusion settings'
// "Designate folders and files to be excluded"), returning them in the
// open-file dialog's multi-selection layout: the folder with its trailing
// separator and a terminator, each name (relative to it) with its
// terminator, and one more terminator.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// titleId and filterId are string resources; the filter's '|' separate
// its pairs ("All files(*.*)|*.*||"). Nonzero when names were returned.
// One picker at a time; Select with nothing chosen keeps it open.
BOOL SelectFilesAndFolders(HWND owner, UINT titleId, UINT filterId, LPCWSTR initialFolder, WCHAR* buffer, int size);

// The layout from what the picker offers: of the selected names those that
// are folders under folder, then the names of the name box ("a" "b" in
// quotes, or one unquoted name), then selected files the box lacks; names
// taken already are skipped; as many as fit. The number of names written; 0 leaves the buffer with the folder
// alone (or empty when even that does not fit).
int BuildFilesAndFoldersResult(const std::u16string& folder, const std::vector<std::u16string>& names,
                               const std::vector<bool>& isFolder, const std::u16string& nameBox, WCHAR* buffer,
                               int size);

// Binds the toolkit's folder browser to the shell functions
// (ShellApi_BrowseForFolder); a desktop program calls it at start-up.
void BindDesktopFolderBrowser();
