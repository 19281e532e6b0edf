// The desktop program's command line: options with '-' or '/', compared
// ignoring case ("i:", "sync:" ... as prefixes), and a plain argument as the
// project to open.
#pragma once

#include <string>
#include <vector>

#include "platform/afxwin.h"

constexpr int kMaxSyncItems = 15;

// The arguments reach ParseParam through CWinApp::ParseCommandLine.
struct CCommandLineInfoEx : CCommandLineInfo {
    BOOL bTrayIcon = FALSE;
    BOOL bNoStartup = FALSE;
    BOOL bLockPC = FALSE;
    BOOL bStartAll = FALSE;
    BOOL bExit = FALSE;
    BOOL bShutdown = FALSE;
    BOOL bInstall = FALSE;
    BOOL bUninstall = FALSE;
    int nRequest = 0;   // 0 none, 1 encrypt list, 2 shell list, 3 task requests
    std::u16string strItems;
    std::u16string strTarget;
    int nSyncItems = 0;
    int nKind[16] = {};
    int nTaskId[16] = {};
    // "i:" given: its number.
    bool bInstanceGiven = false;
    unsigned nInstance = 0;

    // Anything not an option of the program goes to the class library's
    // handling (a plain argument: the project file, m_strFileName).
    void ParseParam(const std::u16string& param, BOOL flag, BOOL last) override;
};
// The items after "sync:": S, M or X (kinds 1, 2, 3), the task number bare
// or in parentheses, separated by commas; at most 15 kept.
void ParseSyncItems(const std::u16string& value, CCommandLineInfoEx& info);
