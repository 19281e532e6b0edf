/*
 * Edits a task's rename rules: a list page keeps the rules in m_rows, and a modal dialog edits one
 * pair of old and new patterns. The page reloads m_rows from the sheet's working task whenever it
 * becomes active and writes them back when it is left or the wizard finishes. Adding, editing,
 * deleting and moving change m_rows first, and Fill then rebuilds the list, so a list index is
 * also an m_rows index. Patterns are zero-terminated runs of cells: the low 16 bits hold the
 * character, the top byte holds display marks.
 */
#include "settingsui/PropertyPageRename.h"

#include <algorithm>
#include <string>

#include "foundation/AttributedText.h"
#include "platform/commctrl.h"
#include "platform/commdlg.h"
#include "uikit/DialogHelpers.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "uikit/CVykToolTip.h"
#include "13-settingsui.h"
#include "ResourceIds.h"

namespace {

// Cells read from one pattern field. FieldCells adds a terminating zero, so a stored pattern can
// have 261 cells.
constexpr int kRenamePatternCells = 260;

std::u16string RenameString(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

// Stops at the first zero cell and keeps only the low 16 bits, so a marked cell reads as its plain
// character. An empty vector gives an empty string.
std::u16string RenameCellsText(const std::vector<ATTR_CHAR>& cells)
{
    std::u16string text;
    for (ATTR_CHAR c : cells) {
        if (!c) break;
        text += static_cast<char16_t>(c & 0xFFFF);
    }
    return text;
}

// The static object lives until the program ends, so pages opened later share it. That is why
// OnInitDialog creates its window only when there is none.
CVykToolTip& RenameToolTip()
{
    static CVykToolTip tip;
    return tip;
}

}   // namespace

CDlgRenameFileSet::CDlgRenameFileSet(HWND parent) : CDialog(IDD_RENAME_RULE, parent) {}

BOOL CDlgRenameFileSet::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Swaps a placeholder control for an editor with the same place and id. The rectangle has to
    // be read before the placeholder is destroyed, and keeping the id lets OnNotify recognise the
    // editor by idFrom.
    const auto over = [this](int id, CDataEditor& editor) {
        const HWND placeholder = GetDlgItem(id);
        const RECT r = ChildRectInParent(placeholder);
        ::DestroyWindow(placeholder);
        editor.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, r, m_hWnd, static_cast<UINT>(id));
    };
    over(IDC_RENAME_RULE_EDITOR, m_input);
    // The editor comes first in the tab order.
    ::SetWindowPos(m_input.GetSafeHwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_input.SetFontSize(14);
    m_input.SetFormat(RenameString(IDS_RENAME_RULE_FORMAT).c_str());
    // Fields 3 and 4 act as browse buttons: a click arrives in OnNotify as DEN_CLICK, and the
    // chosen name goes into field 1 or 2.
    m_input.SetFieldText(3, u">>");
    m_input.SetFieldText(4, u">>");
    m_input.SetFieldAttributedText(1, oldPattern.data());
    m_input.SetFieldAttributedText(2, newPattern.data());
    m_input.UpdateLayout();

    over(IDC_RENAME_RULE_EXAMPLE, m_example);
    ::SetWindowLongPtrW(m_example.GetSafeHwnd(), GWL_STYLE,
                        ::GetWindowLongPtrW(m_example.GetSafeHwnd(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_TABSTOP));
    m_example.SetReadOnly(true);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    m_example.SetColors(face, face, face, face, GetSysColor(COLOR_BTNTEXT), face, GetSysColor(COLOR_BTNTEXT));
    m_example.SetFontSize(12);
    m_example.SetFormat(RenameString(IDS_RENAME_EXAMPLE_FORMAT).c_str());
    // One buffer serves both sample names in turn, so the old one has to go into its field before
    // the second compile overwrites it.
    ATTR_CHAR cells[256] = {};
    CompileRenamePattern(u"old*<1>#<1>#<2>.doc", -1, cells, 128, kReferenceColour);
    m_example.SetFieldAttributedText(1, cells);
    CompileRenamePattern(u"new*<1>#<1>#<2>-<date><time>.doc", -1, cells, 256, kReferenceColour);
    m_example.SetFieldAttributedText(2, cells);
    const std::u16string special = RenameString(IDS_RENAME_SPECIAL_FIELDS);
    std::vector<uint32_t> text(special.size() + 1, 0);
    ToAttributedText(special.c_str(), static_cast<int>(special.size()), text.data(), static_cast<int>(text.size()), 0, 0);
    bool inside = false;
    // Puts 13 into the top byte of each <...> part, brackets included. The flag is set before the
    // cell is marked and cleared after it, so in "a<b>c" the three middle cells change. The last
    // cell is left out because it is the terminator.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char16_t c = static_cast<char16_t>(text[i] & 0xFFFF);
        if (c == u'<') inside = true;
        if (inside) text[i] = (text[i] & 0x00FFFFFF) | 13u << 24;
        if (c == u'>') inside = false;
    }
    m_example.SetFieldAttributedText(3, text.data());
    m_example.UpdateLayout();
    // The caret at the end of the old name.
    const int first = m_input.FindFieldIndex(1);
    const int end = m_input.GetField(first) ? m_input.GetField(first)->Count() : 0;
    m_input.SelectRange(first, end, end);
    m_input.SetFocus();
    // FALSE tells the dialog manager that the focus is already set; TRUE would let it choose a
    // control itself.
    return FALSE;
}

// Returns a field in the form in which rules are stored: unmarked cells with one zero added at the
// end. An empty field gives a single zero cell, so data() always points to a terminated pattern.
std::vector<ATTR_CHAR> CDlgRenameFileSet::FieldCells(int field) const
{
    std::vector<ATTR_CHAR> cells(kRenamePatternCells + 1, 0);
    const int n = m_input.GetFieldAttributedText(field, cells.data(), kRenamePatternCells);
    // A negative count would turn into a huge size_t, and one above 260 would claim cells that
    // were not asked for.
    cells.resize(static_cast<size_t>(std::clamp(n, 0, kRenamePatternCells)));
    while (!cells.empty() && !cells.back()) cells.pop_back();
    // The display marks the check gave before are no part of the pattern.
    for (ATTR_CHAR& c : cells) c &= 0x00FFFFFFu;
    cells.push_back(0);
    return cells;
}

void CDlgRenameFileSet::Recheck()
{
    // Rewriting the field while typing would lose the editor's reference
    // mode after a wildcard: the faulty cells are marked on OK.
    m_input.Invalidate();
}

// Closes the dialog only when the check returns -1. Otherwise field 2 is rewritten from the
// checked cells, and a result of 0 or more is also the caret position there: 4 puts it before the
// fifth cell.
void CDlgRenameFileSet::OnOK()
{
    std::vector<ATTR_CHAR> oldCells = FieldCells(1), newCells = FieldCells(2);
    const int e = CheckRenameRulePair(oldCells.data(), newCells.data());
    if (e == -1) {
        // The fields are read again because the check was given oldCells and newCells as writable
        // buffers; a fresh read stores what the user typed.
        oldPattern = FieldCells(1);
        newPattern = FieldCells(2);
        EndDialog(m_hWnd, IDOK);
        return;
    }
    m_input.SetFocus();
    m_input.SetFieldAttributedText(2, newCells.data());
    m_input.UpdateLayout();
    if (e >= 0) m_input.SelectRange(m_input.FindFieldIndex(2), e, e);
    m_input.Invalidate();
    MessageBeep(MB_OK);
}

BOOL CDlgRenameFileSet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* n = reinterpret_cast<const NMDATAEDITOR*>(lParam);
    if (n && n->hdr.idFrom == IDC_RENAME_RULE_EDITOR) {
        if (n->hdr.code == DEN_CHANGE && (n->fieldId == 1 || n->fieldId == 2)) {
            Recheck();
            return TRUE;
        }
        if (n->hdr.code == DEN_CLICK && (n->fieldId == 3 || n->fieldId == 4)) {
            // The file dialog opens in side 2's folder for DIRECTION_2_TO_1 and in side 1's folder
            // for every other direction.
            const tagSYNC_GENERAL& g = TaskSheet().working.General;
            const WCHAR* folder = g.iDirection == DIRECTION_2_TO_1 ? g.Side2.szFolder : g.Side1.szFolder;
            WCHAR file[260] = u"*.*";
            if (ShowFileDialog(m_hWnd, file, 260, folder, IDS_FILTER_ALL_FILES, IDS_RENAME_ADD_FILE,
                               OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING | OFN_DONTADDTORECENT | OFN_NOCHANGEDIR,
                               nullptr, FALSE)) {
                const std::u16string path = file;
                // Only the name goes into the pattern: "/data/x.doc" gives "x.doc". Without a
                // slash the result is npos and the whole string is used.
                const size_t slash = path.find_last_of(u'/');
                m_input.SetFieldText(n->fieldId == 3 ? 1 : 2, path.substr(slash == std::u16string::npos ? 0 : slash + 1).c_str());
                m_input.UpdateLayout();
            }
            return TRUE;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CDlgRenameFileSet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The editors are members of this dialog, so their windows are closed while both objects still
    // exist. The handle tests cover a dialog destroyed before OnInitDialog created them.
    if (message == WM_DESTROY) {
        if (m_input.GetSafeHwnd()) ::DestroyWindow(m_input.GetSafeHwnd());
        if (m_example.GetSafeHwnd()) ::DestroyWindow(m_example.GetSafeHwnd());
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

CPropertyPageRename::CPropertyPageRename() : CMyPropertyPage(IDD_PAGE_RENAME) {}

BOOL CPropertyPageRename::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const HWND list = GetDlgItem(IDC_RENAME_LIST);
    ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                   LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    RECT client{};
    ::GetClientRect(list, &client);
    // Two columns take 40 percent each and the third gets the rest, less a vertical scroll bar so
    // that no horizontal one is needed. A client width of 500 and a 17 pixel bar give 199, 199 and
    // 84.
    const int part = client.right * 40 / 100 - 1;
    const int widths[3] = {part, part, client.right - 2 * part - ::GetSystemMetrics(SM_CXVSCROLL) - 1};
    for (int i = 0; i < 3; ++i) {
        const std::u16string title = RenameString(IDS_RENAME_COLUMN_OLD + i);
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT;
        column.cx = widths[i];
        column.pszText = const_cast<WCHAR*>(title.c_str());
        ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    if (!RenameToolTip().GetSafeHwnd()) RenameToolTip().Create(::GetParent(m_hWnd));
    // The button ids and tip ids must run in the same order without gaps, or tips end up on the
    // wrong buttons.
    for (int i = 0; i < 4; ++i) RenameToolTip().AddWindowTool(GetDlgItem(IDC_RENAME_TOP + i), IDS_RENAME_TIP_TOP + i);
    return TRUE;
}

// Loading on each activation picks up changes made to the working task meanwhile. It replaces
// m_rows, so edits survive a page change only because OnKillActive saves them.
BOOL CPropertyPageRename::OnSetActive()
{
    Load();
    return CMyPropertyPage::OnSetActive();
}

void CPropertyPageRename::Load()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    m_rows.clear();
    const bool enabled = LoadRenameSection(w, m_rows);
    Fill({});
    for (int id : {IDC_RENAME_ADD, IDC_RENAME_DELETE, IDC_RENAME_ATTACH_NUMBER, IDC_RENAME_SINGLE_FOLDER, IDC_RENAME_LIST})
        EnableItem(id, enabled);
    SetChecked(IDC_RENAME_ATTACH_NUMBER, w.Rename.bAttachNumber != 0);
    SetChecked(IDC_RENAME_SINGLE_FOLDER, w.Rename.bCopyToSameDirectory != 0);
    // Comes after the loop above because UpdateButtons asks the list window whether it is enabled.
    // It also corrects Delete, which the loop enabled without looking at the selection.
    UpdateButtons();
}

// Rebuilds the list from m_rows and selects the given rows; an empty vector selects nothing.
// Redrawing is off meanwhile to avoid flicker, so it must be switched on again before the final
// invalidate.
void CPropertyPageRename::Fill(const std::vector<int>& selected)
{
    const HWND list = GetDlgItem(IDC_RENAME_LIST);
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const std::u16string oldText = RenameCellsText(m_rows[i].oldPattern);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<WCHAR*>(oldText.c_str());
        ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        const std::u16string newText = RenameCellsText(m_rows[i].newPattern);
        // Column 2 gets no text: DrawRow paints its check box straight from bContinue.
        item.iSubItem = 1;
        item.pszText = const_cast<WCHAR*>(newText.c_str());
        ::SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
    }
    // Needs all rows in place, since the positions refer to the new order. A list view has one
    // focused item, so the last row given keeps the focus.
    for (int row : selected) {
        LVITEMW state{};
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
    if (!selected.empty()) ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(selected.back()), FALSE);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

// Scans from the top, so the result is ascending and front() is the topmost selected row, as
// AddRule, DeleteRule and the space key use it.
std::vector<int> CPropertyPageRename::Selected() const
{
    std::vector<int> rows;
    const HWND list = GetDlgItem(IDC_RENAME_LIST);
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i)
        if (::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) & LVIS_SELECTED) rows.push_back(i);
    return rows;
}

// Works from the current list and m_rows, so it has to follow any change to the rows, the
// selection or the list's enabled state.
void CPropertyPageRename::UpdateButtons()
{
    const std::vector<int> selected = Selected();
    const bool enabled = ::IsWindowEnabled(GetDlgItem(IDC_RENAME_LIST)) != 0;
    const int count = static_cast<int>(m_rows.size());
    EnableItem(IDC_RENAME_DELETE, enabled && !selected.empty());
    EnableItem(IDC_RENAME_TOP, enabled && CanMoveRenameRows(count, selected, RENAME_TOP));
    EnableItem(IDC_RENAME_UP, enabled && CanMoveRenameRows(count, selected, RENAME_UP));
    EnableItem(IDC_RENAME_DOWN, enabled && CanMoveRenameRows(count, selected, RENAME_DOWN));
    EnableItem(IDC_RENAME_BOTTOM, enabled && CanMoveRenameRows(count, selected, RENAME_BOTTOM));
}

void CPropertyPageRename::AddRule()
{
    CDlgRenameFileSet dialog(m_hWnd);
    if (dialog.DoModal() != IDOK) return;
    const std::vector<int> selected = Selected();
    // No selection is passed on as -1. The upper limit matters because inserting beyond end() is
    // undefined: with 3 rows an index of 5 becomes 3 and appends.
    const int at = std::min(RenameInsertIndex(selected.empty() ? -1 : selected.front()), static_cast<int>(m_rows.size()));
    tagRENAME_ROW row;
    row.oldPattern = dialog.oldPattern;
    row.newPattern = dialog.newPattern;
    m_rows.insert(m_rows.begin() + at, std::move(row));
    Fill({at});
    UpdateButtons();
}

// The dialog works on its own patterns, so cancelling leaves the row as it was. On OK only the
// patterns are replaced and bContinue keeps its value.
void CPropertyPageRename::EditRule(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
    CDlgRenameFileSet dialog(m_hWnd);
    dialog.oldPattern = m_rows[static_cast<size_t>(row)].oldPattern;
    dialog.newPattern = m_rows[static_cast<size_t>(row)].newPattern;
    if (dialog.DoModal() != IDOK) return;
    m_rows[static_cast<size_t>(row)].oldPattern = dialog.oldPattern;
    m_rows[static_cast<size_t>(row)].newPattern = dialog.newPattern;
    Fill({row});
}

void CPropertyPageRename::DeleteRule()
{
    const std::vector<int> selected = Selected();
    if (selected.empty()) return;
    const int row = selected.front();
    m_rows.erase(m_rows.begin() + row);
    std::vector<int> next;
    // Selects the row that moved into the gap, or the new last one: deleting row 2 of 3 gives
    // min(2, 1) = 1.
    if (!m_rows.empty()) next.push_back(std::min(row, static_cast<int>(m_rows.size()) - 1));
    Fill(next);
    UpdateButtons();
}

void CPropertyPageRename::Save()
{
    SaveRenameSection(TaskSheet().working, m_rows, Checked(IDC_RENAME_ATTACH_NUMBER), Checked(IDC_RENAME_SINGLE_FOLDER));
}

BOOL CPropertyPageRename::OnKillActive()
{
    Save();
    return CMyPropertyPage::OnKillActive();
}

BOOL CPropertyPageRename::OnWizardFinish()
{
    Save();
    return FinishWithSave(true, kFinishIndexRename);
}

BOOL CPropertyPageRename::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        if (id == IDC_RENAME_ADD) {
            AddRule();
            return TRUE;
        }
        if (id == IDC_RENAME_DELETE) {
            DeleteRule();
            return TRUE;
        }
        if (id >= IDC_RENAME_TOP && id <= IDC_RENAME_BOTTOM) {
            std::vector<int> selected = Selected();
            // Turns the button id into a move code by its offset, so both sets of constants must
            // keep the same order from top to bottom.
            const int move = RENAME_TOP + (id - IDC_RENAME_TOP);
            if (CanMoveRenameRows(static_cast<int>(m_rows.size()), selected, move)) {
                MoveRenameRows(m_rows, selected, move);
                // The same vector went through MoveRenameRows, so Fill selects the positions it
                // holds after the move.
                Fill(selected);
                ::SetFocus(GetDlgItem(IDC_RENAME_LIST));
                // Follows the focus change, so a button that gets disabled here, such as Top once
                // the row is first, no longer holds the keyboard focus.
                UpdateButtons();
            }
            return TRUE;
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

void CPropertyPageRename::DrawRow(NMLVCUSTOMDRAW* draw)
{
    const HWND list = GetDlgItem(IDC_RENAME_LIST);
    const int row = static_cast<int>(draw->nmcd.dwItemSpec);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
    const HDC dc = draw->nmcd.hdc;
    const bool selected = (::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    RECT bounds{};
    // LVM_GETITEMRECT reads the wanted part from left before it overwrites the rectangle.
    // LVM_GETSUBITEMRECT below does the same and also takes the column from top.
    bounds.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
    const HBRUSH back = ::CreateSolidBrush(selected ? RGB(255, 233, 192) : RGB(255, 255, 255));
    ::FillRect(dc, &bounds, back);
    ::DeleteObject(back);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
    if (selected) ::SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (int column = 0; column < 3; ++column) {
        RECT cell{};
        cell.top = column;
        cell.left = LVIR_BOUNDS;
        ::SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
        // For column 0 LVIR_BOUNDS covers the entire row, so the right edge is taken from where
        // column 1 starts. Otherwise a long old name would run under the new one.
        if (column == 0) {
            RECT second{};
            second.top = 1;
            second.left = LVIR_BOUNDS;
            ::SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&second));
            cell.right = second.left;
        }
        if (column < 2) {
            const std::u16string text = RenameCellsText(column == 0 ? m_rows[static_cast<size_t>(row)].oldPattern
                                                                    : m_rows[static_cast<size_t>(row)].newPattern);
            RECT inner = cell;
            inner.left += 4;
            ::DrawTextW(dc, text.c_str(), -1, &inner, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        } else {
            // The box is 13 pixels at 96 DPI and at most the cell height less 2. At 144 DPI 13 *
            // 144 / 96 gives 19, but an 18 pixel cell limits it to 16, centred 1 pixel down.
            const int side = std::min<int>(cell.bottom - cell.top - 2, 13 * GetDpiForWindow(list) / 96);
            RECT box{cell.left + 4, cell.top + (cell.bottom - cell.top - side) / 2, 0, 0};
            box.right = box.left + side;
            box.bottom = box.top + side;
            ::DrawFrameControl(dc, &box, DFC_BUTTON,
                               DFCS_BUTTONCHECK | (m_rows[static_cast<size_t>(row)].bContinue ? DFCS_CHECKED : 0));
        }
    }
    if (::GetFocus() == list && (::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_FOCUSED) & LVIS_FOCUSED))
        ::DrawFocusRect(dc, &bounds);
}

BOOL CPropertyPageRename::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header || header->idFrom != IDC_RENAME_LIST) return CMyPropertyPage::OnNotify(wParam, lParam, result);
    const HWND list = GetDlgItem(IDC_RENAME_LIST);
    switch (header->code) {
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
        // The list asks for each item only if this first stage returns CDRF_NOTIFYITEMDRAW.
        // CDRF_SKIPDEFAULT then keeps it from painting over what DrawRow has drawn.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
            *result = CDRF_NOTIFYITEMDRAW;
        } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            DrawRow(draw);
            *result = CDRF_SKIPDEFAULT;
        } else {
            *result = CDRF_DODEFAULT;
        }
        return TRUE;
    }
    case LVN_ITEMCHANGED:
        UpdateButtons();
        return TRUE;
    case NM_CLICK:
    case NM_DBLCLK: {
        // The hit test finds row and column from the cursor position. Clicks outside the rows give
        // a negative item and are ignored; the flag column reacts to a single click, a double
        // click edits the rule.
        LVHITTESTINFO hit{};
        ::GetCursorPos(&hit.pt);
        ::ScreenToClient(list, &hit.pt);
        ::SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem < 0 || hit.iItem >= static_cast<int>(m_rows.size())) return TRUE;
        if (header->code == NM_CLICK && hit.iSubItem == 2) {
            uint32_t& flag = m_rows[static_cast<size_t>(hit.iItem)].bContinue;
            flag = flag ? 0 : 1;
            ::InvalidateRect(list, nullptr, FALSE);
        } else if (header->code == NM_DBLCLK) {
            EditRule(hit.iItem);
        }
        return TRUE;
    }
    case LVN_KEYDOWN: {
        const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
        const std::vector<int> selected = Selected();
        if (key->wVKey == VK_SPACE && !selected.empty()) EditRule(selected.front());
        if (key->wVKey == VK_DELETE) DeleteRule();
        return TRUE;
    }
    default:
        return CMyPropertyPage::OnNotify(wParam, lParam, result);
    }
}
