// Filling the list and tree views: the cells live in the control, the
// widget reads them as it draws, so a callback text is asked only for rows
// that show, and nothing is asked while WM_SETREDRAW keeps the view still.
#include <QApplication>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/scrollbar.h"

using namespace uitest;

namespace {

// Fills a list and a tree with thousands of callback texts and checks that the parent is asked
// only for what is drawn. FillParentProc answers both kinds of request and notes the row, or the
// tree item's lParam, in g_askedRows. Being a sorted set, it drops repeats and gives the lowest
// and highest row asked at its two ends. The tests clear it, cause one change, let
// CFillFixture::Settle run the drawing, and then look at those ends.
std::set<LPARAM> g_askedRows;   // list rows, tree items' lParam

LRESULT FillParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code == LVN_GETDISPINFOW) {
            auto* nm = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            g_askedRows.insert(nm->item.iItem);
            const std::string s = "row " + std::to_string(nm->item.iItem);
            // The digits and letters are ASCII, so each char widens to one UTF-16 unit; the
            // longest text, "row 4999", needs 9 units with its terminator.
            std::copy(s.begin(), s.end(), nm->item.pszText);
            nm->item.pszText[s.size()] = 0;
            return 0;
        }
        if (hdr->code == TVN_GETDISPINFOW) {
            auto* nm = reinterpret_cast<NMTVDISPINFOW*>(lParam);
            // The tree can ask for other parts of an item too; only a request for the text counts
            // as asked.
            if (nm->item.mask & TVIF_TEXT) {
                // A tree item has no row index to report, so the test numbers the items through
                // lParam, in display order once the root is expanded.
                g_askedRows.insert(nm->item.lParam);
                const std::string s = "item " + std::to_string(nm->item.lParam);
                std::copy(s.begin(), s.end(), nm->item.pszText);
                nm->item.pszText[s.size()] = 0;
            }
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class CFillFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = RegisterTestClass(u"TvxFillParent", FillParentProc);
        ASSERT_TRUE(registered);
        g_askedRows.clear();
        parent = CreateWindowExW(0, u"TvxFillParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 240, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_TRUE(parent);
    }
    // The list or tree is a child of this window and goes with it.
    void TearDown() override { DestroyWindow(parent); }
    static void Settle()
    {
        // Several rounds, because handling one event can post another, such as a layout that leads
        // to a repaint.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    HWND parent = nullptr;
};

// Far more rows than fit in a view 200 pixels high, so asking for all of them would be plain to
// see.
constexpr int kRows = 5000;

} // namespace

TEST_F(CFillFixture, ListCallbackTextsAreAskedOnlyForRowsInView)
{
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, parent,
                                      reinterpret_cast<HMENU>(3), nullptr, nullptr);
    ASSERT_TRUE(list);
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 90, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    for (int i = 0; i < kRows; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = LPSTR_TEXTCALLBACKW;
        ASSERT_EQ(i, SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The same structure is reused with its callback text, so all three cells of each row are
        // callbacks.
        for (int c = 1; c < 3; ++c) {
            item.iSubItem = c;
            ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
        }
    }
    // No events have been processed yet, so a request here could only come from the inserting
    // itself.
    EXPECT_TRUE(g_askedRows.empty()) << "asked while filling";
    Settle();
    const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(page, 3);
    ASSERT_FALSE(g_askedRows.empty());
    // Rows start at 0 and LVM_GETCOUNTPERPAGE counts whole rows, so the margin lets a partly
    // visible row be asked. With a page of 10, rows up to 11 pass.
    EXPECT_LE(*g_askedRows.rbegin(), page + 1) << "a row out of view was asked";

    // Scrolled far down: the rows there are asked, none between.
    g_askedRows.clear();
    SetScrollPos(list, SB_VERT, 3000, TRUE);
    Settle();
    const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    // Leaves some slack under 3000, so the checks below use the top row actually reached.
    EXPECT_GE(top, 2990);
    ASSERT_FALSE(g_askedRows.empty());
    // The lowest row asked shows that none of the rows scrolled past were fetched on the way.
    EXPECT_GE(*g_askedRows.begin(), top - 1);
    EXPECT_LE(*g_askedRows.rbegin(), top + page + 1);

    // A plain text set into a row in view shows; WM_SETREDRAW FALSE keeps
    // the view still (nothing asked) until TRUE.
    auto* view = qobject_cast<QTreeWidget*>(WidgetOf(list));
    ASSERT_TRUE(view);
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<LPWSTR>(u"plain");
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(top), reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(QStringLiteral("plain"), view->topLevelItem(top)->text(1));
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // Cleared after redrawing is off, so that anything found later was asked while the view should
    // be still.
    g_askedRows.clear();
    for (int i = 0; i < 100; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // Each new row goes in at the top visible row, so these callbacks would be asked at once
        // if the view were drawn.
        item.iItem = top;
        item.pszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    Settle();
    EXPECT_TRUE(g_askedRows.empty());
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    Settle();
    EXPECT_FALSE(g_askedRows.empty());
    // Switching redraw off holds back only the drawing; the 100 rows were added all the same, 5100
    // in total.
    EXPECT_EQ(kRows + 100, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

TEST_F(CFillFixture, TreeCallbackLabelsAreAskedOnlyForItemsInView)
{
    const HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, 0, 0,
                                      300, 200, parent, reinterpret_cast<HMENU>(4), nullptr, nullptr);
    ASSERT_TRUE(tree);
    TVINSERTSTRUCTW in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_PARAM;
    in.item.pszText = LPSTR_TEXTCALLBACKW;
    // The root is item 0 and its children are 1 to 4999, which makes the 5000 items counted below.
    in.item.lParam = 0;
    auto* root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
    ASSERT_TRUE(root);
    in.hParent = root;
    HTREEITEM last = nullptr;
    for (int i = 1; i < kRows; ++i) {
        in.item.lParam = i;
        last = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
        ASSERT_TRUE(last);
    }
    EXPECT_EQ(kRows, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    // Cleared after the expansion, so what remains is what drawing the open tree asks for.
    g_askedRows.clear();
    Settle();
    ASSERT_FALSE(g_askedRows.empty());
    // Item numbers equal rows here. For row 40 to show in a view 200 pixels high, rows would have
    // to be under 5 pixels, so the bound is generous yet far below 5000.
    EXPECT_LE(*g_askedRows.rbegin(), 40) << "an item out of view was asked";
    // Deleting an item keeps the count and handle checks right.
    EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(last)));
    EXPECT_EQ(kRows - 1, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
    // The handle of the deleted item has to be recognised as gone, both when its state is read and
    // when it is selected.
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(last), TVIS_EXPANDED));
    EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(last)));
}
