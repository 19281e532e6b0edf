/*
 * Edits the deletion options of the sheet's working task through two radio groups, an age limit in
 * days and a few check boxes. ShowState runs the rules over the task and draws their result, and
 * it is called on activation and again after clicks that affect other controls. Some clicks write
 * straight into the task, while Save gathers all controls into an input struct and lets
 * SaveDeleteSection accept or refuse it.
 */
#include "settingsui/PropertyPageDelete.h"

#include "platform/winuser.h"
#include "settingsui/DeletePageRules.h"
#include "13-settingsui.h"

CPropertyPageDelete::CPropertyPageDelete() : CMyPropertyPage(IDD_PAGE_DELETE) {}

BOOL CPropertyPageDelete::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    return TRUE;
}

void CPropertyPageDelete::ShowState()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    // The rules run before anything is drawn, and the modes below are read from w afterwards, so
    // the radios show the task as the rules left it.
    const tagDELETE_VIEW v = ApplyDeleteStateRules(w);
    // Both loops rely on consecutive control ids in the order of the mode values: mode 2 belongs
    // to IDC_DELETE_NOTHING + 2.
    for (int i = 0; i < 4; ++i) EnableItem(IDC_DELETE_NOTHING + i, v.modeEnabled[i]);
    for (int i = 0; i < 3; ++i) EnableItem(IDC_DELETE_SPACE_NOTHING + i, v.mode2Enabled[i]);
    EnableItem(IDC_DELETE_OLD_FILES, v.oldFilesEnabled);
    EnableItem(IDC_DELETE_OLD_DAYS, v.daysEnabled);
    EnableItem(IDC_DELETE_TARGET_ONLY, v.daysEnabled);
    ShowItem(IDC_DELETE_TARGET_ONLY, v.targetOnlyVisible);
    CheckRadioButton(m_hWnd, IDC_DELETE_NOTHING, IDC_DELETE_MIRROR, IDC_DELETE_NOTHING + static_cast<int>(w.Delete.DeleteMode));
    SetChecked(IDC_DELETE_DETECT_MOVES, w.Delete.bDetectMoveFile != 0);
    CheckRadioButton(m_hWnd, IDC_DELETE_SPACE_NOTHING, IDC_DELETE_SPACE_UNCHANGED,
                     IDC_DELETE_SPACE_NOTHING + static_cast<int>(w.Delete.DeleteMode2));
    SetChecked(IDC_DELETE_OLD_FILES, v.oldFilesChecked);
    SetChecked(IDC_DELETE_TARGET_ONLY, v.targetOnlyChecked);
}

BOOL CPropertyPageDelete::OnSetActive()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    ShowState();
    // The days are set here and not in ShowState, so a number being typed survives the redraw
    // after a click.
    SetDlgItemInt(m_hWnd, IDC_DELETE_OLD_DAYS, w.Delete.iOldDays, FALSE);
    // This has to follow ShowState, which has just set the same box from the view; for a one-way
    // direction the task's own flag wins.
    if (w.General.iDirection != DIRECTION_BOTH) SetChecked(IDC_DELETE_TARGET_ONLY, w.Delete.bDeleteTargetOnly != 0);
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageDelete::Save()
{
    tagDELETE_INPUT in;
    // The offset of the checked radio is the mode. If no radio in a group is checked, the field
    // keeps its default from tagDELETE_INPUT.
    for (int i = 0; i < 4; ++i)
        if (Checked(IDC_DELETE_NOTHING + i)) in.deleteMode = i;
    for (int i = 0; i < 3; ++i)
        if (Checked(IDC_DELETE_SPACE_NOTHING + i)) in.deleteMode2 = i;
    in.oldFiles = Checked(IDC_DELETE_OLD_FILES);
    in.detectMoves = Checked(IDC_DELETE_DETECT_MOVES);
    // The days travel as text, so it is SaveDeleteSection that judges them, and on failure the
    // text goes back into the edit.
    in.days = ItemText(IDC_DELETE_OLD_DAYS, 16);
    in.targetOnly = Checked(IDC_DELETE_TARGET_ONLY);
    if (SaveDeleteSection(TaskSheet().working, in)) return true;
    SetItemText(IDC_DELETE_OLD_DAYS, in.days);
    FocusEdit(IDC_DELETE_OLD_DAYS);
    return false;
}

BOOL CPropertyPageDelete::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageDelete::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexDelete); }

BOOL CPropertyPageDelete::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        tagSYNC_DELETE& d = TaskSheet().working.Delete;
        if (id >= IDC_DELETE_NOTHING && id <= IDC_DELETE_MIRROR) {
            d.DeleteMode = static_cast<uint32_t>(id - IDC_DELETE_NOTHING);
        } else if (id >= IDC_DELETE_SPACE_NOTHING && id <= IDC_DELETE_SPACE_UNCHANGED) {
            // The id offset is the stored value, so the second radio gives 1. It must be in the
            // task before ShowState, which draws from there.
            d.DeleteMode2 = static_cast<uint32_t>(id - IDC_DELETE_SPACE_NOTHING);
            ShowState();
        } else if (id == IDC_DELETE_OLD_FILES) {
            d.bDeleteOldFiles = Checked(IDC_DELETE_OLD_FILES) ? 1 : 0;
            ShowState();
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageDelete::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The warning about lost files in red, over the platform's colours.
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == GetDlgItem(IDC_DELETE_WARNING)) {
        *result = ::DefWindowProcW(m_hWnd, message, wParam, lParam);
        // DefWindowProcW has to run first: it returns the background brush that goes into *result,
        // and it sets the default colours on this DC, which would replace the red if the order
        // were reversed.
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        return TRUE;
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
