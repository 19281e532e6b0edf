// The dialog classes: each message reaches the object through its dialog
// procedure; the property page turns the sheet's notifications into its
// virtual functions and their answers back into PSNRET values.
#include "platform/afxdlgs.h"

#include <algorithm>
#include <utility>

#include "platform/monitors.h"
#include "platform/resources.h"

namespace {

CDialog* ObjectOf(HWND hwnd) { return reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

thread_local const CDialog* t_centring = nullptr;   // the modal dialog about to be made

} // namespace

INT_PTR CDialog::DoModal()
{
    t_centring = this;
    return DialogBoxParamW(AfxFindResourceHandle(MAKEINTRESOURCEW(static_cast<WORD>(m_nIDTemplate)), RT_DIALOG),
                           MAKEINTRESOURCEW(static_cast<WORD>(m_nIDTemplate)), m_hParent, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::Create(UINT templateId, HWND parent)
{
    if (templateId) m_nIDTemplate = templateId;
    if (parent) m_hParent = parent;
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(m_nIDTemplate));
    return CreateDialogParamW(AfxFindResourceHandle(name, RT_DIALOG), name, m_hParent, DialogProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

BOOL CDialog::CreateIndirect(const void* dialogTemplate, HWND parent)
{
    if (parent) m_hParent = parent;
    return CreateDialogIndirectParamW(nullptr, dialogTemplate, m_hParent, DialogProc, reinterpret_cast<LPARAM>(this)) !=
           nullptr;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx{saveAndValidate, this};
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE)) EndDialog(m_hWnd, IDOK);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDOK) OnOK();
    else if (LOWORD(wParam) == IDCANCEL) OnCancel();
    else return OnCmdMsg(LOWORD(wParam), lParam ? HIWORD(wParam) : CN_COMMAND, nullptr, nullptr);
    return TRUE;
}

BOOL CDialog::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }

BOOL CDialog::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result) || AfxReflectChildNotify(m_hWnd, message, wParam, lParam, &result)) {
        if (message == WM_CTLCOLORBTN || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG ||
            message == WM_CTLCOLOREDIT)
            return static_cast<INT_PTR>(result);   // the brush is the procedure's answer
        SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    switch (message) {
    case WM_INITDIALOG: {
        const bool centre = std::exchange(t_centring, nullptr) == this && !(GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_CHILD);
        RECT before{}, after{};
        ::GetWindowRect(m_hWnd, &before);
        const HWND self = m_hWnd;
        const BOOL r = OnInitDialog();
        if (centre && IsWindow(self) && ::GetWindowRect(self, &after) && after.left == before.left && after.top == before.top)
            CenterWindow();   // a modal dialog WM_INITDIALOG left where it was
        return r;
    }
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_NOTIFY:
        if (OnNotify(wParam, lParam, &result)) {
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    case WM_NCDESTROY:
        // The last message: a modeless dialog's object may delete itself.
        if (CWnd::FromHandlePermanent(m_hWnd) == this) Detach();
        m_hWnd = nullptr;
        PostNcDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* d = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // The object is the window's while it lives: the application's
        // loop offers a modeless dialog's input to its PreTranslateMessage.
        if (d->m_hWnd != hwnd && !CWnd::FromHandlePermanent(hwnd)) {
            d->m_hWnd = nullptr;
            d->Attach(hwnd);
        }
        d->m_hWnd = hwnd;
    }
    CDialog* d = ObjectOf(hwnd);
    return d ? d->Dispatch(message, wParam, lParam) : FALSE;
}

CPropertyPage::CPropertyPage(UINT templateId) : CDialog(templateId)
{
    m_psp.dwSize = sizeof m_psp;
    m_psp.pszTemplate = MAKEINTRESOURCEW(static_cast<WORD>(templateId));
    m_psp.hInstance = AfxFindResourceHandle(m_psp.pszTemplate, RT_DIALOG);
    m_psp.pfnDlgProc = PageProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

INT_PTR CPropertyPage::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The sheet hands over its copy of the page; ours is in lParam of it.
        auto* page = reinterpret_cast<CPropertyPage*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LPARAM>(static_cast<CDialog*>(page)));
        page->m_hWnd = hwnd;
        if (CPropertySheet* sheet = page->m_pSheet) {
            const HWND window = ::GetParent(hwnd);
            if (sheet->TakesSheetMessages()) {
                if (sheet->m_hWnd != window || !CWnd::FromHandlePermanent(window)) {
                    sheet->m_hWnd = nullptr;
                    sheet->SubclassWindow(window);
                }
            } else {
                sheet->m_hWnd = window;
            }
        }
        return page->Dispatch(message, wParam, reinterpret_cast<LPARAM>(page));
    }
    CDialog* d = ObjectOf(hwnd);
    return d ? static_cast<CPropertyPage*>(d)->Dispatch(message, wParam, lParam) : FALSE;
}

BOOL CPropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

void CPropertyPage::SetModified(BOOL changed)
{
    m_bModified = changed;
    if (m_hWnd) SendMessageW(::GetParent(m_hWnd), changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CPropertyPage::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    const auto* nm = reinterpret_cast<const PSHNOTIFY*>(lParam);
    switch (nm->hdr.code) {
    case PSN_SETACTIVE:
        *result = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *result = !OnKillActive();
        return TRUE;
    case PSN_APPLY:
        *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return TRUE;
    case PSN_RESET:
        OnReset();
        return TRUE;
    case PSN_QUERYCANCEL:
        *result = !OnQueryCancel();
        return TRUE;
    case PSN_WIZBACK:
        *result = OnWizardBack();
        return TRUE;
    case PSN_WIZNEXT:
        *result = OnWizardNext();
        return TRUE;
    case PSN_WIZFINISH:
        *result = !OnWizardFinish();
        return TRUE;
    default:
        return FALSE;
    }
}

CPropertySheet::CPropertySheet(LPCWSTR caption, HWND parent, UINT selectPage)
{
    if (caption) m_caption = caption;
    m_psh.dwSize = sizeof m_psh;
    m_psh.dwFlags = PSH_PROPSHEETPAGE;
    m_psh.hwndParent = parent;
    m_psh.nStartPage = selectPage;
}

PROPSHEETPAGEW CPropertySheet::SheetPageOf(CPropertyPage* page)
{
    PROPSHEETPAGEW psp = page->m_psp;
    if (!page->m_strHeaderTitle.empty()) {
        psp.dwFlags |= PSP_USEHEADERTITLE;
        psp.pszHeaderTitle = reinterpret_cast<LPCWSTR>(page->m_strHeaderTitle.c_str());
    }
    if (!page->m_strHeaderSubTitle.empty()) {
        psp.dwFlags |= PSP_USEHEADERSUBTITLE;
        psp.pszHeaderSubTitle = reinterpret_cast<LPCWSTR>(page->m_strHeaderSubTitle.c_str());
    }
    return psp;
}

HPROPSHEETPAGE CPropertySheet::CreatePage(CPropertyPage* page)
{
    page->m_pSheet = this;
    const PROPSHEETPAGEW psp = SheetPageOf(page);
    return CreatePropertySheetPageW(&psp);
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    page->m_pSheet = this;
    m_pages.push_back(page);
    if (!m_hWnd) return;
    const HPROPSHEETPAGE p = CreatePage(page);
    if (!p || !SendMessageW(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(p))) {
        DestroyPropertySheetPage(p);
        m_pages.pop_back();
    }
}

BOOL CPropertySheet::InsertPageAt(int index, CPropertyPage* page)
{
    if (!page || index < 0 || index >= GetPageCount()) return FALSE;
    CPropertySheet* before = page->m_pSheet;
    page->m_pSheet = this;
    m_pages.insert(m_pages.begin() + index, page);
    if (!m_hWnd) return TRUE;
    const HPROPSHEETPAGE p = CreatePage(page);
    if (p && SendMessageW(m_hWnd, PSM_INSERTPAGE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(p))) return TRUE;
    DestroyPropertySheetPage(p);
    m_pages.erase(m_pages.begin() + index);
    page->m_pSheet = before;
    return FALSE;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const
{
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index)
{
    if (index < 0 || index >= GetPageCount()) return;
    if (m_hWnd) SendMessageW(m_hWnd, PSM_REMOVEPAGE, static_cast<WPARAM>(index), 0);
    m_pages.erase(m_pages.begin() + index);
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

void CPropertySheet::SetWizardButtons(DWORD flags)
{
    if (m_hWnd) PostMessageW(m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

int CPropertySheet::GetActiveIndex() const
{
    if (!m_hWnd) return static_cast<int>(m_psh.nStartPage);
    const LRESULT page = SendMessageW(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0);
    return static_cast<int>(SendMessageW(m_hWnd, PSM_HWNDTOINDEX, static_cast<WPARAM>(page), 0));
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

BOOL CPropertySheet::SetActivePage(int index)
{
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return SendMessageW(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != 0;
}

INT_PTR CPropertySheet::DoModal()
{
    std::vector<PROPSHEETPAGEW> pages;
    for (CPropertyPage* p : m_pages) pages.push_back(SheetPageOf(p));
    m_psh.nPages = static_cast<UINT>(pages.size());
    m_psh.ppsp = pages.data();
    m_psh.pszCaption = reinterpret_cast<LPCWSTR>(m_caption.c_str());
    const INT_PTR r = PropertySheetW(&m_psh);
    m_hWnd = nullptr;
    if (r < 0) return -1;
    return r ? (IsWizard() ? ID_WIZFINISH : IDOK) : IDCANCEL;
}
