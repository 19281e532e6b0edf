/*
 * Runs the picker pages that pair a path box with a folder tree: one class carries the tree,
 * sorting, renaming and settings rows, one adds a connection with a message log, one the desktop's
 * namespace, and the last refuses kinds that have no page. A posted message starts the tree once
 * the page shows, and the tree's loader thread then asks the page for its file system through
 * OpenFileSys. Paths run both ways: a selection fills the box, while Go or a favourite asks the
 * tree to select. The loader shares the settings bag, guarded by m_bagLock, and the atomic
 * m_fileSys with the window's thread. Teardown therefore aborts and stops the loader before
 * anything it uses is released.
 */
#include "browseui/BrowsePages.h"

#include <sys/stat.h>

#include "browseui/MessageMask.h"
#include "browseui/ShellSpace.h"
#include "desktop/UiServices.h"
#include "filesys/CryptFileName.h"
#include "filesys/SyncFileSysCryptName.h"
#include "foundation/CErrorMessage.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "ResourceIds.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "14-browseui.h"

namespace {

constexpr UINT kHeaderId = 1001;
// WM_USER is open to other uses, so both values must match before the tree is started. The local
// page's OnWndMsg repeats the first one as a literal; change them together.
constexpr WPARAM kStartTreeW = 0x55AA55AA;
constexpr LPARAM kStartTreeL = 0xAA55AA55;
// Posted rather than sent, so that a label edit is reopened after the tree has finished ending the
// previous one.
constexpr UINT kEditAgainMessage = WM_APP + 0x4C45;

// Owned by the picker, under the program's title.
void PageMessage(HWND page, UINT textId, const std::u16string& path = u"")
{
    // A page without a parent window owns the message box itself.
    HWND owner = page && ::GetParent(page) ? ::GetParent(page) : page;
    ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, textId, path.c_str());
}

// stat follows symbolic links, so a link to a folder counts as one. A path that is missing or
// cannot be reached gives false.
bool IsLocalFolder(const std::u16string& path)
{
    struct stat st{};
    return ::stat(Utf8FromWide(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}   // namespace

CDlgBrowse_Base::CDlgBrowse_Base(UINT templateId, CWnd* picker)
    : CDialog(templateId, picker ? picker->m_hWnd : nullptr)
{
}

// ---- CDlgBrowse_FileSys ----

CDlgBrowse_FileSys::CDlgBrowse_FileSys(UINT templateId, CWnd* picker) : CDlgBrowse_Base(templateId, picker) {}

// The loader may still be using the pointer OpenFileSys gave it, so it is stopped and disconnected
// before the release. The exchange leaves null behind, and a derived page that has already given
// its file system up is not released twice.
CDlgBrowse_FileSys::~CDlgBrowse_FileSys()
{
    m_tree.StopLoader();
    m_tree.Disconnect();
    if (CSyncFileSys* fs = m_fileSys.exchange(nullptr)) fs->Release();
}

// The stop flag is cleared before the window exists, so a page created again does not start out as
// stopped.
int CDlgBrowse_FileSys::CreatePage(HWND parent)
{
    m_stop = 0;
    return Create(m_nIDTemplate, parent);
}

// May run before the window is created: the path then waits in m_rootPath until OnInitDialog puts
// it into the box. The loaded bag is marked unmodified, so it counts as the starting state for
// later changes.
int CDlgBrowse_FileSys::LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    m_rootPath = rootPath;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        m_bag.CopyFrom(bag);
        m_bag.SetModified(false);
    }
    // Called with the lock released: the mutex is not recursive, and an override that locks the
    // bag would block itself here.
    ShowRootPath();
    return 1;
}

std::u16string CDlgBrowse_FileSys::PathBoxText() const
{
    // The buffer has one unit more than the text for the terminator, which the resize drops again.
    // For "/home" n is 5, the buffer and the count passed are 6, and the result has 5 units.
    const int n = GetWindowTextLengthW(GetDlgItem(IDC_BROWSE_PATH));
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    GetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

// With a window the box decides, even when its text was not confirmed with Go; without one the
// loaded path is handed back. An empty path is refused when validating, and otherwise passes. A
// refusal leaves both outputs untouched.
int CDlgBrowse_FileSys::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    if (m_hWnd) m_rootPath = PathBoxText();
    if (validate && m_rootPath.empty()) {
        ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    bag.CopyFrom(m_bag);
    return 1;
}

void CDlgBrowse_FileSys::ShowRootPath()
{
    if (!m_hWnd) return;
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    // Before the tree has started the request is left to InitTree, which makes it from m_rootPath.
    if (m_treeStarted && !m_rootPath.empty()) m_tree.RequestSelectPath(m_rootPath);
}

// Aborting the file system lets a call in progress on the loader thread end early. Nothing is
// released here, because that thread may still hold the pointer.
void CDlgBrowse_FileSys::StopBrowsing()
{
    CDlgBrowse_Base::StopBrowsing();
    if (CSyncFileSys* fs = m_fileSys.load()) fs->Abort();
    m_tree.Cancel();
}

// The default accepts every path. An override that returns false with a reason gets it shown by
// Apply; with an empty reason the focus just goes back to the box.
bool CDlgBrowse_FileSys::CheckTypedPath(const std::u16string& path, std::u16string& reason)
{
    (void)path, (void)reason;
    return true;
}

BOOL CDlgBrowse_FileSys::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_tree.SubclassDlgItem(IDC_BROWSE_TREE, this);
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    // The kind's favourites, the item data their place in the list.
    if (m_favourites) {
        for (int i = 0; i < m_favourites->GetCount(); ++i) {
            const char* key = nullptr;
            // Entries without a name are skipped, so a row and its favourite can have different
            // numbers. With favourites 0 and 2 named and 1 unnamed, an unsorted box has rows 0 and
            // 1 holding 0 and 2, which PickHistoryEntry reads back.
            if (!m_favourites->GetAt(i, &key, nullptr) || !key || !*key) continue;
            const std::u16string name = WideFromUtf8(key);
            const LRESULT at =
                SendDlgItemMessageW(m_hWnd, IDC_BROWSE_PATH, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            if (at >= 0) SendDlgItemMessageW(m_hWnd, IDC_BROWSE_PATH, CB_SETITEMDATA, at, i);
        }
    }
    Layout();
    // The tree starts once the page shows.
    PostMessageW(m_hWnd, WM_USER, kStartTreeW, kStartTreeL);
    return TRUE;
}

// Runs once for a page: later calls return at the flag. The first selection is requested after the
// root exists, since the path is looked up below it.
void CDlgBrowse_FileSys::InitTree()
{
    if (m_treeStarted || !m_tree.m_hWnd) return;
    m_treeStarted = true;
    m_tree.InitRoot(this, TreeRoot());
    if (!m_rootPath.empty()) m_tree.RequestSelectPath(m_rootPath);
}

// Works downwards: button row, the settings rows when shown, header, then the tree with the height
// that is left. A page with a message list shortens the tree afterwards, so this has to run first.
void CDlgBrowse_FileSys::Layout()
{
    if (!m_tree.m_hWnd) return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    // In a window smaller than this the controls stay where they were.
    if (w < 150 || h < 80) return;
    HWND go = GetDlgItem(IDC_BROWSE_GO), path = GetDlgItem(IDC_BROWSE_PATH), more = GetDlgItem(IDC_BROWSE_MORE);
    RECT g{}, p{};
    ::GetWindowRect(go, &g);
    ::GetWindowRect(path, &p);
    // The size of "Go" is used for "More" too. With w 400 and gw 60, "More" starts at 340, "Go" at
    // 277, and the path box is 274 wide.
    const int gw = g.right - g.left, gh = g.bottom - g.top;
    // "More"/"Less" at the right edge, "Go" left of it, the path box the rest.
    int right = w;
    if (more) {
        ::MoveWindow(more, right - gw, 0, gw, gh, TRUE);
        right -= gw + 3;
    }
    ::MoveWindow(go, right - gw, 0, gw, gh, TRUE);
    ::MoveWindow(path, 0, 0, right - gw - 3, p.bottom - p.top, TRUE);
    // The "Name" and "Status" header above the tree, a menu row high.
    const int top = m_settingsShown ? LayoutSettings(0, w, gh + 3, gh) : gh + 3;
    const int headerHeight = GetSystemMetrics(SM_CYMENU) + 5;
    if (!m_header.m_hWnd) CreateHeader();
    // Header and tree are shown or hidden together. With h 300, top 27 and a 24 high header, 24 is
    // below 273 and both show; with top at 280 only 20 are left and both are hidden.
    const bool room = headerHeight < h - top;
    if (m_header.m_hWnd) {
        ::MoveWindow(m_header.m_hWnd, 0, top, w, headerHeight, TRUE);
        ::ShowWindow(m_header.m_hWnd, room ? SW_SHOW : SW_HIDE);
    }
    const int treeTop = m_header.m_hWnd ? top + headerHeight : top;
    ::MoveWindow(m_tree.m_hWnd, 0, treeTop, w, std::max(0, h - treeTop), TRUE);
    ::ShowWindow(m_tree.m_hWnd, room ? SW_SHOW : SW_HIDE);
    m_tree.SetColumnWidth(0, w * 3 / 4);
    m_tree.SetColumnWidth(1, w / 4);
    if (m_header.m_hWnd && w != m_laidOutWidth) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        for (int column = 0; column < 2; ++column) {
            item.cxy = m_tree.ColumnWidth(column);
            ::SendMessageW(m_header.m_hWnd, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
        }
        m_laidOutWidth = w;
    }
}

// Checks the box before storing it, so after a refusal m_rootPath still holds the last accepted
// path while the typed text stays for correction.
int CDlgBrowse_FileSys::Apply()
{
    std::u16string typed = PathBoxText();
    std::u16string reason;
    if (typed.empty() || !CheckTypedPath(typed, reason)) {
        if (!reason.empty()) PageMessage(m_hWnd, IDS_BROWSE_NO_SUCH_FOLDER, reason);
        ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    m_rootPath = typed;
    m_tree.RequestSelectPath(m_rootPath);
    return 1;
}

void CDlgBrowse_FileSys::CreateHeader()
{
    // Created without a size because Layout, which calls this, moves it right afterwards.
    const HWND header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | HDS_BUTTONS |
                                        HDS_HOTTRACK | HDS_FULLDRAG, 0, 0, 0, 0, m_hWnd,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kHeaderId)), nullptr, nullptr);
    if (!header) return;
    m_header.SubclassWindow(header);
    ::SendMessageW(header, WM_SETFONT, ::SendMessageW(m_tree.m_hWnd, WM_GETFONT, 0, 0), FALSE);
    const UINT titles[] = {IDS_BROWSE_COLUMN_NAME, IDS_BROWSE_COLUMN_STATUS};
    for (int column = 0; column < 2; ++column) {
        WCHAR title[64] = {};
        AfxLoadString(titles[column], title, 64);
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_FORMAT | HDI_WIDTH;
        item.pszText = title;
        item.cxy = 100;
        item.fmt = HDF_CENTER | HDF_STRING | (column == 0 ? HDF_SORTDOWN : 0);
        ::SendMessageW(header, HDM_INSERTITEMW, column, reinterpret_cast<LPARAM>(&item));
    }
    ::SetWindowPos(header, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// m_sort keeps the column in its low 16 bits and the direction above them, 0 for the down arrow
// and 1 for the up arrow. Starting from 0, a click on column 1 gives 1, a second click 0x10001,
// and a click on column 0 gives 0 again, as a new column starts with direction 0.
void CDlgBrowse_FileSys::SortBy(int column)
{
    const int current = m_sort & 0xFFFF;
    int direction = m_sort >> 16;
    if (column == current) {
        direction = !direction;
    } else {
        HDITEMW old{};
        old.mask = HDI_FORMAT;
        ::SendMessageW(m_header.m_hWnd, HDM_GETITEMW, current, reinterpret_cast<LPARAM>(&old));
        // The arrow is taken off the column sorted until now, otherwise two columns would show
        // one.
        old.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        ::SendMessageW(m_header.m_hWnd, HDM_SETITEMW, current, reinterpret_cast<LPARAM>(&old));
        direction = 0;
    }
    m_sort = column | (direction << 16);
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(m_header.m_hWnd, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
    item.fmt = (item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN)) | (direction ? HDF_SORTUP : HDF_SORTDOWN);
    ::SendMessageW(m_header.m_hWnd, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
    HTREEITEM selected = m_tree.GetSelectedItem();
    // The level that holds the selected item is sorted; with the root or nothing selected it is
    // the root's children. Other levels keep their order.
    HTREEITEM parent = selected && selected != m_tree.RootItem() ? m_tree.GetParentItem(selected) : m_tree.RootItem();
    SortChildren(parent);
}

void CDlgBrowse_FileSys::SortChildren(HTREEITEM parent)
{
    if (!parent) return;
    TVSORTCB sort{};
    sort.hParent = parent;
    sort.lParam = m_sort;
    // The callback is a plain function pointer and cannot capture the page, so column and
    // direction travel in sort.lParam. The other two arguments are the item data of the rows
    // compared, which are the tree's records.
    sort.lpfnCompare = [](LPARAM a, LPARAM b, LPARAM key) {
        return CompareFileTreeItemsByColumn(reinterpret_cast<const CFileTree_Item*>(a),
                                            reinterpret_cast<const CFileTree_Item*>(b), key);
    };
    m_tree.SortChildrenCB(&sort);
}

void CDlgBrowse_FileSys::ToggleSettings()
{
    m_settingsShown = !m_settingsShown;
    WCHAR caption[64] = {};
    AfxLoadString(m_settingsShown ? IDS_BROWSE_LESS : IDS_BROWSE_MORE, caption, 64);
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_MORE, caption);
    ShowSettings(m_settingsShown);
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    // The size has not changed, but WM_SIZE runs the whole layout chain, including the message
    // list a derived page places after Layout. Calling Layout directly would leave that list out.
    SendMessageW(m_hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
}

// A favourite replaces path and settings together, so a server's path is not combined with another
// server's account. One stored without a bag empties the page's settings.
void CDlgBrowse_FileSys::PickHistoryEntry()
{
    const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_BROWSE_PATH, CB_GETCURSEL, 0, 0);
    if (at < 0 || !m_favourites) return;
    const LRESULT index = SendDlgItemMessageW(m_hWnd, IDC_BROWSE_PATH, CB_GETITEMDATA, at, 0);
    const char* name = nullptr;
    CVykPropertyBag* bag = nullptr;
    if (!m_favourites->GetAt(static_cast<int>(index), &name, &bag) || !name) return;
    CVykPropertyBag none;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        m_bag.CopyFrom(bag ? *bag : none);
    }
    m_rootPath = WideFromUtf8(name);
    ShowRootPath();
}

// Adds a tree item and opens its name for editing; the folder itself is made in OnNotify when the
// edit ends. Returns 0 when no item can be added.
int CDlgBrowse_FileSys::NewFolder()
{
    HTREEITEM parent = m_tree.GetSelectedItem();
    CFileTree_Item* r = m_tree.GetItemRecord(parent);
    if (!m_fileSys || !r || !r->child) return 0;
    std::u16string name = u"newfolder";
    // Counts up the trailing number until no sibling has the name: "newfolder" becomes
    // "newfolder1", and "newfolder9" becomes "newfolder10". Without digits the number counts as 0.
    // A name longer than 63 characters ends the attempt.
    while (m_tree.FindChildItem(parent, name)) {
        size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
        unsigned long n = digits < name.size() ? std::stoul(Utf8FromWide(name.substr(digits))) : 0;
        name = name.substr(0, digits) + WideFromUtf8(std::to_string(n + 1));
        if (name.size() > 63) return 0;
    }
    HTREEITEM item = m_tree.AddChildItem(parent, name, true);
    if (!item) return 0;
    ::SetFocus(m_tree.m_hWnd);
    m_tree.Expand(parent, TVE_EXPAND);
    m_tree.EnsureVisible(item);
    // Both must be set before EditLabel, which sends the begin notification that reads m_creating
    // while it runs.
    m_oldName.clear();
    m_creating = true;
    m_tree.EditLabel(item);
    return 1;
}

BOOL CDlgBrowse_FileSys::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_BROWSE_GO && code == BN_CLICKED) {
        Apply();
        return TRUE;
    }
    if (id == IDC_BROWSE_MORE && code == BN_CLICKED && GetDlgItem(IDC_BROWSE_MORE)) {
        ToggleSettings();
        return TRUE;
    }
    if (id == IDC_BROWSE_PATH && code == CBN_SELCHANGE) {
        PickHistoryEntry();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_FileSys::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == kHeaderId && h->code == HDN_ITEMCLICKW && m_header.m_hWnd) {
        SortBy(reinterpret_cast<const NMHEADERW*>(lParam)->iItem);
        return TRUE;
    }
    if (h->idFrom == kHeaderId && (h->code == HDN_TRACKW || h->code == HDN_ENDTRACKW)) {
        const auto* n = reinterpret_cast<const NMHEADERW*>(lParam);
        // The tree column follows the header while the divider is dragged, and takes the final
        // width at the end of the drag. The item pointer can be null, so it is tested first.
        if (n->pitem && (n->iItem == 0 || n->iItem == 1)) m_tree.SetColumnWidth(n->iItem, n->pitem->cxy);
        *result = FALSE;
        return TRUE;
    }
    if (h->idFrom == IDC_BROWSE_TREE) {
        if (h->code == TVN_SELCHANGEDW) {
            const auto* n = reinterpret_cast<const NMTREEVIEWW*>(lParam);
            if (n->itemNew.hItem && m_tree.GetItemRecord(n->itemNew.hItem)) {
                // The box is written directly: ShowRootPath would ask the tree to select the path
                // it has just reported.
                m_rootPath = m_tree.GetItemPath(n->itemNew.hItem);
                SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
            }
            return TRUE;
        }
        if (h->code == TVN_BEGINLABELEDITW) {
            const auto* n = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
            // The root stands for the place itself and has no name to change; TRUE cancels the
            // edit.
            const bool root = n->item.hItem == m_tree.RootItem();
            if (!root) {
                CFileTree_Item* r = m_tree.GetItemRecord(n->item.hItem);
                // A new folder starts with no old name.
                m_oldName = r && !m_creating ? r->name : u"";
                // Used up by this edit, so that the next one counts as a rename again. From here
                // on an empty m_oldName is what marks the new folder.
                m_creating = false;
            }
            *result = root ? TRUE : FALSE;
            return TRUE;
        }
        if (h->code == TVN_ENDLABELEDITW) {
            const auto* n = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
            CFileTree_Item* r = m_tree.GetItemRecord(n->item.hItem);
            *result = FALSE;
            if (!r) return TRUE;
            const std::u16string parent = m_tree.GetItemPath(m_tree.GetParentItem(n->item.hItem));
            // The separator is added when the parent does not end in one: "/home" gives "/home/",
            // while "/" stays as it is.
            const std::u16string join = parent.empty() || parent.back() == u'/' ? parent : parent + u'/';
            // Null text means the edit was cancelled. A new folder's item goes away, as nothing
            // was made on disk yet; an existing item keeps its name.
            if (!n->item.pszText) {
                if (m_oldName.empty()) m_tree.DeleteItem(n->item.hItem);
                return TRUE;
            }
            const std::u16string t = n->item.pszText;
            CSyncFileSys* fs = m_fileSys.load();
            if (!fs || t.empty()) return TRUE;
            // An old name means rename, none means create. Both calls run on the window's thread,
            // so the page waits for them. If one fails, the tree goes back: the old label returns,
            // or the new item is removed.
            if (!m_oldName.empty()) {
                if (t == m_oldName) return TRUE;
                const DWORD rc = fs->RenameFile((join + m_oldName).c_str(), (join + t).c_str());
                if (rc != 0) {
                    m_tree.SetItemText(n->item.hItem, m_oldName.c_str());
                    return TRUE;
                }
            } else if (fs->MakeFolder((join + t).c_str()) != 0) {
                m_tree.DeleteItem(n->item.hItem);
                return TRUE;
            }
            // The record and label get the new name before the item is selected, because a
            // selection change writes the item's path into the box.
            r->name = t;
            m_tree.SetItemText(n->item.hItem, t.c_str());
            m_tree.SelectItem(n->item.hItem);
            m_oldName.clear();
            *result = TRUE;
            return TRUE;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CDlgBrowse_FileSys::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_USER && wParam == kStartTreeW && lParam == kStartTreeL) {
        InitTree();
        *result = 0;
        return TRUE;
    }
    if (message == WM_SIZE) {
        const BOOL done = CDialog::OnWndMsg(message, wParam, lParam, result);
        Layout();
        return done;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

// The order matters: browsing is aborted first so that a call in progress does not hold up
// stopping the loader, and the disabled window takes no input meanwhile. The tree is disconnected
// while its window still exists.
BOOL CDlgBrowse_FileSys::DestroyWindow()
{
    StopBrowsing();
    if (m_hWnd) ::EnableWindow(m_hWnd, FALSE);
    m_tree.StopLoader();
    m_tree.Disconnect();
    return CDialog::DestroyWindow();
}

// ---- CDlgBrowse_NET ----

namespace {

std::u16string BrowseString(UINT id)
{
    WCHAR text[512] = {};
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

// The number is assigned by the system at run time, from a range above WM_USER and WM_APP
// messages. It is not a constant, so OnWndMsg compares it with an if.
UINT BrowseSyncMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_SYNC_MESSAGE");
    return message;
}

constexpr UINT kMessageListId = 12116;
constexpr UINT kSplitterId = 14707;

}   // namespace

CDlgBrowse_NET::CDlgBrowse_NET(UINT templateId, CWnd* picker) : CDlgBrowse_FileSys(templateId, picker) {}

// Repeats the base's first steps because the base destructor runs too late: by then the name
// layer, the coder and the error table would be gone while the loader could still use them. The
// error table goes last, as file system and layer were given a pointer to it.
CDlgBrowse_NET::~CDlgBrowse_NET()
{
    m_tree.StopLoader();
    m_tree.Disconnect();
    CloseFileSys();
    if (m_errors) m_errors->Release();
}

// One value for all connection pages, so a divider moved on one page holds on the others until the
// program ends. 0.3 gives the messages the lower 30 percent.
double& CDlgBrowse_NET::MessageShare()
{
    static double share = 0.3;
    return share;
}

// The password is cut to 31 characters, and null becomes empty. The values are used when
// OpenFileSys builds the coder, so a change reaches an open page at its next opening.
void CDlgBrowse_NET::SetNameEncryption(const WCHAR* password, int option, int mode)
{
    m_namePassword = password ? std::u16string(password).substr(0, 31) : std::u16string();
    m_nameOption = option;
    m_nameMode = mode;
}

// Takes the held file system or makes one, then loads the current settings into it. Null means no
// settings to connect with, no file system, or settings refused; the last two also write a line to
// the message list. A file system that was already held stays with the page after a refusal.
CSyncFileSys* CDlgBrowse_NET::Connect()
{
    if (!HasConnectionSettings()) return nullptr;
    if (!m_errors) m_errors = new CErrorMessage();
    CSyncFileSys* fs = m_fileSys.load();
    const bool made = !fs;
    if (made) {
        fs = NewFileSys();
        if (!fs) {
            OnFileSysMessage(0, 1, BrowseString(IDS_MEMORY_ALLOCATION_FAILED).c_str());
            return nullptr;
        }
    }
    fs->SetEventSink(this, 0);
    fs->SetErrorTable(m_errors);
    // A copy is loaded, so the lock is not held during LoadSettings and the window's thread can go
    // on reading and changing the bag.
    CVykPropertyBag settings;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        settings.CopyFrom(m_bag);
    }
    if (!fs->LoadSettings(&settings)) {
        OnFileSysMessage(0, 1, BrowseString(IDS_BROWSE_SETTINGS_REFUSED).c_str());
        if (made) {
            fs->SetEventSink(nullptr, 0);
            fs->Release();
        }
        return nullptr;
    }
    // Stored after the settings were accepted, so other threads do not find one that is half set
    // up.
    if (made) m_fileSys = fs;
    return fs;
}

// Taking the pointer out first makes a second call harmless. The sink is cleared before the
// release because someone else may still hold a reference, and a late message would then reach a
// page that is gone.
void CDlgBrowse_NET::Disconnect()
{
    CSyncFileSys* fs = m_fileSys.exchange(nullptr);
    if (!fs) return;
    fs->Abort();
    fs->SetEventSink(nullptr, 0);
    fs->Release();
}

// Starts over from a closed state each time. Without name encryption the loader gets the page's
// file system itself; with it, a layer on top that decodes names, while m_fileSys still points to
// the one below.
CSyncFileSys* CDlgBrowse_NET::OpenFileSys()
{
    if (m_fileSys.load()) CloseFileSys();
    CSyncFileSys* fs = Connect();
    if (!fs || !m_nameOption) return fs;
    // Stored names shown in plain; renames and new folders still go to the
    // page's own file system.
    if (!m_nameCoder) {
        m_nameCoder = std::make_unique<CCryptFileName>(m_nameMode, m_namePassword.c_str(), m_rootPath.c_str(),
                                                       fs->GetPathSeparator(), m_nameOption);
        m_nameCoder->SetFileSystem(fs);
    }
    if (!m_nameLayer) m_nameLayer = new CSyncFileSys_CryptNameLayer(m_nameMode, m_nameCoder.get(), 0, 0);
    if (!m_nameLayer) return fs;
    m_nameLayer->SetNameOptions(1, 0);
    m_nameLayer->SetErrorTable(m_errors);
    // This reference goes with the pointer handed to the layer. The page's own stays with
    // m_fileSys until Disconnect gives it up.
    fs->AddRef();
    m_nameLayer->SetLowerFileSys(fs);
    return m_nameLayer;
}

// Taken down from the top: the layer points to the coder and the file system, and the coder to the
// file system, so each is detached before what it uses goes away.
void CDlgBrowse_NET::CloseFileSys()
{
    if (m_nameLayer) {
        m_nameLayer->SetLowerFileSys(nullptr);
        m_nameLayer->Release();
        m_nameLayer = nullptr;
    }
    if (m_nameCoder) {
        m_nameCoder->SetFileSystem(nullptr);
        m_nameCoder.reset();
    }
    Disconnect();
}

void CDlgBrowse_NET::OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text)
{
    (void)cookie;
    if (!text || !m_hWnd) return;
    // The page frees the copy; a line the page never took (the window is
    // gone) is freed here. One that timed out is still taken later.
    auto* copy = new std::u16string(MaskProtocolSecrets(level, text));
    DWORD_PTR answer = 0;
    // The wait is limited to three seconds. If the window's thread is itself waiting for the
    // loader, this call comes back and both can go on.
    if (!SendMessageTimeoutW(m_hWnd, BrowseSyncMessage(), static_cast<WPARAM>(level), reinterpret_cast<LPARAM>(copy),
                             SMTO_NORMAL, 3000, &answer) &&
        GetLastError() != ERROR_TIMEOUT)
        delete copy;
}

// The list is created with the first line. On a page too small for it the line is dropped. Masking
// twice does no harm: "PASS *****" comes out unchanged.
void CDlgBrowse_NET::AddMessageLine(int level, const std::u16string& text)
{
    if (!m_messages.m_hWnd) LayoutMessages();
    if (m_messages.m_hWnd) m_messages.AddMessage(MaskProtocolSecrets(level, text.c_str()).c_str(), level, 0, TRUE);
}

// Splits the area from the tree's top to the page's bottom between tree, divider and list. It does
// not depend on the tree's present height, so it can run again by itself when the divider moves.
void CDlgBrowse_NET::LayoutMessages()
{
    if (!m_hWnd || !m_tree.m_hWnd) return;
    RECT c{}, t{};
    ::GetClientRect(m_hWnd, &c);
    if (c.right - c.left < 100 || c.bottom - c.top < 100) return;
    ::GetWindowRect(m_tree.m_hWnd, &t);
    POINT tl{t.left, t.top};
    ::ScreenToClient(m_hWnd, &tl);
    const int h = c.bottom - tl.y;
    // With this little height the list and divider are hidden and the tree keeps what Layout gave
    // it. The limit is higher while the settings rows are shown.
    if (h <= (m_settingsShown ? 120 : 50)) {
        if (m_messages.m_hWnd) ::ShowWindow(m_messages.m_hWnd, SW_HIDE);
        if (m_splitter.m_hWnd) ::ShowWindow(m_splitter.m_hWnd, SW_HIDE);
        return;
    }
    // With the tree's top at 50, the bottom at 450 and a share of 0.3, h is 400 and the tree ends
    // at 330.
    const int treeBottom = c.bottom - static_cast<int>(h * MessageShare());
    const int width = c.right - c.left;
    ::MoveWindow(m_tree.m_hWnd, tl.x, tl.y, t.right - t.left, treeBottom - tl.y, TRUE);
    if (!m_splitter.m_hWnd) {
        const HWND bar = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, treeBottom, width, 4,
                                         m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kSplitterId)), nullptr, nullptr);
        if (bar) m_splitter.SubclassWindow(bar);
    }
    if (!m_messages.m_hWnd)
        m_messages.CreateList(0, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 0, treeBottom + 4, width,
                              c.bottom - 3 - treeBottom - 4, m_hWnd, kMessageListId);
    if (m_splitter.m_hWnd) {
        ::MoveWindow(m_splitter.m_hWnd, 0, treeBottom, width, 4, TRUE);
        ::ShowWindow(m_splitter.m_hWnd, SW_SHOW);
        m_splitter.m_limit = RECT{0, tl.y, width, c.bottom - 6};
    }
    if (m_messages.m_hWnd) {
        ::MoveWindow(m_messages.m_hWnd, 0, treeBottom + 4, width, c.bottom - 3 - treeBottom - 4, TRUE);
        ::ShowWindow(m_messages.m_hWnd, SW_SHOW);
    }
}

BOOL CDlgBrowse_NET::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == BrowseSyncMessage()) {
        // Owns the copy made in OnFileSysMessage from here on, so it is freed even when the line
        // cannot be shown.
        std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
        if (text) AddMessageLine(static_cast<int>(wParam), *text);
        *result = 1;
        return TRUE;
    }
    if (message == SizeBarMessage() && wParam == kSplitterId && m_messages.m_hWnd) {
        RECT t{}, l{};
        ::GetWindowRect(m_tree.m_hWnd, &t);
        ::GetWindowRect(m_messages.m_hWnd, &l);
        POINT top{t.left, t.top}, bottom{l.left, l.bottom};
        ::ScreenToClient(m_hWnd, &top);
        ::ScreenToClient(m_hWnd, &bottom);
        const int y = static_cast<int>(lParam);
        // The cast comes before the division, which would otherwise give 0 in whole numbers. With
        // the top at 50, the bottom at 450 and the divider dropped at 250, the share becomes 0.5.
        if (bottom.y > top.y) MessageShare() = static_cast<double>(bottom.y - y) / (bottom.y - top.y);
        LayoutMessages();
        *result = 0;
        return TRUE;
    }
    const BOOL done = CDlgBrowse_FileSys::OnWndMsg(message, wParam, lParam, result);
    // Comes after the base, whose Layout has just given the tree the full height again.
    if (message == WM_SIZE) LayoutMessages();
    return done;
}

// The base stops the loader first; after that the layer, coder and file system can be released
// without pulling them from under it.
BOOL CDlgBrowse_NET::DestroyWindow()
{
    const BOOL done = CDlgBrowse_FileSys::DestroyWindow();
    CloseFileSys();
    return done;
}

// ---- CDlgBrowse_LocalFolder ----

CDlgBrowse_LocalFolder::CDlgBrowse_LocalFolder(CWnd* picker)
    : CDlgBrowse_FileSys(IDD_BROWSE_MY_COMPUTER, picker), m_space(std::make_shared<const CShellSpace>())
{
    // Each callback holds its own share of the namespace, so it stays valid for the tree even
    // after m_space is reset.
    m_tree.m_realPath = [space = m_space](const std::u16string& path) { return space->ToReal(path); };
    m_tree.m_treePath = [space = m_space](const std::u16string& path) { return space->ToTree(path); };
}

// Turns the page into a plain one rooted at "/". TreeRoot and OpenFileSys look at m_space when
// they run, so this belongs before the tree starts.
void CDlgBrowse_LocalFolder::WithoutShellSpace()
{
    m_space.reset();
    m_tree.m_realPath = nullptr;
    m_tree.m_treePath = nullptr;
}

std::u16string CDlgBrowse_LocalFolder::TreeRoot() const { return m_space ? CShellSpace::kRoot : u"/"; }

BOOL CDlgBrowse_LocalFolder::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    constexpr UINT_PTR kOpenThisPcTimer = 0x5043;
    if (message == WM_TIMER && wParam == kOpenThisPcTimer) {
        // This PC opens once the Desktop's items are there.
        HTREEITEM root = m_tree.RootItem(), pc = nullptr;
        for (HTREEITEM c = root ? m_tree.GetChildItem(root) : nullptr; c && !pc; c = m_tree.GetNextSiblingItem(c))
            if (m_tree.TreeItemPath(c) == std::u16string(CShellSpace::kRoot) + u"/This PC") pc = c;
        // Tried every 50 ms until the node is there or the page is stopped, since the items arrive
        // from the loader thread.
        if (pc || m_stop) {
            ::KillTimer(m_hWnd, kOpenThisPcTimer);
            if (pc) m_tree.Expand(pc, TVE_EXPAND);
        }
        *result = 0;
        return TRUE;
    }
    if (message == kEditAgainMessage) {
        const auto item = reinterpret_cast<HTREEITEM>(lParam);
        // The item may have been removed between posting and handling, so its record is looked up
        // before the edit starts.
        if (m_tree.GetItemRecord(item)) {
            ::SetFocus(m_tree.m_hWnd);
            m_oldName = m_tree.GetItemRecord(item)->name;
            m_tree.EditLabel(item);
        }
        *result = 0;
        return TRUE;
    }
    const BOOL done = CDlgBrowse_FileSys::OnWndMsg(message, wParam, lParam, result);
    // Set up after the base has started the tree, and once per page, so a node the user closes is
    // not opened again.
    if (message == WM_USER && wParam == 0x55AA55AA && m_space && !m_thisPcOpened) {
        m_thisPcOpened = true;
        ::SetTimer(m_hWnd, kOpenThisPcTimer, 50, nullptr);
    }
    return done;
}

// Compares tree paths, not real ones: the same folder can be a fixed node in one place and an
// ordinary, renamable folder in another.
bool CDlgBrowse_LocalFolder::IsSpaceNode(HTREEITEM item) const
{
    if (!m_space || !item) return false;
    const std::u16string path = m_tree.TreeItemPath(item);
    for (const CShellSpace::Node& n : m_space->Nodes())
        if (n.treePath == path) return true;
    return false;
}

BOOL CDlgBrowse_LocalFolder::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == IDC_BROWSE_TREE && h->code == TVN_BEGINLABELEDITW &&
        IsSpaceNode(reinterpret_cast<const NMTVDISPINFOW*>(lParam)->item.hItem)) {
        *result = TRUE;
        return TRUE;
    }
    if (h->idFrom == IDC_BROWSE_TREE && h->code == TVN_ENDLABELEDITW) {
        const auto* n = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
        // Copied first because the base clears m_oldName when the rename succeeds. The empty name
        // of a new folder keeps it out of the second edit below.
        const std::u16string old = m_oldName;
        const BOOL done = CDlgBrowse_FileSys::OnNotify(wParam, lParam, result);
        // A refused rename: the name is edited again, to be mended or dropped.
        if (!*result && n->item.pszText && !old.empty() && old != n->item.pszText && m_tree.GetItemRecord(n->item.hItem))
            PostMessageW(m_hWnd, kEditAgainMessage, 0, reinterpret_cast<LPARAM>(n->item.hItem));
        return done;
    }
    return CDlgBrowse_FileSys::OnNotify(wParam, lParam, result);
}

// Children answers true for a node of the namespace, and nothing is created directly below one.
// The names it fills in are not needed.
int CDlgBrowse_LocalFolder::NewFolder()
{
    std::vector<std::u16string> names;
    if (m_space && m_space->Children(m_tree.TreeItemPath(m_tree.GetSelectedItem()), names)) return 0;
    return CDlgBrowse_FileSys::NewFolder();
}

// On the tree's loader thread: the page keeps the file system it made.
CSyncFileSys* CDlgBrowse_LocalFolder::OpenFileSys()
{
    // Made once and kept: later calls return the same one, and the base destructor releases it.
    // The page keeps ownership of the pointer it returns. Settings are loaded from an empty bag
    // before it is stored.
    if (!m_fileSys.load()) {
        CSyncFileSysBasic* fs = m_space ? new CSyncFileSysShellSpace(m_space) : new CSyncFileSysBasic();
        CVykPropertyBag none;
        if (!fs->LoadSettings(&none)) {
            fs->Release();
            return nullptr;
        }
        m_fileSys = fs;
    }
    return m_fileSys;
}

// Go needs a folder that exists, because the tree has to select it. The reason is the path itself,
// which the message shows.
bool CDlgBrowse_LocalFolder::CheckTypedPath(const std::u16string& path, std::u16string& reason)
{
    if (IsLocalFolder(path)) return true;
    reason = path;
    return false;
}

int CDlgBrowse_LocalFolder::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    const std::u16string typed = m_hWnd ? PathBoxText() : m_rootPath;
    // A folder still to be made is taken as typed when its syntax is a full path.
    if (validate && (typed.empty() || typed[0] != u'/')) {
        PageMessage(m_hWnd, IDS_BROWSE_NO_SUCH_FOLDER, typed);
        ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    return CDlgBrowse_FileSys::SaveSettings(rootPath, bag, validate);
}

// ---- CDlgBrowse_Pending ----

CDlgBrowse_Pending::CDlgBrowse_Pending(CWnd* picker) : CDlgBrowse_Base(IDD_BROWSE_PENDING, picker) {}

int CDlgBrowse_Pending::CreatePage(HWND parent)
{
    m_stop = 0;
    return Create(m_nIDTemplate, parent);
}

// Returns 0 with or without validation and leaves both outputs alone, so this page hands back no
// target; the message appears when validating.
int CDlgBrowse_Pending::SaveSettings(std::u16string&, CVykPropertyBag&, int validate)
{
    if (validate) PageMessage(m_hWnd, IDS_BROWSE_KIND_PENDING);
    return 0;
}
