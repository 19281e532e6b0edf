/*
 * Moves the copy options between this page's controls and the task that the settings sheet is
 * working on. Activating the page loads a form struct from that task and Show draws it, while
 * leaving or finishing runs Save, which collects the form with Read and hands the outcome to the
 * base class helpers. Clicks on four of the boxes send the same form through a rule function and
 * back into Show, so enabled and visible states follow the click at once.
 */
#include "settingsui/PropertyPageCopy.h"

#include "platform/resources.h"
#include "platform/winuser.h"
#include "13-settingsui.h"

CPropertyPageCopy::CPropertyPageCopy() : CMyPropertyPage(IDD_PAGE_COPY) {}

BOOL CPropertyPageCopy::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // The order has to match kCopyPriorityData, since one index i picks both the caption and the
    // value stored with it.
    const UINT names[4] = {IDS_PRIORITY_ABOVE_NORMAL, IDS_PRIORITY_NORMAL, IDS_PRIORITY_BELOW_NORMAL, IDS_PRIORITY_IDLE};
    for (int i = 0; i < 4; ++i) {
        WCHAR text[64] = {};
        AfxLoadString(names[i], text, 64);
        const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // The value is stored under the index the combo box returned, not under i, so Show and
        // Read still find the right priority if the list sorts its entries.
        SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_SETITEMDATA, static_cast<WPARAM>(at), kCopyPriorityData[i]);
    }
    return TRUE;
}

void CPropertyPageCopy::Show(const tagCOPY_FORM& f)
{
    ShowItem(IDC_COPY_FOLDER_TIMES, f.folderTimesShown);
    SetChecked(IDC_COPY_EMPTY_FOLDER, f.emptyFolder);
    SetChecked(IDC_COPY_PROTECT_READONLY, f.protectReadOnly);
    SetChecked(IDC_COPY_VERIFY, f.verify);
    SetChecked(IDC_COPY_NTFS_PERMISSIONS, f.ntfs);
    SetChecked(IDC_COPY_FOLDER_TIMES, f.folderTimes);
    SetChecked(IDC_COPY_RETRY, f.retry);
    SetItemText(IDC_COPY_RETRY_COUNT, f.retryCount);
    EnableItem(IDC_COPY_RETRY_COUNT, f.retryCountEnabled);
    SetChecked(IDC_COPY_TEMP_FILE, f.tempFile);
    SetChecked(IDC_COPY_RESUME, f.resume);
    EnableItem(IDC_COPY_RESUME, f.resumeEnabled);
    SetItemText(IDC_COPY_THREAD_COUNT, f.threadCount);
    SetChecked(IDC_COPY_THREADS, f.threads);
    SetChecked(IDC_COPY_NO_SEGMENTS, f.noSegments);
    EnableItem(IDC_COPY_THREADS, f.threadsEnabled);
    EnableItem(IDC_COPY_THREAD_COUNT, f.threadCountEnabled);
    EnableItem(IDC_COPY_NO_SEGMENTS, f.noSegmentsEnabled);
    ShowItem(IDC_COPY_NO_SEGMENTS, f.noSegmentsShown);
    const LRESULT n = SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_GETCOUNT, 0, 0);
    // The entry is found by its stored value, not by position. A priority that no entry carries
    // leaves the current selection alone.
    for (LRESULT i = 0; i < n; ++i)
        if (SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == f.priority)
            SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

tagCOPY_FORM CPropertyPageCopy::Read() const
{
    // The enabled and shown flags are not filled here; OnCommand adds them before it passes the
    // form to Show.
    tagCOPY_FORM f;
    f.emptyFolder = Checked(IDC_COPY_EMPTY_FOLDER);
    f.protectReadOnly = Checked(IDC_COPY_PROTECT_READONLY);
    f.tempFile = Checked(IDC_COPY_TEMP_FILE);
    f.verify = Checked(IDC_COPY_VERIFY);
    f.ntfs = Checked(IDC_COPY_NTFS_PERMISSIONS);
    f.folderTimes = Checked(IDC_COPY_FOLDER_TIMES);
    f.retry = Checked(IDC_COPY_RETRY);
    f.retryCount = ItemText(IDC_COPY_RETRY_COUNT, 16);
    f.resume = Checked(IDC_COPY_RESUME);
    f.threads = Checked(IDC_COPY_THREADS);
    f.threadCount = ItemText(IDC_COPY_THREAD_COUNT, 16);
    f.noSegments = Checked(IDC_COPY_NO_SEGMENTS);
    const LRESULT sel = SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_GETCURSEL, 0, 0);
    // With nothing selected CB_GETCURSEL returns CB_ERR, which is -1, so the priority becomes -1
    // and no item data is asked for.
    f.priority = sel < 0 ? -1 : static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_COPY_PRIORITY, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    return f;
}

BOOL CPropertyPageCopy::OnSetActive()
{
    Show(LoadCopySection(TaskSheet().working));
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageCopy::Save()
{
    tagCOPY_FORM f = Read();
    if (SaveCopySection(TaskSheet().working, f)) return true;
    // The edit gets the thread count as it stands in f after the failed save, then the focus, so
    // the user lands on the field to correct.
    SetItemText(IDC_COPY_THREAD_COUNT, f.threadCount);
    FocusEdit(IDC_COPY_THREAD_COUNT);
    return false;
}

BOOL CPropertyPageCopy::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageCopy::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexCopy); }

BOOL CPropertyPageCopy::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED &&
        (id == IDC_COPY_THREADS || id == IDC_COPY_RETRY || id == IDC_COPY_TEMP_FILE || id == IDC_COPY_NTFS_PERMISSIONS)) {
        // The thread and permission clicks work on the task itself; the retry and temp file clicks
        // get just the form, which reaches the task in Save.
        tagSYNC_ITEM& w = TaskSheet().working;
        tagCOPY_FORM f = Read();
        if (id == IDC_COPY_THREADS) CopyThreadsClicked(w, f);
        if (id == IDC_COPY_RETRY) CopyRetryClicked(f);
        if (id == IDC_COPY_TEMP_FILE) CopyTempFileClicked(f);
        if (id == IDC_COPY_NTFS_PERMISSIONS) w.CopyOptions.bCopyNtfsPermissions = f.ntfs ? 1 : 0;
        // Show applies every flag, so those the click did not decide are read back from the live
        // controls. Left at the struct's defaults, they could hide or disable controls that the
        // click has nothing to do with.
        f.folderTimesShown = ::IsWindowVisible(GetDlgItem(IDC_COPY_FOLDER_TIMES)) != FALSE;
        f.threadsEnabled = ::IsWindowEnabled(GetDlgItem(IDC_COPY_THREADS)) != FALSE;
        // A thread click skips these three so that what CopyThreadsClicked put in the form reaches
        // Show. The retry and temp file tests below do the same for their own flag.
        if (id != IDC_COPY_THREADS) {
            f.threadCountEnabled = ::IsWindowEnabled(GetDlgItem(IDC_COPY_THREAD_COUNT)) != FALSE;
            f.noSegmentsEnabled = ::IsWindowEnabled(GetDlgItem(IDC_COPY_NO_SEGMENTS)) != FALSE;
            f.noSegmentsShown = ::IsWindowVisible(GetDlgItem(IDC_COPY_NO_SEGMENTS)) != FALSE;
        }
        if (id != IDC_COPY_RETRY) f.retryCountEnabled = ::IsWindowEnabled(GetDlgItem(IDC_COPY_RETRY_COUNT)) != FALSE;
        if (id != IDC_COPY_TEMP_FILE) f.resumeEnabled = ::IsWindowEnabled(GetDlgItem(IDC_COPY_RESUME)) != FALSE;
        Show(f);
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}
