// Per-user settings (HKEY_CURRENT_USER, the product key, written
// directly): the path of the user's task file, window preferences,
// language and the display colours, and the location of the user's task
// file at start-up with its migration from earlier editions.
#pragma once

#include "platform/registry.h"
#include "platform/wintypes.h"

struct tagUI_SETTINGS {
    WCHAR szDiffTool[291];
    DWORD bNoShowNotifyWnd;
    DWORD bCheckNewVersion;
    DWORD bCheckPromotion;
    DWORD bShowPowerOff;
    DWORD bMoveTaskTopTop;
    DWORD bHideStartButton;
    DWORD bShowTaskOverview;
    DWORD bShowTaskDescription;
    DWORD bShowTaskStatus;
    DWORD dwLanguageID;
};

// Save groups of SaveUiSettings.
constexpr DWORD kUiSaveDataFile = 0x01;
constexpr DWORD kUiSaveDiffTool = 0x04;
constexpr DWORD kUiSaveNotify = 0x08;
constexpr DWORD kUiSaveView = 0x10;
constexpr DWORD kUiSaveLanguage = 0x20;
constexpr DWORD kUiSaveColors = 0x40;
constexpr DWORD kUiSaveAll = 0xFFFFFFFFu;

tagUI_SETTINGS& UiSettings();
void ResetUiSettings(tagUI_SETTINGS& settings);

// The running desktop program's instance number (0 for the first); later
// instances keep their own task-file path ("DataFileV21:n").
void SetProgramInstanceNumber(unsigned n);
unsigned GetProgramInstanceNumber();

// The default difference tool: "<program folder>Corvane.exe" %1 %2.
std::u16string GetDefaultDiffTool();

// Reads the per-user values from an open key (and writes the default
// difference tool back when it replaces the stored one). 2 when the last
// display colour value was present, else 1 when "DiffTool" was, else 0.
int LoadUiSettings(HKEY key);
// Writes the selected groups; 1 when the per-user key could be opened or
// created.
int SaveUiSettings(DWORD groups);
// Finds the user's task-file path at start-up; a path found under an
// earlier edition's key is carried into the user's data folder (never
// overwriting a file there) and the settings are written under the current
// key. 1 when a path was found.
int LocateDataFile();

// One value in a sub-key of the per-user product key. size: capacity on
// entry, bytes on return. 1 when read or written.
int ReadUserSubkeyValue(const WCHAR* subKey, const WCHAR* name, void* buffer, DWORD* size);
int WriteUserSubkeyBinary(const WCHAR* subKey, const WCHAR* name, const void* data, DWORD size);
