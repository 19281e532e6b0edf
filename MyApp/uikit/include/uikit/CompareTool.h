// The user's comparison program on one or two local files: started from
// the "DiffTool" template, waited for while the caller's window keeps
// answering, and every file the user saved in it handed back through
// IUpdateFile, so the change can be written back to its side.
//
// The template is split into arguments once (double quotes group words
// and are dropped); "%1" and "%2" inside an argument become the first and
// the second path (the first when there is no second), any other '%' is
// kept. The program starts from that argument vector: no shell, and a path
// with quotes, blanks or ';' stays inside its one argument.
#pragma once

#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "platform/wintypes.h"

// The arguments of a template for two paths as the tool gets them (kernel
// text); empty when it names no program. A path that would read as an
// option (a leading '-') is passed as "./-...".
std::vector<std::u16string> BuildCompareToolArgs(const std::u16string& toolTemplate, const WCHAR* first,
                                                 const WCHAR* second);

// Non-zero when the tool was started. *process (when given) holds the
// tool's handle while the call waits. An empty template first asks the
// main window to open the tools page (the registered "WM_GENERAL_SETTING",
// wParam 4, lParam 1); a failed start shows "Failed to start the comparing
// tool.". After the tool ended, and while owner exists, a file whose time
// moved on by more than 3 seconds, saved more than 3 seconds after the
// start, goes to sink->UpdateFile with its operation. The paths are the
// system's; one the kernel cannot take (or not UTF-8 there) starts
// nothing. Placement is not applied: the window manager places the tool's
// window.
int RunCompareTool(HWND owner, const WCHAR* first, const WCHAR* second, const RECT* placement, HANDLE* process,
                   CFileTreeItem* item, int firstOperation, int secondOperation, IUpdateFile* sink);

// EnumWindows' procedure: the first top-level window of a process.
struct tagFIND_PROCESS_WINDOW {
    DWORD processId;
    HWND window;
};
BOOL FindProcessWindowProc(HWND window, LPARAM search);
