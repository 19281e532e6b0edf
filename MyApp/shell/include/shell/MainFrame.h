// The desktop program's main frame: window class per instance, the kit's
// caption, menu bar, tool bar and status bar, the caption's close to the
// tray, the hand-over commands of a second start, the minimum size.
#pragma once

struct tagSYNC_ITEM;

#include <string>

#include "platform/afxwin.h"
#include "shell/TrayIcon.h"
#include "shell/KestraneView.h"
#include "uikit/CVykDrawCaption.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykStatusBar.h"
#include "uikit/CVykToolBar.h"
#include "uikit/ShellNotify.h"

constexpr int kMainFrameMinWidth = 480;
constexpr int kMainFrameMinHeight = 360;


class CMainFrame : public CFrameWnd {
public:
    // The window, hidden, with the view and document of the context (the
    // document template makes it): the class of the instance, the saved
    // placement's rectangle, the kit's bars.
    BOOL LoadFrame(UINT resourceId, DWORD style, HWND parent, CCreateContext* context) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;
    // Caption, ":n" for an instance, " - " and the document's title.
    void OnUpdateFrameTitle(BOOL addToTitle) override;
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
    int m_dpiX = 96;
    int m_dpiY = 96;
    CShellNotifyIcon m_trayIcon;
    CShellNotify m_volumes;

private:
    int OnCreateBars();
    bool OnFileCommand(UINT id);
    void FillRecentFileDropDown(LPARAM list);
    void FillLanguageDropDown(LPARAM list);
    bool OnLanguageCommand(UINT id);
    // The bars at the window's new DPI, the window at the suggested place.
    void OnDpiChanged(int dpiX, int dpiY, const RECT* suggested);
};

// Registered once per process: the task-request message of a second start.
UINT ShellSyncTaskMessage();

// The task sheet's commands (Add Task), handed to the settings pages'
// library by the program at start: true when the hook took the command.
using FrameTaskCommandHook = bool (*)(HWND frame, UINT id);
void SetFrameTaskCommandHook(FrameTaskCommandHook hook);
// The options sheet (the Option command and WM_GENERAL_SETTING with its
// page), handed over the same way.
using FrameOptionsHook = int (*)(HWND frame, int page);
void SetFrameOptionsHook(FrameOptionsHook hook);

// The result views' commands (the service log viewer, 1091; the current
// task's log view, 1640), handed to their library by the program at
// start: true when the hook took it.
using FrameViewCommandHook = bool (*)(HWND frame, UINT id, tagSYNC_ITEM* task);
void SetFrameViewCommandHook(FrameViewCommandHook hook);
