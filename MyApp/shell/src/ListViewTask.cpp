/*
 * Runs one tab's task list: a child window around a report list whose rows carry a task pointer as
 * item data, which leads from a row back to its task. CreateList builds the list, columns and rows
 * in that order; afterwards the list's notifications arrive in OnWndMsg and go through
 * OnListNotify to painting, selection, check boxes, keys, drag data and deletion. Selection
 * changes keep m_current, which the start and stop commands act on. While m_filling is above zero,
 * changed check boxes are not taken as the user's. Service tasks are driven by pipe calls, the
 * others by the view's run queue.
 */
#include "shell/ListViewTask.h"

#include <vector>

#include "desktop/Drawing.h"
#include "engine/SyncMngr.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "platform/clipboard.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "shell/KestraneView.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "shell/TaskExchange.h"
#include "shell/TaskStatusCell.h"
#include "tasks/TaskFilePaths.h"
#include "uikit/DataObject.h"
#include "tasks/ColorScheme.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/UiSettings.h"
#include "uikit/Dib24.h"
#include "12-shell.h"

// Windows hands out the same number for the same format name throughout a session, so two running
// programs can exchange tasks. The static registers once, on the first call.
UINT TaskClipboardFormat()
{
    static const UINT format = RegisterClipboardFormatW(u"Tarvenix_xTask");
    return format;
}

// A separate format from the one above, so a drop target can tell a service task from an ordinary
// one before it reads any data.
UINT ServiceTaskClipboardFormat()
{
    static const UINT format = RegisterClipboardFormatW(u"Tarvenix_xTaskSvc");
    return format;
}

namespace {

// Gap in pixels on each side of the list; CreateList and Resize both use it and must agree, or the
// list would jump at the first size change.
constexpr int kListMargin = 5;

bool IsServiceTask(const tagSYNC_ITEM* t) { return t->bServiceTask != 0; }

COLORREF Lighter(COLORREF c) { return ScaleColorLightness(c, 1.1, FALSE); }

// A 16 x 16 mark of the program's own resources, its top-left pixel as the
// transparent colour; the loaded bitmaps stay for the program's life.
void DrawListMark(HDC dc, UINT id, int x, int y)
{
    // Pairs of resource id and bitmap, searched in order. A failed load is not stored, so the next
    // paint tries it again.
    static std::vector<std::pair<UINT, HBITMAP>> loaded;
    HBITMAP bitmap = nullptr;
    for (const auto& [i, b] : loaded)
        if (i == id) bitmap = b;
    if (!bitmap) {
        bitmap = LoadBitmapW(ShellState().hProgramModule, MAKEINTRESOURCEW(static_cast<WORD>(id)));
        if (!bitmap) return;
        loaded.emplace_back(id, bitmap);
    }
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap);
    // The transparent colour is read from the memory DC, so the bitmap must already be selected
    // into it.
    TransparentBlt(dc, x, y, 16, 16, source, 0, 0, 16, 16, GetPixel(source, 0, 0));
    // A bitmap can be selected into one DC at a time, so the cached one is released here before
    // the DC goes; otherwise the next paint could not select it.
    SelectObject(source, old);
    DeleteDC(source);
}

// The vertical gradient of a row with bDraw3D, from back to second, with a
// bevel of 4 pixels (lighter above, darker below).
void FillRowGradient(HDC dc, const RECT& r, COLORREF back, COLORREF second)
{
    // At least 1, because the mix below divides by h.
    const int h = std::max<int>(1, r.bottom - r.top);
    for (int y = 0; y < h; ++y) {
        auto mix = [&](int a, int b) { return a + (b - a) * y / h; };
        COLORREF c = RGB(mix(GetRValue(back), GetRValue(second)), mix(GetGValue(back), GetGValue(second)),
                         mix(GetBValue(back), GetBValue(second)));
        if (y < 4) c = ScaleColorLightness(c, 1.0 + 0.03 * (4 - y), FALSE);
        else if (y >= h - 4) c = ScaleColorLightness(c, 1.0 - 0.03 * (y - (h - 5)), FALSE);
        HBRUSH b = CreateSolidBrush(c);
        const RECT line{r.left, r.top + y, r.right, r.top + y + 1};
        FillRect(dc, &line, b);
        DeleteObject(b);
    }
}

// The side's label: the part of the device text before the first comma.
std::u16string SideLabel(const tagSYNC_SIDE& side)
{
    std::u16string d = side.szDevice;
    const size_t comma = d.find(u',');
    return comma == std::u16string::npos ? d : d.substr(0, comma);
}

// The folder is what follows the first bar: "x|C:\Data" gives "C:\Data". Text without a bar is
// returned whole.
std::u16string SideFolder(const tagSYNC_SIDE& side)
{
    std::u16string f = side.szFolder;
    const size_t bar = f.find(u'|');
    return bar == std::u16string::npos ? f : f.substr(bar + 1);
}

}   // namespace

// The destructor's body runs before the members are destroyed, so the scroll bars let go of the
// list's window while m_list still exists.
CListViewTask::~CListViewTask()
{
    m_scrollbars.Detach();
}

// Needs m_group set beforehand, since the drag setup and the rows come from it. Returns FALSE
// without a group or when either window cannot be made. The outer window is created without
// WS_VISIBLE.
BOOL CListViewTask::CreateList(HWND parent, const RECT& rect, UINT id)
{
    if (!m_group) return FALSE;
    if (!CreateEx(0, nullptr, u"", WS_CHILD | WS_TABSTOP | WS_CLIPCHILDREN, rect, parent, id)) return FALSE;
    m_percent.SetSkin(0, 0, 0);
    const tagCOLOR_SCHEME& scheme = ColorScheme();
    m_percent.SetColors(scheme.colorPrgressTxt, scheme.colorPrgressFrm, scheme.colorPrgressBk1, scheme.colorPrgressBk2);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The max keeps the rectangle from turning inside out in a tiny parent: a client width of 8
    // gives a right edge of 5, not 3, so the width is 0.
    const RECT inner{kListMargin, kListMargin, std::max<LONG>(kListMargin, client.right - kListMargin),
                     std::max<LONG>(kListMargin, client.bottom - kListMargin)};
    // The bars decide by the list's own scroll styles.
    if (!m_list.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LVS_REPORT | LVS_SINGLESEL |
                           LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                       inner, this, IDC_TASK_LIST)) {
        // Takes the outer window down again, so a failed call leaves no half-built window behind.
        DestroyWindow();
        return FALSE;
    }
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    if (m_group->type == GROUP_LIST || m_group->type == GROUP_SEARCH) {
        m_list.DisableDrag();
    } else {
        m_list.RegisterDropTarget();
        // The order matters: a service group passes a count of 1 and so offers just the first
        // entry, the service format. Other groups offer both. IsAcceptedFormat applies the same
        // rule and has to change along with this one.
        const CLIPFORMAT both[] = {static_cast<CLIPFORMAT>(ServiceTaskClipboardFormat()),
                                   static_cast<CLIPFORMAT>(TaskClipboardFormat())};
        m_list.SetDragFormats(m_group->type == GROUP_SERVICE ? 1 : 2, both);
    }
    if (HWND header = reinterpret_cast<HWND>(::SendMessageW(m_list.m_hWnd, LVM_GETHEADER, 0, 0)))
        m_header.SubclassWindow(header);
    m_scrollbars.Attach(m_list.m_hWnd);
    // Columns come before rows, because FillRows writes the status into a column that must already
    // exist.
    BuildColumns();
    // Passes the members back in, so a font or image list that was set before the list existed now
    // reaches the control.
    SetAppearance(m_font, m_rowImages, m_brush, TRUE);
    FillRows();
    m_created = 1;
    return TRUE;
}

// Rebuilds the columns from the current settings and returns 1, or 0 if an insertion failed; the
// remaining columns are still tried. Deleting column 0 three times clears the largest possible
// set, as the next column moves down to 0 after each deletion. With fewer columns the surplus
// calls simply fail.
int CListViewTask::BuildColumns()
{
    // The shown columns follow the settings of now.
    for (int i = 0; i < 3; ++i) m_list.DeleteColumn(0);
    const tagUI_SETTINGS& ui = UiSettings();
    // These two flags hold the layout that the list really has. Row text, painting and widths read
    // them and not the settings, so a changed setting takes effect at the next rebuild.
    m_overview = ui.bShowTaskOverview ? 1 : 0;
    m_description = ui.bShowTaskDescription ? 1 : 0;
    int ok = 1, at = 0;
    if (m_overview && m_list.InsertColumn(at++, ShellString(IDS_COLUMN_OVERVIEW).c_str()) < 0) ok = 0;
    if (m_description && m_list.InsertColumn(at++, ShellString(IDS_COLUMN_DESCRIPTION).c_str()) < 0) ok = 0;
    // The status column is not optional and comes last, at index m_overview + m_description.
    if (m_list.InsertColumn(at, ShellString(IDS_COLUMN_STATUS).c_str()) < 0) ok = 0;
    RECT client{};
    ::GetClientRect(m_list.m_hWnd, &client);
    LayoutColumns(client.right);
    m_list.SetHeaderCheckBox(0, TRUE);
    return ok;
}

// Walks the columns in the order BuildColumns inserted them, skipping those not shown; a different
// order here would put titles over the wrong columns.
void CListViewTask::RetitleColumns()
{
    if (!m_list.m_hWnd) return;
    int at = 0;
    auto retitle = [&](UINT id) {
        std::u16string title = ShellString(id);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = title.data();
        m_list.SetColumn(at++, &column);
    };
    if (m_overview) retitle(IDS_COLUMN_OVERVIEW);
    if (m_description) retitle(IDS_COLUMN_DESCRIPTION);
    retitle(IDS_COLUMN_STATUS);
}

// Shares the width out by percentage, after setting aside room for a vertical scroll bar. With 600
// usable pixels, both optional columns shown and the normal font, the widths are 269, 149 and 179.
// The one pixel taken off each keeps the sum, 597, below the usable width.
void CListViewTask::LayoutColumns(int width)
{
    const bool large = ColorScheme().bFontLarge != 0;
    const int usable = width - GetSystemMetrics(SM_CXVSCROLL);
    int percent[3] = {};
    if (m_overview && m_description) {
        percent[0] = large ? 40 : 45;
        percent[1] = 25;
        percent[2] = large ? 35 : 30;
    } else if (m_overview || m_description) {
        percent[0] = large ? 55 : 65;
        percent[1] = large ? 45 : 35;
    } else {
        percent[0] = large ? 45 : 35;
    }
    // Both flags are 0 or 1, so the sum runs from 1 to 3 and stays inside percent[].
    const int columns = m_overview + m_description + 1;
    for (int i = 0; i < columns; ++i) m_list.SetColumnWidth(i, std::max(10, percent[i] * usable / 100 - 1));
}

// A null handle means "keep the present one". The values are stored even before the list exists,
// and CreateList applies them later. Titles are rewritten only when a font is passed and retitle
// is set.
void CListViewTask::SetAppearance(HFONT font, HIMAGELIST rowImages, HBRUSH brush, BOOL retitle)
{
    if (font) m_font = font;
    if (rowImages) m_rowImages = rowImages;
    if (brush) m_brush = brush;
    if (!m_list.m_hWnd) return;
    const tagCOLOR_SCHEME& scheme = ColorScheme();
    m_percent.SetColors(scheme.colorPrgressTxt, scheme.colorPrgressFrm, scheme.colorPrgressBk1, scheme.colorPrgressBk2);
    m_percent.m_font = m_font;
    if (m_font) ::SendMessageW(m_list.m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    if (font && retitle) RetitleColumns();
    // The list was created with LVS_SHAREIMAGELISTS, so it does not destroy this image list when
    // it goes away.
    if (m_rowImages) ::SendMessageW(m_list.m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_rowImages));
}

// Replaces just the font and the row images, each only if given; colours, titles and column widths
// are left to other calls.
void CListViewTask::ApplyDpiChange(UINT, HFONT font, HIMAGELIST rowImages)
{
    if (font) {
        m_font = font;
        m_percent.m_font = font;
        ::SendMessageW(m_list.m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    if (rowImages) {
        m_rowImages = rowImages;
        ::SendMessageW(m_list.m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(rowImages));
    }
}

// Adds one row per task in the group's order and returns their number. It does not clear old rows,
// which is why Reload empties the list first.
int CListViewTask::FillRows()
{
    ++m_filling;
    int row = 0;
    for (tagSYNC_ITEM* t : m_group->tasks) SetRow(t, row++, TRUE, FALSE);
    --m_filling;
    if (row > 0) {
        // Selecting the first row raises LVN_ITEMCHANGED, and OnItemChanged then makes its task
        // m_current. An empty group selects nothing.
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.EnsureVisible(0, FALSE);
    }
    return row;
}

// m_current is cleared by hand, then set again when FillRows selects the first row; for an empty
// group it stays null. The columns are rebuilt in between, while there are no rows.
int CListViewTask::Reload()
{
    m_list.DeleteAllItems();
    m_current = nullptr;
    BuildColumns();
    return FillRows();
}

std::u16string CListViewTask::StatusText(const tagSYNC_ITEM* task) const
{
    tagTASK_STATUS_CELL cell;
    BuildTaskStatusCell(task, tagTASK_STATUS_CLOCK{NowOleDate(), m_serviceLost}, &cell);
    std::u16string text = cell.line1;
    if (cell.bar) {
        if (cell.barTotal == 0) text += WcsFormat(u" | %d.%02d%%", cell.barValue / 100, cell.barValue % 100);
        else if (cell.barTotal < 0) text += WcsFormat(u" | %d", cell.barValue);
        else text += WcsFormat(u" | %d/%d", cell.barValue, cell.barTotal);
    } else if (!cell.line2.empty()) {
        text += u" | " + cell.line2;
    }
    if (!cell.line3.empty()) text += u" | " + cell.line3;
    return text;
}

// Inserts a row or overwrites the one at index, and returns the row or -1. A negative index
// inserts at the top. The row stores the bare task pointer, so the task has to outlive its row's
// use of it.
int CListViewTask::SetRow(tagSYNC_ITEM* task, int index, BOOL insert, BOOL select)
{
    if (!task || !m_list.m_hWnd) return -1;
    // A counter and not a flag, because FillRows has already raised it: it goes 1, 2, 1 per row,
    // and the outer fill stays protected until its own decrement.
    ++m_filling;
    std::u16string text = m_overview ? WcsFormat(u"%u:%s", task->General.dwTaskID, task->General.szTaskName)
                                     : std::u16string(task->Filter.szTypes);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    item.iItem = insert && index < 0 ? 0 : index;
    item.pszText = text.data();
    item.iImage = task->General.iDirection;
    item.lParam = reinterpret_cast<LPARAM>(task);
    // The later steps use the index the control returns, not the one asked for.
    int row = insert ? m_list.InsertItem(&item) : (m_list.SetItem(&item) ? index : -1);
    if (row >= 0) {
        const std::u16string status = StatusText(task);
        m_list.SetItemText(row, StatusColumn(), status.c_str());
        if (m_description && m_overview)
            m_list.SetItemText(row, 1, WcsFormat(u"%u:%s", task->General.dwTaskID, task->General.szTaskName).c_str());
        // Raises LVN_ITEMCHANGED; with m_filling up, OnItemChanged does not pass it to SetActive,
        // so filling does not mark tasks as modified.
        m_list.SetCheck(row, task->bActive != 0);
        if (select) {
            m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            m_list.EnsureVisible(row, FALSE);
        }
        if (!insert) m_list.Update(row);
    }
    --m_filling;
    return row;
}

// Searches row by row for the pointer and returns -1 if the task has no row in this tab or the
// list does not exist. Callers use that result to skip tasks of other tabs.
int CListViewTask::FindTaskRow(const tagSYNC_ITEM* task) const
{
    const int n = m_list.m_hWnd ? m_list.GetItemCount() : 0;
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<const tagSYNC_ITEM*>(m_list.GetItemData(i)) == task) return i;
    return -1;
}

// The lighter of the two redraws: it leaves the check box alone and, in a hidden tab, stops once
// the text is stored.
void CListViewTask::RedrawStatus(tagSYNC_ITEM* task)
{
    const int row = FindTaskRow(task);
    if (row < 0) return;
    // The text first (searching, tips and tests read it), then the cell.
    m_list.SetItemText(row, StatusColumn(), StatusText(task).c_str());
    if (!::IsWindowVisible(m_hWnd)) return;
    RECT r{};
    if (m_list.GetItemRect(row, &r, LVIR_BOUNDS)) ::InvalidateRect(m_list.m_hWnd, &r, FALSE);
}

void CListViewTask::RedrawRow(tagSYNC_ITEM* task)
{
    const int row = FindTaskRow(task);
    if (row < 0) return;
    m_list.SetItemText(row, StatusColumn(), StatusText(task).c_str());
    // Done without raising m_filling: the box is set from bActive, so when bActive is 0 or 1
    // SetActive finds the value unchanged and returns at once.
    m_list.SetCheck(row, task->bActive != 0);
    m_list.Update(row);
}

int CListViewTask::IsAcceptedFormat(UINT format) const
{
    if (m_group && m_group->type == GROUP_SERVICE) return format == ServiceTaskClipboardFormat();
    return format == ServiceTaskClipboardFormat() || format == TaskClipboardFormat();
}

// ---- drawing

LRESULT CListViewTask::OnCustomDraw(NMLVCUSTOMDRAW* cd)
{
    switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        // Asks the control for a notification per row; without this answer CDDS_ITEMPREPAINT would
        // not arrive.
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
        const int row = static_cast<int>(cd->nmcd.dwItemSpec);
        RECT bounds{};
        if (!m_list.GetItemRect(row, &bounds, LVIR_BOUNDS)) bounds = cd->nmcd.rc;
        // 7 is 1 + 2 + 4, that is, the whole row.
        DrawRow(cd->nmcd.hdc, row, bounds, 7);
        // DrawRow has painted the row in full, so the control must not draw its own text and
        // images over it.
        return CDRF_SKIPDEFAULT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

// Paints the chosen parts of a row: bit 1 is the overview, bit 2 the description, bit 4 the
// status. Bits 1 and 2 each also bring the background, check box, direction image and focus frame.
// The status comes from a newly built cell and not from the stored item text.
void CListViewTask::DrawRow(HDC dc, int row, const RECT& bounds, UINT parts)
{
    const auto* t = reinterpret_cast<const tagSYNC_ITEM*>(m_list.GetItemData(row));
    if (!t || !dc) return;
    const tagCOLOR_SCHEME& sc = ColorScheme();
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Text lines advance by lineHeight - 2. With the normal font and a text height of 16,
    // lineHeight is 20 and the step 18; a taller font raises both.
    const int lineHeight = std::max<int>(sc.bFontLarge ? 25 : 20, tm.tmHeight + tm.tmExternalLeading);
    // A tab with a single task draws it in normal colours even when selected. A row highlighted as
    // a drop target counts as selected.
    const bool selected = (m_list.GetItemState(row, LVIS_SELECTED | LVIS_DROPHILITED) != 0) && m_group->tasks.size() > 1;
    COLORREF back, text, emphasis;
    if (selected) {
        back = sc.colorSelBK;
        text = sc.colorSelText;
        emphasis = sc.colorSelEmphasis;
    } else {
        text = sc.colorText1;
        emphasis = sc.colorEmphasis1;
        // Flat rows alternate: odd ones take the scheme's colour, even ones a lighter shade. With
        // bDraw3D they share one base colour, as the gradient already sets them apart.
        back = (row % 2 == 1 || sc.bDraw3D) ? sc.colorItem1 : Lighter(sc.colorItem1);
    }
    HBRUSH fill = CreateSolidBrush(back);
    RECT whole = bounds;
    const COLORREF second = Lighter(back);
    if (parts & 3) {
        if (sc.bDraw3D) FillRowGradient(dc, whole, back, second);
        else FillRect(dc, &whole, fill);
    }
    SetBkMode(dc, TRANSPARENT);
    const bool shadow = sc.bDraw3DTxt != 0;
    // Returns the full width of the text, even if an ellipsis shortened what was drawn. Callers
    // add it to x to place the next piece, so x can pass the right edge after long text.
    auto draw = [&](const std::u16string& s, RECT r, COLORREF colour, UINT format) {
        SetTextColor(dc, colour);
        if (shadow) DrawShadowText(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX, colour);
        else DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX);
        SIZE size{};
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx;
    };
    const int top = bounds.top + 6;
    const int statusColumn = StatusColumn();
    RECT statusRect{};
    m_list.GetSubItemRect(row, statusColumn, LVIR_BOUNDS, statusRect);
    // With the status as the sole column its area is the whole row; the text then starts 48 pixels
    // in, clear of the check box and direction image.
    if (statusColumn == 0) statusRect = bounds;
    if (parts & 3) {
        // Check box and direction.
        RECT box{bounds.left + 6, (bounds.top + bounds.bottom) / 2 - 8, bounds.left + 22, (bounds.top + bounds.bottom) / 2 + 8};
        DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (m_list.GetCheck(row) ? DFCS_CHECKED : 0));
        // A direction outside 0 to 2 falls back to image 0, which keeps the index within the
        // images used here.
        const int dir = t->General.iDirection >= 0 && t->General.iDirection <= 2 ? t->General.iDirection : 0;
        const bool focused = selected && ::GetFocus() == m_list.m_hWnd;
        if (m_rowImages) ImageList_Draw(m_rowImages, dir, dc, bounds.left + 26, bounds.top,
                                        ILD_TRANSPARENT | (focused ? ILD_BLEND25 : 0));
    }
    // Right limit for whatever stands left of the status column.
    const int firstRight = statusColumn > 0 ? statusRect.left : bounds.right;
    if ((parts & 1) && m_overview) {
        const int left = bounds.left + 48;
        const int right = (m_description ? bounds.left + m_list.GetColumnWidth(0) : firstRight) - 1;
        int y = top;
        const bool single = t->Rename.bCopyToSameDirectory != 0;
        const uint32_t crypt = t->Encryption.dwEncryptOpt;
        // Draws one side at the current y, which it captures by reference, so y must be advanced
        // between calls. The pieces run left to right, and the folder gets the remaining width,
        // shortened in the middle of its path.
        auto sideLine = [&](const tagSYNC_SIDE& side, bool singleHere, bool encrypted) {
            int x = left;
            if (singleHere) x += draw(ShellString(IDS_LIST_SINGLE_FOLDER), RECT{x, y, right, y + lineHeight}, emphasis, 0) + 4;
            const std::u16string label = SideLabel(side);
            if (!label.empty()) x += draw(label, RECT{x, y, right, y + lineHeight}, emphasis, 0) + 8;
            if (encrypted) {
                DrawListMark(dc, IDB_ENCRYPTED, x, y + (lineHeight - 2 - 16) / 2);
                x += 18;
            }
            draw(SideFolder(side), RECT{x, y, right, y + lineHeight}, text, DT_PATH_ELLIPSIS);
        };
        // Line 1 is the task's id and name when no description column shows them.
        if (!m_description) {
            int x = left;
            x += draw(WcsFormat(u"%u:", t->General.dwTaskID), RECT{x, y, right, y + lineHeight}, emphasis, 0) + 6;
            draw(t->General.szTaskName, RECT{x, y, right, y + lineHeight}, text, DT_END_ELLIPSIS);
            y += lineHeight - 2;
        }
        // The single-folder text goes to side 1 for direction 1 and to side 2 for direction 0, so
        // it cannot appear on both. Encryption values 1 and 4 mark side 1, while 2 and 3 mark side
        // 2.
        sideLine(t->General.Side1, single && t->General.iDirection == 1, crypt == 1 || crypt == 4);
        y += lineHeight - 2;
        {
            int x = left;
            if (t->Filter.bExclude) x += draw(ShellString(IDS_LIST_EXCLUDE), RECT{x, y, right, y + lineHeight}, emphasis, 0) + 4;
            if (m_description || t->Filter.bExclude)
                draw(t->Filter.szTypes, RECT{x, y, right, y + lineHeight}, text, DT_END_ELLIPSIS);
        }
        if (m_description) y += lineHeight - 2;
        sideLine(t->General.Side2, single && t->General.iDirection == 0, crypt == 2 || crypt == 3);
    }
    if ((parts & 2) && m_description) {
        const int left = (m_overview ? bounds.left + m_list.GetColumnWidth(0) : bounds.left + 48) + 4;
        const int right = firstRight - 1;
        int x = left + draw(WcsFormat(u"%u:", t->General.dwTaskID), RECT{left, top, right, top + lineHeight}, emphasis, 0) + 6;
        // The name may wrap over three lines. It bypasses draw(), which forces DT_SINGLELINE, and
        // therefore sets the text colour itself.
        RECT r{x, top, right, top + 3 * lineHeight};
        SetTextColor(dc, text);
        DrawTextW(dc, t->General.szTaskName, -1, &r, DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    if (parts & 4) {
        // When the overview or description is painted too, the background is already in place;
        // filling here would wipe out the gradient.
        if (!(parts & 3)) FillRect(dc, &statusRect, fill);
        tagTASK_STATUS_CELL cell;
        BuildTaskStatusCell(t, tagTASK_STATUS_CLOCK{NowOleDate(), m_serviceLost}, &cell);
        const int left = (statusColumn == 0 ? bounds.left + 48 : statusRect.left + 4), right = statusRect.right - 5;
        int y = top;
        draw(cell.line1, RECT{left, y, right, y + lineHeight}, cell.emphasis1 ? emphasis : text, DT_END_ELLIPSIS);
        y += lineHeight - 2;
        if (cell.bar) {
            RECT bar{left, y, right, y + lineHeight - 4};
            m_percent.Draw(dc, bar, cell.barCaption, cell.barValue, cell.barTotal);
        } else if (!cell.line2.empty()) {
            draw(cell.line2, RECT{left, y, right, y + lineHeight}, text, DT_END_ELLIPSIS);
        }
        y += lineHeight - 2;
        if (!cell.nextLabel.empty()) {
            // "Next time:", then each trigger's mark and the text that follows it.
            int x = left + draw(cell.nextLabel, RECT{left, y, right, y + lineHeight}, text, 0) + (sc.bDraw3D ? 1 : 0) + 2;
            // The order of this table is the order of the marks on screen.
            static constexpr std::pair<UINT, UINT> kMarks[] = {
                {kTriggerTimeRange, IDB_TRIGGER_TIME_RANGE}, {kTriggerProgramStart, IDB_TRIGGER_PROGRAM_START},
                {kTriggerDevice, IDB_TRIGGER_DEVICE},       {kTriggerService, IDB_TRIGGER_SERVICE},
                {kTriggerMonitor, IDB_TRIGGER_MONITOR},     {kTriggerTimer, IDB_TRIGGER_TIMER}};
            for (const auto& [bit, id] : kMarks) {
                // Skips a mark that would cross the right edge. As x only grows, the marks after
                // it are dropped as well.
                if (!(cell.triggers & bit) || x + 16 > right) continue;
                DrawListMark(dc, id, x, y + (lineHeight - 2 - 16) / 2);
                x += 17;
                const std::u16string& after = bit == kTriggerProgramStart ? cell.startDelayText
                                              : bit == kTriggerTimer      ? cell.timerText
                                                                          : std::u16string();
                if (!after.empty()) x += draw(after, RECT{x, y, right, y + lineHeight}, emphasis, DT_END_ELLIPSIS) + 1;
            }
        } else if (!cell.line3.empty()) {
            draw(cell.line3, RECT{left, y, right, y + lineHeight}, text, DT_END_ELLIPSIS);
        }
    }
    if ((parts & 3) && (m_list.GetItemState(row, LVIS_FOCUSED) & LVIS_FOCUSED) && ::GetFocus() == m_list.m_hWnd) {
        RECT focus{bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1};
        DrawFocusRect(dc, &focus);
    }
    DeleteObject(fill);
    // The font is not this function's to delete, so the DC gets its former one back before it
    // returns to the control.
    if (oldFont) SelectObject(dc, oldFont);
}

// ---- selection, check boxes, keyboard and mouse

void CListViewTask::SetActive(tagSYNC_ITEM* task, int active)
{
    // Stops repeated notifications here, so an unchanged task is neither marked as modified nor
    // sent to the service.
    if (task->bActive == active) return;
    task->bActive = active;
    // The owner index picks which set of tasks is marked as modified: 1 for the service's, 0 for
    // the others.
    const int owner = IsServiceTask(task) ? 1 : 0;
    ShellTasks().SetTasksModified(owner, 1);
    ShellTasks().SetResultsModified(owner, 1);
    if (owner) {
        // The answer decides only the log text; bActive and the modified marks stay as set above
        // when the service does not reply.
        const int ok = SvcActivateTask(task->General.dwTaskID, active);
        AppLogPrintf(u"Service task %u made %s: %s", task->General.dwTaskID, active ? u"active" : u"inactive",
                     ok ? u"the service took it" : u"the service did not answer");
    } else {
        AppLogPrintf(u"Task %u made %s.", task->General.dwTaskID, active ? u"active" : u"inactive");
    }
    AppLogFlush();
}

void CListViewTask::OnItemChanged(const NMLISTVIEW* nm)
{
    if (nm->iItem < 0) return;
    auto* task = reinterpret_cast<tagSYNC_ITEM*>(m_list.GetItemData(nm->iItem));
    if (!task) return;
    if (nm->uChanged & LVIF_STATE) {
        // A new selection brings one notification for the row that loses it and one for the row
        // that gains it. The test against m_current keeps a late deselection from clearing a newer
        // choice.
        if ((nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED)) m_current = task;
        else if (!(nm->uNewState & LVIS_SELECTED) && (nm->uOldState & LVIS_SELECTED) && m_current == task)
            m_current = nullptr;
        // The check box is a state image held in bits 12 to 15: 1 is unchecked, 2 checked. So
        // 0x2000 >> 12 is 2, and less 1 gives active = 1. An old image of 0 means the box is first
        // appearing on a new row, not being toggled.
        const UINT oldImage = nm->uOldState & LVIS_STATEIMAGEMASK, newImage = nm->uNewState & LVIS_STATEIMAGEMASK;
        if (!m_filling && oldImage && newImage && oldImage != newImage)
            SetActive(task, static_cast<int>(newImage >> 12) - 1);
    }
}

// Sets the boxes with m_filling raised and calls SetActive directly, so each task is handled once,
// including one that has no row. Each service task that changes costs a pipe call.
void CListViewTask::OnHeaderCheck(BOOL checked)
{
    ++m_filling;
    for (tagSYNC_ITEM* t : m_group->tasks) {
        const int row = FindTaskRow(t);
        if (row >= 0) m_list.SetCheck(row, checked);
        SetActive(t, checked ? 1 : 0);
    }
    --m_filling;
}

void CListViewTask::OpenContextMenu(POINT screen)
{
    const tagSHELL_STATE& s = ShellState();
    // The separate resource module is tried first and the program's own menu is the fallback.
    HMENU menu = s.hResModule ? LoadMenuW(s.hResModule, MAKEINTRESOURCEW(IDR_TASK_LIST_MENU)) : nullptr;
    if (!menu) menu = LoadMenuW(s.hProgramModule, MAKEINTRESOURCEW(IDR_TASK_LIST_MENU));
    if (!menu) return;
    // Positions of the popups within the menu resource; reordering that resource means changing
    // these numbers.
    const int sub = m_group->type == GROUP_LIST ? 3 : m_group->type == GROUP_SEARCH ? 4 : 0;
    // Without TPM_RETURNCMD the choice reaches the top-level window as WM_COMMAND, the same route
    // as the keys and the double click.
    if (HMENU popup = GetSubMenu(menu, sub))
        TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, ::GetAncestor(m_hWnd, GA_ROOT),
                       nullptr);
    DestroyMenu(menu);
}

// The return value goes back to the list as the notification's result, so for custom draw and the
// drag codes it steers what the list does next. Commands are posted, not sent, so the list
// finishes its notification before a command can change its rows.
LRESULT CListViewTask::OnListNotify(NMHDR* hdr)
{
    switch (hdr->code) {
    case NM_CUSTOMDRAW:
        return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(hdr));
    case LVN_ITEMCHANGED:
        OnItemChanged(reinterpret_cast<NMLISTVIEW*>(hdr));
        return 0;
    case NM_DBLCLK:
        ::PostMessageW(::GetAncestor(m_hWnd, GA_ROOT), WM_COMMAND, ID_TASK_MODIFY, 0);
        return 0;
    case LVN_KEYDOWN: {
        const WORD key = reinterpret_cast<NMLVKEYDOWN*>(hdr)->wVKey;
        const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
        UINT command = 0;
        // Return and Delete act whatever modifiers are held; the letter keys need the exact Ctrl
        // and Shift combination.
        if (key == VK_RETURN) command = ID_TASK_MODIFY;
        else if (key == VK_DELETE) command = ID_TASK_DELETE;
        else if (ctrl && !shift && (key == 'C' || key == 'c')) command = ID_EDIT_COPY;
        else if (ctrl && !shift && (key == 'V' || key == 'v')) command = ID_EDIT_PASTE;
        else if (ctrl && shift && (key == 'E' || key == 'e')) command = ID_TASK_MODIFY;
        else if (ctrl && shift && (key == 'A' || key == 'a')) command = ID_TASK_ADD;
        if (command) ::PostMessageW(::GetAncestor(m_hWnd, GA_ROOT), WM_COMMAND, command, 0);
        return 0;
    }
    case NM_RCLICK: {
        POINT p{};
        // Screen coordinates, as TrackPopupMenu expects.
        GetCursorPos(&p);
        OpenContextMenu(p);
        return 0;
    }
    default:
        if (hdr->code == LDN_HEADERCHECK) {
            OnHeaderCheck(reinterpret_cast<NMLDDHEADERCHECK*>(hdr)->bChecked);
            return 0;
        }
        if (hdr->code == LDN_RENDERDATA) {
            // Supplies the dragged task as an XML block in the requested format. With no task in
            // the row hData is left as it came, and the result tells whether there is data.
            auto* r = reinterpret_cast<NMLDDRENDER*>(hdr);
            auto* task = r->iItem >= 0 ? reinterpret_cast<tagSYNC_ITEM*>(m_list.GetItemData(r->iItem)) : nullptr;
            if (task)
                r->hData = MakeTaskXmlBlock(task, m_group, r->cfFormat,
                                            GetTaskFilePath(task->bServiceTask ? kServiceTaskFile : kUserTaskFile).c_str());
            return r->hData ? 1 : 0;
        }
        if (hdr->code == LDN_INSERTDATA) {
            auto* d = reinterpret_cast<NMDDDATA*>(hdr);
            return PasteTasks(d->iIndex, d->cfFormat, d->hData, d->bCopy, d->bForeign);
        }
        if (hdr->code == LDN_DELETEITEM) {
            // A move to another tab took the task already (result 2 there).
            auto* item = reinterpret_cast<NMLDDITEM*>(hdr);
            auto* task = item->iItem >= 0 ? reinterpret_cast<tagSYNC_ITEM*>(m_list.GetItemData(item->iItem)) : nullptr;
            // ContainsTask is asked first, as the pointer may no longer belong to the task
            // manager. A task already in another group stays alive; just the row is given up.
            if (!task || !ShellTasks().ContainsTask(task) || ShellTasks().GetTaskGroup(task) != m_group) return 1;
            // The order counts: the view drops its references, DeleteTask and RemoveTask still
            // work on a live task, and the memory is freed last.
            if (CKestraneView* view = MainView()) view->ForgetTask(task);
            DeleteTask(task, TRUE, TRUE);
            ShellTasks().RemoveTask(task);
            delete task;
            return 1;
        }
        return 0;
    }
}

// The list keeps a minimum size: a width of 200 is raised to 250, which leaves 240 for the list,
// and a smaller window clips it.
void CListViewTask::Resize(int cx, int cy)
{
    cx = std::max(cx, 250);
    cy = std::max(cy, 200);
    const int width = cx - 2 * kListMargin;
    // When growing, the columns are set first, so the repaint from MoveWindow already shows the
    // new widths. An equal or smaller width moves the window first, so the columns are narrowed to
    // fit afterwards.
    if (width > m_lastWidth) {
        LayoutColumns(width);
        ::MoveWindow(m_list.m_hWnd, kListMargin, kListMargin, width, cy - 2 * kListMargin, TRUE);
    } else {
        ::MoveWindow(m_list.m_hWnd, kListMargin, kListMargin, width, cy - 2 * kListMargin, TRUE);
        LayoutColumns(width);
    }
    m_lastWidth = width;
}

BOOL CListViewTask::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Notifications from other windows go on to the base class.
        if (hdr && hdr->hwndFrom == m_list.m_hWnd) {
            *result = OnListNotify(hdr);
            return TRUE;
        }
        break;
    }
    case WM_SIZE:
        // WM_SIZE can arrive while the outer window is being created, before the list exists.
        if (m_list.m_hWnd) Resize(LOWORD(lParam), HIWORD(lParam));
        *result = 0;
        return TRUE;
    case WM_MOUSEWHEEL:
        // The list hands a wheel it cannot use on to us: not back to it.
        if (m_inWheel || !m_list.m_hWnd) break;
        // The flag sends a wheel message that comes back during this SendMessage to the base
        // class; without it the two windows would pass it back and forth without end.
        m_inWheel = true;
        *result = ::SendMessageW(m_list.m_hWnd, message, wParam, lParam);
        m_inWheel = false;
        return TRUE;
    case WM_SETFOCUS:
        // The focus belongs on the list: keys are handled there, and DrawRow compares the focus
        // with the list's window.
        if (m_list.m_hWnd) ::SetFocus(m_list.m_hWnd);
        *result = 0;
        return TRUE;
    default:
        break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

// ---- the service's tasks and the task commands

namespace {

// Copies the service's view of a task into the local one. iRunBy becomes 2 while the service
// reports a nonzero status and 0 otherwise.
void TakeOverServiceState(tagSYNC_ITEM* t, const tagSVC_TASK_STATE& s)
{
    t->iRunBy = s.dwStatus ? 2 : 0;
    t->ftLast = s.ftLast;
    t->Schedule.dNextStartTime = s.dNextStartTime;
    t->Statistics.nOK = s.iNumOK;
    t->Statistics.nBackedUp = s.iNumBackup;
    t->Statistics.nFail = s.iNumFail;
    t->dwLastError = s.dwLastError;
    // The count includes the terminator, so at most 126 characters are copied.
    lstrcpynW(t->szLastError, s.szLastError, 127);
}

}   // namespace

// Returns 2 if the service is running the task, else 0. Any answer but 1 counts as not running,
// and the statistics keep their last values.
int CListViewTask::QueryServiceTaskState(tagSYNC_ITEM* task)
{
    tagSVC_TASK_STATE s{};
    if (SvcGetTaskState(task->General.dwTaskID, &s) == 1) TakeOverServiceState(task, s);
    else task->iRunBy = 0;
    return task->iRunBy;
}

// Takes over the state of each task the service reports, whichever tab holds it. If the query
// fails, this tab's tasks that were marked as run by the service are reset. Returns 1 either way.
int CListViewTask::RefreshServiceStates()
{
    // The view follows the run states of every tab.
    const HWND main = MainView() ? MainView()->m_hWnd : ::GetAncestor(m_hWnd, GA_ROOT);
    std::vector<tagSVC_TASK_STATE_ITEM> items;
    if (SvcGetTaskStates(&items) == 1) {
        for (const tagSVC_TASK_STATE_ITEM& item : items) {
            tagSYNC_ITEM* t = ShellTasks().FindTaskByIdAndOwner(item.dwTaskID, 1);
            if (!t) continue;
            // Kept from before the takeover so the view is told of changes only: 0 to 2 posts 1, 2
            // to 0 posts 0, and 2 to 2 posts nothing.
            const int before = t->iRunBy;
            TakeOverServiceState(t, item.state);
            t->dwSpeedLimitNow = item.state.wSpeedLimit;
            t->iPriorityNow = static_cast<int32_t>(item.state.dwPriority);
            if (!item.state.dwStatus) t->dwStatus = 0;
            if (FindTaskRow(t) >= 0) RedrawRow(t);
            if ((before == 2) != (t->iRunBy == 2))
                ::PostMessageW(main, GetRunningItemMessage(), t->iRunBy == 2 ? 1 : 0, reinterpret_cast<LPARAM>(t));
        }
        return 1;
    }
    // Reached when the service gave no list: its tasks can no longer be followed, so they are
    // shown as stopped and the view is told of each.
    for (tagSYNC_ITEM* t : m_group->tasks) {
        if (t->iRunBy != 2) continue;
        t->iRunBy = 0;
        t->dwStatus = 0;
        RedrawRow(t);
        ::PostMessageW(main, GetRunningItemMessage(), 0, reinterpret_cast<LPARAM>(t));
    }
    return 1;
}

// Starts the selected task and returns 1, or 0 if nothing is selected or the start failed. For
// task 7 the service command is "sync:s(7)". A service failure also shows a message box, whereas a
// refused or absent queue just gives 0.
int CListViewTask::StartCurrentTask()
{
    tagSYNC_ITEM* t = m_current;
    if (!t) return 0;
    if (IsServiceTask(t)) {
        const std::u16string command = WcsFormat(u"sync:s(%u)", t->General.dwTaskID);
        int r = SvcSendCommand(command.c_str());
        // A task the service does not know yet is sent first; one that starts
        // with the program or watches its folders is started by the setup.
        if (r == -1 && SvcSetupTask(t) == 1)
            r = (t->Schedule.ScheduleMode & (SCHEDULE_AT_PROGRAM_START | SCHEDULE_REALTIME)) ? 1
                                                                                              : SvcSendCommand(command.c_str());
        AppLogPrintf(u"Service task %u start: %d", t->General.dwTaskID, r);
        AppLogFlush();
        if (r != 1) {
            const std::u16string text = ShellString(IDS_SERVICE_NOT_STARTED);
            MessageBoxW(::GetAncestor(m_hWnd, GA_ROOT), text.c_str(), ShellState().szCaption.c_str(), MB_OK | MB_ICONWARNING);
            return 0;
        }
        // Fetches the new run state at once, so the row and the view do not wait for the next
        // refresh.
        RefreshServiceStates();
        return 1;
    }
    CSyncMngr* queue = ViewRunQueue();
    return queue && queue->AddTaskToQueue(t, TASK_START_MANUAL, 0, 0, 0) ? 1 : 0;
}

int CListViewTask::StopCurrentTask()
{
    tagSYNC_ITEM* t = m_current;
    if (!t) return 0;
    if (IsServiceTask(t)) {
        const int r = SvcSendCommand(WcsFormat(u"sync:x(%u)", t->General.dwTaskID).c_str());
        // The states are read again whether or not the command was accepted, so the list shows
        // what the service really does.
        RefreshServiceStates();
        return r == 1;
    }
    CSyncMngr* queue = ViewRunQueue();
    return queue && queue->StopTask(t, 100) ? 1 : 0;
}
