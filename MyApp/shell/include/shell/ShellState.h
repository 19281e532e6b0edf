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

// Window placements: per-user binary values (the 44-byte record) in the
// subkey "WindowPosition" of the product key, one per window name. A
// minimised one comes back with its minimised position unset.
bool LoadWindowPosition(const WCHAR* name, WINDOWPLACEMENT* placement);
// The show command is stored as SW_HIDE while the window is hidden; a
// failure is logged with the context.
bool SaveWindowPosition(const WCHAR* name, HWND hwnd, const WCHAR* context);

// A string of the language module, else of the program.
std::u16string ShellString(UINT id);
