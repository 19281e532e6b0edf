// The main frame's tray side: its icon, the icon's clicks and menu, the
// tray host coming back, and the access password in front of the window
// and of the commands a locked window's tray menu offers.
#pragma once

#include "platform/wintypes.h"

class CMainFrame;

// The registered "WM_SHELL_ICON" and "WM_GENERAL_SETTING".
UINT ShellIconMessage();
UINT GeneralSettingMessage();

// Called first by the frame's window procedure; TRUE when the message was
// taken (result set).
BOOL FrameTrayMessage(CMainFrame& frame, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
