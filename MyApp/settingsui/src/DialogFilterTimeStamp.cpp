/*
 * Runs a modal dialog that edits the time range filter of one task in place. Each relevant click
 * reads the controls into m_form, lets a rule function adjust that form, and shows the result
 * again. OK saves through the same form and closes the dialog if the save is accepted. The task
 * pointer is kept for the dialog's whole life, so the task must outlive it.
 */
#include "settingsui/DialogFilterTimeStamp.h"

#include "platform/commctrl.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/winuser.h"
#include "settingsui/PropertyPageFilter.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"

namespace {

bool RangeChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void RangeEnable(HWND dialog, int id, bool on)
{
    // A control that the template lacks is skipped.
    if (HWND h = ::GetDlgItem(dialog, id)) ::EnableWindow(h, on ? TRUE : FALSE);
}

SYSTEMTIME RangePicker(HWND dialog, int id)
{
    SYSTEMTIME t{};
    SendDlgItemMessageW(dialog, id, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
    return t;
}

void RangeSetPicker(HWND dialog, int id, const SYSTEMTIME& t)
{
    SendDlgItemMessageW(dialog, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
}

}   // namespace

// The pointer is used later without a null check; AskTaskTimeRange turns null away before it gets
// here.
CDialogFilterTimeStamp::CDialogFilterTimeStamp(tagSYNC_ITEM* task, UINT templateId, HWND parent)
    : CDialog(templateId, parent), m_task(task)
{
}

BOOL CDialogFilterTimeStamp::OnInitDialog()
{
    CDialog::OnInitDialog();
    WCHAR caption[256] = {};
    GetWindowTextW(m_hWnd, caption, 256);
    std::u16string title = caption;
    // Caption "Range" with task 12 named Docs gives "Range--(12:Docs)".
    title += u"--(" + PageNumberText(m_task->General.dwTaskID) + u":" + m_task->General.szTaskName + u")";
    SetWindowTextW(m_hWnd, title.c_str());
    // The locale's short date and time, else the program's own picture.
    WCHAR date[80] = {}, time[80] = {};
    std::u16string picture;
    // The returned length counts the terminator, so a result above 1 means real text. Both
    // pictures must be there, or the fallback replaces the pair.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, date, 80) > 1 &&
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, time, 80) > 1) {
        picture = std::u16string(date) + u"-" + time;
    } else {
        WCHAR fallback[80] = {};
        AfxLoadString(IDS_RANGE_PICTURE, fallback, 80);
        picture = fallback;
    }
    SendDlgItemMessageW(m_hWnd, IDC_RANGE_FROM, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    SendDlgItemMessageW(m_hWnd, IDC_RANGE_TO, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    // 31 characters plus the terminator fill the 32-character buffer in Read.
    SendDlgItemMessageW(m_hWnd, IDC_RANGE_PAST, EM_LIMITTEXT, 31, 0);
    LoadFromTask();
    // Returning FALSE tells the dialog manager that the focus is already set; with TRUE it would
    // move it to the first control.
    if (HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL)) ::SetFocus(cancel);
    return FALSE;
}

void CDialogFilterTimeStamp::Show(const tagTIME_RANGE_FORM& f)
{
    CheckDlgButton(m_hWnd, IDC_RANGE_ON, f.timeRange ? BST_CHECKED : BST_UNCHECKED);
    // The radio ids must stay in step with the type numbers, since a type is the offset from
    // IDC_RANGE_AFTER_LAST: type 3 selects that id plus 3.
    CheckRadioButton(m_hWnd, IDC_RANGE_AFTER_LAST, IDC_RANGE_RANGE, IDC_RANGE_AFTER_LAST + f.timeType);
    for (int id : {IDC_RANGE_AFTER_LAST, IDC_RANGE_IN_PAST, IDC_RANGE_ONE_DAY, IDC_RANGE_RANGE})
        RangeEnable(m_hWnd, id, f.radiosEnabled);
    SetDlgItemTextW(m_hWnd, IDC_RANGE_PAST, f.past.c_str());
    RangeEnable(m_hWnd, IDC_RANGE_PAST, f.pastEnabled);
    RangeSetPicker(m_hWnd, IDC_RANGE_DAY, f.day);
    RangeEnable(m_hWnd, IDC_RANGE_DAY, f.dayEnabled);
    RangeSetPicker(m_hWnd, IDC_RANGE_FROM, f.from);
    RangeSetPicker(m_hWnd, IDC_RANGE_TO, f.to);
    RangeEnable(m_hWnd, IDC_RANGE_FROM, f.rangeEnabled);
    RangeEnable(m_hWnd, IDC_RANGE_TO, f.rangeEnabled);
    CheckDlgButton(m_hWnd, IDC_RANGE_BACKUP_UNCHANGED, f.backupUnchanged ? BST_CHECKED : BST_UNCHECKED);
    RangeEnable(m_hWnd, IDC_RANGE_BACKUP_UNCHANGED, f.backupUnchangedEnabled);
}

tagTIME_RANGE_FORM CDialogFilterTimeStamp::Read() const
{
    // Starting from the last form keeps the values that no control holds, such as the enabled
    // flags not read below.
    tagTIME_RANGE_FORM f = m_form;
    f.timeControls = ::GetDlgItem(m_hWnd, IDC_RANGE_ON) != nullptr;
    f.timeRange = RangeChecked(m_hWnd, IDC_RANGE_ON);
    // Offset 2 belongs to no type handled here. If no button is checked, the previous type stays.
    for (int type : {0, 1, 3, 4})
        if (RangeChecked(m_hWnd, IDC_RANGE_AFTER_LAST + type)) f.timeType = type;
    WCHAR past[32] = {};
    GetDlgItemTextW(m_hWnd, IDC_RANGE_PAST, past, 32);
    f.past = past;
    f.day = RangePicker(m_hWnd, IDC_RANGE_DAY);
    f.from = RangePicker(m_hWnd, IDC_RANGE_FROM);
    f.to = RangePicker(m_hWnd, IDC_RANGE_TO);
    f.backupUnchanged = RangeChecked(m_hWnd, IDC_RANGE_BACKUP_UNCHANGED);
    f.backupUnchangedEnabled = ::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_RANGE_BACKUP_UNCHANGED)) != FALSE;
    return f;
}

int CDialogFilterTimeStamp::LoadFromTask()
{
    // A template without the main check box has no time range to load, which counts as success and
    // leaves m_form alone.
    if (!::GetDlgItem(m_hWnd, IDC_RANGE_ON)) return 1;
    FILETIME now{};
    // This clock is in UTC, not local time.
    GetSystemTimeAsFileTime(&now);
    m_form = LoadTimeRange(*m_task, now);
    SetDlgItemTextW(m_hWnd, IDC_RANGE_LAST_TIME, FilterLastRunText(m_task->ftLast).c_str());
    Show(m_form);
    return 1;
}

int CDialogFilterTimeStamp::SaveToTask()
{
    m_form = Read();
    // On refusal m_form.focus names the control to correct.
    if (SaveTimeRange(*m_task, m_form)) return 1;
    // The form's end time is put back in the picker, so the user sees the value the save left
    // there.
    if (m_form.focus == IDC_RANGE_TO) RangeSetPicker(m_hWnd, IDC_RANGE_TO, m_form.to);
    if (HWND h = ::GetDlgItem(m_hWnd, m_form.focus)) ::SetFocus(h);
    // Selecting the whole text lets the next keystroke replace it.
    if (m_form.focus == IDC_RANGE_PAST) SendDlgItemMessageW(m_hWnd, IDC_RANGE_PAST, EM_SETSEL, 0, -1);
    return 0;
}

void CDialogFilterTimeStamp::OnOK()
{
    if (SaveToTask()) EndDialog(m_hWnd, IDOK);
}

BOOL CDialogFilterTimeStamp::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        if (id == IDC_RANGE_ON) {
            // Show overwrites all the controls, so what the user has typed must be read first or
            // it would be lost.
            m_form = Read();
            TimeRangeChanged(*m_task, m_form);
            Show(m_form);
        } else if (id == IDC_RANGE_AFTER_LAST || id == IDC_RANGE_IN_PAST || id == IDC_RANGE_ONE_DAY || id == IDC_RANGE_RANGE) {
            m_form = Read();
            TimeRangeTypeClicked(*m_task, m_form, id - IDC_RANGE_AFTER_LAST);
            Show(m_form);
        }
    }
    // Clicks handled above are passed on to the base class as well.
    return CDialog::OnCommand(wParam, lParam);
}

INT_PTR AskTaskTimeRange(tagSYNC_ITEM* task)
{
    // With no task there is nothing to edit, which the caller sees as a cancel.
    if (!task) return IDCANCEL;
    CDialogFilterTimeStamp dialog(task, IDD_TIME_RANGE, nullptr);
    return dialog.DoModal() == IDCANCEL ? IDCANCEL : IDOK;
}
