/*
 * Runs a modal dialog in which a user picks files and folders from a tree of a file system,
 * optionally with three-state check boxes and a message list under the tree. Browse stores the
 * caller's selection vector by pointer, and the notification handlers write into it while the
 * dialog is open, so it is already filled when Browse returns. Opening the dialog posts a start
 * message, and only its handler gives the tree a root and a path to select. File system messages
 * arrive as heap strings sent to the dialog window, which takes ownership of them. Layout places
 * the child windows and creates the header, splitter and message list when they are first needed.
 * On closing, the file system is aborted before the tree's loader is stopped and disconnected.
 */
#include "browseui/DlgSelectFile.h"

#include <algorithm>
#include <memory>

#include "browseui/MessageMask.h"
#include "platform/commctrl.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "13-settingsui.h"
#include "14-browseui.h"

namespace {

// Both values must match before a WM_USER message starts the tree, so another WM_USER message does
// not reset it.
constexpr WPARAM kSelectStartW = 0x55AA55AA;
constexpr LPARAM kSelectStartL = 0xAA55AA55;
// The state image index sits in bits 12 to 15: a state of 0x2000 gives 2. Index 0 means that the
// item has no state image yet.
constexpr UINT kSelectStateOf(UINT state) { return (state & TVIS_STATEIMAGEMASK) >> 12; }

UINT SelectSyncMessage()
{
    // Registered once, on first use; sender and receiver both call this function and so compare
    // the same number.
    static const UINT message = RegisterWindowMessageW(u"WM_SYNC_MESSAGE");
    return message;
}

}   // namespace

CDlgSelectFile::CDlgSelectFile(HWND parent) : CDialog(IDD_SELECT_FILE, parent) {}

CDlgSelectFile::~CDlgSelectFile()
{
    // DestroyWindow has normally done both already. A second pass finds no running loader and no
    // file system reference, so it changes nothing.
    m_tree.StopLoader();
    m_tree.Disconnect();
}

int CDlgSelectFile::Browse(CSyncFileSys* fileSys, std::vector<tagSELECT_ITEM>& selection,
                           const std::u16string& startFolder, DWORD options)
{
    // A null file system returns 0, the same result as a cancelled dialog, and leaves the
    // selection alone.
    if (!fileSys) return 0;
    m_options = options;
    // Ctrl held as the dialog opens: folders only.
    if (::GetKeyState(VK_CONTROL) & 0x8000) m_options &= ~SELECT_FILES;
    m_fileSys = fileSys;
    m_selection = &selection;
    // The message list's share of the height below the header: 0.3 gives it 30 percent until the
    // splitter is moved.
    m_ratio = (m_options & SELECT_MESSAGES) ? 0.3 : 0;
    // An empty start folder becomes "/"; a longer one is cut to MAX_PATH - 1 characters. The next
    // line adds a separator only when the path does not already end in a slash of either kind.
    m_start = startFolder.empty() ? std::u16string(u"/") : startFolder.substr(0, MAX_PATH - 1);
    if (m_start.back() != u'\\' && m_start.back() != u'/') m_start.push_back(fileSys->GetPathSeparator());
    // The sink that was set before is put back after DoModal, because this dialog object may not
    // outlive the call.
    IFileSysNotify* before = fileSys->GetEventSink();
    fileSys->SetEventSink(this, 0);
    // Bit 0 of the tree's options makes its loader list files as well as folders.
    m_tree.m_options = (m_options & SELECT_FILES) ? 1 : 0;
    const INT_PTR result = DoModal();
    fileSys->SetEventSink(before, 0);
    return result == IDOK ? 1 : 0;
}

// Sending to the window makes the list update run on the window's thread, whichever thread calls
// this. The 3000 ms limit bounds the caller's wait. After a timeout the window may still handle
// the message, so the copy is deleted only for other failures.
void CDlgSelectFile::OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text)
{
    if (!text || !m_hWnd) return;
    // The window frees the copy; one never taken is freed here.
    auto* copy = new std::u16string(MaskProtocolSecrets(level, text));
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(m_hWnd, SelectSyncMessage(), static_cast<WPARAM>(level), reinterpret_cast<LPARAM>(copy),
                             SMTO_NORMAL, 3000, &answer) &&
        GetLastError() != ERROR_TIMEOUT)
        delete copy;
}

BOOL CDlgSelectFile::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Layout returns at once while the tree has no window, so the tree is attached first.
    m_tree.SubclassDlgItem(IDC_SELECT_TREE, this);
    if (m_options & SELECT_CHECKS)
        ::SetWindowLongPtrW(m_tree.m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_tree.m_hWnd, GWL_STYLE) | TVS_CHECKBOXES);
    // The tree is filled by the message posted next, not here, so listing starts only once this
    // handler has returned and messages are being handled.
    Layout();
    ::PostMessageW(m_hWnd, WM_USER, kSelectStartW, kSelectStartL);
    return TRUE;
}

void CDlgSelectFile::CreateHeader()
{
    const HWND header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | HDS_BUTTONS | HDS_HOTTRACK |
                                        HDS_FULLDRAG, 0, 0, 0, 0, m_hWnd,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_SELECT_HEADER)), nullptr, nullptr);
    // On failure m_header stays without a window; users of it test for that, and the next Layout
    // tries again.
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
        // Column 0 starts with the mark that SortBy uses for ascending order.
        item.fmt = HDF_CENTER | HDF_STRING | (column == 0 ? HDF_SORTDOWN : 0);
        ::SendMessageW(header, HDM_INSERTITEMW, column, reinterpret_cast<LPARAM>(&item));
    }
    ::SetWindowPos(header, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CDlgSelectFile::Layout()
{
    if (!m_tree.m_hWnd) return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int cw = c.right - c.left, ch = c.bottom - c.top;
    // Below 100 pixels in either direction the controls keep their last places.
    if (cw < 100 || ch < 100) return;
    const int w = cw - 6, e = GetSystemMetrics(SM_CYMENU);
    HWND ok = GetDlgItem(IDOK), cancel = GetDlgItem(IDCANCEL);
    RECT b{};
    ::GetWindowRect(ok, &b);
    const int bw = b.right - b.left, bh = b.bottom - b.top;
    // Spare width is split in fifths: two before OK, one between the buttons, about two after
    // Cancel. With w = 394 and bw = 75 the gap is 244 / 5 = 48, so OK starts at 99 and Cancel at
    // 222. The minimum gap is 2.
    const int g = std::max(2, (w - 2 * bw) / 5);
    const int buttonTop = ch - bh - 3;
    ::MoveWindow(ok, 3 + 2 * g, buttonTop, bw, bh, TRUE);
    ::MoveWindow(cancel, 3 + 2 * g + bw + g, buttonTop, bw, bh, TRUE);
    ::MoveWindow(GetDlgItem(IDC_SELECT_LABEL), 3, 3, w, e + 5, TRUE);
    const int headerTop = 3 + e + 5 + 3, headerHeight = e + 5;
    // Created here rather than in OnInitDialog; CreateHeader copies the tree's font, so the tree
    // must exist by then.
    if (!m_header.m_hWnd) CreateHeader();
    const int top = headerTop + headerHeight, bottom = buttonTop - 3;
    const bool room = bottom > top;
    if (m_header.m_hWnd) {
        ::MoveWindow(m_header.m_hWnd, 3, headerTop, w, headerHeight, TRUE);
        ::ShowWindow(m_header.m_hWnd, room ? SW_SHOW : SW_HIDE);
    }
    ::ShowWindow(m_tree.m_hWnd, room ? SW_SHOW : SW_HIDE);
    const int space = bottom - top;
    if ((m_options & SELECT_MESSAGES) && space > 50) {
        // With space = 200 and a ratio of 0.3 the tree gets 140 pixels, the splitter 4 and the
        // message list the remaining 56.
        const int treeBottom = top + static_cast<int>(space * (1 - m_ratio));
        ::MoveWindow(m_tree.m_hWnd, 3, top, w, treeBottom - top, TRUE);
        if (!m_splitter.m_hWnd) {
            const HWND bar = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 3, treeBottom, w, 4, m_hWnd,
                                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_SELECT_SPLITTER)), nullptr,
                                             nullptr);
            if (bar) m_splitter.SubclassWindow(bar);
        }
        if (!m_messages.m_hWnd)
            m_messages.CreateList(0, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 3, treeBottom + 4, w,
                                  bottom - treeBottom - 4, m_hWnd, IDC_SELECT_MESSAGES);
        if (m_splitter.m_hWnd) {
            ::MoveWindow(m_splitter.m_hWnd, 3, treeBottom, w, 4, TRUE);
            ::ShowWindow(m_splitter.m_hWnd, SW_SHOW);
            // The limit is refreshed on each layout because it depends on the current client size.
            m_splitter.m_limit = RECT{0, top, cw, ch - 6};
        }
        if (m_messages.m_hWnd) {
            ::MoveWindow(m_messages.m_hWnd, 3, treeBottom + 4, w, bottom - treeBottom - 4, TRUE);
            ::ShowWindow(m_messages.m_hWnd, SW_SHOW);
        }
    } else {
        ::MoveWindow(m_tree.m_hWnd, 3, top, w, std::max(0, space), TRUE);
        if (m_messages.m_hWnd) ::ShowWindow(m_messages.m_hWnd, SW_HIDE);
        if (m_splitter.m_hWnd) ::ShowWindow(m_splitter.m_hWnd, SW_HIDE);
    }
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

// Packs the order into m_sort, with the column in the low 16 bits and the direction above them.
// Clicking the current column flips the direction, while another column starts ascending: from 0,
// a click on column 0 gives 0x10000, and then one on column 1 gives 1.
void CDlgSelectFile::SortBy(int column)
{
    const int current = m_sort & 0xFFFF;
    int descending = m_sort >> 16;
    descending = column == current ? !descending : 0;
    m_sort = column | (descending << 16);
    for (int c = 0; c < 2; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        ::SendMessageW(m_header.m_hWnd, HDM_GETITEMW, c, reinterpret_cast<LPARAM>(&item));
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == column) item.fmt |= descending ? HDF_SORTUP : HDF_SORTDOWN;
        ::SendMessageW(m_header.m_hWnd, HDM_SETITEMW, c, reinterpret_cast<LPARAM>(&item));
    }
    HTREEITEM current_item = m_tree.GetSelectedItem();
    // Just one level is sorted: the siblings of the selected item, or the root's children when the
    // root or nothing is selected.
    HTREEITEM parent = current_item && current_item != m_tree.RootItem() ? m_tree.GetParentItem(current_item) : m_tree.RootItem();
    if (!parent) return;
    TVSORTCB sort{};
    sort.hParent = parent;
    sort.lParam = m_sort;
    // The two item parameters are the record pointers that the tree stored when it inserted the
    // items.
    sort.lpfnCompare = [](LPARAM a, LPARAM b, LPARAM key) {
        return CompareFileTreeItemsByColumn(reinterpret_cast<const CFileTree_Item*>(a),
                                            reinterpret_cast<const CFileTree_Item*>(b), key);
    };
    m_tree.SortChildrenCB(&sort);
}

void CDlgSelectFile::ShowLabel()
{
    if (m_selection) ::SetDlgItemTextW(m_hWnd, IDC_SELECT_LABEL, SelectionLabel(*m_selection).c_str());
}

// Turns the edited text into a rename or a new folder. An empty m_label marks a new folder without
// a name, so each way out that creates nothing also deletes its item. Returning true lets the
// control keep the new text.
bool CDlgSelectFile::EndLabelEdit(const NMTVDISPINFOW* n)
{
    m_editing = false;
    CFileTree_Item* r = m_tree.GetItemRecord(n->item.hItem);
    if (!r) return false;
    if (!n->item.pszText) {
        // Cancelled: an unnamed new folder goes.
        if (m_label.empty()) m_tree.DeleteItem(n->item.hItem);
        return false;
    }
    const std::u16string text = n->item.pszText;
    if (!m_fileSys || text.empty() || WcsICmp(text.c_str(), m_label.c_str()) == 0) {
        if (m_label.empty()) m_tree.DeleteItem(n->item.hItem);
        return false;
    }
    std::u16string parent = m_tree.GetItemPath(m_tree.GetParentItem(n->item.hItem));
    // The separator is added only when the parent path lacks one, so "/" and "a" give "/a", not
    // "//a".
    const WCHAR sep = m_fileSys->GetPathSeparator();
    if (!parent.empty() && parent.back() != u'/' && parent.back() != u'\\') parent.push_back(sep);
    if (!m_label.empty()) {
        // Every kind: a rename the file system refused keeps the old name
        // (the server's words are in the message list).
        if (m_fileSys->RenameFile((parent + m_label).c_str(), (parent + text).c_str()) != 0) {
            m_tree.SetItemText(n->item.hItem, m_label.c_str());
            return false;
        }
    } else if (m_fileSys->MakeFolder((parent + text).c_str()) != 0) {
        m_tree.DeleteItem(n->item.hItem);
        return false;
    }
    // Paths are built from record names, not from shown text, so the record must change together
    // with the item.
    r->name = text;
    m_tree.SetItemText(n->item.hItem, text.c_str());
    m_tree.SelectItem(n->item.hItem);
    return true;
}

BOOL CDlgSelectFile::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == IDC_SELECT_HEADER && h->code == HDN_ITEMCLICKW && m_header.m_hWnd) {
        SortBy(reinterpret_cast<const NMHEADERW*>(lParam)->iItem);
        return TRUE;
    }
    if (h->idFrom == IDC_SELECT_HEADER && (h->code == HDN_TRACKW || h->code == HDN_ENDTRACKW)) {
        const auto* n = reinterpret_cast<const NMHEADERW*>(lParam);
        // The tree's column follows the header divider during the drag and at its end; a FALSE
        // result lets the tracking go on.
        if (n->pitem && (n->iItem == 0 || n->iItem == 1)) m_tree.SetColumnWidth(n->iItem, n->pitem->cxy);
        *result = FALSE;
        return TRUE;
    }
    if (h->idFrom != IDC_SELECT_TREE || !m_selection) return CDialog::OnNotify(wParam, lParam, result);
    // Without check boxes the selection holds one entry, replaced on each change. The root's path
    // is empty when asked for without the root part, so moving to the root keeps the previous
    // entry.
    if (h->code == TVN_SELCHANGEDW && !(m_options & SELECT_CHECKS)) {
        const auto* n = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        bool folder = false;
        const std::u16string path = n->itemNew.hItem ? m_tree.GetItemPath(n->itemNew.hItem, false, &folder) : u"";
        if (!path.empty()) {
            m_selection->clear();
            m_selection->push_back({folder ? 1 : 0, 1, path});
            ShowLabel();
        }
        return TRUE;
    }
    if (h->code == TVN_ITEMCHANGINGW && (m_options & SELECT_CHECKS)) {
        const auto* n = reinterpret_cast<const NMTVITEMCHANGE*>(lParam);
        const UINT oldImage = kSelectStateOf(n->uStateOld), newImage = kSelectStateOf(n->uStateNew);
        *result = FALSE;
        // This notification also comes for changes that leave the state image alone, such as
        // selecting or expanding; those pass untouched.
        if (oldImage == newImage) return TRUE;
        if (n->hItem == m_tree.RootItem()) {
            *result = TRUE;   // the root is never picked
            return TRUE;
        }
        UINT image = newImage;
        // States run 1, 2, 3 and back to 1. For a click on an item in state 2 the control proposes
        // 1, but next is 3: SetItemState sets 3, and the nested notification, let through by
        // m_cycling, records it. The outer change is then refused, or it would overwrite the 3.
        if (!m_cycling && oldImage >= 1) {
            // The tree's own click toggles two states; the dialog has three.
            const UINT next = oldImage == 1 ? 2 : oldImage == 2 ? 3 : 1;
            if (next != newImage) {
                m_cycling = true;
                m_tree.SetItemState(n->hItem, INDEXTOSTATEIMAGEMASK(next), TVIS_STATEIMAGEMASK);
                m_cycling = false;
                *result = TRUE;
                return TRUE;
            }
            image = next;
        }
        bool folder = false;
        const std::u16string path = m_tree.GetItemPath(n->hItem, false, &folder);
        // State images count from 1 and selection states from 0, so images 1, 2 and 3 are passed
        // as 0, 1 and 2.
        if (!path.empty() && image >= 1 && UpdateSelection(*m_selection, path, folder ? 1 : 0, static_cast<int>(image) - 1))
            ShowLabel();
        return TRUE;
    }
    if (h->code == TVN_BEGINLABELEDITW) {
        const auto* n = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
        if (n->item.hItem == m_tree.RootItem()) {
            *result = TRUE;
            return TRUE;
        }
        CFileTree_Item* r = m_tree.GetItemRecord(n->item.hItem);
        // Kept until the edit ends: EndLabelEdit needs the old name for the rename, and an empty
        // one tells it to create a folder.
        m_label = r ? r->name : u"";
        m_editing = true;
        *result = FALSE;
        return TRUE;
    }
    if (h->code == TVN_ENDLABELEDITW) {
        *result = EndLabelEdit(reinterpret_cast<const NMTVDISPINFOW*>(lParam)) ? TRUE : FALSE;
        return TRUE;
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CDlgSelectFile::PreTranslateMessage(MSG* msg)
{
    // Enter and Escape end a label edit, not the dialog.
    if (m_editing && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // The key goes straight to the edit control, so the dialog's own key handling never sees
        // it. When no edit control is open, the key takes the normal route.
        if (HWND edit = reinterpret_cast<HWND>(::SendMessageW(m_tree.m_hWnd, TVM_GETEDITCONTROL, 0, 0))) {
            ::SendMessageW(edit, WM_KEYDOWN, msg->wParam, msg->lParam);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

BOOL CDlgSelectFile::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_USER) {
        if (wParam == kSelectStartW && lParam == kSelectStartL && m_tree.m_hWnd) {
            // The start folder serves as both root and path to select, so the root itself ends up
            // selected.
            m_tree.InitRoot(this, m_start);
            m_tree.RequestSelectPath(m_start);
        }
        *result = 0;
        return TRUE;
    }
    if (message == SelectSyncMessage()) {
        // Takes ownership first, so the text is freed even when there is no message list to show
        // it.
        std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
        if (text && m_messages.m_hWnd)
            m_messages.AddMessage(MaskProtocolSecrets(static_cast<int>(wParam), text->c_str()).c_str(),
                                  static_cast<int>(wParam), 0, TRUE);
        *result = 1;
        return TRUE;
    }
    if (message == SizeBarMessage() && wParam == IDC_SELECT_SPLITTER && m_messages.m_hWnd) {
        RECT t{}, l{};
        ::GetWindowRect(m_tree.m_hWnd, &t);
        ::GetWindowRect(m_messages.m_hWnd, &l);
        POINT top{t.left, t.top}, bottom{l.left, l.bottom};
        ::ScreenToClient(m_hWnd, &top);
        ::ScreenToClient(m_hWnd, &bottom);
        const int y = static_cast<int>(lParam);
        // Turns the splitter position into a share that survives resizing. With the tree's top at
        // 60, the list's bottom at 360 and y = 285 the ratio is 75 / 300 = 0.25, and Layout puts
        // the splitter back at 60 + 300 * 0.75 = 285.
        if (bottom.y > top.y) m_ratio = std::clamp(static_cast<double>(bottom.y - y) / (bottom.y - top.y), 0.0, 1.0);
        Layout();
        *result = 0;
        return TRUE;
    }
    if (message == WM_SIZE) {
        // The base class handles the new size first; Layout then reads the client area afresh.
        const BOOL done = CDialog::OnWndMsg(message, wParam, lParam, result);
        Layout();
        return done;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDlgSelectFile::DestroyWindow()
{
    // Aborting first gives a listing in progress the chance to end early, since StopLoader waits
    // up to five seconds for it. All this happens while the windows still exist, so that wait can
    // keep handling messages.
    if (m_fileSys) m_fileSys->Abort();
    m_tree.StopLoader();
    m_tree.Disconnect();
    return CDialog::DestroyWindow();
}

namespace {

int RunSelectFileDialog(HWND owner, CSyncFileSys* fileSys, std::vector<tagSELECT_ITEM>& selection,
                        const std::u16string& startFolder, DWORD options)
{
    // The dialog object lives for one call; its results reach the caller through the selection
    // reference.
    CDlgSelectFile dialog(owner);
    return dialog.Browse(fileSys, selection, startFolder, options);
}

}   // namespace

// Registers the function that opens this dialog, so callers need not know the class.
void InstallSelectFileDialog() { SetSelectFileWindow(RunSelectFileDialog); }
