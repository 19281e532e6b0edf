/*
 * Edits the programs that run before and after a task, and an add-on. OnSetActive fills the
 * controls from the sheet's shared working task, and Save gathers them into one input record that
 * SaveApplicationSection checks and stores. Leaving the page and finishing the wizard both go
 * through Save, so a refused value holds the user here with the focus on the field to correct. The
 * remaining handlers keep dependent controls in step and take browsed or dropped files.
 */
#include "settingsui/PropertyPageApp.h"

#include "desktop/UiServices.h"
#include "platform/winuser.h"
#include "settingsui/AppPageRules.h"
#include "uikit/DialogHelpers.h"
#include "13-settingsui.h"

CPropertyPageApp::CPropertyPageApp() : CMyPropertyPage(IDD_PAGE_APPLICATION) {}

BOOL CPropertyPageApp::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    for (int id : {IDC_APP_BEFORE, IDC_APP_BEFORE_ARGS, IDC_APP_AFTER, IDC_APP_AFTER_ARGS, IDC_APP_ADDON})
        SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, 260, 0);
    // The two labels share one place.
    RECT r{};
    ::GetWindowRect(GetDlgItem(IDC_APP_ARGS_LABEL), &r);
    // Only the corner is converted to client coordinates. The size is a difference of two screen
    // values and needs no conversion.
    POINT p{r.left, r.top};
    ::ScreenToClient(m_hWnd, &p);
    ::SetWindowPos(GetDlgItem(IDC_APP_IDS_LABEL), nullptr, p.x, p.y, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Without this call the WM_DROPFILES branch in OnWndMsg would get no drops.
    DragAcceptFiles(m_hWnd, TRUE);
    return TRUE;
}

// The argument box serves both kinds: it holds program arguments or task IDs, and the label says
// which. Choosing task IDs also empties the program box, and switching back does not restore its
// text.
void CPropertyPageApp::ShowAfterKind(bool taskIds)
{
    EnableItem(IDC_APP_AFTER, !taskIds);
    EnableItem(IDC_APP_BROWSE_AFTER, !taskIds);
    ShowItem(IDC_APP_ARGS_LABEL, !taskIds);
    ShowItem(IDC_APP_IDS_LABEL, taskIds);
    if (taskIds) SetItemText(IDC_APP_AFTER, u"");
}

BOOL CPropertyPageApp::OnSetActive()
{
    const tagSYNC_ITEM& w = TaskSheet().working;
    const tagSYNC_APPLICATION& a = w.Application;
    if (InWizard()) {
        // The wizard goes on to another page if either side is of a kind in the mask or the
        // schedule is real-time. Otherwise this is the last page and shows Finish.
        const bool misc = ((w.General.Side1.dwFileSys | w.General.Side2.dwFileSys) & kRemoteSideWithMiscMask) != 0 ||
                          (w.Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0;
        PostWizardButtons(PSWIZB_BACK | (misc ? PSWIZB_NEXT : PSWIZB_FINISH));
    }
    SetChecked(IDC_APP_WAIT, a.bWaitForAppEnd != 0);
    SetChecked(IDC_APP_EXIT_ZERO, a.bRunWhenExitCodeIs0 != 0);
    SetChecked(IDC_APP_ONLY_WITH_FILES, a.bRunWhenHaveFile != 0);
    EnableItem(IDC_APP_EXIT_ZERO, a.bWaitForAppEnd != 0);
    SetItemText(IDC_APP_BEFORE, a.szApp1);
    SetItemText(IDC_APP_BEFORE_ARGS, a.szArg1);
    CheckRadioButton(m_hWnd, IDC_APP_AFTER_PROGRAM, IDC_APP_AFTER_TASKS, a.iRunTaskIDs ? IDC_APP_AFTER_TASKS : IDC_APP_AFTER_PROGRAM);
    ShowAfterKind(a.iRunTaskIDs != 0);
    // The program is filled in only for the program kind, since ShowAfterKind has just emptied the
    // box for task IDs.
    if (!a.iRunTaskIDs) SetItemText(IDC_APP_AFTER, a.szApp2);
    SetItemText(IDC_APP_AFTER_ARGS, a.szArg2);
    SetItemText(IDC_APP_ADDON, a.szAddonDLL);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageApp::Save()
{
    tagAPP_INPUT in;
    in.waitForEnd = Checked(IDC_APP_WAIT);
    in.runWhenExitZero = Checked(IDC_APP_EXIT_ZERO);
    in.runWhenHaveFile = Checked(IDC_APP_ONLY_WITH_FILES);
    in.runTaskIds = Checked(IDC_APP_AFTER_TASKS);
    in.app1 = ItemText(IDC_APP_BEFORE);
    in.arg1 = ItemText(IDC_APP_BEFORE_ARGS);
    in.app2 = ItemText(IDC_APP_AFTER);
    in.arg2 = ItemText(IDC_APP_AFTER_ARGS);
    in.addOn = ItemText(IDC_APP_ADDON);
    switch (SaveApplicationSection(TaskSheet().working, in)) {
    case APP_VALID: return true;
    // The tidied ID list is put back in the box and the page stays open, so the user sees what
    // will be stored before leaving again.
    case APP_TASK_IDS_NORMALISED:
        SetItemText(IDC_APP_AFTER_ARGS, in.arg2);
        [[fallthrough]];
    case APP_EMPTY_TASK_IDS: ::SetFocus(GetDlgItem(IDC_APP_AFTER_ARGS)); return false;
    case APP_BAD_URL: ::SetFocus(GetDlgItem(IDC_APP_AFTER)); return false;
    default:
        ResMessageBoxEx(GetActiveWindow(), 0, MB_OK | MB_ICONINFORMATION, IDS_INVALID_ADDON);
        return false;
    }
}

BOOL CPropertyPageApp::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageApp::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexApplication); }

BOOL CPropertyPageApp::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        if (id == IDC_APP_WAIT) {
            const bool wait = Checked(IDC_APP_WAIT);
            EnableItem(IDC_APP_EXIT_ZERO, wait);
            // Save reads this box even while it is disabled, so a leftover tick would be stored.
            // Clearing it keeps the exit code condition tied to waiting.
            if (!wait) SetChecked(IDC_APP_EXIT_ZERO, false);
        } else if (id == IDC_APP_AFTER_PROGRAM || id == IDC_APP_AFTER_TASKS) {
            ShowAfterKind(id == IDC_APP_AFTER_TASKS);
        } else if (id == IDC_APP_BROWSE_BEFORE || id == IDC_APP_BROWSE_AFTER || id == IDC_APP_BROWSE_ADDON) {
            const int edit = id == IDC_APP_BROWSE_BEFORE ? IDC_APP_BEFORE : id == IDC_APP_BROWSE_AFTER ? IDC_APP_AFTER : IDC_APP_ADDON;
            WCHAR file[MAX_PATH] = {};
            // One character less than the buffer is requested, and the buffer starts zeroed, so
            // the copied text stays terminated.
            const std::u16string now = ItemText(edit, MAX_PATH - 1);
            std::char_traits<char16_t>::copy(file, now.c_str(), now.size());
            if (ShowFileDialog(m_hWnd, file, MAX_PATH, nullptr, id == IDC_APP_BROWSE_ADDON ? IDS_FILTER_ADDON : IDS_FILTER_APPLICATION, 0,
                               0x2a80000, nullptr, TRUE))
                SetItemText(edit, file);
            return TRUE;
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageApp::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DROPFILES) {
        // Drops are offered to the two program boxes only; the add-on box is filled by typing or
        // browsing.
        const int edits[] = {IDC_APP_BEFORE, IDC_APP_AFTER};
        *result = DropIntoPathEdit(reinterpret_cast<HDROP>(wParam), edits, 2);
        return TRUE;
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
