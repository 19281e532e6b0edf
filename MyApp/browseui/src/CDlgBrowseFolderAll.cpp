/*
 * Runs a modal dialog in which the user picks a storage kind from a list and then a location on
 * that kind's page. A newly selected row goes from OnNotify through OnKindSelected to ShowPage,
 * which creates the page on first use and keeps it until the dialog closes. m_page and m_current
 * describe the page on show, while m_kind, m_location and m_bag hold the caller's values at first
 * and then those of the page last left. OK asks the shown page for its settings, stores them in
 * those three members and closes; the caller's variables change after IDOK alone.
 */
#include "browseui/TargetPickerDialog.h"

#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/shellfolders.h"
#include "settingsui/TargetPicker.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "13-settingsui.h"
#include "14-browseui.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 100;

// kind, location and bag go both ways: they seed the window and receive the choice. The window
// works on its own copies, because switching pages overwrites them even if the user cancels later.
int RunPickerWindow(const CDlgBrowseFolderAll& picker, HWND owner, DWORD allowedKinds, DWORD& kind,
                    std::u16string& location, CVykPropertyBag& bag)
{
    CDlgBrowseFolderAllWindow w(owner, PickerAllowedKinds(allowedKinds, GlobalSettings().bVYK != 0), kind, location,
                                bag);
    // Has to come before DoModal: OnInitDialog already shows the first page, and ShowPage passes
    // these values on just before it creates a page's window.
    w.SetNameEncryption(picker.NamePassword().c_str(), picker.EncryptName(), picker.OwnFormat());
    if (w.DoModal() != IDOK) return 0;
    kind = w.m_kind;
    location = w.m_location;
    bag.CopyFrom(w.m_bag);
    return 1;
}

}   // namespace

void InstallTargetPicker() { SetTargetPickerWindow(RunPickerWindow); }

DWORD PickerAllowedKinds(DWORD callerMask, bool webDownload)
{
    return webDownload ? callerMask : callerMask & ~static_cast<DWORD>(SIDE_WEB_DOWNLOAD);
}

// Gives the parent of the documents folder: "/home/user/Documents/" loses its trailing slash and
// becomes "/home/user". A failed lookup, an empty path or a folder directly under the root, such
// as "/Documents", gives "/".
std::u16string PickerLocalStart()
{
    std::u16string documents;
    if (GetShellFolder(CSIDL_PERSONAL, documents) != 0 || documents.empty()) return u"/";
    while (documents.size() > 1 && documents.back() == u'/') documents.pop_back();
    const size_t slash = documents.find_last_of(u'/');
    return slash == std::u16string::npos || slash == 0 ? u"/" : documents.substr(0, slash);
}

void CDlgBrowseFolderAllWindow::SetNameEncryption(const WCHAR* password, int option, int mode)
{
    // Keeps at most 31 UTF-16 units of the password; null becomes an empty string.
    m_namePassword = password ? std::u16string(password).substr(0, 31) : std::u16string();
    m_nameOption = option;
    m_nameMode = mode;
}

// Writes the codes of the rows to offer into codes, in table order, and returns how many were
// written, never more than max. SIDE_LOCAL is offered whatever the mask says; another kind needs
// at least one bit in common with allowedKinds.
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
    const LONG widthBefore = r.right - r.left;
    WCHAR title[65] = {};
    AfxLoadString(IDS_BROWSE_FILE_SYSTEMS, title, 65);
    m_kinds.InsertColumn(0, title, LVCFMT_LEFT, r.right - r.left - 4);
    // The kinds' icons: a strip of 32-pixel cells, magenta transparent.
    if (m_kindImages.Create(IDB_SIDE_KINDS, 32, 1, RGB(255, 0, 255))) m_kinds.SetImageList(&m_kindImages, LVSIL_SMALL);
    DWORD codes[32];
    const int n = PickerKindRows(m_allowed, codes, 32);
    int selected = -1;
    // Inserting and selecting rows sends LVN_ITEMCHANGED. While this flag is set OnNotify ignores
    // it, so the first page comes from the explicit ShowPage call below, with the caller's
    // settings.
    m_filling = true;
    for (int i = 0; i < n; ++i) {
        const tagSIDE_KIND_ROW* row = nullptr;
        for (int k = 0; k < GetFileSysTypeCount(); ++k)
            if (GetFileSysTypeRow(k) && GetFileSysTypeRow(k)->code == codes[i]) row = GetFileSysTypeRow(k);
        WCHAR label[65] = {};
        if (!row || AfxLoadString(row->descriptionId, label, 65) <= 0) continue;
        // A row without a label is skipped, so i can run ahead of the list's length. The index
        // returned by InsertItem is the one that counts for the item data and the selection.
        const int at = m_kinds.InsertItem(i, label, GetFileSysTypeIconIndex(codes[i]));
        m_kinds.SetItemData(at, codes[i]);
        if (codes[i] == m_kind) selected = at;
    }
    // As wide as the list once its rows are in (a vertical scroll bar may
    // have come): no sideways scrolling.
    ::GetClientRect(m_kinds.m_hWnd, &r);
    const bool scrolls = m_kinds.GetItemCount() > m_kinds.GetCountPerPage();
    // Takes off the scroll bar's width if the client area has not shrunk for it yet. With a
    // 17-pixel bar, a width still at 200 gives a column of 183; a width already down to 183 is
    // used as it is.
    const int bar = scrolls && r.right - r.left == static_cast<int>(widthBefore) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    m_kinds.SetColumnWidth(0, r.right - r.left - bar);
    // A kind without a row (cloud RAID) selects none; its page shows.
    if (selected >= 0) m_kinds.SetItemState(selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_filling = false;
    ShowPage(m_kind, m_location, m_bag);
    ::SetFocus(m_kinds.m_hWnd);
    // FALSE tells the dialog manager that the focus has been set here; TRUE would move it to the
    // default control.
    return FALSE;
}

// The pointer leads into m_remembered and may dangle once RememberSetting appends an entry.
const CDlgBrowseFolderAllWindow::CSettingItem* CDlgBrowseFolderAllWindow::Remembered(DWORD kind) const
{
    for (const CSettingItem& r : m_remembered)
        if (r.kind == kind) return &r;
    return nullptr;
}

// Keeps one entry per kind: a later call for the same kind overwrites the earlier one.
void CDlgBrowseFolderAllWindow::RememberSetting(DWORD kind, const std::u16string& location, const CVykPropertyBag& bag)
{
    for (CSettingItem& r : m_remembered)
        if (r.kind == kind) {
            r.location = location;
            r.bag.CopyFrom(bag);
            return;
        }
    m_remembered.push_back({kind, location, bag});
}

// Returns 1 when the kind's page is showing and 0 when its window could not be created. In that
// case m_page and m_current are still untouched, so the former page stays in use.
int CDlgBrowseFolderAllWindow::ShowPage(DWORD kind, std::u16string location, const CVykPropertyBag& given)
{
    CVykPropertyBag bag(given);
    // Remembered settings fill in for an empty bag, and a location passed in still wins over the
    // remembered one.
    if (bag.GetCount() == 0)
        if (const CSettingItem* r = Remembered(kind)) {
            bag.CopyFrom(r->bag);
            if (location.empty()) location = r->location;
        }
    // The page already on show is not loaded again, so what the user has entered there stays.
    if (kind == m_current && m_page) return 1;
    if (location.empty()) location = kind == SIDE_LOCAL ? PickerLocalStart() : u"";
    CDlgBrowse_Base* page = nullptr;
    for (auto& p : m_pages)
        if (p.first == kind) page = p.second.get();
    if (!page) {
        std::unique_ptr<CDlgBrowse_Base> made;
        made = MakePickerPage(kind, this);
        // A kind for which no page is made gets this one instead, so there is still a page to show
        // and to ask for settings.
        if (!made) made = std::make_unique<CDlgBrowse_Pending>(this);
        page = made.get();
        m_pages.emplace_back(kind, std::move(made));
    }
    page->SetFavourites(m_favourites.ForKind(kind, true));
    if (!page->m_hWnd) {
        if (m_nameOption) page->SetNameEncryption(m_namePassword.c_str(), m_nameOption, m_nameMode);
        if (!page->CreatePage(m_hWnd)) return 0;
    }
    CDlgBrowse_Base* previous = m_page;
    const DWORD previousKind = m_current;
    m_page = page;
    LayoutPage();
    page->LoadSettings(location, bag);
    if (previous) {
        // The entries of the page left are kept as they stand, unchecked,
        // in the result and for that kind.
        m_kind = previousKind;
        // Written together with m_kind so that all three members describe the same page;
        // OnKindSelected relies on that.
        previous->SaveSettings(m_location, m_bag, 0);
        RememberSetting(previousKind, m_location, m_bag);
    }
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    // Tab goes from the kinds into the page, then to the buttons.
    ::SetWindowPos(page->m_hWnd, m_kinds.m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (previous) {
        ::ShowWindow(previous->m_hWnd, SW_HIDE);
        previous->StopBrowsing();
    }
    m_current = kind;
    return 1;
}

// m_kind is the kind last left, not the one on show. After going from A to B it is A, so choosing
// A again takes m_location and m_bag, which ShowPage has just saved from A's page. Kinds left
// earlier come from m_remembered, and a kind not seen before starts empty.
void CDlgBrowseFolderAllWindow::OnKindSelected(DWORD kind)
{
    if (kind == m_kind) {
        ShowPage(kind, m_location, m_bag);
    } else if (const CSettingItem* r = Remembered(kind)) {
        // A copy does not depend on m_remembered, which ShowPage may change while it stores the
        // page being left.
        const CSettingItem copy = *r;
        ShowPage(kind, copy.location, copy.bag);
    } else {
        ShowPage(kind, u"", CVykPropertyBag());
    }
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
    // The page fills the space right of the list, from the list's top to 7 pixels above the OK
    // button. With the list's right edge at 150 and a client width of 500, it starts at 157 and is
    // 500 - 7 - 157 = 336 wide.
    const int left = br.x + 7, top = tl.y;
    ::MoveWindow(m_page->m_hWnd, left, top, c.right - 7 - left, okTop.y - 7 - top, TRUE);
}

// Enter and Escape while a folder's name is being edited end the edit
// (taken or dropped), never the picker.
bool CDlgBrowseFolderAllWindow::EndLabelEdit(bool cancel)
{
    auto* fsPage = dynamic_cast<CDlgBrowse_FileSys*>(m_page);
    if (!fsPage || !fsPage->Tree().m_hWnd) return false;
    const HWND edit = reinterpret_cast<HWND>(::SendMessageW(fsPage->Tree().m_hWnd, TVM_GETEDITCONTROL, 0, 0));
    if (!edit) return false;
    ::SendMessageW(fsPage->Tree().m_hWnd, TVM_ENDEDITLABELNOW, cancel ? TRUE : FALSE, 0);
    return true;
}

void CDlgBrowseFolderAllWindow::OnOK()
{
    if (!m_page || m_closing || EndLabelEdit(false)) return;
    // Enter in a page's path box is its "Go".
    if (auto* fsPage = dynamic_cast<CDlgBrowse_FileSys*>(m_page)) {
        const HWND box = ::GetDlgItem(fsPage->m_hWnd, IDC_BROWSE_PATH), focus = ::GetFocus();
        // The focus may be on a child window of the path box, so both cases are tested.
        if (box && focus && (focus == box || ::IsChild(box, focus))) {
            fsPage->Apply();
            return;
        }
    }
    // The page writes into locals, and the members take them over after it has accepted.
    std::u16string path;
    CVykPropertyBag bag;
    // A page that refuses keeps the picker open and the side unchanged.
    if (!m_page->SaveSettings(path, bag, 1)) return;
    m_kind = m_current;
    m_location = path;
    m_bag.CopyFrom(bag);
    m_favourites.Add(m_kind, m_location, m_bag);
    Close(IDOK);
}

void CDlgBrowseFolderAllWindow::OnCancel()
{
    if (!m_closing && !EndLabelEdit(true)) Close(IDCANCEL);
}

// m_closing names the button that counts down and also serves as the flag that makes OnOK and
// OnCancel do nothing from here on. That works because IDOK and IDCANCEL are both non-zero.
void CDlgBrowseFolderAllWindow::Close(int id)
{
    // While pages end (their loaders may take up to 5 s each) the closing
    // button counts down, so the picker is seen to be working.
    m_closing = id;
    WCHAR caption[64] = {};
    GetDlgItemTextW(m_hWnd, id, caption, 64);
    m_closingCaption = caption;
    m_countdown = 60;
    ::EnableWindow(GetDlgItem(IDC_BROWSE_NEW_FOLDER), FALSE);
    ::SetTimer(m_hWnd, kCountdownTimer, 1000, nullptr);
    // Every page but the current one first, the current one last.
    for (auto& p : m_pages)
        if (p.second.get() != m_page && p.second->m_hWnd) p.second->DestroyWindow();
    if (m_page && m_page->m_hWnd) m_page->DestroyWindow();
    // The page's window is gone, so LayoutPage and the new-folder command must find no page if a
    // message still arrives.
    m_page = nullptr;
    ::KillTimer(m_hWnd, kCountdownTimer);
    // Runs for Cancel as well as OK, though the chosen target is added in OnOK alone.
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
        // Reacts to the change from unselected to selected. The notification also comes for the
        // row losing the selection and for focus changes, which must not switch pages.
        if ((n->uNewState & LVIS_SELECTED) && !(n->uOldState & LVIS_SELECTED)) {
            OnKindSelected(static_cast<DWORD>(m_kinds.GetItemData(n->iItem)));
        }
        return TRUE;
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CDlgBrowseFolderAllWindow::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_TIMER && wParam == kCountdownTimer && m_closing) {
        // The count is display only: it starts at 60, so the first tick shows 59, and after 0 it
        // begins again at 59 if the pages are still ending.
        m_countdown = m_countdown == 0 ? 59 : m_countdown - 1;
        const std::u16string shown =
            m_closingCaption + u" (" + WideFromUtf8(std::to_string(m_countdown)) + u")";
        SetDlgItemTextW(m_hWnd, m_closing, shown.c_str());
        *result = 0;
        return TRUE;
    }
    const BOOL done = CDialog::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) LayoutPage();
    return done;
}
