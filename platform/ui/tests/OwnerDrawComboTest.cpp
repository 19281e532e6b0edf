// Owner-drawn combo boxes: the parent measures the items and draws them in
// the list and in the selection field.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <gtest/gtest.h>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"

using namespace uitest;

namespace {

constexpr int kComboId = 31;
// Copies of what the parent was sent, as the structures are only lent for the message. The measure
// requests are copied before the height is filled in; a copied hDC is of no use later.
std::vector<MEASUREITEMSTRUCT> g_measured;
std::vector<DRAWITEMSTRUCT> g_drawn;

// Any data other than 1 or 2 gives green, which no check expects, so an item drawn with missing or
// wrong data fails its colour test.
COLORREF ColourOf(ULONG_PTR data) { return data == 1 ? RGB(200, 0, 0) : data == 2 ? RGB(0, 0, 200) : RGB(0, 160, 0); }

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MEASUREITEM) {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        g_measured.push_back(*mis);
        // Item -1 is the selection field, 20 high. Items get 18 plus 4 for each unit of data: 22
        // for data 1, 26 for data 2, and 18 while no data is set, as when a fixed height is asked
        // for.
        mis->itemHeight = mis->itemID == static_cast<UINT>(-1) ? 20 : 18 + 4 * static_cast<UINT>(mis->itemData);
        return TRUE;
    }
    if (message == WM_DRAWITEM) {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        g_drawn.push_back(*dis);
        HBRUSH b = CreateSolidBrush(ColourOf(dis->itemData));
        FillRect(dis->hDC, &dis->rcItem, b);
        DeleteObject(b);
        return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The static registers the class on the first call only, so each case can make a fresh parent.
// EXPECT is used because ASSERT can't stand in a function that returns a value.
HWND Parent()
{
    static const bool registered = RegisterTestClass(u"TvxOwnerComboParent", ParentProc);
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"TvxOwnerComboParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                           nullptr, nullptr, nullptr, nullptr);
}

COLORREF At(const QImage& image, QPoint p)
{
    const QRgb px = image.pixel(p);
    // QRgb keeps red in the high byte and COLORREF in the low one, so the raw values can't be
    // compared: a red of 200 is 0xC80000 in the first and 0x0000C8 in the second. The alpha is
    // dropped too.
    return RGB(qRed(px), qGreen(px), qBlue(px));
}

} // namespace

TEST(OwnerDrawCombo, TheParentMeasuresAndDrawsListAndField)
{
    struct Case {
        DWORD style;
        bool variable;
    };
    const Case cases[] = {{CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, false}, {CBS_OWNERDRAWVARIABLE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // Cleared before the combo exists, since it may ask for measures while it is being
        // created.
        g_measured.clear();
        g_drawn.clear();
        const HWND parent = Parent();
        const HWND combo = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | c.style, 10,
                                           10, 160, 200, parent, reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
        ASSERT_TRUE(combo);
        for (LPARAM data : {1, 2}) {
            // With strings the text is stored and the data set apart; without,
            // lParam is the data.
            const LRESULT at = c.variable ? SendMessageW(combo, CB_ADDSTRING, 0, data)
                                          : SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
            if (!c.variable) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
            EXPECT_EQ(data, SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
        }
        // Item 1 carries data 2, so the field is expected to be blue.
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        // Fixed: one measure of the list's items and one of the field;
        // variable: each item as it came, with its data.
        EXPECT_EQ(c.variable ? 22 : 18, SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        EXPECT_EQ(c.variable ? 26 : 18, SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0));
        // Index -1 asks for the height of the selection field, which is the same in both cases.
        EXPECT_EQ(20, SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        ASSERT_FALSE(g_measured.empty());
        for (const MEASUREITEMSTRUCT& m : g_measured) {
            EXPECT_EQ(ODT_COMBOBOX, m.CtlType);
            EXPECT_EQ(static_cast<UINT>(kComboId), m.CtlID);
        }
        if (c.variable) {
            // The second request carries data 2, so each item was measured with its own data.
            EXPECT_EQ(2u, g_measured[1].itemData);
        }

        // The field shows the chosen item as the parent draws it.
        auto* q = qobject_cast<QComboBox*>(WidgetOf(combo));
        ASSERT_TRUE(q);
        QApplication::processEvents();
        // Pending paints are run first and their records dropped, so what follows comes from the
        // grab alone.
        g_drawn.clear();
        const QImage field = q->grab().toImage();
        ASSERT_FALSE(g_drawn.empty());
        EXPECT_EQ(1u, g_drawn.back().itemID);
        // This flag tells the field's drawing from that of the same item in the list.
        EXPECT_TRUE(g_drawn.back().itemState & ODS_COMBOBOXEDIT);
        const RECT& r = g_drawn.back().rcItem;
        // The centre of the rectangle the parent was told to fill, which keeps clear of any frame
        // or arrow.
        EXPECT_EQ(ColourOf(2), At(field, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)));

        // The list's rows: their measured heights, drawn by the parent.
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        // Lets the opened list be laid out before its rows are measured.
        QApplication::processEvents();
        QAbstractItemView* view = q->view();
        ASSERT_TRUE(view->isVisible());
        for (int row = 0; row < 2; ++row) {
            // visualRect is in viewport coordinates, so the viewport is what gets grabbed below.
            // Row 0 holds data 1 and row 1 data 2, hence row + 1.
            const QRect rr = view->visualRect(view->model()->index(row, 0));
            EXPECT_EQ(static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0)), rr.height());
            EXPECT_EQ(ColourOf(static_cast<ULONG_PTR>(row + 1)), At(view->viewport()->grab().toImage(), rr.center())) << row;
        }
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        // Takes the combo with it; the next case starts from a new pair.
        DestroyWindow(parent);
    }
}

// The same two ways of adding items as for the combo box, but with no selection field: there is no
// measure for -1, and rows are drawn in the box itself.
TEST(OwnerDrawListBox, TheParentMeasuresAndDrawsTheRows)
{
    struct Case {
        DWORD style;
        bool variable;
    };
    const Case cases[] = {{LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, false}, {LBS_OWNERDRAWVARIABLE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // The count checked below covers creation and filling, so the list has to be empty before
        // the box is made.
        g_measured.clear();
        const HWND parent = Parent();
        const HWND box = CreateWindowExW(0, WC_LISTBOXW, u"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | c.style, 10, 10, 160,
                                         120, parent, reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
        ASSERT_TRUE(box);
        for (LPARAM data : {1, 2}) {
            const LRESULT at = c.variable ? SendMessageW(box, LB_ADDSTRING, 0, data)
                                          : SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
            if (!c.variable) SendMessageW(box, LB_SETITEMDATA, static_cast<WPARAM>(at), data);
            EXPECT_EQ(data, SendMessageW(box, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
        }
        // Fixed rows are 18 high although their data is 1 and 2, because the height was asked for
        // before any data was set.
        EXPECT_EQ(c.variable ? 22 : 18, SendMessageW(box, LB_GETITEMHEIGHT, 0, 0));
        EXPECT_EQ(c.variable ? 26 : 18, SendMessageW(box, LB_GETITEMHEIGHT, 1, 0));
        ASSERT_FALSE(g_measured.empty());
        EXPECT_EQ(ODT_LISTBOX, g_measured[0].CtlType);
        // A variable box asks once for each of the two items.
        EXPECT_EQ(c.variable ? 2u : 1u, g_measured.size());   // fixed: once

        SendMessageW(box, LB_SETCURSEL, 1, 0);
        auto* view = qobject_cast<QAbstractItemView*>(WidgetOf(box));
        ASSERT_TRUE(view);
        QApplication::processEvents();
        // Starts the record afresh with row 1 already selected, so no drawing from before the
        // selection disturbs the state check below.
        g_drawn.clear();
        const QImage shot = view->viewport()->grab().toImage();
        for (int row = 0; row < 2; ++row) {
            const QRect rr = view->visualRect(view->model()->index(row, 0));
            EXPECT_EQ(static_cast<int>(SendMessageW(box, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0)), rr.height());
            EXPECT_EQ(ColourOf(static_cast<ULONG_PTR>(row + 1)), At(shot, rr.center())) << row;
        }
        ASSERT_GE(g_drawn.size(), 2u);
        for (const DRAWITEMSTRUCT& d : g_drawn) {
            EXPECT_EQ(ODT_LISTBOX, d.CtlType);
            // Checked both ways: row 1 must have the flag and row 0 must not.
            EXPECT_EQ(d.itemID == 1, (d.itemState & ODS_SELECTED) != 0) << d.itemID;
        }
        DestroyWindow(parent);
    }
}
