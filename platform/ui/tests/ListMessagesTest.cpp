// The list view's messages over 200 rows: hit tests, rectangles, scrolling,
// finding, sorting, the insert mark, and the notifications of keys,
// deletions and drags, each checked against what the view draws or does.
#include <QApplication>
#include <QImage>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"

using namespace uitest;

namespace {

// Runs the list view's messages against one table and compares each answer with the drawn widget
// or with the notifications the parent heard. ListParentProc records key, deletion and drag
// notices in g_heard, with the item focused at that moment; ItemText, ItemRect and Top wrap the
// queries used throughout. The steps of the table test build on one another: item data equals the
// row index until the sort, and the deletions rely on the sorted order. A second test checks the
// header's rectangles and hit tests.
struct CHeard {
    UINT code;
    int item;
    LPARAM param;
    int focusedThen;   // the list's focused item when the parent heard it
};
std::vector<CHeard> g_heard;
BOOL g_quietDeleteAll = FALSE;

LRESULT ListParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Asked while the notification is still being handled, so it tells whether the list had
        // already acted when the parent heard of it.
        const int focused = static_cast<int>(SendMessageW(hdr->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        if (hdr->code == LVN_KEYDOWN) {
            // For a key notice the item field holds the virtual key code.
            g_heard.push_back({hdr->code, reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey, 0, focused});
        } else if (hdr->code == LVN_DELETEITEM || hdr->code == LVN_DELETEALLITEMS || hdr->code == LVN_BEGINDRAG) {
            auto* nm = reinterpret_cast<NMLISTVIEW*>(lParam);
            g_heard.push_back({hdr->code, nm->iItem, nm->lParam, focused});
            // The return value decides what follows: FALSE, the value it keeps here, asks for an
            // LVN_DELETEITEM for each item, while TRUE would suppress them.
            if (hdr->code == LVN_DELETEALLITEMS) return g_quietDeleteAll;
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Gets the items' data, not their rows. For 0 and 199 it returns 199, so 0 sorts behind 199. The
// data is small enough here for the difference to fit an int.
int Reversing(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }

std::u16string ItemText(HWND list, int item, int column = 0)
{
    WCHAR buffer[64] = {};
    LVITEMW get{};
    get.iSubItem = column;
    get.pszText = buffer;
    get.cchTextMax = 64;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&get));
    return buffer;
}

RECT ItemRect(HWND list, int item, int part, int column = -1)
{
    // The rectangle carries the question in: left names the part and top the column. With the
    // default column of -1 the whole-item message is sent, which reads only left.
    RECT r{part, column, 0, 0};
    EXPECT_TRUE(SendMessageW(list, column < 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT, static_cast<WPARAM>(item),
                             reinterpret_cast<LPARAM>(&r)));
    return r;
}

int Top(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }

// Shared by both tests, so the class is registered once whichever runs first.
bool RegisterParent()
{
    static const bool registered = RegisterTestClass(u"TvxListMessagesParent", ListParentProc);
    return registered;
}

// The casts keep each coordinate in its own 16-bit half of the value.
LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

} // namespace

TEST(ListViewMessages, TableOf200Rows)
{
    ASSERT_TRUE(RegisterParent());
    g_heard.clear();
    const HWND parent = CreateWindowExW(0, u"TvxListMessagesParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420,
                                        320, nullptr, nullptr, nullptr, nullptr);
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0,
                                      400, 300, parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_TRUE(list);
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 110, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    for (int i = 0; i < 200; ++i) {
        char name[16];
        // Three digits make every name the same length, so the prefix "Item 01" matches exactly
        // rows 10 to 19.
        std::snprintf(name, sizeof name, "Item %03d", i);
        std::u16string text(name, name + std::char_traits<char>::length(name));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = text.data();
        item.lParam = i;
        ASSERT_EQ(i, SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The structure is used again for column 1. Column 2 stays empty, which the colour checks
        // below rely on.
        item.iSubItem = 1;
        item.pszText = const_cast<LPWSTR>(u"x");
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    // Lets the view lay itself out before rectangles are read from it.
    QApplication::processEvents();
    QApplication::processEvents();
    QWidget* widget = WidgetOf(list);
    ASSERT_TRUE(widget);

    // Hit tests on row 5: its label, then its second column.
    const RECT label = ItemRect(list, 5, LVIR_LABEL);
    LVHITTESTINFO hit{};
    hit.pt = POINT{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
    EXPECT_EQ(5, SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(5, hit.iItem);
    EXPECT_EQ(LVHT_ONITEMLABEL, hit.flags);
    const RECT cell = ItemRect(list, 5, LVIR_BOUNDS, 1);
    EXPECT_EQ(label.top, cell.top);
    // Allows the cell to share one pixel with the label's right edge.
    EXPECT_GE(cell.left, label.right - 1);
    hit = LVHITTESTINFO{};
    hit.pt = POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    EXPECT_EQ(5, SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(1, hit.iSubItem);
    // Three columns of 110 pixels end at 330, so x = 390 is beyond them though still level with
    // row 5.
    hit.pt = POINT{390, (label.top + label.bottom) / 2};
    EXPECT_EQ(-1, SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));

    // LVM_GETITEMRECT is where the row is drawn: row 5 selected shows the
    // highlight inside its rectangle and not on the rows beside it.
    LVITEMW state{};
    // stateMask names the bits to change and state gives their values. The focus set here is also
    // where the key test starts from.
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 5, reinterpret_cast<LPARAM>(&state)));
    QApplication::processEvents();
    const RECT row = ItemRect(list, 5, LVIR_BOUNDS);
    EXPECT_EQ(row.top, label.top);
    EXPECT_EQ(row.bottom, label.bottom);
    {
        // The drag image is the row's picture, at the row.
        POINT at{-1, -1};
        // The message fills at with the upper left corner of the image; starting from -1 shows
        // that it was written.
        const auto image = reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_CREATEDRAGIMAGE, 5, reinterpret_cast<LPARAM>(&at)));
        ASSERT_TRUE(image);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(image, &cx, &cy);
        EXPECT_EQ(row.right - row.left, cx);
        EXPECT_EQ(row.bottom - row.top, cy);
        EXPECT_EQ(1, ImageList_GetImageCount(image));
        EXPECT_EQ(row.left, at.x);
        EXPECT_EQ(row.top, at.y);
        // The image list belongs to the caller.
        ImageList_Destroy(image);
    }
    {
        const QImage shot = widget->grab().toImage();
        // The list has LVS_SHOWSELALWAYS, so the highlight is expected even without the keyboard
        // focus.
        const QColor highlight = widget->palette().color(QPalette::Active, QPalette::Highlight);
        auto isHighlight = [&](int x, int y) {
            const QColor c = shot.pixelColor(x, y);
            // Adds up the differences of the three channels, so a style may shade the colour a
            // little: 20, 10 and 10 off make 40 and still pass.
            return std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) + std::abs(c.blue() - highlight.blue()) < 60;
        };
        // 20 pixels from the right edge is inside the empty third column, where no letters disturb
        // the colour.
        const int x = row.right - 20;
        // The bottom is exclusive. The points just inside both edges must be highlighted and those
        // just outside must not, which ties the rectangle to the drawn row.
        EXPECT_TRUE(isHighlight(x, row.top + 1));
        EXPECT_TRUE(isHighlight(x, row.bottom - 2));
        EXPECT_FALSE(isHighlight(x, row.top - 2));
        EXPECT_FALSE(isHighlight(x, row.bottom + 1));
    }

    // LVIS_DROPHILITED on row 8 highlights it as a drop target.
    {
        state.state = state.stateMask = LVIS_DROPHILITED;
        // Row 8 is not selected, so its highlight can come only from the drop state.
        ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 8, reinterpret_cast<LPARAM>(&state)));
        QApplication::processEvents();
        const RECT target = ItemRect(list, 8, LVIR_BOUNDS);
        const QColor c = widget->grab().toImage().pixelColor(target.right - 20, (target.top + target.bottom) / 2);
        const QColor highlight = widget->palette().color(QPalette::Active, QPalette::Highlight);
        EXPECT_LT(std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) + std::abs(c.blue() - highlight.blue()), 60);
        // The mask still holds LVIS_DROPHILITED, so a state of 0 clears that bit and leaves the
        // others alone.
        state.state = 0;
        SendMessageW(list, LVM_SETITEMSTATE, 8, reinterpret_cast<LPARAM>(&state));
        EXPECT_FALSE(SendMessageW(list, LVM_GETITEMSTATE, 8, LVIS_SELECTED | LVIS_DROPHILITED));
    }

    // LVN_KEYDOWN comes before the key moves the focus.
    g_heard.clear();
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(LVN_KEYDOWN, g_heard[0].code);
    EXPECT_EQ(static_cast<int>(VK_DOWN), g_heard[0].item);
    // Row 5 was still focused when the parent heard the key; the next check finds 6, after the key
    // was carried out.
    EXPECT_EQ(5, g_heard[0].focusedThen);
    EXPECT_EQ(6, SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));

    // Visible, scrolled.
    const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(page, 4);
    // FALSE means that a partly visible row is not enough; the row must be scrolled fully into
    // view.
    ASSERT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 150, FALSE));
    QApplication::processEvents();
    EXPECT_LE(Top(list), 150);
    // The row lies between the top one and the last whole one on the page: top <= 150 < top +
    // page.
    EXPECT_LT(150, Top(list) + page);
    ASSERT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE));
    QApplication::processEvents();
    // The scrolling below is counted from the top, and later steps click and sample rows near it,
    // so the test stops if the view is not back at 0.
    ASSERT_EQ(0, Top(list));
    const int height = row.bottom - row.top;
    // The distance is in pixels, so three rows are three row heights; at 20 pixels a row that
    // would be 60.
    ASSERT_TRUE(SendMessageW(list, LVM_SCROLL, 0, 3 * height));
    QApplication::processEvents();
    EXPECT_EQ(3, Top(list));
    SendMessageW(list, LVM_SCROLL, 0, -3 * height);
    QApplication::processEvents();
    EXPECT_EQ(0, Top(list));

    // Finding: exact without case, a prefix wrapping round, none past the end.
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = u"item 005";
    // A start of -1 searches from the first row, and the lower-case text must still match "Item
    // 005".
    EXPECT_EQ(5, SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    find.flags = LVFI_PARTIAL | LVFI_STRING;
    find.psz = u"Item 01";
    // The search starts after row 150, and none of rows 151 to 199 begins with "Item 01".
    EXPECT_EQ(-1, SendMessageW(list, LVM_FINDITEMW, 150, reinterpret_cast<LPARAM>(&find)));
    find.flags |= LVFI_WRAP;
    // Wrapping round goes on from row 0 and meets row 10 first.
    EXPECT_EQ(10, SendMessageW(list, LVM_FINDITEMW, 150, reinterpret_cast<LPARAM>(&find)));
    // The start row itself is skipped, so beginning at 10 finds 11.
    EXPECT_EQ(11, SendMessageW(list, LVM_FINDITEMW, 10, reinterpret_cast<LPARAM>(&find)));
    find.flags = LVFI_PARAM;
    // The data still equals the row index here, because the sort comes later.
    find.lParam = 42;
    EXPECT_EQ(42, SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));

    // The insert mark after row 4 is drawn between rows 4 and 5.
    const RECT four = ItemRect(list, 4, LVIR_BOUNDS);
    const RECT five = ItemRect(list, 5, LVIR_BOUNDS);
    // Takes a fresh picture on each call, so it can be used before and after the mark changes. The
    // point is again in the empty third column.
    auto dark = [&](int y) { return qGray(widget->grab().toImage().pixel(five.right - 30, y)) < 80; };
    // Makes sure that the spot is light beforehand, or the check after setting the mark would
    // prove nothing.
    EXPECT_FALSE(dark(four.bottom - 1));
    LVINSERTMARK mark{sizeof mark, LVIM_AFTER, 4, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&mark)));
    QApplication::processEvents();
    EXPECT_TRUE(dark(four.bottom - 1));
    EXPECT_GE(four.bottom, five.top - 1);
    // The middle of row 5 stays light, so the mark is a line at the boundary and not a filled row.
    EXPECT_FALSE(dark(five.top + (five.bottom - five.top) / 2));
    LVINSERTMARK got{sizeof got, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETINSERTMARK, 0, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(4, got.iItem);
    // An item of -1 takes the mark away.
    mark.iItem = -1;
    SendMessageW(list, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&mark));
    QApplication::processEvents();
    EXPECT_FALSE(dark(four.bottom - 1));

    // A 5-px drag with the button held on row 3 begins one drag.
    const RECT three = ItemRect(list, 3, LVIR_LABEL);
    const int x = three.left + 10, y = (three.top + three.bottom) / 2;
    g_heard.clear();
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    // Of the three moves with the button down, only one may start a drag; the last goes further
    // still and must not report a second.
    SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(x + 2, y));
    SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(x + 5, y));
    SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(x + 9, y + 3));
    SendMessageW(list, WM_LBUTTONUP, 0, At(x + 9, y + 3));
    int drags = 0;
    for (const CHeard& h : g_heard)
        if (h.code == LVN_BEGINDRAG) {
            ++drags;
            EXPECT_EQ(3, h.item);
            EXPECT_EQ(3, h.param);
        }
    EXPECT_EQ(1, drags);

    // Sorting with a reversing comparer reverses the rows.
    ASSERT_TRUE(SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&Reversing)));
    EXPECT_EQ(std::u16string(u"Item 199"), ItemText(list, 0));
    EXPECT_EQ(std::u16string(u"Item 000"), ItemText(list, 199));
    // The other columns must move along with their row.
    EXPECT_EQ(std::u16string(u"x"), ItemText(list, 199, 1));
    auto* view = qobject_cast<QTreeWidget*>(widget);
    ASSERT_TRUE(view);
    // The widget shows the new order too, not only the control's answers.
    EXPECT_EQ(QStringLiteral("Item 199"), view->topLevelItem(0)->text(0));

    // Deleting: once per item, with its data.
    g_heard.clear();
    ASSERT_TRUE(SendMessageW(list, LVM_DELETEITEM, 0, 0));
    ASSERT_EQ(1u, g_heard.size());
    EXPECT_EQ(LVN_DELETEITEM, g_heard[0].code);
    // After the sort the first row holds the data 199, so the notice must carry the item's data
    // and not its row.
    EXPECT_EQ(199, g_heard[0].param);
    g_heard.clear();
    ASSERT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(LVN_DELETEALLITEMS, g_heard[0].code);
    std::map<LPARAM, int> deleted;
    // Starts at 1, since entry 0 is the notice for the whole list.
    for (size_t i = 1; i < g_heard.size(); ++i) {
        EXPECT_EQ(LVN_DELETEITEM, g_heard[i].code);
        ++deleted[g_heard[i].param];
    }
    // One of the 200 rows is already gone. Counting by data shows both a missing item and one
    // reported twice.
    EXPECT_EQ(199u, deleted.size());
    for (const auto& [param, times] : deleted) EXPECT_EQ(1, times) << param;
    EXPECT_EQ(0, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));

    // A list destroyed tells of its items as LVM_DELETEALLITEMS does.
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"Kept");
        // The data is 7, 8 and 9, different from the row indexes, so the two cannot be confused.
        item.lParam = 7 + i;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    g_heard.clear();
    // The list is destroyed on its own while the parent still exists to hear its notices.
    DestroyWindow(list);
    // One notice for the whole list and one for each of the three items.
    ASSERT_EQ(4u, g_heard.size());
    EXPECT_EQ(LVN_DELETEALLITEMS, g_heard[0].code);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(LVN_DELETEITEM, g_heard[static_cast<size_t>(i)].code);
        // Entries 1 to 3 must carry 7, 8 and 9, in the order of the rows.
        EXPECT_EQ(6 + i, g_heard[static_cast<size_t>(i)].param);
    }
    DestroyWindow(parent);
}

TEST(ListViewMessages, HeaderHitTestsAndRectangles)
{
    ASSERT_TRUE(RegisterParent());
    const HWND parent = CreateWindowExW(0, u"TvxListMessagesParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420,
                                        320, nullptr, nullptr, nullptr, nullptr);
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 300, parent,
                                      reinterpret_cast<HMENU>(5), nullptr, nullptr);
    for (int c = 0; c < 2; ++c) {
        // The widths differ, 100 and 120, so a mixed-up column would show.
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 100 + 20 * c, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    QApplication::processEvents();
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_TRUE(header);
    RECT first{}, second{};
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
    EXPECT_EQ(100, first.right - first.left);
    // The columns touch without a gap.
    EXPECT_EQ(first.right, second.left);
    EXPECT_EQ(120, second.right - second.left);
    // Column 2 does not exist. The call is handed second, whose rectangle the cases below still
    // read.
    EXPECT_FALSE(SendMessageW(header, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&second)));
    const int y = (first.top + first.bottom) / 2;
    // Points along the header and what each must hit. A divider belongs to the column on its left
    // and reaches a little into the next one: 2 pixels past the first column's edge is still
    // column 0's divider, 10 pixels past it is column 1. Beyond the last column there is no item,
    // so -1.
    struct {
        int x;
        int item;
        UINT flags;
    } const cases[] = {
        {50, 0, HHT_ONHEADER},
        {first.right, 0, HHT_ONDIVIDER},
        {first.right + 2, 0, HHT_ONDIVIDER},
        {first.right + 10, 1, HHT_ONHEADER},
        {second.right - 1, 1, HHT_ONDIVIDER},
        {second.right + 40, -1, HHT_TORIGHT},
    };
    for (const auto& c : cases) {
        HDHITTESTINFO hit{POINT{c.x, y}, 0, 0};
        // The result comes back twice, as the return value and in iItem, and the two must agree.
        EXPECT_EQ(c.item, SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) << c.x;
        EXPECT_EQ(c.item, hit.iItem) << c.x;
        EXPECT_EQ(c.flags, hit.flags) << c.x;
    }
    DestroyWindow(parent);
}
