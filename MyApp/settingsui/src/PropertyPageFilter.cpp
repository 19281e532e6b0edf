/*
 * Moves filter settings between the working task and the dialog's controls, with a tagFILTER_FORM
 * as the go-between. Activating the page loads the form from the task and shows it; leaving the
 * page, Next and Finish read the controls back and store them, and a refused value gets the focus.
 * Clicks on the options take the same round trip: the controls are read, a rule function adjusts
 * the form, and the form is written back. The time controls may be absent from the dialog
 * template, so reading and showing both stop early without them.
 */
#include "settingsui/PropertyPageFilter.h"

#include "foundation/SafeText.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "tasks/TaskOptionRules.h"
#include "uikit/CVykToolTip.h"
#include "uikit/ItemMngr.h"
#include "11-uikit.h"
#include "12-shell.h"
#include "13-settingsui.h"
#include "ResourceIds.h"

namespace {

std::u16string FilterLoadText(UINT id)
{
    // The buffer starts zeroed, so a load that writes nothing gives an empty string. The text is
    // limited to 259 characters and the terminator.
    WCHAR text[260] = {};
    AfxLoadString(id, text, 260);
    return text;
}

}   // namespace

// Two values of the time are markers, not times: 0 gives the "never run" text and 1 gives the
// label followed by the cancelled text. Any other value is shown in local time as label, short
// date, a hyphen and the 24-hour time. If either conversion fails the result is empty, without the
// label.
std::u16string FilterLastRunText(const FILETIME& last)
{
    const ULONGLONG v = FileTimeToU64(last);
    if (v == 0) return FilterLoadText(IDS_LIST_NEVER_RUN);
    if (v == 1) return FilterLoadText(IDS_PREVIEW_LAST_TIME) + FilterLoadText(IDS_STATUS_CANCELED);
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&last, &local) || !FileTimeToSystemTime(&local, &st)) return u"";
    WCHAR date[64] = {}, time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &st, nullptr, time, 64);
    return FilterLoadText(IDS_PREVIEW_LAST_TIME) + date + u"-" + time;
}

CPropertyPageFilter::CPropertyPageFilter(UINT templateId, UINT captionId) : CMyPropertyPage(templateId, captionId) {}

// The time range checkbox stands for the whole group of time controls: if it exists, the others
// are expected to exist too.
bool CPropertyPageFilter::HasTimeControls() const { return GetDlgItem(IDC_FILTER_TIME_RANGE) != nullptr; }

BOOL CPropertyPageFilter::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const int browse[] = {IDC_FILTER_FIND_TYPES};
    PlainBrowseButtons(browse, 1);
    if (HWND combo = GetDlgItem(IDC_FILTER_TYPES)) {
        m_types.AttachCombo(combo);
        TypeItemList().FillComboBox(m_hWnd, IDC_FILTER_TYPES, TRUE);
    }
    if (CVykToolTip* tip = GetSharedToolTip()) {
        // The edit window is asked for after AttachCombo above. The tool is registered with empty
        // text here; SetTypesTip fills it on each load and each change of the types.
        if (m_types.GetEditWindow()) tip->SetTool(m_types.GetEditWindow(), 0, nullptr, u"", 0);
        tip->AddWindowTool(GetDlgItem(IDC_FILTER_FIND_TYPES), IDS_TIP_FIND_TYPES);
    }
    SendDlgItemMessageW(m_hWnd, IDC_FILTER_PAST, EM_LIMITTEXT, 31, 0);
    return TRUE;
}

void CPropertyPageFilter::SetTypesTip(const std::u16string& text)
{
    CVykToolTip* tip = GetSharedToolTip();
    if (tip && m_types.GetEditWindow()) tip->SetTool(m_types.GetEditWindow(), 0, nullptr, text.c_str(), 0);
}

void CPropertyPageFilter::Show(const tagFILTER_FORM& f)
{
    // Writing the text of an edit moves its caret to the start, so a text that already matches is
    // left alone. Without the test, a click on an unrelated checkbox would disturb the types
    // field.
    if (ItemText(IDC_FILTER_TYPES, kFilterTypesMax) != f.types) SetItemText(IDC_FILTER_TYPES, f.types);
    EnableItem(IDC_FILTER_TYPES, f.typesEnabled);
    EnableItem(IDC_FILTER_FIND_TYPES, f.typesEnabled);
    SetChecked(IDC_FILTER_EXCLUDE, f.exclude);
    EnableItem(IDC_FILTER_EXCLUDE, f.excludeEnabled);
    SetChecked(IDC_FILTER_INCLUDE_DIR, f.includeDir);
    if (!HasTimeControls()) return;
    SetChecked(IDC_FILTER_TIME_RANGE, f.timeRange);
    // The radio ids must be consecutive, since timeType is an offset from the first: 0 checks
    // IDC_FILTER_AFTER_LAST and 1 checks the id after it. Read and OnCommand count in the same
    // way.
    CheckRadioButton(m_hWnd, IDC_FILTER_AFTER_LAST, IDC_FILTER_ASK_RANGE, IDC_FILTER_AFTER_LAST + f.timeType);
    for (int id = IDC_FILTER_AFTER_LAST; id <= IDC_FILTER_ASK_RANGE; ++id) EnableItem(id, f.radiosEnabled);
    SetItemText(IDC_FILTER_PAST, f.past);
    EnableItem(IDC_FILTER_PAST, f.pastEnabled);
    SetChecked(IDC_FILTER_FOLDERS_BY_TIME, f.filterFolder);
    EnableItem(IDC_FILTER_FOLDERS_BY_TIME, f.filterFolderEnabled);
    SetChecked(IDC_FILTER_IGNORE_CHANGING, f.ignoreChanging);
    SetItemText(IDC_FILTER_CHANGING_SECONDS, f.changingSeconds);
    EnableItem(IDC_FILTER_CHANGING_SECONDS, f.changingEnabled);
    SetChecked(IDC_FILTER_IGNORE_DST, f.ignoreDst);
    SetChecked(IDC_FILTER_LARGE_FILES, f.largeFiles);
    SetItemText(IDC_FILTER_LARGE_SIZE, f.largeSize);
    EnableItem(IDC_FILTER_LARGE_SIZE, f.largeEnabled);
    SetChecked(IDC_FILTER_ONLY_DAYTIME, f.onlyDaytime);
    // This box has no enabled flag of its own and follows the one for large files.
    EnableItem(IDC_FILTER_ONLY_DAYTIME, f.largeEnabled);
    SetChecked(IDC_FILTER_ONLY_SCAN_SOURCE, f.onlyScanSource);
    EnableItem(IDC_FILTER_ONLY_SCAN_SOURCE, f.onlyScanSourceEnabled);
}

// Rebuilds the form that Show wrote. The enabled flags come from three sources: m_typesEnabled as
// kept at the last load, the tick of the checkbox that governs a field, or the present state of
// the window itself. Without time controls the remaining members keep the defaults of
// tagFILTER_FORM.
tagFILTER_FORM CPropertyPageFilter::Read() const
{
    tagFILTER_FORM f;
    f.timeControls = HasTimeControls();
    f.types = ItemText(IDC_FILTER_TYPES, kFilterTypesMax);
    f.typesEnabled = m_typesEnabled;
    f.exclude = Checked(IDC_FILTER_EXCLUDE);
    f.excludeEnabled = ::IsWindowEnabled(GetDlgItem(IDC_FILTER_EXCLUDE)) != FALSE;
    f.includeDir = Checked(IDC_FILTER_INCLUDE_DIR);
    if (!f.timeControls) return f;
    f.timeRange = Checked(IDC_FILTER_TIME_RANGE);
    f.radiosEnabled = f.timeRange;
    // If no radio button is checked, timeType keeps its default from the form.
    for (int i = 0; i < 3; ++i)
        if (Checked(IDC_FILTER_AFTER_LAST + i)) f.timeType = i;
    f.past = ItemText(IDC_FILTER_PAST, 32);
    f.pastEnabled = ::IsWindowEnabled(GetDlgItem(IDC_FILTER_PAST)) != FALSE;
    f.filterFolder = Checked(IDC_FILTER_FOLDERS_BY_TIME);
    f.filterFolderEnabled = ::IsWindowEnabled(GetDlgItem(IDC_FILTER_FOLDERS_BY_TIME)) != FALSE;
    f.ignoreChanging = Checked(IDC_FILTER_IGNORE_CHANGING);
    f.changingSeconds = ItemText(IDC_FILTER_CHANGING_SECONDS, 16);
    f.changingEnabled = f.ignoreChanging;
    f.ignoreDst = Checked(IDC_FILTER_IGNORE_DST);
    f.largeFiles = Checked(IDC_FILTER_LARGE_FILES);
    f.largeSize = ItemText(IDC_FILTER_LARGE_SIZE, 16);
    f.largeEnabled = f.largeFiles;
    f.onlyDaytime = Checked(IDC_FILTER_ONLY_DAYTIME);
    f.onlyScanSource = Checked(IDC_FILTER_ONLY_SCAN_SOURCE);
    f.onlyScanSourceEnabled = ::IsWindowEnabled(GetDlgItem(IDC_FILTER_ONLY_SCAN_SOURCE)) != FALSE;
    return f;
}

int CPropertyPageFilter::LoadFromTask(tagSYNC_ITEM& task)
{
    const tagFILTER_FORM f = LoadFilterSection(task, HasTimeControls());
    // Read takes this flag from the member and not from the window, so it has to be renewed with
    // every load.
    m_typesEnabled = f.typesEnabled;
    Show(f);
    SetTypesTip(task.Filter.szTypes);
    if (HasTimeControls()) SetItemText(IDC_FILTER_LAST_TIME, FilterLastRunText(task.ftLast));
    return 1;
}

// Returns 1 when the section was stored and 0 when a field was refused. In the second case
// SaveFilterSection leaves the id of the field in f.focus, and the seconds and size texts in f are
// put back into their controls.
int CPropertyPageFilter::SaveToTask(tagSYNC_ITEM& task)
{
    tagFILTER_FORM f = Read();
    if (SaveFilterSection(task, f)) {
        TypeItemList().AddItem(task.Filter.szTypes, CItemMngr::kKindUser, TRUE);
        return 1;
    }
    // Refused types do not go into the recent list. When another field is at fault, the types are
    // still added below before the focus moves.
    if (f.focus == IDC_FILTER_TYPES) {
        if (HWND combo = GetDlgItem(IDC_FILTER_TYPES)) ::SetFocus(combo);
        return 0;
    }
    TypeItemList().AddItem(task.Filter.szTypes, CItemMngr::kKindUser, TRUE);
    if (f.focus == IDC_FILTER_CHANGING_SECONDS) SetItemText(f.focus, f.changingSeconds);
    if (f.focus == IDC_FILTER_LARGE_SIZE) SetItemText(f.focus, f.largeSize);
    FocusEdit(f.focus);
    return 0;
}

BOOL CPropertyPageFilter::OnSetActive()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    const bool last = w.Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE || w.Encryption.dwEncryptOpt == DECRYPT_IN_PLACE;
    PostWizardButtons(last ? (PSWIZB_BACK | PSWIZB_FINISH) : (PSWIZB_BACK | PSWIZB_NEXT));
    // Runs before the load, so the controls show the task as this call leaves it.
    FilterPageActivated(w);
    LoadFromTask(w);
    return CMyPropertyPage::OnSetActive();
}

BOOL CPropertyPageFilter::OnKillActive() { return LeaveWithSave(SaveToTask(TaskSheet().working) != 0); }

// Returning -1 keeps the wizard on this page. That serves a refused save, and also in-place
// encryption or decryption, where this page is the last one and the sheet is closed through IDOK
// instead.
LRESULT CPropertyPageFilter::OnWizardNext()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    if (!SaveToTask(w)) return -1;
    if (w.Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE || w.Encryption.dwEncryptOpt == DECRYPT_IN_PLACE) {
        AdjustTaskOptions(&w, kFinishIndexFilter, -1, TaskSheet().bNewTask);
        // Set before IDOK is posted, so the flag is in place when the parent handles the command.
        // Posting lets this handler return first.
        TaskSheet().bFinished = true;
        ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, IDOK, 0);
        return -1;
    }
    return CMyPropertyPage::OnWizardNext();
}

BOOL CPropertyPageFilter::OnWizardFinish() { return FinishWithSave(SaveToTask(TaskSheet().working) != 0, kFinishIndexFilter); }

// The new text comes as a parameter because the edit may still hold the old one when a list entry
// is picked. FilterTypesChanged gets the form with that text, and its types and excludeEnabled are
// then carried to the controls.
void CPropertyPageFilter::TypesChanged(const std::u16string& text)
{
    tagFILTER_FORM f = Read();
    f.types = text;
    const std::u16string tip = FilterTypesChanged(f);
    const std::u16string shown = ItemText(IDC_FILTER_TYPES, kFilterTypesMax);
    // Case is ignored, so "*.TXT" against "*.txt" leaves the field and its caret untouched.
    if (WcsICmp(shown.c_str(), f.types.c_str()) != 0) SetItemText(IDC_FILTER_TYPES, f.types);
    SetTypesTip(tip);
    // Read reports the tick even on a disabled box, so the tick must be cleared or it would still
    // be saved.
    if (!f.excludeEnabled) SetChecked(IDC_FILTER_EXCLUDE, false);
    EnableItem(IDC_FILTER_EXCLUDE, f.excludeEnabled);
}

void CPropertyPageFilter::BrowseFileTypes()
{
    // The file-extension picker fills the text; the recent list keeps it.
    const std::u16string text = ItemText(IDC_FILTER_TYPES, kFilterTypesMax);
    if (text.empty()) return;
    TypeItemList().AddItem(text.c_str(), CItemMngr::kKindUser, TRUE);
    // Resetting the combo clears its edit as well, which is why the text was read first.
    // CB_SETCURSEL sends no CBN_SELCHANGE, so TypesChanged has to be called by hand.
    SendDlgItemMessageW(m_hWnd, IDC_FILTER_TYPES, CB_RESETCONTENT, 0, 0);
    TypeItemList().FillComboBox(m_hWnd, IDC_FILTER_TYPES, TRUE);
    SendDlgItemMessageW(m_hWnd, IDC_FILTER_TYPES, CB_SETCURSEL, 0, 0);
    TypesChanged(ItemText(IDC_FILTER_TYPES, kFilterTypesMax));
}

BOOL CPropertyPageFilter::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_FILTER_TYPES && code == CBN_EDITCHANGE) {
        TypesChanged(ItemText(IDC_FILTER_TYPES, kFilterTypesMax));
    } else if (id == IDC_FILTER_TYPES && code == CBN_SELCHANGE) {
        // At CBN_SELCHANGE the edit does not show the new choice yet, so the text is fetched from
        // the list by index. A missing selection gives -1, and it is ignored just like an entry of
        // kFilterTypesMax characters or more.
        const LRESULT sel = SendDlgItemMessageW(m_hWnd, IDC_FILTER_TYPES, CB_GETCURSEL, 0, 0);
        const LRESULT len = sel < 0 ? -1 : SendDlgItemMessageW(m_hWnd, IDC_FILTER_TYPES, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
        if (len >= 0 && len < kFilterTypesMax) {
            // CB_GETLBTEXT also writes a terminator: "*.doc" has length 5, needs 6 characters and
            // is cut back to 5 afterwards.
            std::u16string text(static_cast<size_t>(len) + 1, u'\0');
            SendDlgItemMessageW(m_hWnd, IDC_FILTER_TYPES, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<size_t>(len));
            TypesChanged(text);
        }
    } else if (code == BN_CLICKED) {
        const tagSYNC_ITEM& w = TaskSheet().working;
        tagFILTER_FORM f = Read();
        bool show = true;
        if (id == IDC_FILTER_FIND_TYPES) {
            BrowseFileTypes();
            // BrowseFileTypes updates the controls itself. Showing f, which was read before it
            // ran, would put old values back.
            show = false;
        } else if (id == IDC_FILTER_TIME_RANGE) {
            FilterTimeRangeClicked(f);
        } else if (id >= IDC_FILTER_AFTER_LAST && id <= IDC_FILTER_ASK_RANGE) {
            f.timeType = id - IDC_FILTER_AFTER_LAST;
            FilterTimeTypeClicked(f, f.timeType);
        } else if (id == IDC_FILTER_IGNORE_CHANGING) {
            FilterChangingClicked(f);
        } else if (id == IDC_FILTER_LARGE_FILES) {
            FilterLargeFilesClicked(f);
        } else if (id == IDC_FILTER_IGNORE_DST) {
            FilterDstClicked(w, f);
        } else {
            show = false;
        }
        if (show) Show(f);
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageFilter::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMBO_DELETE_ITEM && reinterpret_cast<HWND>(lParam) == GetDlgItem(IDC_FILTER_TYPES)) {
        // The combo's index is used directly as the index in the list, so both must hold the
        // entries in the same order.
        TypeItemList().RemoveAt(static_cast<int>(wParam));
        *result = 0;
        return TRUE;
    }
    // WM_DESTROY reaches a parent before its children are destroyed, so the edit and button
    // handles are still valid for removing their tools from the shared tooltip.
    if (message == WM_DESTROY) {
        if (CVykToolTip* tip = GetSharedToolTip()) {
            if (m_types.GetEditWindow()) tip->RemoveTool(m_types.GetEditWindow(), 0);
            if (HWND b = GetDlgItem(IDC_FILTER_FIND_TYPES)) tip->RemoveTool(b, 0);
        }
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
