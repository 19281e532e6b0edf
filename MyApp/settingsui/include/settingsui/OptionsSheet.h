// The program options: one modal sheet of twelve pages. Pages store the
// per-user values when they are left; machine-wide settings, the start
// entries and the running service's reload are applied after OK, once,
// and every failure among them is told.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Start pages of ShowOptionsSheet.
constexpr int kOptionsPageGeneral = 0;
constexpr int kOptionsPageColor = 2;
constexpr int kOptionsPageTools = 4;
constexpr int kOptionsPageTemp = 5;
constexpr int kOptionsPageFtpProxy = 6;
constexpr int kOptionsPageSftpProxy = 7;
constexpr int kOptionsPageFtpActive = 8;
constexpr int kOptionsPageHttpProxy = 9;
constexpr int kOptionsPageMail = 10;
constexpr int kOptionsPageProtection = 11;

// The start-at-logon entries as found and as the General page shows them.
struct tagAUTOSTART_STATE {
    BOOL runPresent = FALSE, runTray = FALSE;
    BOOL taskPresent = FALSE, taskTray = FALSE, taskHighest = FALSE;
    BOOL recordPresent = FALSE, recordTray = FALSE, recordPriv = TRUE;
    BOOL start = FALSE, tray = FALSE, admin = FALSE;   // the three boxes
};
void ReadAutoStartState(unsigned instance, tagAUTOSTART_STATE& state);

// 1 when ended with OK (the changes applied), else 0.
int ShowOptionsSheet(HWND parent, int startPage);

// The last apply's failures as told to the user (empty: none); tests.
const std::u16string& LastOptionsApplyReport();

// The main frame's Option command: the sheet, then the frame repainted
// with the new view settings.
int OnFrameOptions(HWND frame, int startPage);
