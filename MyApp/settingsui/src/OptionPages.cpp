/*
 * Implements the pages of the options sheet, which share one pattern: OnInitDialog fills the
 * controls, and OnKillActive checks them and stores the result, or returns FALSE to keep the page
 * open. Values kept in UiSettings are compared first and saved straight from the page when they
 * differ. Others, such as the start-up choices and the temporary folder, are just left in the
 * page's members, which must be set before the page is created and read after it has been left.
 * The password page is different again: it hands a new password on at once and keeps none in a
 * member.
 */
#include "settingsui/OptionPages.h"

#include "desktop/UiServices.h"
#include "platform/commdlg.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/AccessPassword.h"
#include "shell/InstanceMngr.h"
#include "shell/StartAtLogon.h"
#include "tasks/UiSettings.h"
#include "uikit/DialogHelpers.h"
#include "13-settingsui.h"

namespace {

// The sheet is the instance's current window while it is open.
void OptionRecordSheet(HWND page) { TheInstanceMngr().SetInstanceWindow(::GetParent(page)); }

std::u16string OptionInstanceCaption(HWND page, int id, unsigned instance)
{
    // The box names the instance the entry starts.
    const unsigned n = instance % 10000;
    if (!n) return {};
    WCHAR text[300] = {};
    GetDlgItemTextW(page, id, text, 300);
    std::u16string s = text;
    const size_t at = s.find(u"Tarvenix");
    if (at == std::u16string::npos) return {};
    std::u16string suffix = u":";
    for (char c : std::to_string(n)) suffix += static_cast<char16_t>(c);
    // The name searched for has eight letters, so the suffix lands right behind it; the 8 must
    // change along with the name.
    return s.insert(at + 8, suffix);
}

}   // namespace

// General ---------------------------------------------------------------

COPP_General::COPP_General() : CMyPropertyPage(IDD_OPTIONS_GENERAL) {}

BOOL COPP_General::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // Needs the page's window, whose parent is the sheet, so it cannot be done in the constructor.
    OptionRecordSheet(m_hWnd);
    const std::u16string caption = OptionInstanceCaption(m_hWnd, IDC_OPT_START_WITH_SYSTEM, GetProgramInstanceNumber());
    if (!caption.empty()) SetItemText(IDC_OPT_START_WITH_SYSTEM, caption);
    SetChecked(IDC_OPT_START_WITH_SYSTEM, autoStart.start);
    SetChecked(IDC_OPT_START_TRAY, autoStart.tray);
    SetChecked(IDC_OPT_RUN_AS_ADMIN, autoStart.admin);
    const tagUI_SETTINGS& ui = UiSettings();
    SetChecked(IDC_OPT_CHECK_VERSION, ui.bCheckNewVersion != 0);
    SetChecked(IDC_OPT_CHECK_PROMOTION, ui.bCheckPromotion != 0);
    // The setting is stored the other way round: a ticked box means bNoShowNotifyWnd is 0.
    // OnKillActive negates it again.
    SetChecked(IDC_OPT_SHOW_NOTIFY, ui.bNoShowNotifyWnd == 0);
    SetChecked(IDC_OPT_RUN_SEQUENTIALLY, runSequentially != 0);
    SetChecked(IDC_OPT_SAVE_PLAIN, savePlain != 0);
    // Runs after the boxes have been set, because it reads the start box from the dialog.
    EnableStartBoxes();
    return TRUE;
}

// The tray and administrator choices mean something only for an automatic start. Disabling a box
// does not untick it, so OnKillActive stores its state all the same.
void COPP_General::EnableStartBoxes()
{
    const bool on = Checked(IDC_OPT_START_WITH_SYSTEM);
    EnableItem(IDC_OPT_START_TRAY, on);
    EnableItem(IDC_OPT_RUN_AS_ADMIN, on);
}

BOOL COPP_General::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_OPT_START_WITH_SYSTEM && HIWORD(wParam) == BN_CLICKED) EnableStartBoxes();
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_General::OnKillActive()
{
    autoStart.start = Checked(IDC_OPT_START_WITH_SYSTEM);
    autoStart.tray = Checked(IDC_OPT_START_TRAY);
    autoStart.admin = Checked(IDC_OPT_RUN_AS_ADMIN);
    runSequentially = Checked(IDC_OPT_RUN_SEQUENTIALLY);
    savePlain = Checked(IDC_OPT_SAVE_PLAIN);
    tagUI_SETTINGS& ui = UiSettings();
    const DWORD version = Checked(IDC_OPT_CHECK_VERSION), promotion = Checked(IDC_OPT_CHECK_PROMOTION),
                noNotify = !Checked(IDC_OPT_SHOW_NOTIFY);
    // Saving is skipped when nothing differs, so merely visiting the page writes nothing. The
    // checks yield 0 or 1, so a stored value such as 2 counts as different and is rewritten as 1.
    if (version != ui.bCheckNewVersion || promotion != ui.bCheckPromotion || noNotify != ui.bNoShowNotifyWnd) {
        ui.bCheckNewVersion = version;
        ui.bCheckPromotion = promotion;
        ui.bNoShowNotifyWnd = noNotify;
        SaveUiSettings(kUiSaveNotify);
    }
    return CMyPropertyPage::OnKillActive();
}

// View --------------------------------------------------------------------

COPP_View::COPP_View() : CMyPropertyPage(IDD_OPTIONS_VIEW) {}

BOOL COPP_View::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    OptionRecordSheet(m_hWnd);
    const tagUI_SETTINGS& ui = UiSettings();
    SetChecked(IDC_OPT_SHOW_POWER_OFF, ui.bShowPowerOff != 0);
    SetChecked(IDC_OPT_HIDE_START, ui.bHideStartButton != 0);
    SetChecked(IDC_OPT_MOVE_TOP, ui.bMoveTaskTopTop != 0);
    SetChecked(IDC_OPT_SHOW_OVERVIEW, ui.bShowTaskOverview != 0);
    SetChecked(IDC_OPT_SHOW_DESCRIPTION, ui.bShowTaskDescription != 0);
    // The status view cannot be switched off: its box is ticked and disabled, and OnKillActive
    // stores 1 for it without reading the box.
    SetChecked(IDC_OPT_SHOW_STATUS, true);
    EnableItem(IDC_OPT_SHOW_STATUS, false);
    return TRUE;
}

BOOL COPP_View::OnKillActive()
{
    // At least one of the two panes has to stay. With both off, the description is ticked again
    // and the page stays open so the user sees the change.
    if (!Checked(IDC_OPT_SHOW_OVERVIEW) && !Checked(IDC_OPT_SHOW_DESCRIPTION)) {
        SetChecked(IDC_OPT_SHOW_DESCRIPTION, true);
        return FALSE;
    }
    tagUI_SETTINGS& ui = UiSettings();
    // Values and targets are matched by position, so both arrays must keep the same order and
    // length.
    const DWORD v[6] = {static_cast<DWORD>(Checked(IDC_OPT_SHOW_POWER_OFF)), static_cast<DWORD>(Checked(IDC_OPT_HIDE_START)),
                        static_cast<DWORD>(Checked(IDC_OPT_MOVE_TOP)), static_cast<DWORD>(Checked(IDC_OPT_SHOW_OVERVIEW)),
                        static_cast<DWORD>(Checked(IDC_OPT_SHOW_DESCRIPTION)), 1};
    DWORD* live[6] = {&ui.bShowPowerOff, &ui.bHideStartButton, &ui.bMoveTaskTopTop,
                      &ui.bShowTaskOverview, &ui.bShowTaskDescription, &ui.bShowTaskStatus};
    bool differs = false;
    for (int i = 0; i < 6; ++i) differs |= *live[i] != v[i];
    if (differs) {
        for (int i = 0; i < 6; ++i) *live[i] = v[i];
        SaveUiSettings(kUiSaveView);
    }
    return CMyPropertyPage::OnKillActive();
}

// Colour ------------------------------------------------------------------

COPP_Color::COPP_Color(bool taskList, UINT captionId)
    : CMyPropertyPage(IDD_OPTIONS_COLOR, captionId), m_colors(taskList ? TRUE : FALSE)
{
}

BOOL COPP_Color::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // The colour control is not in the template. Its area is worked out from the items around it:
    // from just below the hint to just above the reset button, across the page's width.
    RECT client{}, hint{};
    ::GetClientRect(m_hWnd, &client);
    ::GetWindowRect(GetDlgItem(IDC_OPT_COLOR_HINT), &hint);
    POINT below{hint.left, hint.bottom};
    ::ScreenToClient(m_hWnd, &below);
    RECT reset{};
    ::GetWindowRect(GetDlgItem(IDC_OPT_COLOR_RESET), &reset);
    POINT buttons{reset.left, reset.top};
    ::ScreenToClient(m_hWnd, &buttons);
    const RECT area{client.left + 2, below.y + 2, client.right - 2, buttons.y - 4};
    m_colors.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, area, this, IDC_OPT_COLOR_CONTROL);
    return TRUE;
}

BOOL COPP_Color::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Both buttons act on the colour control alone; the colours are applied in OnKillActive.
    if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_OPT_COLOR_RESET) m_colors.ResetScheme();
    if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_OPT_COLOR_UNDO) m_colors.UndoAll();
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_Color::OnKillActive()
{
    // Only ever set, never cleared here, so one successful apply is remembered even if a later one
    // reports nothing.
    if (ApplyEditedDisplayColors()) changed = true;
    return CMyPropertyPage::OnKillActive();
}

// Tools -------------------------------------------------------------------

COPP_Tools::COPP_Tools() : CMyPropertyPage(IDD_OPTIONS_TOOLS) {}

BOOL COPP_Tools::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_OPT_DIFF_TOOL, EM_LIMITTEXT, 259, 0);
    // No other tool is searched for here: the program's own is the default.
    const std::u16string tool = UiSettings().szDiffTool[0] ? std::u16string(UiSettings().szDiffTool) : GetDefaultDiffTool();
    SetItemText(IDC_OPT_DIFF_TOOL, tool);
    // Remembered so that OnKillActive can tell an edited command from one that was merely shown.
    m_shown = tool;
    return TRUE;
}

BOOL COPP_Tools::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_OPT_DIFF_BROWSE && HIWORD(wParam) == BN_CLICKED) {
        // The chosen file is put in quotes, so a path with blanks stays one argument, and both
        // placeholders are added, so the result passes the check in OnKillActive.
        WCHAR file[MAX_PATH] = {};
        if (ShowFileDialog(m_hWnd, file, MAX_PATH, nullptr, IDS_OPTIONS_FILTER_PROGRAMS, 0, OFN_FILEMUSTEXIST, nullptr, FALSE))
            SetItemText(IDC_OPT_DIFF_TOOL, u"\"" + std::u16string(file) + u"\" %1 %2");
        return TRUE;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_Tools::OnKillActive()
{
    const std::u16string text = ItemText(IDC_OPT_DIFF_TOOL, 260);
    // A command needs both placeholders, one for each file to compare. An empty text is accepted:
    // once stored, it brings back the default tool the next time the page opens.
    if (!text.empty() && (text.find(u"%1") == std::u16string::npos || text.find(u"%2") == std::u16string::npos)) {
        ResMessageBoxEx(::GetParent(m_hWnd), 0, MB_OK | MB_ICONINFORMATION, IDS_OPTIONS_TOOL_PARAMETERS);
        FocusEdit(IDC_OPT_DIFF_TOOL);
        return FALSE;
    }
    tagUI_SETTINGS& ui = UiSettings();
    // Left as shown: nothing to store (the default shown for none included).
    if (text != m_shown && WcsICmp(text.c_str(), ui.szDiffTool) != 0) {
        // The copy is cut to the field's size, terminator included. An edit that changed letter
        // case alone does not get this far, as the comparison ignores case.
        lstrcpynW(ui.szDiffTool, text.c_str(), static_cast<int>(std::size(ui.szDiffTool)));
        SaveUiSettings(kUiSaveDiffTool);
    }
    return CMyPropertyPage::OnKillActive();
}

// TempFolder --------------------------------------------------------------

COPP_Temp::COPP_Temp() : CMyPropertyPage(IDD_OPTIONS_TEMP) {}

BOOL COPP_Temp::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    std::u16string shown = folder;
    // An empty folder means none was set. The system's temporary folder is shown in its place, and
    // folderShownDefault records that it was not the user's choice.
    if (shown.empty()) {
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        shown = temp;
        folderShownDefault = true;
    }
    SendDlgItemMessageW(m_hWnd, IDC_OPT_TEMP_FOLDER, EM_LIMITTEXT, 259, 0);
    SetItemText(IDC_OPT_TEMP_FOLDER, shown);
    // Shown as a signed number and read back the same way, so a negative count survives the round
    // trip.
    SetDlgItemInt(m_hWnd, IDC_OPT_TEMP_DAYS, static_cast<UINT>(clearDays), TRUE);
    m_shown = shown;
    return TRUE;
}

BOOL COPP_Temp::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_OPT_TEMP_BROWSE && HIWORD(wParam) == BN_CLICKED) {
        WCHAR path[MAX_PATH] = {};
        // The present text is copied into the buffer before the dialog call, and the edit changes
        // only if that call succeeds.
        lstrcpynW(path, ItemText(IDC_OPT_TEMP_FOLDER).c_str(), MAX_PATH);
        WCHAR title[128] = {};
        AfxLoadString(IDS_OPTIONS_BROWSE_FOLDER, title, 128);
        if (ShellBrowseForFolder(m_hWnd, path, title)) SetItemText(IDC_OPT_TEMP_FOLDER, path);
        return TRUE;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_Temp::OnKillActive()
{
    const std::u16string text = ItemText(IDC_OPT_TEMP_FOLDER, 260);
    // The system folder shown for an unset one stays unset: it is the
    // user's, and the setting is machine-wide.
    if (!(folderShownDefault && text == m_shown)) {
        // Reached when a folder had been set or the text was changed. With the flag cleared,
        // typing the system folder again later stores it like any other path, and an emptied edit
        // leaves the folder unset.
        folder = text;
        folderShownDefault = false;
    }
    BOOL ok = FALSE;
    const int days = static_cast<int>(GetDlgItemInt(m_hWnd, IDC_OPT_TEMP_DAYS, &ok, TRUE));
    // A text that is no number leaves clearDays as it was instead of turning it into 0.
    if (ok) clearDays = days;
    return CMyPropertyPage::OnKillActive();
}

// Protection ----------------------------------------------------------------

COPP_Login::COPP_Login() : CMyPropertyPage(IDD_OPTIONS_LOGIN) {}

BOOL COPP_Login::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    VerifyProtectPassword();
    for (int id : {IDC_OPT_PASSWORD_CURRENT, IDC_OPT_PASSWORD, IDC_OPT_PASSWORD_CONFIRM})
        SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, 31, 0);
    // The stored password is never put into the edits: a set one must be
    // typed to change it.
    const bool set = IsProtectPasswordSet() != 0;
    // With no password set there is nothing to confirm, so the edit and its label are disabled.
    EnableItem(IDC_OPT_PASSWORD_CURRENT, set);
    EnableItem(IDC_OPT_PASSWORD_CURRENT_LABEL, set);
    return TRUE;
}

// Changes the password when something was typed. The two new entries must match, and a password
// already set must be given correctly first; a mismatch or a wrong one moves the focus and keeps
// the page open. A correct current password with both new edits empty passes an empty text to
// StoreProtectPassword.
BOOL COPP_Login::OnKillActive()
{
    const std::u16string current = ItemText(IDC_OPT_PASSWORD_CURRENT, 32), a = ItemText(IDC_OPT_PASSWORD, 32),
                         b = ItemText(IDC_OPT_PASSWORD_CONFIRM, 32);
    if (a != b) {
        FocusEdit(IDC_OPT_PASSWORD_CONFIRM);
        return FALSE;
    }
    const bool set = IsProtectPasswordSet() != 0;
    // Nothing typed: no change.
    if (a.empty() && (!set || current.empty())) return CMyPropertyPage::OnKillActive();
    if (set && !CheckProtectPassword(current)) {
        FocusEdit(IDC_OPT_PASSWORD_CURRENT);
        MessageBeep(MB_OK);
        return FALSE;
    }
    // A new password equal to the one in force is not stored again. Without one set, the entry is
    // stored directly.
    if (!set || !CheckProtectPassword(a)) StoreProtectPassword(a);
    // Emptied so that leaving the page again counts as no change. Otherwise the old current
    // password would be checked against the new one and refused.
    SetItemText(IDC_OPT_PASSWORD_CURRENT, u"");
    SetItemText(IDC_OPT_PASSWORD, u"");
    SetItemText(IDC_OPT_PASSWORD_CONFIRM, u"");
    // Asked again because the store above may have changed the answer, and the current-password
    // edit has to follow it while the sheet stays open.
    const bool nowSet = IsProtectPasswordSet() != 0;
    EnableItem(IDC_OPT_PASSWORD_CURRENT, nowSet);
    EnableItem(IDC_OPT_PASSWORD_CURRENT_LABEL, nowSet);
    return CMyPropertyPage::OnKillActive();
}
