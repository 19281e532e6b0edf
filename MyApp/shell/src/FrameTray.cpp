/*
 * Turns raw notification-area messages into ordinary commands for the main frame. FrameTrayMessage
 * returns TRUE when it has answered a message and set *result, and FALSE when normal handling
 * should go on. A click is stored as a pending command until a 500 ms timer posts it as
 * WM_COMMAND, and the popup command then comes back here to open the tray menu.
 */
#include "shell/FrameTray.h"

#include "foundation/MsgLog.h"
#include "platform/winuser.h"
#include "shell/AccessPassword.h"
#include "shell/MainFrame.h"
#include "shell/ShellServices.h"
#include "shell/ShellState.h"
#include "12-shell.h"
#include "ResourceIds.h"

namespace {

constexpr UINT_PTR kTrayClickTimer = 0x7A01;
UINT g_trayPendingCommand = 0;
DWORD g_frameAutoplayCookie = 0;

void ShowTrayMenu(CMainFrame& frame)
{
    HWND hwnd = frame.GetSafeHwnd();
    POINT pt{-1, -1};
    GetCursorPos(&pt);
    // Windows closes a popup menu on a click elsewhere only if its owner is the foreground window,
    // so this must come before TrackPopupMenu.
    SetForegroundWindow(hwnd);
    if (pt.x == -1 && pt.y == -1) {
        pt = POINT{5, 5};
        ClientToScreen(hwnd, &pt);
    }
    const tagSHELL_STATE& s = ShellState();
    HMENU menu = LoadMenuW(s.hResModule, MAKEINTRESOURCEW(IDR_TRAY_MENU));
    if (!menu) menu = LoadMenuW(s.hProgramModule, MAKEINTRESOURCEW(IDR_TRAY_MENU));
    if (!menu) {
        MessageBoxW(hwnd, u"Failed to load shell menu", s.szCaption.c_str(), MB_OK);
        return;
    }
    HMENU popup = GetSubMenu(menu, 0);
    if (!popup) {
        DestroyMenu(menu);
        MessageBoxW(hwnd, u"Failed to load popup menu", s.szCaption.c_str(), MB_OK);
        return;
    }
    // TPM_RETURNCMD hands back the chosen id instead of sending it, which leaves room for the
    // password question before the command is posted. 0 means that nothing was chosen.
    const UINT id = static_cast<UINT>(TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    frame.m_trayIcon.FocusIcon(0);
    if (!id) return;
    // The task commands and the version box of a window locked in the tray
    // ask for the password as opening it does.
    const bool gated = id == ID_START_ALL || id == ID_STOP_ALL || id == ID_VERSION_INFO;
    if (gated && !IsWindowVisible(hwnd) && !AskProtectPassword(hwnd)) return;
    PostMessageW(hwnd, WM_COMMAND, id, 0);
}

}   // namespace

UINT ShellIconMessage()
{
    static const UINT m = RegisterWindowMessageW(u"WM_SHELL_ICON");
    return m;
}

UINT GeneralSettingMessage()
{
    static const UINT m = RegisterWindowMessageW(u"WM_GENERAL_SETTING");
    return m;
}

BOOL CMainFrame::ShowTrayIcon(BOOL balloon)
{
    // The icon with id 0 goes first, so a repeated call replaces it.
    m_trayIcon.DeleteIcon(0);
    m_trayShown = m_trayIcon.AddIcon(0, m_hWnd, ShellIconMessage(), IDI_TRAY, IDI_TRAY_BALLOON, balloon,
                                     IDS_PRODUCT_EDITION, IDS_PRODUCT_EDITION, IDS_TRAY_BALLOON) != FALSE;
    if (m_trayShown) {
        AppLogWrite(u"Tray icon shown.");
        AppLogFlush();
    }
    // The return value is TRUE either way; whether the icon was added is told by m_trayShown.
    return TRUE;
}

void CMainFrame::RemoveTrayIcon()
{
    m_trayIcon.DeleteIcon(0);
    m_trayShown = false;
}

BOOL FrameTrayMessage(CMainFrame& frame, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    HWND hwnd = frame.GetSafeHwnd();
    static const UINT taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    // The AutoPlay question of an arriving volume goes to the frame (and on
    // to the view) for the frame's life.
    if (message == WM_CREATE && !g_frameAutoplayCookie)
        RegisterAutoplayCanceller(hwnd, RegisterWindowMessageW(u"MyQueryCancelAutoPlay"), &g_frameAutoplayCookie);
    if (message == WM_DESTROY && g_frameAutoplayCookie) {
        RevokeAutoplayCanceller(g_frameAutoplayCookie);
        g_frameAutoplayCookie = 0;
    }
    if (message == ShellIconMessage()) {
        // The low word of lParam carries the mouse message or balloon event.
        const UINT event = LOWORD(lParam);
        UINT command = 0;
        if (event == WM_LBUTTONDBLCLK || event == NIN_BALLOONUSERCLICK) command = ID_OPEN_MAIN_WINDOW;
        else if (event == WM_RBUTTONDOWN || event == WM_RBUTTONDBLCLK) command = ID_TRAY_POPUP;
        if (command) {
            // After a pause, so the click that ends here is over first.
            g_trayPendingCommand = command;
            // Setting a running timer again restarts its 500 ms, so of two quick clicks only the
            // later command is carried out.
            SetTimer(hwnd, kTrayClickTimer, 500, nullptr);
        }
        *result = 0;
        return TRUE;
    }
    if (message == WM_TIMER && wParam == kTrayClickTimer) {
        // A window timer repeats until it is killed, and one click may post only one command.
        KillTimer(hwnd, kTrayClickTimer);
        if (const UINT command = g_trayPendingCommand) {
            g_trayPendingCommand = 0;
            PostMessageW(hwnd, WM_COMMAND, command, 0);
        }
        *result = 0;
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == ID_TRAY_POPUP) {
        ShowTrayMenu(frame);
        *result = 0;
        return TRUE;
    }
    // Explorer broadcasts this after it has built a new taskbar, which has lost the old icons. A
    // failed registration gives 0, which would match WM_NULL, hence the second test.
    if (message == taskbarCreated && taskbarCreated) {
        if (ShellState().bStartHidden) frame.ShowTrayIcon(FALSE);
        *result = 0;
        return TRUE;
    }
    if (message == GeneralSettingMessage() && message) {
        // Another process or a page may ask for the options: not past the lock.
        if (!AskProtectPassword(hwnd)) {
            *result = 0;
            return TRUE;
        }
        // With the password given, the message is only logged here and goes on to the normal
        // handlers through the FALSE below.
        AppLogPrintf(u"Options asked for (page %d).", static_cast<int>(wParam));
        AppLogFlush();
    }
    return FALSE;
}
