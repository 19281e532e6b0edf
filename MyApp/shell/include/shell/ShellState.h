// The desktop program's process-wide start-up state: written by the
// start-up, read by the frame, the document and the view.
#pragma once

#include <string>

#include "platform/winuser.h"

struct tagSHELL_STATE {
    HINSTANCE hProgramModule = nullptr;
    HINSTANCE hResModule = nullptr;
    std::u16string szProgramFolder;   // with a trailing separator
    std::u16string szDataFolder;      // with a trailing separator
    std::u16string szProjectFile;
    std::u16string szServiceTaskFile;
    DWORD wLanguage = 1033;
    std::u16string szCaption;
    std::u16string szHelpFile;
    unsigned nInstance = 0;
    bool bStartHidden = false;
    bool bStartAll = false;
    bool bNoStartup = false;
    bool bExitWhenDone = false;
    bool bShutdownAtExit = false;
    HWND hMainWnd = nullptr;
    // The saved placement "MainWnd", when one was found at start.
    WINDOWPLACEMENT mainWndPlacement{};
    bool bPlacementFound = false;
    int nDocBusy = 0;
};

tagSHELL_STATE& ShellState();

// A string of the language module, else of the program.
std::u16string ShellString(UINT id);
