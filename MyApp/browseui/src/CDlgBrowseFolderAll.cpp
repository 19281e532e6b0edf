#include "browseui/TargetPickerDialog.h"

#include "platform/resources.h"
#include "platform/winuser.h"
#include "settingsui/TargetPicker.h"
#include "tasks/SideKinds.h"
#include "14-browseui.h"

namespace {

bool PickerHasOwnPage(DWORD kind) { return kind == SIDE_LOCAL || kind == SIDE_SHARE; }

int RunPickerWindow(const CDlgBrowseFolderAll& picker, HWND owner, DWORD allowedKinds, DWORD& kind,
                    std::u16string& location, CVykPropertyBag& bag)
{
    CDlgBrowseFolderAllWindow w(owner, allowedKinds, kind, location, bag);
    if (CDlgBrowse_Base* page = w.Page())
        page->SetNameEncryption(picker.NamePassword().c_str(), picker.EncryptName(), picker.OwnFormat());
    if (w.DoModal() != IDOK) return 0;
    kind = w.m_kind;
    location = w.m_location;
    bag.CopyFrom(w.m_bag);
    return 1;
}

}   // namespace

void InstallTargetPicker() { SetTargetPickerWindow(RunPickerWindow); }

int PickerKindRows(DWORD allowedKinds, DWORD* codes, int max)
{
    int n = 0;
    for (int i = 0; i < GetFileSysTypeCount() && n < max; ++i) {
        const tagSIDE_KIND_ROW* row = GetFileSysTypeRow(i);
        if (!row) continue;
        if (row->code != SIDE_LOCAL && !(row->code & allowedKinds)) continue;
        codes[n++] = row->code;
    }
    return n;
}

CDlgBrowseFolderAllWindow::CDlgBrowseFolderAllWindow(HWND owner, DWORD allowedKinds, DWORD kind,
                                                     const std::u16string& location, const CVykPropertyBag& bag)
    : CDialog(IDD_BROWSE_FOLDER_ALL, owner), m_kind(kind), m_location(location), m_allowed(allowedKinds)
{
    m_bag.CopyFrom(bag);
}

CDlgBrowseFolderAllWindow::~CDlgBrowseFolderAllWindow() = default;

BOOL CDlgBrowseFolderAllWindow::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_favourites.Load(PickerFavouritesFile());
    m_kinds.SubclassDlgItem(IDC_BROWSE_KINDS, this);
    RECT r{};
    ::GetClientRect(m_kinds.m_hWnd, &r);
    m_kinds.InsertColumn(0, u"", LVCFMT_LEFT, r.right - r.left - 4);
    DWORD codes[32];
    const int n = PickerKindRows(m_allowed, codes, 32);
    int selected = 0;
    m_filling = true;
    for (int i = 0; i < n; ++i) {
        const tagSIDE_KIND_ROW* row = nullptr;
        for (int k = 0; k < GetFileSysTypeCount(); ++k)
            if (GetFileSysTypeRow(k) && GetFileSysTypeRow(k)->code == codes[i]) row = GetFileSysTypeRow(k);
        WCHAR label[65] = {};
        if (!row || AfxLoadString(row->descriptionId, label, 65) <= 0) continue;
        const int at = m_kinds.InsertItem(i, label);
        m_kinds.SetItemData(at, codes[i]);
        if (codes[i] == m_kind) selected = at;
    }
    m_kinds.SetItemState(selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_filling = false;
    ShowKind(static_cast<DWORD>(m_kinds.GetItemData(selected)));
    ::SetFocus(m_kinds.m_hWnd);
    return FALSE;
}

void CDlgBrowseFolderAllWindow::ShowKind(DWORD kind)
{
    if (m_page) {
        if (m_page->m_hWnd) m_page->DestroyWindow();
        m_page.reset();
    }
    const bool same = kind == m_kind;
    m_kind = kind;
    if (PickerHasOwnPage(kind)) m_page = std::make_unique<CDlgBrowse_LocalFolder>(this);
    else m_page = std::make_unique<CDlgBrowse_Pending>(this);
    m_page->SetFavourites(m_favourites.ForKind(kind, true));
    if (!m_page->CreatePage(m_hWnd)) return;
    CVykPropertyBag none;
    m_page->LoadSettings(same ? m_location : std::u16string(), same ? m_bag : none);
    LayoutPage();
    ::ShowWindow(m_page->m_hWnd, SW_SHOW);
    // Tab goes from the kinds into the page, then to the buttons.
    ::SetWindowPos(m_page->m_hWnd, m_kinds.m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CDlgBrowseFolderAllWindow::LayoutPage()
{
    if (!m_page || !m_page->m_hWnd) return;
    RECT c{}, list{}, ok{};
    ::GetClientRect(m_hWnd, &c);
    ::GetWindowRect(m_kinds.m_hWnd, &list);
    ::GetWindowRect(GetDlgItem(IDOK), &ok);
    POINT tl{list.left, list.top}, br{list.right, list.bottom}, okTop{ok.left, ok.top};
    ::ScreenToClient(m_hWnd, &tl);
    ::ScreenToClient(m_hWnd, &br);
    ::ScreenToClient(m_hWnd, &okTop);
    const int left = br.x + 7, top = tl.y;
    ::MoveWindow(m_page->m_hWnd, left, top, c.right - 7 - left, okTop.y - 7 - top, TRUE);
}

void CDlgBrowseFolderAllWindow::OnOK()
{
    if (!m_page) return;
    // Enter in a page's path box is its "Go".
    if (auto* fsPage = dynamic_cast<CDlgBrowse_FileSys*>(m_page.get())) {
        const HWND box = ::GetDlgItem(fsPage->m_hWnd, IDC_BROWSE_PATH), focus = ::GetFocus();
        if (box && focus && (focus == box || ::IsChild(box, focus))) {
            fsPage->Apply();
            return;
        }
    }
    std::u16string path;
    CVykPropertyBag bag;
    // A page that refuses keeps the picker open and the side unchanged.
    if (!m_page->SaveSettings(path, bag, 1)) return;
    m_location = path;
    m_bag.CopyFrom(bag);
    m_favourites.Add(m_kind, m_location, m_bag);
    Close(IDOK);
}

void CDlgBrowseFolderAllWindow::OnCancel() { Close(IDCANCEL); }

void CDlgBrowseFolderAllWindow::Close(int id)
{
    if (m_page && m_page->m_hWnd) m_page->DestroyWindow();
    m_favourites.Save(PickerFavouritesFile());
    EndDialog(m_hWnd, id);
}

BOOL CDlgBrowseFolderAllWindow::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_BROWSE_NEW_FOLDER && HIWORD(wParam) == BN_CLICKED) {
        if (m_page) m_page->NewFolder();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CDlgBrowseFolderAllWindow::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == IDC_BROWSE_KINDS && h->code == LVN_ITEMCHANGED && !m_filling) {
        const auto* n = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if ((n->uNewState & LVIS_SELECTED) && !(n->uOldState & LVIS_SELECTED)) {
            const DWORD kind = static_cast<DWORD>(m_kinds.GetItemData(n->iItem));
            if (kind != m_kind || !m_page) ShowKind(kind);
        }
        return TRUE;
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CDlgBrowseFolderAllWindow::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const BOOL done = CDialog::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) LayoutPage();
    return done;
}
