/*
 * Gives dialog pages a common base: context help, the checks made when a page is left or finished,
 * and short helpers for reading and setting dialog items. State shared between the pages of a task
 * sheet sits in the one object TaskSheet returns, so ResetTaskSheet has to run before another
 * sheet uses it. A page hands the outcome of its own saving to LeaveWithSave or FinishWithSave,
 * and a failed save comes back as FALSE, which keeps the page open.
 */
#include "settingsui/MyPropertyPage.h"

#include "platform/resources.h"
#include "platform/winuser.h"
#include "settingsui/TaskWizard.h"
#include "uikit/BitmapLabel.h"
#include "tasks/TaskOptionRules.h"

tagTASK_SHEET_CONTEXT& TaskSheet()
{
    // Built on the first call and kept for the whole process, so its contents outlive a closed
    // sheet.
    static tagTASK_SHEET_CONTEXT context;
    return context;
}

void ResetTaskSheet()
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    tagSYNC_ITEM fresh;
    // The working item goes back to a default-built one. The pointers below are merely nulled;
    // nothing they point at is deleted here.
    CopySyncItem(&c.working, &fresh);
    c.bNewTask = false;
    c.pEditedTask = nullptr;
    c.pTasks = nullptr;
    c.pSheet = nullptr;
    c.pVssPage = c.pEncryptionPage = c.pRenamePage = c.pSpeedLimitPage = c.pMiscPage = nullptr;
    c.bFinished = false;
}

CMyPropertyPage::CMyPropertyPage(UINT templateId, UINT captionId) : CPropertyPage(templateId)
{
    // With a zero captionId, or a string that does not load, PSP_USETITLE stays clear and the
    // dialog template's own caption is the page title.
    if (captionId) {
        static thread_local std::u16string caption;
        WCHAR text[128] = {};
        if (AfxLoadString(captionId, text, 128) > 0) {
            m_psp.dwFlags |= PSP_USETITLE;
            caption = text;
            m_psp.pszTitle = caption.c_str();
        }
    }
}

CMyPropertyPage::~CMyPropertyPage() = default;

namespace {
constexpr UINT kHelpCommand = 57670;   // ID_HELP
}

BOOL CMyPropertyPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == kHelpCommand && HelpContext()) {
        OpenHelpContext(m_hWnd, HelpContext());
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CMyPropertyPage::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_HELP && HelpContext()) {
        OpenHelpContext(m_hWnd, HelpContext());
        *result = TRUE;
        return TRUE;
    }
    return CPropertyPage::OnWndMsg(message, wParam, lParam, result);
}

BOOL CMyPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

bool CMyPropertyPage::InWizard() const
{
    const CPropertySheet* sheet = GetSheet();
    return sheet && sheet->IsWizard();
}

void CMyPropertyPage::PostWizardButtons(DWORD buttons) const
{
    // Posted, not sent: the sheet handles it after the current message returns, so its own
    // handling of a page change cannot overwrite the buttons.
    if (m_hWnd) PostMessageW(::GetParent(m_hWnd), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(buttons));
}

BOOL CMyPropertyPage::LeaveWithSave(bool saved)
{
    if (!saved) return FALSE;
    return CPropertyPage::OnKillActive();
}

BOOL CMyPropertyPage::FinishWithSave(bool saved, int finishIndex)
{
    if (!saved) return FALSE;
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    // The options are adjusted before bFinished is set. A negative finishIndex or a clear bNewTask
    // leaves the working item as it is.
    if (c.bNewTask && finishIndex >= 0) AdjustTaskOptions(&c.working, finishIndex, -1, true);
    c.bFinished = true;
    return CPropertyPage::OnWizardFinish();
}

// Puts the first dropped file's path into the edit under the drop point, if its id is in the list.
// Returns 0 when a path was set and 1 otherwise; DragFinish releases the drop in both cases.
LRESULT CMyPropertyPage::DropIntoPathEdit(HDROP drop, const int* edits, int count)
{
    POINT pt{};
    DragQueryPoint(drop, &pt);
    const HWND child = RealChildWindowFromPoint(m_hWnd, pt);
    LRESULT result = 1;
    for (int i = 0; child && i < count; ++i) {
        if (::GetDlgCtrlID(child) != edits[i]) continue;
        WCHAR path[261] = {};
        if (DragQueryFileW(drop, 0, path, 261)) {
            SetWindowTextW(child, path);
            result = 0;
        }
        break;
    }
    DragFinish(drop);
    return result;
}

void CMyPropertyPage::PlainBrowseButtons(const int* ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (HWND b = GetDlgItem(ids[i])) {
            const LONG_PTR style = GetWindowLongPtrW(b, GWL_STYLE);
            // The mask clears bits 0, 1 and 3 of the style and BS_PUSHBUTTON is zero, so the other
            // style bits stay.
            SetWindowLongPtrW(b, GWL_STYLE, (style & ~static_cast<LONG_PTR>(0xB)) | BS_PUSHBUTTON);
        }
}

bool CMyPropertyPage::Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void CMyPropertyPage::SetChecked(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }

void CMyPropertyPage::EnableItem(int id, bool on)
{
    if (HWND h = GetDlgItem(id)) ::EnableWindow(h, on ? TRUE : FALSE);
}

void CMyPropertyPage::ShowItem(int id, bool on)
{
    if (HWND h = GetDlgItem(id)) ::ShowWindow(h, on ? SW_SHOW : SW_HIDE);
}

std::u16string CMyPropertyPage::ItemText(int id, int size) const
{
    // One more than size, for the terminator GetDlgItemTextW writes. The resize then drops the
    // unused tail, and a failed read gives an empty string.
    std::u16string text(static_cast<size_t>(size) + 1, u'\0');
    const int n = GetDlgItemTextW(m_hWnd, id, text.data(), size + 1);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return text;
}

void CMyPropertyPage::SetItemText(int id, const std::u16string& text) { SetDlgItemTextW(m_hWnd, id, text.c_str()); }

void CMyPropertyPage::FocusEdit(int id)
{
    if (HWND h = GetDlgItem(id)) {
        ::SetFocus(h);
        SendMessageW(h, EM_SETSEL, 0, -1);
    }
}

long long PageUnsignedNumber(const std::u16string& text)
{
    // Nine digits at most, so the sum cannot overflow. "0080" gives 80 and "0" gives 0, while an
    // empty text, a sign or a blank gives -1; callers that need a port must still refuse 0.
    if (text.empty() || text.size() > 9) return -1;
    long long n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

std::u16string PageNumberText(long long n)
{
    std::u16string s;
    for (char c : std::to_string(n)) s += static_cast<char16_t>(c);
    return s;
}

RECT ChildRectInParent(HWND child)
{
    RECT r{};
    ::GetWindowRect(child, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    const HWND parent = ::GetParent(child);
    ::ScreenToClient(parent, &corners[0]);
    ::ScreenToClient(parent, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}
