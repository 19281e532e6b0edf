// The toolkit's own behaviour of list views, tree views and combo boxes,
// replayed from DefWindowProc: the wheel, pages, Shift and Ctrl selection,
// Alt+Down, each reported to the parent as the control's notifications; a
// refusal undoes the change, and a subclass that eats a message keeps it
// from the widget.
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/scrollbar.h"

using namespace uitest;

namespace {

// Each test fills a CScript with lambdas and runs a modal dialog on IDD_LISTS with ScriptProc,
// passing the script as the creation parameter. A step mostly checks what the step before it
// caused and then sends the next input, so the steps build on one another and can't be reordered
// or dropped singly. The extra hook records WM_NOTIFY messages in CHeard and answers the
// "changing" ones from its refuse flags. The last step ends the dialog with IDOK, and comparing
// next with the number of steps makes a script that stopped early fail.
QTreeWidget* View(HWND dialog, int id) { return qobject_cast<QTreeWidget*>(WidgetOf(GetDlgItem(dialog, id))); }

// What the parent has heard since the last reset, and how it answers. Steps empty the vectors just
// before an input, so that the following step sees the notices of that input and no older ones.
struct CHeard {
    std::vector<NMLISTVIEW> changed;   // LVN_ITEMCHANGED
    int changing = 0;                  // LVN_ITEMCHANGING
    // While set, LVN_ITEMCHANGING is answered with TRUE, which forbids the change.
    bool refuse = false;
    // Codes from the tree in order of arrival, compared as a whole sequence: a missing, extra or
    // swapped notice fails.
    std::vector<UINT> treeCodes;
    bool refuseTree = false;
};

int Top(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }
// A search from -1 takes in row 0 as well. The result is -1 when no row has the focus.
int Focused(HWND list)
{
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}
int Selected(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0)); }
// The mask asks for the selected bit alone, so a row that merely has the focus gives false.
bool IsSelected(HWND list, int i) { return SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_SELECTED) != 0; }

// True if a recorded change took the row from unselected to selected. Both states are looked at
// because a focus move also raises LVN_ITEMCHANGED: a row that was selected before and after it
// doesn't count. Nor does a notice with iItem -1, which speaks for all rows at once.
bool HeardSelected(const CHeard& h, int item)
{
    for (const NMLISTVIEW& nm : h.changed)
        if (nm.iItem == item && (nm.uNewState & LVIS_SELECTED) && !(nm.uOldState & LVIS_SELECTED)) return true;
    return false;
}

// Turns the wheel over the widget's middle. Qt counts 120 units a notch and a negative y scrolls
// down, so notches = -1 gives -120. The event goes to the very widget passed in, hence the callers
// pass the viewport, and it has been handled when the call returns.
void Wheel(QWidget* at, int notches)
{
    const QPoint pos(at->width() / 2, at->height() / 2);
    QWheelEvent e(pos, at->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(at, &e);
}

// The point is in the viewport's coordinates, so the click must go to the viewport and not to the
// tree widget. The row has to exist and be scrolled into view; later steps therefore count their
// rows from Top.
QPoint RowPoint(QTreeWidget* t, int row)
{
    return t->visualItemRect(t->topLevelItem(row)).center();
}

// The list's procedure from before the subclassing. WheelSubclass forwards to it and the last step
// puts it back.
WNDPROC g_listProc = nullptr;
bool g_passWheel = false;
// Eating means returning without calling the former procedure. Messages other than the wheel must
// go on to it, or the list would no longer work as a window.
LRESULT WheelSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOUSEWHEEL && !g_passWheel) return 0;   // eaten
    return CallWindowProcW(g_listProc, hwnd, message, wParam, lParam);
}

std::vector<int> g_observedTops;
// Keeps the vertical positions only, and doesn't look at which window they come from. The test
// therefore clears the vector before its wheel turn and reads just the last entry.
void ObserveScroll(HWND, int bar, const SCROLLINFO* info, BOOL)
{
    if (bar == SB_VERT && info) g_observedTops.push_back(info->nPos);
}

bool Stop(HWND dialog)
{
    EndDialog(dialog, IDCANCEL);
    return true;
}

} // namespace

TEST(NativeInput, ReportListOfThreeHundredRows)
{
    CScript s;
    CHeard heard;
    // Serves two purposes in turn: first the row where Page Down landed, later the top row before
    // the wheel meets the subclass.
    int focus = -1;
    s.extra = [&](HWND d, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY) return 0;
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == LVN_ITEMCHANGING) {
            ++heard.changing;
            handled = true;
            // A dialog procedure's return value only says that the message was handled. The answer
            // to the notification itself travels in DWLP_MSGRESULT, where TRUE refuses the change
            // and FALSE allows it.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, heard.refuse ? TRUE : FALSE);
            return TRUE;
        }
        // Copied, because lParam points to a structure of the sender's that need not outlive the
        // notification.
        if (hdr->code == LVN_ITEMCHANGED) heard.changed.push_back(*reinterpret_cast<const NMLISTVIEW*>(lParam));
        return 0;
    };
    // The former observer goes back in after the dialog, so that other tests don't report into
    // g_observedTops.
    const UiScrollObserver before = UiSetScrollObserver(ObserveScroll);
    s.steps = {
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPWSTR>(u"Name");
            col.cx = 150;
            SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
            for (int i = 0; i < 300; ++i) {
                // The texts repeat every ten rows (row 13 reads "row 3"), so the checks tell rows
                // apart by index and never by text.
                const std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = i;
                item.pszText = const_cast<LPWSTR>(text.c_str());
                SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
            EXPECT_EQ(300, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            QTreeWidget* t = View(d, IDC_LIST);
            // Gives row 0 the focus and the selection, the starting point for the Page Down two
            // steps on.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, RowPoint(t, 0));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(0, Focused(list));
            EXPECT_TRUE(HeardSelected(heard, 0));
            EXPECT_EQ(0, Top(list));
            // Positions reported while the list was filled and clicked must not pass for the
            // wheel's.
            g_observedTops.clear();
            Wheel(View(d, IDC_LIST)->viewport(), -1);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(3, Top(list));   // one notch: three rows
            // Runs the events still pending before the observer's positions are read.
            QCoreApplication::processEvents();
            EXPECT_FALSE(g_observedTops.empty());
            // EXPECT_FALSE carries on after a failure, and back() on an empty vector is undefined.
            if (!g_observedTops.empty()) {
                EXPECT_EQ(3, g_observedTops.back());
            }
            Wheel(View(d, IDC_LIST)->viewport(), 1);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(0, Top(list));
            heard.changed.clear();
            QTest::keyClick(View(d, IDC_LIST), Qt::Key_PageDown);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
            focus = Focused(list);
            EXPECT_GT(page, 3);
            // Page Down from row 0 should land on the page's last row, give or take how a partly
            // visible row is counted. With a page of 10 rows, 9, 10 and 11 are accepted.
            EXPECT_GE(focus, page - 1);
            EXPECT_LE(focus, page + 1);
            EXPECT_EQ(1, Selected(list));
            EXPECT_TRUE(HeardSelected(heard, focus));
            heard.changed.clear();
            // Shift keeps the anchor at the focus row and each Down adds one: from row 9 the
            // selection becomes 9, 10 and 11, with the focus on 11.
            QTest::keyClick(View(d, IDC_LIST), Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(View(d, IDC_LIST), Qt::Key_Down, Qt::ShiftModifier);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(3, Selected(list));
            for (int i = focus; i < focus + 3; ++i) EXPECT_TRUE(IsSelected(list, i)) << i;
            EXPECT_TRUE(HeardSelected(heard, focus + 1));
            EXPECT_TRUE(HeardSelected(heard, focus + 2));
            EXPECT_EQ(focus + 2, Focused(list));
            // Ctrl+click adds a row above the range.
            heard.changed.clear();
            QTreeWidget* t = View(d, IDC_LIST);
            // The range sits at the lower end of the page, so the top row is outside it and the
            // count goes from 3 to 4. The click also moves the anchor there, which the Shift+click
            // of the next step starts from.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(t, Top(list)));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            const int top = Top(list);
            EXPECT_EQ(4, Selected(list));
            EXPECT_TRUE(HeardSelected(heard, top));
            // Shift+click: the range from that row down to the one after it.
            heard.changed.clear();
            QTreeWidget* t = View(d, IDC_LIST);
            QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(t, top + 2));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            const int top = Top(list);
            for (int i = top; i <= top + 2; ++i) EXPECT_TRUE(IsSelected(list, i)) << i;
            // The top row isn't asked for: it was selected already, so no change from unselected
            // to selected is due for it.
            EXPECT_TRUE(HeardSelected(heard, top + 1));
            EXPECT_TRUE(HeardSelected(heard, top + 2));
            EXPECT_EQ(top + 2, Focused(list));
            // The parent refuses every change: a plain click leaves all as it was.
            heard = CHeard{};
            // Must follow the reset above, which would set the flag back to false.
            heard.refuse = true;
            QTreeWidget* t = View(d, IDC_LIST);
            // Row top + 5 is outside the selected top to top + 2, so a change that slipped through
            // would show both as a new selection and as a lost one.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, RowPoint(t, top + 5));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            const int top = Top(list);
            // The parent was asked at least once, and no completed change was reported after its
            // refusal.
            EXPECT_GT(heard.changing, 0);
            EXPECT_TRUE(heard.changed.empty());
            EXPECT_FALSE(IsSelected(list, top + 5));
            for (int i = top; i <= top + 2; ++i) EXPECT_TRUE(IsSelected(list, i)) << i;
            QTreeWidget* t = View(d, IDC_LIST);
            // The messages and the widget must tell the same story: the refusal has to bring back
            // the selection and the current item in the QTreeWidget too, not just in the control's
            // answers.
            EXPECT_EQ(Selected(list), static_cast<int>(t->selectedItems().size()));
            EXPECT_EQ(t->topLevelItem(Focused(list)), t->currentItem());
            heard.refuse = false;
            // A subclass that eats the wheel keeps it from the list.
            g_listProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WheelSubclass)));
            g_passWheel = false;
            // Remembers the top row, so that the next two steps can tell an eaten notch (still
            // top) from one passed on (top + 3).
            focus = top;
            Wheel(t->viewport(), -1);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(focus, Top(list));
            g_passWheel = true;   // one that hands it on does not
            Wheel(View(d, IDC_LIST)->viewport(), -1);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_EQ(focus + 3, Top(list));
            // Put back before the dialog closes, so that the list gets its closing messages
            // through its own procedure.
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listProc));
            EndDialog(d, IDOK);
            return true;
        },
    };
    // The call returns only after EndDialog, so the locals that the lambdas capture by reference
    // live as long as the steps need them.
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
    UiSetScrollObserver(before);
}

TEST(NativeInput, TreePagesAndComboListKeys)
{
    CScript s;
    CHeard heard;
    std::vector<HTREEITEM> items;
    // The caret before the refused key, kept for the step after it to compare with.
    HTREEITEM refusedAt = nullptr;
    s.extra = [&](HWND d, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY) return 0;
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // The list and the combo share this dialog; a notice from another control would spoil the
        // exact sequences compared below.
        if (hdr->idFrom != IDC_TREE) return 0;
        // Recorded before the answer is given, so a refused TVN_SELCHANGING is in the sequence as
        // well.
        heard.treeCodes.push_back(hdr->code);
        if (hdr->code == TVN_SELCHANGINGW) {
            handled = true;
            SetWindowLongPtrW(d, DWLP_MSGRESULT, heard.refuseTree ? TRUE : FALSE);
            return TRUE;
        }
        return 0;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            for (int i = 0; i < 60; ++i) {
                TVINSERTSTRUCTW in{};
                in.hParent = TVI_ROOT;
                in.hInsertAfter = TVI_LAST;
                in.item.mask = TVIF_TEXT;
                in.item.pszText = const_cast<LPWSTR>(u"node");
                // The handles are stored in row order, so a handle's place in the vector is its
                // row number.
                items.push_back(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in))));
            }
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(items[0]));
            SetFocus(tree);
            // Selecting the first node may itself notify the parent; what it caused is dropped
            // before the key is pressed.
            heard.treeCodes.clear();
            QTest::keyClick(View(d, IDC_TREE), Qt::Key_PageDown);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            const auto caret = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
            const auto at = std::find(items.begin(), items.end(), caret) - items.begin();
            EXPECT_GT(at, 3);
            // The parent hears the key first.
            EXPECT_EQ((std::vector<UINT>{TVN_KEYDOWN, TVN_SELCHANGINGW, TVN_SELCHANGEDW}), heard.treeCodes);
            // A refused change leaves the caret where it is.
            heard.treeCodes.clear();
            heard.refuseTree = true;
            QTest::keyClick(View(d, IDC_TREE), Qt::Key_Down);
            refusedAt = caret;
            return true;
        },
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            const auto caret = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
            EXPECT_EQ(refusedAt, caret);
            // After a refusal the sequence ends with the question: TVN_SELCHANGED must not follow.
            EXPECT_EQ((std::vector<UINT>{TVN_KEYDOWN, TVN_SELCHANGINGW}), heard.treeCodes);
            QTreeWidgetItem* current = View(d, IDC_TREE)->currentItem();
            EXPECT_TRUE(current);
            if (current) {
                // The item's UserRole data in column 0 holds its HTREEITEM. Comparing it with the
                // caret shows that the widget's current item stayed behind along with the
                // control's.
                EXPECT_EQ(caret, reinterpret_cast<HTREEITEM>(current->data(0, Qt::UserRole).value<quintptr>()));
            }
            heard.refuseTree = false;
            // Alt+Down opens the combo's list.
            const HWND c = GetDlgItem(d, IDC_COMBO);
            for (const char16_t* text : {u"One", u"Two", u"Three"}) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            // Choice 0 is the baseline: opening and closing with Alt+Up must keep it, and the
            // plain Down at the end must make it 1.
            SendMessageW(c, CB_SETCURSEL, 0, 0);
            SetFocus(c);
            // Cleared after SetFocus, since taking the focus can send the parent commands of its
            // own.
            s.commands.clear();
            QTest::keyClick(WidgetOf(c), Qt::Key_Down, Qt::AltModifier);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            // Compared whole, so opening the list must not report a changed selection or anything
            // else.
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{IDC_COMBO, CBN_DROPDOWN}}), s.commands);
            // Escape closes the list alone, not the dialog.
            auto* combo = qobject_cast<QComboBox*>(WidgetOf(c));
            // While the list is open the keys belong to its view, not to the combo widget, so the
            // key is sent there.
            QTest::keyClick(combo->view(), Qt::Key_Escape);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{IDC_COMBO, CBN_DROPDOWN}, {IDC_COMBO, CBN_CLOSEUP}}), s.commands);
            // Alt+Up opens it and closes it again, keeping the choice.
            s.commands.clear();
            QTest::keyClick(WidgetOf(c), Qt::Key_Up, Qt::AltModifier);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{IDC_COMBO, CBN_DROPDOWN}}), s.commands);
            QTest::keyClick(qobject_cast<QComboBox*>(WidgetOf(c))->view(), Qt::Key_Up, Qt::AltModifier);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{IDC_COMBO, CBN_DROPDOWN}, {IDC_COMBO, CBN_CLOSEUP}}), s.commands);
            EXPECT_EQ(0, SendMessageW(c, CB_GETCURSEL, 0, 0));
            // F4 opens it too; Down in the closed list moves the choice.
            SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
            s.commands.clear();
            QTest::keyClick(WidgetOf(c), Qt::Key_Down);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_EQ(1, SendMessageW(c, CB_GETCURSEL, 0, 0));
            // Searched for and not compared whole: other commands may come with the change, in any
            // order.
            EXPECT_NE(s.commands.end(), std::find(s.commands.begin(), s.commands.end(), std::pair<WORD, WORD>(IDC_COMBO, CBN_SELCHANGE)));
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
}
