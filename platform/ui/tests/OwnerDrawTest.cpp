// Parents that draw their controls: NM_CUSTOMDRAW of list views, tree
// views and push buttons, WM_DRAWITEM of owner-drawn buttons. Each test
// paints the control, then reads its pixels.
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestControlsIds.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// The brush is never selected into the DC, so it can be deleted right after the fill.
void Fill(HDC dc, const RECT& r, COLORREF c)
{
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// A pixel of a control as it paints now, at a point of its client area.
QRgb PixelAt(HWND hwnd, QPoint p)
{
    QWidget* w = WidgetOf(hwnd);
    // grab paints the widget before it returns, so the parent's drawing and its records are
    // complete when the caller goes on. The mask drops the alpha, which the colour constants below
    // don't have.
    return w->grab().toImage().pixel(p) & 0xFFFFFF;
}

// Ends the dialog when a step can't go on. IDCANCEL makes the test's final check for IDOK fail,
// and the true result lets a step return this call directly.
bool Stop(HWND dialog)
{
    EndDialog(dialog, IDCANCEL);
    return true;
}

// In QRgb order, with red high. The fills use RGB(), which has red low, so the two must not be
// mixed.
constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

// What the parent was asked, in order. Items are row indexes for the list view and item handles
// for the tree view; levels are filled for the tree alone.
struct CDrawLog {
    std::vector<DWORD> stages;
    std::vector<DWORD_PTR> items;
    std::vector<int> levels;
};

} // namespace

TEST(OwnerDraw, ListAndTreeViewsAskTheirParentPerItemAndSubItem)
{
    CScript s;
    CDrawLog list, tree;
    // Captured by reference, so the handler sees the handle once the step below has inserted the
    // item.
    HTREEITEM child = nullptr;
    s.extra = [&](HWND d, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY) return 0;
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code != NM_CUSTOMDRAW) return 0;
        handled = true;
        auto* nm = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
        LRESULT answer = CDRF_DODEFAULT;
        if (hdr->idFrom == IDC_LIST) {
            auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
            list.stages.push_back(nm->dwDrawStage);
            // Item stages come only if the answer to the first stage asks for them; the same holds
            // for sub-items and the stage after painting, one level down.
            if (nm->dwDrawStage == CDDS_PREPAINT) answer = CDRF_NOTIFYITEMDRAW;
            if (nm->dwDrawStage == CDDS_ITEMPREPAINT) {
                list.items.push_back(nm->dwItemSpec);
                EXPECT_EQ(static_cast<LPARAM>(100 + nm->dwItemSpec), nm->lItemlParam);
                // Only the second row asks for more. The first keeps its default drawing and
                // serves as the comparison for the green mark.
                if (nm->dwItemSpec == 1) answer = CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
            }
            // The sub-item stage is the item stage with one more bit, so the equality test above
            // doesn't match it and a row is logged once per paint.
            if (nm->dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) && lv->iSubItem == 1) {
                Fill(nm->hdc, nm->rc, RGB(0, 0, 255));   // the size column of row 2 is the parent's
                answer = CDRF_SKIPDEFAULT;
            }
            if (nm->dwDrawStage == CDDS_ITEMPOSTPAINT) {
                // Painted over the finished row as a bar from left + 2 up to, but not including,
                // left + 8. The check reads left + 4, well inside.
                RECT mark{nm->rc.left + 2, nm->rc.top + 2, nm->rc.left + 8, nm->rc.bottom - 2};
                Fill(nm->hdc, mark, RGB(0, 255, 0));
            }
        } else if (hdr->idFrom == IDC_TREE) {
            auto* tv = reinterpret_cast<NMTVCUSTOMDRAW*>(lParam);
            tree.stages.push_back(nm->dwDrawStage);
            if (nm->dwDrawStage == CDDS_PREPAINT) answer = CDRF_NOTIFYITEMDRAW;
            if (nm->dwDrawStage == CDDS_ITEMPREPAINT) {
                tree.items.push_back(nm->dwItemSpec);
                tree.levels.push_back(tv->iLevel);
                if (reinterpret_cast<HTREEITEM>(nm->dwItemSpec) == child) {
                    Fill(nm->hdc, nm->rc, RGB(255, 0, 0));
                    // Skipping the default keeps the red fill from being painted over; the root
                    // item is left to the control.
                    answer = CDRF_SKIPDEFAULT;
                }
            }
        }
        // A dialog procedure's return value only says that the message was handled. The answer the
        // control reads has to be stored here, or the stages asked for above would never come.
        SetWindowLongPtrW(d, DWLP_MSGRESULT, answer);
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND lv = GetDlgItem(d, IDC_LIST), tv = GetDlgItem(d, IDC_TREE);
            for (int c = 0; c < 2; ++c) {
                LVCOLUMNW col{};
                col.mask = LVCF_TEXT | LVCF_WIDTH;
                col.pszText = const_cast<LPWSTR>(c ? u"Size" : u"Name");
                col.cx = 100;
                SendMessageW(lv, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
            }
            for (int r = 0; r < 2; ++r) {
                LVITEMW item{};
                item.mask = LVIF_TEXT | LVIF_PARAM;
                item.iItem = r;
                item.pszText = const_cast<LPWSTR>(u"row");
                // Row 0 carries 100 and row 1 carries 101, which the handler checks against the
                // item number it is given.
                item.lParam = 100 + r;
                SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
            TVINSERTSTRUCTW in{};
            in.hParent = TVI_ROOT;
            in.hInsertAfter = TVI_LAST;
            in.item.mask = TVIF_TEXT;
            in.item.pszText = const_cast<LPWSTR>(u"Root");
            auto* root = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
            in.hParent = root;
            in.item.pszText = const_cast<LPWSTR>(u"Child");
            child = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
            // A collapsed root would leave the child unpainted and without a rectangle to read.
            SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));

            auto* lw = qobject_cast<QTreeWidget*>(WidgetOf(lv));
            const QRect size1 = lw->visualRect(lw->model()->index(1, 1));
            const QRect name1 = lw->visualRect(lw->model()->index(1, 0));
            const QRect name0 = lw->visualRect(lw->model()->index(0, 0));
            // The rectangles above are in viewport coordinates, so the viewport is grabbed, not
            // the whole control with its header.
            const QImage shot = lw->viewport()->grab().toImage();
            EXPECT_EQ(kBlue, shot.pixel(size1.center()) & 0xFFFFFF);
            EXPECT_EQ(kGreen, shot.pixel(name1.left() + 4, name1.center().y()) & 0xFFFFFF);
            EXPECT_NE(kGreen, shot.pixel(name0.left() + 4, name0.center().y()) & 0xFFFFFF);
            EXPECT_FALSE(list.stages.empty());
            // front() of an empty vector is undefined, so the step ends here.
            if (list.stages.empty()) return Stop(d);
            EXPECT_EQ(CDDS_PREPAINT, list.stages.front());
            // The log is never cleared, so this holds only if the rows were painted once so far.
            // Running events before the grab could add a second pass.
            EXPECT_EQ((std::vector<DWORD_PTR>{0, 1}), list.items);
            EXPECT_NE(list.stages.end(), std::find(list.stages.begin(), list.stages.end(), CDDS_ITEMPOSTPAINT));

            auto* tw = qobject_cast<QTreeWidget*>(WidgetOf(tv));
            const QImage treeShot = tw->viewport()->grab().toImage();
            const QRect childRect = tw->visualItemRect(tw->topLevelItem(0)->child(0));
            EXPECT_EQ(kRed, treeShot.pixel(childRect.center()) & 0xFFFFFF);
            // Parent before child, at levels 0 and 1, again from a single paint.
            EXPECT_EQ((std::vector<DWORD_PTR>{reinterpret_cast<DWORD_PTR>(root), reinterpret_cast<DWORD_PTR>(child)}), tree.items);
            EXPECT_EQ((std::vector<int>{0, 1}), tree.levels);
            EndDialog(d, IDOK);
            return true;
        },
    };
    // Returns only when the dialog has ended, so the locals that the script's lambdas refer to
    // outlive their use.
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
}

// Each button is painted twice with one thing changed between: the pressed state for the
// owner-drawn one, the parent's answer for the OK button.
TEST(OwnerDraw, ButtonsAreDrawnByTheirParent)
{
    CScript s;
    std::vector<DRAWITEMSTRUCT> draws;
    std::vector<UINT> okStates;
    bool takeOk = false;
    constexpr int kOwnerDrawn = 1200;
    s.extra = [&](HWND d, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message == WM_DRAWITEM) {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            draws.push_back(*dis);
            Fill(dis->hDC, dis->rcItem, (dis->itemState & ODS_SELECTED) ? RGB(0, 0, 255) : RGB(255, 0, 0));
            handled = true;
            return TRUE;
        }
        if (message != WM_NOTIFY) return 0;
        auto* nm = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
        // The cast is made before the kind of notification is known, so only the header may be
        // read until this check has passed.
        if (nm->hdr.code != NM_CUSTOMDRAW || nm->hdr.idFrom != IDOK) return 0;
        handled = true;
        okStates.push_back(nm->uItemState);
        LRESULT answer = CDRF_DODEFAULT;
        // The flag is switched by the step below, so the same handler first leaves the button
        // alone and then paints it.
        if (takeOk && nm->dwDrawStage == CDDS_PREPAINT) {
            Fill(nm->hdc, nm->rc, RGB(0, 255, 0));
            answer = CDRF_SKIPDEFAULT;
        }
        SetWindowLongPtrW(d, DWLP_MSGRESULT, answer);
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND b = CreateWindowExW(0, WC_BUTTONW, u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 20, d,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOwnerDrawn)), nullptr, nullptr);
            // The middle of the 40 by 20 button. This call also causes the paint that fills draws,
            // so it has to come before the checks on it.
            EXPECT_EQ(kRed, PixelAt(b, QPoint(20, 10)));
            EXPECT_FALSE(draws.empty());
            if (draws.empty()) return Stop(d);
            EXPECT_EQ(ODT_BUTTON, draws.back().CtlType);
            EXPECT_EQ(static_cast<UINT>(kOwnerDrawn), draws.back().CtlID);
            EXPECT_EQ(b, draws.back().hwndItem);
            // The rectangle starts at the button's own corner, not at its place in the dialog, so
            // its right edge is the width.
            EXPECT_EQ(40, draws.back().rcItem.right);
            // Shows the button pressed without a click; the next grab then has to report
            // ODS_SELECTED.
            SendMessageW(b, BM_SETSTATE, TRUE, 0);
            EXPECT_EQ(kBlue, PixelAt(b, QPoint(20, 10)));
            EXPECT_TRUE(draws.back().itemState & ODS_SELECTED);
            // A push button draws itself unless its parent takes it.
            const HWND ok = GetDlgItem(d, IDOK);
            EXPECT_NE(kGreen, PixelAt(ok, QPoint(10, 10)));
            EXPECT_FALSE(okStates.empty());
            if (okStates.empty()) return Stop(d);
            // OK is the dialog's default button, and the parent is told so.
            EXPECT_TRUE(okStates.back() & CDIS_DEFAULT);
            takeOk = true;
            // The same point as before, so only the changed answer can have turned it green.
            EXPECT_EQ(kGreen, PixelAt(ok, QPoint(10, 10)));
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
}
