// The tree view's messages: sorting children with a comparer, the label's
// rectangle, hit tests right of it with full-row selection, making an item
// visible, a refused state change, info tips and the expanded-once state.
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "UiTestControlsIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// The parent's answer to TVN_ITEMCHANGING, where nonzero forbids the change. It lives outside the
// tests, so a test that sets it must put it back to false.
bool g_refuse = false;
bool g_takeKeys = false;   // TVN_KEYDOWN answered nonzero
// Notification codes in order of arrival. A test clears the list just before the action it wants
// to examine.
std::vector<UINT> g_codes;

// Window procedure of the tree's parent. It records a notification's code before answering, so a
// refused or swallowed one is in g_codes as well.
LRESULT TreeParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        g_codes.push_back(hdr->code);
        if (hdr->code == TVN_ITEMCHANGING) return g_refuse;
        if (hdr->code == TVN_KEYDOWN) return g_takeKeys;
        if (hdr->code == TVN_GETINFOTIP) {
            auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(lParam);
            // The item's lParam arrives with the notification, so an item inserted with 4 gives
            // "Tip for 4". The characters are ASCII and widen one by one into the control's
            // buffer, with the ending null added by hand.
            const std::string text = "Tip for " + std::to_string(tip->lParam);
            std::copy(text.begin(), text.end(), tip->pszText);
            tip->pszText[text.size()] = 0;
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Appends an item after parent's last child. The param is the number by which the comparer, the
// order check and the info tip recognise the item later.
HTREEITEM Insert(HWND tree, HTREEITEM parent, const char16_t* text, LPARAM param)
{
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_PARAM;
    in.item.pszText = const_cast<LPWSTR>(text);
    in.item.lParam = param;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
}

// Follows one relation from item and gives null when there is nothing there, which ends the loop
// over the children. With TVGN_CARET the item plays no part and the tests pass null.
HTREEITEM Next(HWND tree, UINT how, HTREEITEM item)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Asks for TVIF_PARAM alone, so the other fields of the structure are not filled.
LPARAM ParamOf(HWND tree, HTREEITEM item)
{
    TVITEMW get{};
    get.mask = TVIF_PARAM;
    get.hItem = item;
    SendMessageW(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get));
    return get.lParam;
}

// The comparer receives the items' lParams, not their handles. A negative result puts a first: for
// a = 4 and b = 0 it gives -4, so 4 comes before 0.
int Reversing(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }

// TVM_GETITEMRECT reads the item handle from the start of the same RECT it then fills, so r is
// input and output and the handle has to be written again before each call. The result is false
// for an item that is not shown, such as one inside a closed parent.
bool ItemRect(HWND tree, HTREEITEM item, bool textOnly, RECT& r)
{
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    return SendMessageW(tree, TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(&r)) != 0;
}

// The state image index sits in bits 12 to 15, so 0x2000 >> 12 gives 2. With check boxes 1 is
// unchecked and 2 is checked; 0 means no state image.
UINT StateImage(HWND tree, HTREEITEM item)
{
    return static_cast<UINT>(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_STATEIMAGEMASK)) >> 12;
}

} // namespace

// One long sequence on one tree, in which later parts rely on earlier ones: the sort needs the
// root left open, the hit tests need "Child 4" sorted to the top, and the space key acts on the
// item the click selected.
TEST(TreeViewMessages, Table)
{
    // The static keeps a repeated run of this test in the same process from registering the class
    // a second time.
    static const bool registered = RegisterTestClass(u"TvxTreeMessagesParent", TreeParentProc);
    ASSERT_TRUE(registered);
    const HWND parent = CreateWindowExW(0, u"TvxTreeMessagesParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                                        240, nullptr, nullptr, nullptr, nullptr);
    const HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT |
                                          TVS_CHECKBOXES | TVS_INFOTIP | TVS_FULLROWSELECT,
                                      0, 0, 300, 200, parent, reinterpret_cast<HMENU>(6), nullptr, nullptr);
    ASSERT_TRUE(tree);
    // The Qt widget behind the window lets the test compare the message answers with what the view
    // really holds and paints.
    auto* view = qobject_cast<QTreeWidget*>(WidgetOf(tree));
    ASSERT_TRUE(view);
    const HTREEITEM root = Insert(tree, TVI_ROOT, u"Root", 100);
    std::vector<HTREEITEM> kids;
    // Index, label and lParam agree: kids[4] is "Child 4" with param 4.
    for (int i = 0; i < 5; ++i) kids.push_back(Insert(tree, root, (u"Child " + std::u16string(1, char16_t(u'0' + i))).c_str(), i));
    const HTREEITEM folder = Insert(tree, TVI_ROOT, u"Folder", 200);
    HTREEITEM deep = nullptr;
    // After the loop deep is the last of thirty entries. They would need rows under 7 pixels high
    // to fit the 200-pixel tree, so reaching the leaf below takes scrolling as well as opening.
    for (int i = 0; i < 30; ++i) deep = Insert(tree, folder, u"Entry", 201 + i);
    const HTREEITEM leaf = Insert(tree, deep, u"Leaf", 300);

    // The first expansion sets TVIS_EXPANDEDONCE, which stays after collapsing.
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDEDONCE));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    EXPECT_EQ(TVIS_EXPANDED | TVIS_EXPANDEDONCE,
              SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED | TVIS_EXPANDEDONCE));
    SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(root));
    EXPECT_EQ(TVIS_EXPANDEDONCE,
              SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED | TVIS_EXPANDEDONCE));
    // Opened once more, because the rectangles below exist only for shown children and the sort
    // must be seen to leave the root open.
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));

    // A reversing comparer reverses the children, in the view too.
    TVSORTCB sort{root, Reversing, 0};
    ASSERT_TRUE(SendMessageW(tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort)));
    std::vector<LPARAM> order;
    // Walks the siblings by message, so the order comes from the control and not from the kids
    // vector, whose handles stay in insertion order.
    for (HTREEITEM k = Next(tree, TVGN_CHILD, root); k; k = Next(tree, TVGN_NEXT, k)) order.push_back(ParamOf(tree, k));
    EXPECT_EQ((std::vector<LPARAM>{4, 3, 2, 1, 0}), order);
    EXPECT_EQ(QStringLiteral("Child 4"), view->topLevelItem(0)->child(0)->text(0));
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED));
    // Lets the view finish its pending layout before rectangles are read from it.
    QApplication::processEvents();

    // The label's rectangle fits its text; right of it is TVHT_ONITEMRIGHT,
    // and a click there selects the item with full-row selection.
    RECT label{}, row{};
    ASSERT_TRUE(ItemRect(tree, kids[4], true, label));
    ASSERT_TRUE(ItemRect(tree, kids[4], false, row));
    const int advance = QFontMetrics(view->font()).horizontalAdvance(QStringLiteral("Child 4"));
    EXPECT_GE(label.right - label.left, advance);
    // The slack of 12 pixels allows for padding but still fails a rectangle that spans the row.
    EXPECT_LE(label.right - label.left, advance + 12);
    EXPECT_EQ(row.top, label.top);
    EXPECT_GT(row.right, label.right);
    TVHITTESTINFO hit{};
    hit.pt = POINT{(label.left + label.right) / 2, (label.top + label.bottom) / 2};
    EXPECT_EQ(kids[4], reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))));
    EXPECT_EQ(TVHT_ONITEMLABEL, hit.flags);
    // From here on hit.pt.x stays 30 pixels right of the label; the hover further down subtracts
    // the same 30 to get back to the label's edge.
    hit.pt.x = label.right + 30;
    EXPECT_EQ(kids[4], reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))));
    EXPECT_EQ(TVHT_ONITEMRIGHT, hit.flags);
    SendMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(label.right + 30, hit.pt.y));
    SendMessageW(tree, WM_LBUTTONUP, 0, MAKELPARAM(label.right + 30, hit.pt.y));
    EXPECT_EQ(kids[4], Next(tree, TVGN_CARET, nullptr));
    // The whole row shows the highlight, right of the label too.
    QApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    // Message coordinates count from the tree's widget while the grab starts at the viewport's
    // corner, so the point is mapped before its pixel is read.
    const QPoint right = view->viewport()->mapFrom(view, QPoint(label.right + 30, hit.pt.y));
    // Either palette group will do, since the test does not fix whether the window is active when
    // it is painted.
    const QColor highlight = view->palette().color(QPalette::Inactive, QPalette::Highlight);
    const QColor active = view->palette().color(QPalette::Active, QPalette::Highlight);
    const QRgb got = shot.pixel(right);
    EXPECT_TRUE(got == highlight.rgb() || got == active.rgb()) << std::hex << got;

    // Hovering asks TVN_GETINFOTIP and shows its text.
    const QPoint over = view->viewport()->mapFrom(view, QPoint(hit.pt.x - 30, hit.pt.y));
    // The help event is sent directly, so the test need not wait for the toolkit's hover delay.
    QHelpEvent hover(QEvent::ToolTip, over, view->viewport()->mapToGlobal(over));
    QCoreApplication::sendEvent(view->viewport(), &hover);
    EXPECT_EQ(QStringLiteral("Tip for 4"), QToolTip::text());
    QToolTip::hideText();

    // A refused TVN_ITEMCHANGING keeps the check image; allowed, it flips.
    ASSERT_EQ(1u, StateImage(tree, kids[4]));
    g_refuse = true;
    // Cleared so that the count below covers this one key press. The space key goes to the caret
    // item, which the click above made kids[4].
    g_codes.clear();
    SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(1u, StateImage(tree, kids[4]));
    EXPECT_EQ(Qt::Unchecked, view->topLevelItem(0)->child(0)->checkState(0));
    EXPECT_EQ(std::count(g_codes.begin(), g_codes.end(), TVN_ITEMCHANGED), 0);
    g_refuse = false;
    // The same key with the refusal lifted: the image goes from 1 to 2, which shows that the
    // parent's answer alone held it back.
    SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(2u, StateImage(tree, kids[4]));
    EXPECT_EQ(Qt::Checked, view->topLevelItem(0)->child(0)->checkState(0));

    // TVM_ENSUREVISIBLE opens the parents and scrolls the item into view.
    RECT leafRect{};
    EXPECT_FALSE(ItemRect(tree, leaf, true, leafRect));   // hidden in closed parents
    ASSERT_TRUE(SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(leaf)));
    QApplication::processEvents();
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(folder), TVIS_EXPANDED));
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(deep), TVIS_EXPANDED));
    ASSERT_TRUE(ItemRect(tree, leaf, true, leafRect));
    RECT client{};
    GetClientRect(tree, &client);
    // Top and bottom are both checked, so an item that is only partly scrolled in fails.
    EXPECT_GE(leafRect.top, 0);
    EXPECT_LE(leafRect.bottom, client.bottom);
    DestroyWindow(parent);
}

// Without check boxes, a state image list shows each item's state image
// before its image; a hit there is TVHT_ONITEMSTATEICON, and a key the
// parent takes in TVN_KEYDOWN does nothing more.
TEST(TreeViewMessages, StateImagesWithoutCheckBoxesAndKeysTheParentTakes)
{
    static const bool registered = RegisterTestClass(u"TvxTreeMessagesParent", TreeParentProc);
    ASSERT_TRUE(registered);
    const HWND parent = CreateWindowExW(0, u"TvxTreeMessagesParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                                        240, nullptr, nullptr, nullptr, nullptr);
    const HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, 0, 0,
                                      300, 200, parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_TRUE(tree);
    auto* view = qobject_cast<QTreeWidget*>(WidgetOf(tree));
    ASSERT_TRUE(view);
    // Red, green and blue cells.
    HIMAGELIST images = ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_STRIP16), 16, 1, RGB(255, 0, 255), IMAGE_BITMAP, 0);
    // Both lists come from the same strip, so a pixel's colour tells which cell was drawn: index 1
    // is green and index 2 is blue.
    HIMAGELIST states = ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_STRIP16), 16, 1, RGB(255, 0, 255), IMAGE_BITMAP, 0);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(states));
    TVINSERTSTRUCTW in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    in.item.pszText = const_cast<LPWSTR>(u"first");
    // Selected and unselected use the same cell, so the item's colour does not depend on the
    // selection.
    in.item.iImage = in.item.iSelectedImage = 2;
    // INDEXTOSTATEIMAGEMASK(1) is 1 << 12. State image 1 is cell 1 of the list, since 0 is kept
    // for "none".
    in.item.state = INDEXTOSTATEIMAGEMASK(1);
    in.item.stateMask = TVIS_STATEIMAGEMASK;
    auto* first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
    in.item.pszText = const_cast<LPWSTR>(u"second");
    // The mask still names the state image bits, so the second item is explicitly given none.
    in.item.state = 0;
    auto* second = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
    QApplication::processEvents();
    // Two 16-pixel cells side by side: the state image in columns 0 to 15, the item's image in 16
    // to 31. The pixels read below, 8 and 24, are the middles of the two.
    ASSERT_EQ(QSize(32, 16), view->iconSize());
    const QImage icon = view->topLevelItem(0)->icon(0).pixmap(32, 16).toImage();
    EXPECT_EQ(0x00FF00u, icon.pixel(8, 8) & 0xFFFFFF) << "the state image first";
    EXPECT_EQ(0x0000FFu, icon.pixel(24, 8) & 0xFFFFFF) << "then the item's image";
    EXPECT_EQ(0, qAlpha(view->topLevelItem(1)->icon(0).pixmap(32, 16).toImage().pixel(8, 8))) << "no state image: room kept";

    RECT label{};
    ASSERT_TRUE(ItemRect(tree, first, true, label));
    // The 32-pixel pair ends 4 pixels before the label. An offset of 8 then falls in the state
    // image and 26 falls 10 pixels into the item's own image.
    const int iconLeft = label.left - 4 - 32;
    TVHITTESTINFO hit{};
    hit.pt = POINT{iconLeft + 8, (label.top + label.bottom) / 2};
    EXPECT_EQ(first, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))));
    EXPECT_EQ(TVHT_ONITEMSTATEICON, hit.flags);
    hit.pt.x = iconLeft + 26;
    SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    EXPECT_NE(TVHT_ONITEMSTATEICON, hit.flags);

    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
    // Cleared after the selection, whose own notifications would otherwise spoil the exact
    // comparison below.
    g_codes.clear();
    g_takeKeys = true;
    SendMessageW(tree, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(first, Next(tree, TVGN_CARET, nullptr));
    // The whole list is compared, so any selection notification after the taken key would fail
    // here too.
    EXPECT_EQ((std::vector<UINT>{TVN_KEYDOWN}), g_codes);
    g_takeKeys = false;
    SendMessageW(tree, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(second, Next(tree, TVGN_CARET, nullptr));
    DestroyWindow(parent);
    // A tree view does not own its image lists, so they are freed here, after the window that used
    // them is gone.
    ImageList_Destroy(images);
    ImageList_Destroy(states);
}
