/*
 * Edits the ordered list of include and exclude rows of a task, together with a few related
 * options. m_rows holds the truth and the list view is a copy of it: an operation changes m_rows
 * and calls Fill to rebuild the view, while ticks and selection made by the user flow back through
 * OnNotify and ReadSelection. Rows arrive from the task, the browse dialogs, the popup menu, the
 * clipboard and dropped files. An in-place edit ends by a posted message, and SaveToTask closes a
 * pending edit before it writes the rows to the task.
 */
#include "settingsui/PropertyPageExclusion.h"

#include "foundation/ShellApi.h"
#include "platform/clipboard.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/shellapi.h"
#include "platform/shellfolders.h"
#include "platform/winuser.h"
#include "settingsui/ExclusionSideBrowser.h"
#include "tasks/TaskOptionRules.h"
#include "uikit/CVykToolTip.h"
#include "13-settingsui.h"

namespace {

std::u16string ExclPageText(UINT id)
{
    // Texts longer than 511 characters would not fit, as one place is needed for the terminating
    // null.
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

std::u16string ExclDocumentsFolder()
{
    WCHAR path[MAX_PATH] = {};
    if (FAILED(ShellApi_GetFolderPath(nullptr, CSIDL_PERSONAL, 0, path)) || !path[0])
        ShellApi_GetFolderPath(nullptr, CSIDL_PERSONAL, 0, path);
    return path;
}

// Pairs of control id and tip text id. OnInitDialog adds a tool for each pair and WM_DESTROY walks
// the same table to remove them, so a new button needs just one entry here.
constexpr int kExclTipIds[][2] = {
    {ID_EXCL_BROWSE1, IDS_EXCL_TIP_BROWSE1}, {ID_EXCL_BROWSE2, IDS_EXCL_TIP_BROWSE2}, {IDC_EXCL_ADD, IDS_EXCL_TIP_ADD},
    {IDC_EXCL_DELETE, IDS_EXCL_TIP_DELETE},  {IDC_EXCL_TOP, 2120},                    {IDC_EXCL_UP, 2121},
    {IDC_EXCL_DOWN, 2122},                   {IDC_EXCL_BOTTOM, 2123},
};

// The formats a paste looks for: the Windows program's name, then the
// MIME type the desktop's clipboard carries.
UINT ExclHtmlFormat()
{
    // The static makes the registration happen once, on the first call; later calls return the
    // same number.
    static const UINT format = RegisterClipboardFormatW(u"HTML Format");
    return format;
}
UINT ExclDesktopHtmlFormat()
{
    static const UINT format = RegisterClipboardFormatW(u"text/html");
    return format;
}

}   // namespace

// Turns Ctrl+V and a paste message sent to the list into one message to the parent page, which
// does the work in Paste. The key press still goes on to CWnd, whereas the paste message ends here
// with result 0.
BOOL CListCtrl_Paste::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The high bit of GetKeyState says that the key is down; the low bit is just the toggle state.
    if ((message == WM_KEYDOWN && wParam == 'V' && (::GetKeyState(VK_CONTROL) & 0x8000)) || message == kPasteMessage) {
        ::SendMessageW(::GetParent(m_hWnd), kPasteMessage, 0, 0);
        if (message == kPasteMessage) {
            *result = 0;
            return TRUE;
        }
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CExclusionRowEdit::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Without this answer the dialog would take Enter and Escape for its default and cancel
    // buttons, and the edit would not see them.
    if (message == WM_GETDLGCODE) {
        *result = DLGC_WANTALLKEYS;
        return TRUE;
    }
    // Enter asks to keep the text (1) and Escape to drop it (0). The message is posted because
    // EndEdit destroys this very window, which must not happen while its own handler is running.
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        ::PostMessageW(page, CPropertyPageExclusion::kEndEditMessage, wParam == VK_RETURN ? 1 : 0, 0);
        *result = 0;
        return TRUE;
    }
    // Losing the focus keeps the text, like Enter. Destroying the edit also takes the focus away
    // and posts this once more, but by then m_edit is empty and EndEdit returns at once.
    if (message == WM_KILLFOCUS) ::PostMessageW(page, CPropertyPageExclusion::kEndEditMessage, 1, 0);
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

CPropertyPageExclusion::CPropertyPageExclusion(UINT templateId, UINT captionId)
    : CMyPropertyPage(templateId, captionId), m_rows(ExclPageText(IDS_EXCL_ALL_OTHER))
{
    // Both clipboard formats are registered as soon as a page exists, so they are known before the
    // first paste.
    ExclHtmlFormat();
    ExclDesktopHtmlFormat();
}

CPropertyPageExclusion::~CPropertyPageExclusion() = default;

BOOL CPropertyPageExclusion::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const HWND list = List();
    // From here on list messages pass through CListCtrl_Paste first. WM_DESTROY undoes the
    // subclassing.
    m_list.SubclassWindow(list);
    if (CVykToolTip* tip = GetSharedToolTip())
        for (const auto& t : kExclTipIds) tip->AddWindowTool(GetDlgItem(t[0]), t[1]);
    m_picture.Attach(GetDlgItem(IDC_EXCL_PICTURE), IDB_EXCLUSION_PICTURE, nullptr, RGB(255, 255, 255), FALSE, FALSE);
    SendDlgItemMessageW(m_hWnd, IDC_EXCL_SUB_STRINGS, EM_LIMITTEXT, kExclSubMax, 0);
    ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES,
                   LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    RECT client{};
    ::GetClientRect(list, &client);
    // The first column takes four fifths and the second one fifth. A client width of 420 leaves
    // 400, split into 320 and 80.
    const int room = client.right - 20;
    const std::u16string titles[2] = {ExclPageText(IDS_EXCL_COLUMN_PATH), ExclPageText(IDS_EXCL_COLUMN_STATE)};
    for (int i = 0; i < 2; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_FMT;
        column.fmt = i == 0 ? LVCFMT_LEFT : LVCFMT_CENTER;
        column.cx = i == 0 ? room * 4 / 5 : room / 5;
        column.pszText = const_cast<WCHAR*>(titles[i].c_str());
        ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    if (m_images.Create(IDB_EXCLUSION_ITEMS, 16, 1, RGB(255, 0, 255)))
        ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images.GetSafeHandle()));
    // This makes dropped files arrive as WM_DROPFILES at the page, not at the list, which is why
    // Drop has to check the position.
    DragAcceptFiles(m_hWnd, TRUE);
    const DWORD opt = TaskSheet().working.Encryption.dwEncryptOpt;
    // In-place work has no second folder to browse, so its button and the first-level box are
    // hidden. The list then grows down to the bottom of the hidden box: with the list top at 40
    // and the box bottom at 300 it becomes 260 high.
    if (opt == ENCRYPT_IN_PLACE || opt == DECRYPT_IN_PLACE) {
        ShowItem(ID_EXCL_BROWSE2, false);
        ShowItem(IDC_EXCL_FIRST_LEVEL, false);
        RECT box = ChildRectInParent(GetDlgItem(IDC_EXCL_FIRST_LEVEL));
        RECT r = ChildRectInParent(list);
        ::MoveWindow(list, r.left, r.top, r.right - r.left, box.bottom - r.top, TRUE);
    }
    // Loading comes last because Fill inserts rows that need the columns, the check box style and
    // the image list in place.
    LoadFromTask(TaskSheet().working);
    return TRUE;
}

int CPropertyPageExclusion::LoadFromTask(tagSYNC_ITEM& task)
{
    // Starting from a fresh object keeps a repeated load from adding to the earlier rows.
    m_rows = CExclusionRows(ExclPageText(IDS_EXCL_ALL_OTHER));
    // Both root paths are resolved before the rows are loaded, since LoadExclusionRows receives
    // the task with them.
    task.General.Side1.ResolveRootPath();
    task.General.Side2.ResolveRootPath();
    LoadExclusionRows(task, TaskSheet().bNewTask, ExclDocumentsFolder(), m_rows);
    const tagEXCL_FORM f = LoadExclusionForm(task);
    SetChecked(IDC_EXCL_FIRST_LEVEL, f.firstLevelOnly);
    SetItemText(IDC_EXCL_SUB_STRINGS, f.excludeSub);
    SetChecked(IDC_EXCL_IGNORE_REPARSE, f.ignoreReparse);
    Fill();
    m_loaded = true;
    return 1;
}

int CPropertyPageExclusion::SaveToTask(tagSYNC_ITEM& task)
{
    // An open edit has its text outside m_rows, so it is closed first; otherwise the save would
    // miss what the user just typed.
    if (m_edit) EndEdit(true);
    tagEXCL_FORM f;
    f.firstLevelOnly = Checked(IDC_EXCL_FIRST_LEVEL);
    f.excludeSub = ItemText(IDC_EXCL_SUB_STRINGS, kExclSubMax + 1);
    f.ignoreReparse = Checked(IDC_EXCL_IGNORE_REPARSE);
    // The count before the save is compared later to tell whether the save itself added a row.
    const int before = m_rows.Count();
    const int saved = SaveExclusionRows(m_rows, f, task);
    if (!saved) {
        Fill();
        // The row the save added or changed is shown.
        const int row = m_rows.Count() > before ? (m_rows.Row(0).Path() == u"/sys" ? 0 : m_rows.Count() - 1)
                                                : m_rows.Count() - 1;
        if (row >= 0) ::SendMessageW(List(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    }
    return saved;
}

// Inserts row i at index i. Callers must go upwards from 0 in an emptied list, as Fill does,
// because the view index is used everywhere as the index into m_rows.
void CPropertyPageExclusion::ShowRow(int i)
{
    const HWND list = List();
    const tagEXCL_ROW& r = m_rows.Row(i);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    item.iItem = i;
    item.pszText = const_cast<WCHAR*>(r.text.c_str());
    item.iImage = r.image;
    item.lParam = r.data;
    item.stateMask = LVIS_STATEIMAGEMASK | LVIS_SELECTED;
    // State image 2 is the ticked box and 1 the empty one, so an included row appears ticked. The
    // macro shifts the number into the state bits: 2 becomes 0x2000.
    item.state = INDEXTOSTATEIMAGEMASK(r.include ? 2 : 1) | (r.selected ? LVIS_SELECTED : 0);
    ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // A list view with check boxes gives a new item the empty box whatever state came with the
    // insertion, so the state is set again once the item exists.
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK | LVIS_SELECTED;
    state.state = item.state;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
    const std::u16string column = ExclPageText(r.include ? IDS_EXCL_INCLUDE : IDS_EXCL_EXCLUDE);
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<WCHAR*>(column.c_str());
    ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
}

void CPropertyPageExclusion::Fill()
{
    const HWND list = List();
    // While this is set, OnNotify ignores item changes. Otherwise the empty box of a freshly
    // inserted item would be taken for a user's click and turn its row into an exclusion.
    m_filling = true;
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // Remembers the last selected row, so that the rebuilt list scrolls back to where the user was
    // working.
    int last = -1;
    for (int i = 0; i < m_rows.Count(); ++i) {
        ShowRow(i);
        if (m_rows.Row(i).selected) last = i;
    }
    if (last >= 0) ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(last), FALSE);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
    m_filling = false;
    UpdateButtons();
}

// Copies the selection from the view into m_rows. Moving and deleting work on the flags in m_rows,
// so the commands call this first.
void CPropertyPageExclusion::ReadSelection()
{
    for (int i = 0; i < m_rows.Count(); ++i) {
        const UINT state = static_cast<UINT>(
            ::SendMessageW(List(), LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED | LVIS_STATEIMAGEMASK));
        m_rows.Row(i).selected = (state & LVIS_SELECTED) != 0;
    }
}

void CPropertyPageExclusion::UpdateButtons()
{
    EnableItem(IDC_EXCL_DELETE, m_rows.CanDelete());
    // Top and up share one condition, as do down and bottom: a selection that cannot go one step
    // cannot go to the end either.
    EnableItem(IDC_EXCL_TOP, m_rows.CanMoveUp());
    EnableItem(IDC_EXCL_UP, m_rows.CanMoveUp());
    EnableItem(IDC_EXCL_DOWN, m_rows.CanMoveDown());
    EnableItem(IDC_EXCL_BOTTOM, m_rows.CanMoveDown());
}

void CPropertyPageExclusion::FocusRow(int row, bool edit)
{
    // A negative index means there is no row to show, so selection and view stay as they were.
    if (row < 0) return;
    m_rows.ClearSelection();
    m_rows.Select(row);
    // The row has to be in the view before it can be focused, scrolled to or edited, so the
    // rebuild comes first.
    Fill();
    ::SetFocus(List());
    ::SendMessageW(List(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    if (edit) BeginEdit(row);
}

void CPropertyPageExclusion::BeginEdit(int row)
{
    // One edit at a time: a second request while one is open is ignored.
    if (!m_rows.CanEdit(row) || m_edit) return;
    RECT cell{};
    // LVM_GETSUBITEMRECT takes its input in the rectangle it fills: top is the column, left the
    // part wanted. LVIR_LABEL asks for the text area without the icon, so the edit does not cover
    // the picture.
    cell.top = 0;
    cell.left = LVIR_LABEL;
    if (!::SendMessageW(List(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell))) return;
    m_edit = std::make_unique<CExclusionRowEdit>();
    // The edit is a child of the list, so its parent is not the page; page tells it where to post
    // the end message.
    m_edit->page = m_hWnd;
    if (!m_edit->CreateEx(0, WC_EDITW, m_rows.Row(row).text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                          cell, List(), 1, nullptr)) {
        m_edit.reset();
        return;
    }
    ::SendMessageW(m_edit->m_hWnd, WM_SETFONT, ::SendMessageW(List(), WM_GETFONT, 0, 0), FALSE);
    ::SendMessageW(m_edit->m_hWnd, EM_LIMITTEXT, kExclRowTextMax, 0);
    ::SendMessageW(m_edit->m_hWnd, EM_SETSEL, 0, -1);
    ::SetFocus(m_edit->m_hWnd);
    // Set last, so a failed creation leaves no row marked as being edited.
    m_editRow = row;
}

void CPropertyPageExclusion::EndEdit(bool keep)
{
    if (!m_edit) return;
    // Taking the edit out of m_edit first makes any further end request return at the top,
    // including the one posted when the window below loses the focus.
    std::unique_ptr<CExclusionRowEdit> edit = std::move(m_edit);
    const int row = m_editRow;
    m_editRow = -1;
    // The text must be fetched before DestroyWindow, as it lives in the control.
    WCHAR text[kExclRowTextMax + 1] = {};
    ::GetWindowTextW(edit->m_hWnd, text, kExclRowTextMax + 1);
    edit->DestroyWindow();
    // The end message is posted, so the rows may have changed since the edit opened and the index
    // is checked again.
    if (row < 0 || row >= m_rows.Count()) return;
    const bool taken = keep && m_rows.AcceptEdit(row, text);
    // The beep is for a refused entry. Escape, an empty text and an unchanged text stay silent.
    if (!taken && keep && text[0] && m_rows.Row(row).text != text) ::MessageBeep(MB_ICONWARNING);
    // A row added for editing that never got a text goes again.
    if (m_rows.Row(row).text.empty()) {
        // Deletion works on the selection, so the empty row is made the sole selected one first.
        m_rows.ClearSelection();
        m_rows.Select(row);
        m_rows.DeleteSelected();
        m_rows.ClearSelection();
    }
    Fill();
    ::SetFocus(List());
}

void CPropertyPageExclusion::ShowMenu()
{
    HMENU menu = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_EXCLUSION_MENU));
    // The popup belongs to the loaded menu, so destroying the menu at the end frees both.
    HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!popup) {
        if (menu) DestroyMenu(menu);
        return;
    }
    const tagSYNC_ITEM& w = TaskSheet().working;
    // The entries that open a side's folder are offered just for local or share sides; others lose
    // them before the menu is shown.
    if (!IsLocalOrShareSideKind(w.General.Side1.dwFileSys)) {
        RemoveMenu(popup, ID_EXCL_ONE_FOLDER1, MF_BYCOMMAND);
        RemoveMenu(popup, ID_EXCL_DRAG_FOLDER1, MF_BYCOMMAND);
    }
    if (!IsLocalOrShareSideKind(w.General.Side2.dwFileSys)) {
        RemoveMenu(popup, ID_EXCL_ONE_FOLDER2, MF_BYCOMMAND);
        RemoveMenu(popup, ID_EXCL_DRAG_FOLDER2, MF_BYCOMMAND);
    }
    const DWORD opt = w.Encryption.dwEncryptOpt;
    // With in-place work the second side's entries go as well. Some may already be gone, in which
    // case RemoveMenu simply fails.
    if (opt == ENCRYPT_IN_PLACE || opt == DECRYPT_IN_PLACE)
        for (UINT id : {ID_EXCL_BROWSE2, ID_EXCL_ONE_FOLDER2, ID_EXCL_DRAG_FOLDER2}) RemoveMenu(popup, id, MF_BYCOMMAND);
    RECT r{};
    ::GetWindowRect(GetDlgItem(IDC_EXCL_ADD), &r);
    // No return-command flag is given, so the choice comes to the page as an ordinary WM_COMMAND
    // and is handled in OnCommand.
    TrackPopupMenu(popup, TPM_LEFTBUTTON, r.left, r.bottom, 0, m_hWnd, nullptr);
    DestroyMenu(menu);
}

void CPropertyPageExclusion::BrowseSide(int side)
{
    std::vector<tagSELECT_ITEM> selection;
    // A cancelled or failed browse leaves the rows and the view untouched.
    if (!BrowseExclusionSide(m_hWnd, TaskSheet().working, side, selection)) return;
    if (AddSelectedItems(m_rows, selection)) {
        Fill();
        ::SetFocus(List());
    }
}

// Adds rows from the clipboard and returns how many were accepted. Links in HTML come first; plain
// text is used just when no HTML block could be read. HTML without any links therefore adds
// nothing, even if plain text is there too.
int CPropertyPageExclusion::Paste()
{
    const tagSYNC_ITEM& w = TaskSheet().working;
    if (!ExclusionPasteApplies(w)) return 0;
    if (!OpenClipboard(m_hWnd)) return 0;
    std::vector<std::u16string> texts;
    bool html = false;
    for (UINT format : {ExclHtmlFormat(), ExclDesktopHtmlFormat()}) {
        // The first HTML format that was read ends the search. A format number of 0 means that its
        // registration failed.
        if (html || !format || !IsClipboardFormatAvailable(format)) continue;
        if (HANDLE data = GetClipboardData(format)) {
            if (const void* bytes = GlobalLock(data)) {
                texts = ClipboardHtmlLinks(bytes, GlobalSize(data));
                html = true;
                GlobalUnlock(data);
            }
        }
    }
    if (!html) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const WCHAR*>(GlobalLock(data))) {
                // The block may be larger than the text or lack a terminating null, so the scan
                // stops at whichever comes first. A block of 10 bytes allows at most 5 characters.
                const size_t max = GlobalSize(data) / sizeof(WCHAR);
                size_t n = 0;
                while (n < max && text[n]) ++n;
                if (n) texts.emplace_back(text, n);
                GlobalUnlock(data);
            }
        }
    }
    // The texts are copies by now, so the clipboard is released before the rows are worked on. The
    // data handles stay with the clipboard and are not freed here.
    CloseClipboard();
    int added = 0;
    for (const std::u16string& text : texts)
        if (PasteExclusionText(m_rows, w, text) >= 0) ++added;
    if (added) {
        Fill();
        ::SetFocus(List());
    }
    return added;
}

void CPropertyPageExclusion::Drop(HDROP drop)
{
    POINT pt{};
    DragQueryPoint(drop, &pt);
    // Just drops on the list count. This early way out must call DragFinish too, or the memory of
    // the drop is lost.
    if (RealChildWindowFromPoint(m_hWnd, pt) != List()) {
        DragFinish(drop);
        return;
    }
    m_rows.ClearSelection();
    const tagSYNC_ITEM& w = TaskSheet().working;
    bool added = false;
    // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        WCHAR path[kExclRowTextMax + 2] = {};
        if (DragQueryFileW(drop, i, path, kExclRowTextMax + 1) > kExclRowTextMax) continue;
        const DWORD attributes = GetFileAttributesW(path);
        // A path whose attributes cannot be read is treated as a file.
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (DropExclusionPath(m_rows, w, path, folder) >= 0) added = true;
    }
    DragFinish(drop);
    // The list is rebuilt even when nothing was added, because the selection was cleared above and
    // the view has to follow.
    Fill();
    ::SetFocus(List());
    (void)added;
}

// Does not reload the rows; they were loaded in OnInitDialog and live in m_rows while the page
// exists.
BOOL CPropertyPageExclusion::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

BOOL CPropertyPageExclusion::OnKillActive() { return LeaveWithSave(SaveToTask(TaskSheet().working) != 0); }

BOOL CPropertyPageExclusion::OnWizardFinish()
{
    return FinishWithSave(SaveToTask(TaskSheet().working) != 0, kFinishIndexExclusion);
}

BOOL CPropertyPageExclusion::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // BN_CLICKED is 0, and a menu choice also has 0 in the high word, so buttons and popup entries
    // share this path.
    if (code == BN_CLICKED || code == 0) {
        CExclusionRows::MOVE move = CExclusionRows::MOVE_TOP;
        bool moving = true;
        switch (id) {
        case IDC_EXCL_TOP: move = CExclusionRows::MOVE_TOP; break;
        case IDC_EXCL_UP: move = CExclusionRows::MOVE_UP; break;
        case IDC_EXCL_DOWN: move = CExclusionRows::MOVE_DOWN; break;
        case IDC_EXCL_BOTTOM: move = CExclusionRows::MOVE_BOTTOM; break;
        default: moving = false; break;
        }
        if (moving) {
            // The row flags must match the view before Move uses them. The list gets the focus
            // back even if nothing moved, so the keyboard keeps working there.
            ReadSelection();
            if (m_rows.Move(move)) Fill();
            ::SetFocus(List());
            return TRUE;
        }
        switch (id) {
        case IDC_EXCL_DELETE:
            ReadSelection();
            m_rows.DeleteSelected();
            Fill();
            ::SetFocus(List());
            return TRUE;
        case IDC_EXCL_ADD: ShowMenu(); return TRUE;
        case ID_EXCL_BROWSE1:
        case ID_EXCL_ONE_FOLDER1: BrowseSide(0); return TRUE;
        case ID_EXCL_BROWSE2:
        case ID_EXCL_ONE_FOLDER2: BrowseSide(1); return TRUE;
        case ID_EXCL_DRAG_FOLDER1:
        case ID_EXCL_DRAG_FOLDER2: {
            tagSYNC_SIDE& side = id == ID_EXCL_DRAG_FOLDER1 ? TaskSheet().working.General.Side1
                                                            : TaskSheet().working.General.Side2;
            // The path is resolved just before Explorer opens it, so szRootPath is filled for the
            // current side.
            side.ResolveRootPath();
            ShellApi_ShellExecute(m_hWnd, u"explore", side.szRootPath, nullptr, nullptr, SW_SHOWNORMAL);
            return TRUE;
        }
        case ID_EXCL_INCLUDE_OTHERS:
        case ID_EXCL_EXCLUDE_OTHERS:
            // This row comes with its text "*", so it is focused but not opened for editing.
            FocusRow(m_rows.AddListItem(-1, id == ID_EXCL_INCLUDE_OTHERS, kExclImageFolder, u"*", true), false);
            return TRUE;
        case ID_EXCL_ADD_FILE:
        case ID_EXCL_ADD_FOLDER:
            // The row starts without a text and is opened for editing at once; if it is still
            // empty when the edit ends, EndEdit removes it again.
            FocusRow(m_rows.AddListItem(0, false, id == ID_EXCL_ADD_FILE ? kExclImageFile : kExclImageFolder, u"", false),
                     true);
            return TRUE;
        default: break;
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageExclusion::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr && hdr->idFrom == static_cast<UINT_PTR>(IDC_LIST_ID)) {
        if (hdr->code == LVN_ITEMCHANGED && !m_filling) {
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            if (nm->iItem >= 0 && nm->iItem < m_rows.Count()) {
                // The exclusive or leaves just the bits that differ, so a change of selection
                // alone does not touch the include flag.
                if ((nm->uOldState ^ nm->uNewState) & LVIS_STATEIMAGEMASK) {
                    tagEXCL_ROW& r = m_rows.Row(nm->iItem);
                    // Shifting by 12 brings back the state image number: 0x1000 gives 1, the empty
                    // box, and so exclude; 0x2000 gives 2 and so include.
                    r.include = ((nm->uNewState & LVIS_STATEIMAGEMASK) >> 12) != 1;
                    const std::u16string column = ExclPageText(r.include ? IDS_EXCL_INCLUDE : IDS_EXCL_EXCLUDE);
                    LVITEMW sub{};
                    sub.iSubItem = 1;
                    sub.pszText = const_cast<WCHAR*>(column.c_str());
                    ::SendMessageW(List(), LVM_SETITEMTEXTW, static_cast<WPARAM>(nm->iItem), reinterpret_cast<LPARAM>(&sub));
                }
                // Keeps the flag current, so the UpdateButtons call below judges the new
                // selection.
                if ((nm->uOldState ^ nm->uNewState) & LVIS_SELECTED) m_rows.Row(nm->iItem).selected = (nm->uNewState & LVIS_SELECTED) != 0;
            }
            UpdateButtons();
        } else if (hdr->code == LVN_KEYDOWN) {
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
            if (key->wVKey == VK_DELETE) {
                ReadSelection();
                m_rows.DeleteSelected();
                Fill();
            } else if (key->wVKey == VK_F2) {
                // Searching from -1 covers the whole list, and the focused item is the one edited
                // even if several are selected.
                const int focused = static_cast<int>(::SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
                BeginEdit(focused);
            }
        } else if (hdr->code == NM_DBLCLK) {
            BeginEdit(static_cast<int>(::SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
        }
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CPropertyPageExclusion::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == CListCtrl_Paste::kPasteMessage) {
        Paste();
        *result = 0;
        return TRUE;
    }
    if (message == kEndEditMessage) {
        // wParam carries the choice made by the edit: nonzero keeps the text, 0 drops it.
        EndEdit(wParam != 0);
        *result = 0;
        return TRUE;
    }
    if (message == WM_DROPFILES) {
        Drop(reinterpret_cast<HDROP>(wParam));
        *result = 0;
        return TRUE;
    }
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == GetDlgItem(IDC_EXCL_HINT)) {
        ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(128, 128, 255));
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    }
    // The children still exist at this point, so tools, edit, subclassing and picture can be
    // detached from live windows.
    if (message == WM_DESTROY) {
        if (CVykToolTip* tip = GetSharedToolTip())
            for (const auto& t : kExclTipIds)
                if (HWND b = GetDlgItem(t[0])) tip->RemoveTool(b, 0);
        // The comma keeps both steps under the one condition. The edit is a child of the list, so
        // it goes before the list is released.
        if (m_edit) m_edit->DestroyWindow(), m_edit.reset();
        m_list.UnsubclassWindow();
        m_picture.Attach(nullptr, 0, nullptr, 0, FALSE, FALSE);
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
