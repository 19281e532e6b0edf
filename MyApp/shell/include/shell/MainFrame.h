// The desktop program's main frame: window class per instance, the kit's
// caption, menu bar, tool bar and status bar, the caption's close to the
// tray, the hand-over commands of a second start, the minimum size.
#pragma once

#include <string>

#include "platform/afxwin.h"
#include "uikit/CVykDrawCaption.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykStatusBar.h"
#include "uikit/CVykToolBar.h"

constexpr int kMainFrameMinWidth = 480;
constexpr int kMainFrameMinHeight = 360;

// The stub view of the project: fills the client area below the bars.
class CKestraneView : public CView {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CMainFrame : public CFrameWnd {
public:
    // The window, hidden, on the document with its view.
    BOOL CreateMain(CDocument* doc);
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;
    // Caption, ":n" for an instance, " - " and the document's title.
    void OnUpdateFrameTitle();
    void LoadMenuBarItems();
    BOOL ShowTrayIcon(BOOL balloon);
    void RemoveTrayIcon();
    // The hidden frame comes back (command 1048).
    void OpenMainWindow();

    CVykMenuBar m_wndMenuBar;
    CVykToolBar m_wndToolBar;
    CVykStatusBar m_wndStatusBar;
    CVykDrawCaption m_caption;
    bool m_trayShown = false;

private:
    int OnCreateBars();
    bool OnFileCommand(UINT id);
    void FillRecentFileDropDown(LPARAM list);
    void FillLanguageDropDown(LPARAM list);
    bool OnLanguageCommand(UINT id);
};

// Registered once per process: the task-request message of a second start.
UINT ShellSyncTaskMessage();

// The task sheet's commands (Add Task), handed to the settings pages'
// library by the program at start: true when the hook took the command.
using FrameTaskCommandHook = bool (*)(HWND frame, UINT id);
void SetFrameTaskCommandHook(FrameTaskCommandHook hook);
