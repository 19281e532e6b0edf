// The desktop program's command line: options with '-' or '/', compared
// ignoring case ("i:", "sync:" ... as prefixes), and a plain argument as the
// project to open.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr int kMaxSyncItems = 15;

struct CCommandLineInfoEx {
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
    // The plain argument: the project file to open (empty: none named).
    std::u16string strFileName;
    // "i:" given: its number.
    bool bInstanceGiven = false;
    unsigned nInstance = 0;

    void ParseParam(const std::u16string& param, bool flag);
};

// Every argument after the program's name.
void ParseCommandLine(const std::vector<std::u16string>& args, CCommandLineInfoEx& info);
// The items after "sync:": S, M or X (kinds 1, 2, 3), the task number bare
// or in parentheses, separated by commas; at most 15 kept.
void ParseSyncItems(const std::u16string& value, CCommandLineInfoEx& info);
