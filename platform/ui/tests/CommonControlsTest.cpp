// A dialog with a report list view and a tree view from a template, driven
// with the toolkit's test input: selection and check boxes notify the
// parent, a header click reaches it and the sort arrow is drawn, a label
// edit commits only when the parent accepts it.
#include <QComboBox>
#include <QHeaderView>
#include <QListView>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// Drives list view, tree view, progress bar and combo box controls through Win32 messages and
// synthetic Qt input, and checks both the message answers and the state of the Qt widgets behind
// the handles. The two dialog tests pass a CScript to DialogBoxParamW: input goes in near the end
// of one step and its effects are checked in the next, so the steps depend on their order and
// share state through captured locals. The other two tests create bare windows and send messages
// directly. The list view and the tree view are both reached as a QTreeWidget, which is why one
// lookup helper serves both.
QTreeWidget* Tree(HWND dialog, int id) { return qobject_cast<QTreeWidget*>(WidgetOf(GetDlgItem(dialog, id))); }

// Sends one key click per character. Qt's letter key codes equal the upper-case character codes,
// so 'r' goes out as Qt::Key_R while the event text stays "r" and keeps the case that ends up in
// the edit.
void Type(QWidget* w, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::KeyAction::Click, w, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// What the dialog heard through WM_NOTIFY.
struct CHeard {
    // Codes from all senders, in order of arrival; the hook adds to it before it looks at the kind
    // of notification.
    std::vector<UINT> codes;
    // Copies, because the structure behind lParam belongs to the sender and is only good while the
    // message is being handled.
    std::vector<NMLISTVIEW> listChanges;
    std::vector<int> headerClicks;
    std::vector<int> columnClicks;
    std::vector<NMTVITEMCHANGE> treeChanges;
    std::vector<std::u16string> endEdits;   // "(cancelled)" when there was no text
    // The dialog's answer to the end of a label edit. It starts as false, so the first edit is
    // refused until a step sets it.
    bool acceptEdit = false;
};

// The const_cast is needed because LVCOLUMNW uses one non-const text pointer for both reading and
// writing; an insert only reads it.
void AddColumn(HWND list, int at, const char16_t* text, int width)
{
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(text);
    col.cx = width;
    SendMessageW(list, LVM_INSERTCOLUMNW, at, reinterpret_cast<LPARAM>(&col));
}

// Fills column 0 by inserting the row, then reuses the same structure to set column 1. The second
// message addresses the row by `at`, not by the index the insert returned, so rows have to be
// added in ascending order without gaps.
void AddRow(HWND list, int at, const char16_t* name, const char16_t* size)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = const_cast<LPWSTR>(name);
    // Gives each row a value distinct from its index: row 1 carries 101, which a later step
    // expects to find in the notification.
    item.lParam = 100 + at;
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<LPWSTR>(size);
    SendMessageW(list, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&item));
}


// Asks the control for the label rather than the Qt item, so the result is what a Win32 caller
// would see. The buffer holds 63 characters and the terminator; a longer label would be cut.
std::u16string NodeText(HWND tree, HTREEITEM item)
{
    WCHAR buffer[64] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buffer;
    tv.cchTextMax = 64;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return buffer;
}

// Only the format is marked valid, so text and width stay as they are. The value replaces the
// whole format, so passing 0 takes an arrow away.
void SetSortArrow(HWND list, int column, int fmt)
{
    HDITEMW h{};
    h.mask = HDI_FORMAT;
    h.fmt = fmt;
    SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&h));
}

HWND HeaderOf(HWND list) { return reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)); }

// RECT's right and bottom edges lie outside the area, hence the plain differences for width and
// height. A column from 110 to 200 becomes a QRect of width 90 whose right() is 199.
QRect HeaderItemRect(HWND list, int column)
{
    RECT r{};
    SendMessageW(HeaderOf(list), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Dark pixels in the right half of a header item, where the arrow goes.
int ArrowPixels(HWND list, int column)
{
    // Lets pending updates be handled first, so that the picture shows the header's current state.
    QCoreApplication::processEvents();
    const QImage shot = WidgetOf(HeaderOf(list))->grab().toImage();
    const QRect item = HeaderItemRect(list, column);
    // For an item with left 110 and width 90 this scans x from 155 to 196. The last pixels are
    // left out, like the two rows at top and bottom in the loop, so that edge lines there are not
    // counted.
    const int left = item.left() + item.width() / 2, right = item.right() - 2;
    int n = 0;
    for (int y = 2; y < shot.height() - 2; ++y)
        for (int x = left; x < right; ++x)
            if (Grey(shot.pixel(x, y)) < 110) ++n;
    return n;
}

// The point is in viewport coordinates, so the click must be sent to the viewport and not to the
// tree widget. It relies on the box being drawn at the left end of the item, with x = 8 falling
// inside it.
QPoint CheckBoxPoint(QTreeWidget* t, QTreeWidgetItem* item)
{
    const QRect r = t->visualItemRect(item);
    return QPoint(r.left() + 8, r.center().y());
}

// Ends the dialog after a failed step (the later ones would only fail on).
bool Stop(HWND dialog)
{
    // With IDCANCEL the dialog's result differs from the IDOK the test expects at the end, so a
    // stopped script can't pass.
    EndDialog(dialog, IDCANCEL);
    return true;
}

// Searches all commands recorded so far. To prove that a notification is new, the caller has to
// clear s.commands before the input that should cause it.
bool HasCode(const CScript& s, WORD id, WORD code)
{
    for (const auto& [i, c] : s.commands)
        if (i == id && c == code) return true;
    return false;
}

} // namespace

TEST(CommonControls, ListAndTreeViewNotifyTheDialog)
{
    CScript s;
    CHeard heard;
    // Filled by the first step and compared in later ones. The lambdas capture by reference, which
    // holds because the modal DialogBoxParamW returns before these locals go out of scope.
    HTREEITEM root = nullptr, work = nullptr, home = nullptr;
    int arrowBefore = -1, arrowAfter = -1;
    int treeCheckBefore = -1;
    // Hook for the dialog's messages. Anything but WM_NOTIFY is left with `handled` untouched;
    // notifications are recorded and claimed.
    s.extra = [&](HWND d, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY) return 0;
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        heard.codes.push_back(hdr->code);
        handled = true;
        if (hdr->code == LVN_ITEMCHANGED) heard.listChanges.push_back(*reinterpret_cast<const NMLISTVIEW*>(lParam));
        if (hdr->code == HDN_ITEMCLICKW) {
            const int col = reinterpret_cast<const NMHEADERW*>(lParam)->iItem;
            heard.headerClicks.push_back(col);
            // Clears column 0, the one that starts with an arrow, before marking the clicked
            // column. In the opposite order a click on column 0 would lose its new arrow at once.
            SetSortArrow(GetDlgItem(d, IDC_LIST), 0, 0);
            SetSortArrow(GetDlgItem(d, IDC_LIST), col, HDF_SORTDOWN);
        }
        if (hdr->code == LVN_COLUMNCLICK) heard.columnClicks.push_back(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
        if (hdr->code == TVN_ITEMCHANGEDW) heard.treeChanges.push_back(*reinterpret_cast<const NMTVITEMCHANGE*>(lParam));
        if (hdr->code == TVN_ENDLABELEDITW) {
            const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
            // A null text pointer is how the tree view reports a cancelled edit, and a
            // std::u16string must not be built from it.
            heard.endEdits.push_back(info->item.pszText ? std::u16string(info->item.pszText) : u"(cancelled)");
            // A dialog procedure's return value only says whether the message was handled. The
            // answer for the sender goes through DWLP_MSGRESULT, where TRUE lets the tree keep the
            // new text.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, heard.acceptEdit ? TRUE : FALSE);
        }
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            // The first argument is the mask of bits to change, the second their values. Full row
            // select is what lets a click on the second column select the row.
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                         LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
            AddColumn(list, 0, u"Name", 110);
            AddColumn(list, 1, u"Size", 90);
            AddRow(list, 0, u"alpha.txt", u"1 KB");
            AddRow(list, 1, u"beta.txt", u"2 KB");
            AddRow(list, 2, u"gamma.txt", u"3 KB");
            // Gives the header click an arrow to remove from column 0 later.
            SetSortArrow(list, 0, HDF_SORTUP);
            const HWND tree = GetDlgItem(d, IDC_TREE);
            root = AddNode(tree, TVI_ROOT, u"Documents");
            work = AddNode(tree, root, u"Work");
            home = AddNode(tree, root, u"Home");
            // The children must be visible before a later step can ask for their rectangles and
            // click them.
            SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
            EXPECT_EQ(3, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
            EXPECT_EQ(3, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            // Drops what was heard while the controls were being filled, so that later steps see
            // only the effects of their own input.
            heard = CHeard{};
            return true;
        },
        [&](HWND d) -> bool {
            // Row 2 is clicked on its second column.
            QTreeWidget* t = Tree(d, IDC_LIST);
            const QRect r = t->visualItemRect(t->topLevelItem(1));
            // Column 0 is 110 wide and column 1 is 90, so x = 130 lies 20 pixels inside "Size".
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(130, r.center().y()));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LIST);
            EXPECT_FALSE(heard.listChanges.empty());
            if (heard.listChanges.empty()) return Stop(d);
            // Takes the last change, since one click may report more than one, for instance a
            // focus change before the selection.
            const NMLISTVIEW& nm = heard.listChanges.back();
            EXPECT_EQ(1, nm.iItem);
            EXPECT_EQ(101, nm.lParam);
            EXPECT_TRUE(nm.uNewState & LVIS_SELECTED);
            EXPECT_FALSE(nm.uOldState & LVIS_SELECTED);
            // Starting at -1 makes the search include row 0.
            EXPECT_EQ(1, SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            EXPECT_TRUE(Tree(d, IDC_LIST)->topLevelItem(1)->isSelected());
            EXPECT_EQ(list, GetFocus());
            // The down arrow moves the selection to row 3; row 2 hears it lost it.
            heard.listChanges.clear();
            QTest::keyClick(Tree(d, IDC_LIST), Qt::Key_Down);
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ(2u, heard.listChanges.size());
            if (heard.listChanges.size() != 2u) return Stop(d);
            EXPECT_EQ(1, heard.listChanges[0].iItem);
            EXPECT_FALSE(heard.listChanges[0].uNewState & LVIS_SELECTED);
            EXPECT_EQ(2, heard.listChanges[1].iItem);
            EXPECT_TRUE(heard.listChanges[1].uNewState & LVIS_SELECTED);
            // The check box of row 1.
            heard.listChanges.clear();
            QTreeWidget* t = Tree(d, IDC_LIST);
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, CheckBoxPoint(t, t->topLevelItem(0)));
            return true;
        },
        [&](HWND d) -> bool {
            // Exactly one change is allowed: ticking the box must not also report a new selection.
            EXPECT_EQ(1u, heard.listChanges.size());
            if (heard.listChanges.size() != 1u) return Stop(d);
            EXPECT_EQ(0, heard.listChanges[0].iItem);
            // State image 1 is the empty box and 2 the ticked one. The macro shifts the index to
            // bits 12 and up, so the state goes from 0x1000 to 0x2000.
            EXPECT_EQ(INDEXTOSTATEIMAGEMASK(1), heard.listChanges[0].uOldState & LVIS_STATEIMAGEMASK);
            EXPECT_EQ(INDEXTOSTATEIMAGEMASK(2), heard.listChanges[0].uNewState & LVIS_STATEIMAGEMASK);
            EXPECT_EQ(Qt::Checked, Tree(d, IDC_LIST)->topLevelItem(0)->checkState(0));
            // The selection stayed on row 3.
            EXPECT_EQ(2, SendMessageW(GetDlgItem(d, IDC_LIST), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            // A click on the "Size" header.
            const HWND list = GetDlgItem(d, IDC_LIST);
            // Baseline taken before the click, so that dark pixels already in that half don't
            // count as an arrow.
            arrowBefore = ArrowPixels(list, 1);
            const QRect size = HeaderItemRect(list, 1);
            // Twenty pixels in keeps the click away from the divider, where a press would start
            // resizing the column.
            QTest::mouseClick(WidgetOf(HeaderOf(list)), Qt::LeftButton, {}, QPoint(size.left() + 20, size.center().y()));
            return true;
        },
        [&](HWND d) -> bool {
            // One click is heard twice, once as the header's own notification and once as the list
            // view's column click, both naming column 1.
            EXPECT_EQ(std::vector<int>{1}, heard.headerClicks);
            EXPECT_EQ(std::vector<int>{1}, heard.columnClicks);
            // The arrow measured here was set by the notification hook while it handled the click.
            arrowAfter = ArrowPixels(GetDlgItem(d, IDC_LIST), 1);
            HDITEMW h{};
            h.mask = HDI_FORMAT;
            const HWND header = reinterpret_cast<HWND>(SendMessageW(GetDlgItem(d, IDC_LIST), LVM_GETHEADER, 0, 0));
            SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&h));
            EXPECT_TRUE(h.fmt & HDF_SORTDOWN);
            SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&h));
            EXPECT_FALSE(h.fmt & (HDF_SORTDOWN | HDF_SORTUP));
            // The check box of the tree's "Work".
            QTreeWidget* tree = Tree(d, IDC_TREE);
            // Read before the click, because the next step can only see the box after it has
            // changed.
            treeCheckBefore = static_cast<int>(tree->topLevelItem(0)->child(0)->checkState(0));
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CheckBoxPoint(tree, tree->topLevelItem(0)->child(0)));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            EXPECT_EQ(1u, heard.treeChanges.size());
            if (heard.treeChanges.size() != 1u) return Stop(d);
            EXPECT_EQ(work, heard.treeChanges[0].hItem);
            EXPECT_EQ(INDEXTOSTATEIMAGEMASK(2), heard.treeChanges[0].uStateNew & TVIS_STATEIMAGEMASK);
            EXPECT_EQ(INDEXTOSTATEIMAGEMASK(1), heard.treeChanges[0].uStateOld & TVIS_STATEIMAGEMASK);
            // The last argument is a mask, so only the state image bits come back and can be
            // compared directly.
            EXPECT_EQ(INDEXTOSTATEIMAGEMASK(2), static_cast<UINT>(SendMessageW(tree, TVM_GETITEMSTATE,
                                                                                reinterpret_cast<WPARAM>(work), TVIS_STATEIMAGEMASK)));
            EXPECT_EQ(Qt::Unchecked, treeCheckBefore);
            EXPECT_EQ(Qt::Checked, Tree(d, IDC_TREE)->topLevelItem(0)->child(0)->checkState(0));
            EXPECT_NE(0u, std::count(heard.codes.begin(), heard.codes.end(), NM_CLICK));
            // A label edit the dialog refuses.
            const HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(home)));
            EXPECT_TRUE(edit);
            EXPECT_EQ(edit, GetFocus());
            EXPECT_EQ(edit, reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0)));
            Type(WidgetOf(edit), QStringLiteral("Private"));
            QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            EXPECT_EQ(1u, heard.endEdits.size());
            if (heard.endEdits.size() != 1u) return Stop(d);
            // The refused text still reaches the dialog in the notification; only the tree's own
            // label stays at "Home".
            EXPECT_EQ(u"Private", heard.endEdits[0]);
            EXPECT_EQ(u"Home", NodeText(tree, home));
            // Once the edit has ended, refused or not, the tree no longer reports an edit control.
            EXPECT_FALSE(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
            EXPECT_EQ(tree, GetFocus());
            // Enter went to the edit, not to the dialog's default button.
            EXPECT_TRUE(IsWindowVisible(d));
            // F2 on the selected item edits it; this time the dialog accepts.
            heard.acceptEdit = true;
            // F2 edits the caret item, so "Home" has to be made the caret first.
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(home));
            QTest::keyClick(Tree(d, IDC_TREE), Qt::Key_F2);
            return true;
        },
        [&](HWND d) -> bool {
            // The edit was opened by a key this time, so no message returned its handle and the
            // tree has to be asked for it.
            const HWND edit = reinterpret_cast<HWND>(SendMessageW(GetDlgItem(d, IDC_TREE), TVM_GETEDITCONTROL, 0, 0));
            EXPECT_TRUE(edit);
            // Without an edit nothing is typed; the next step then finds one ended edit instead of
            // two and stops the dialog.
            if (edit) {
                Type(WidgetOf(edit), QStringLiteral("Family"));
                QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
            }
            return true;
        },
        [&](HWND d) -> bool {
            const HWND tree = GetDlgItem(d, IDC_TREE);
            // The list was not cleared after the refused edit, so the accepted one is the second
            // entry.
            EXPECT_EQ(2u, heard.endEdits.size());
            if (heard.endEdits.size() != 2u) return Stop(d);
            EXPECT_EQ(u"Family", heard.endEdits[1]);
            // The new label is checked through the message and then in the Qt item, so the two
            // views can't drift apart unnoticed.
            EXPECT_EQ(u"Family", NodeText(tree, home));
            EXPECT_EQ(u"Family", Tree(d, IDC_TREE)->topLevelItem(0)->child(1)->text(0).toStdU16String());
            EXPECT_EQ(home, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)));
            // The first child and its next sibling must come back as the handles given at
            // insertion, in insertion order.
            EXPECT_EQ(work, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(root))));
            EXPECT_EQ(home, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(work))));
            EndDialog(d, IDOK);
            return true;
        },
    };
    // Blocks until a step calls EndDialog. The script is passed by address and must stay alive
    // until then.
    const INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ(s.steps.size(), s.next);
    // Asks for at least four more dark pixels, so a few stray ones don't pass for an arrow. If the
    // script stopped before measuring, both counts are still -1 and -1 > 2 fails too.
    EXPECT_GT(arrowAfter, arrowBefore + 3) << "no sort arrow drawn in the clicked header";
}

// Runs a table of messages against one bar. Each row starts from the state the previous rows left,
// so rows can't be reordered or removed on their own.
TEST(CommonControls, ProgressBarKeepsItsPositionInTheRange)
{
    const HWND top = CreateWindowExW(0, WC_DIALOGW, u"", WS_POPUP, 0, 0, 200, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top);
    const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 5, 5, 150, 16, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(bar);
    auto* widget = qobject_cast<QProgressBar*>(WidgetOf(bar));
    ASSERT_TRUE(widget);
    struct CStep {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        // What the message returns, which for the setters is the old value, while `pos` is the
        // widget's value afterwards. PBM_DELTAPOS by 100 from 20 answers 20 and leaves 50.
        LRESULT answer;
        int pos;
    };
    // The first row's answer is the default range 0 to 100, with the low limit in the low word.
    // PBM_SETSTEP likewise answers the default step of 10. PBM_GETRANGE gives the low limit for
    // TRUE and the high one for FALSE. When the range becomes 10 to 20, the position 5 is raised
    // to 10.
    const CStep steps[] = {
        {PBM_SETRANGE32, 0, 50, MAKELONG(0, 100), 0},
        {PBM_SETPOS, 20, 0, 0, 20},
        {PBM_DELTAPOS, 100, 0, 20, 50},                        // clamped to the high end
        {PBM_SETPOS, static_cast<WPARAM>(-5), 0, 50, 0},       // and to the low end
        {PBM_SETPOS, 40, 0, 0, 40},
        {PBM_SETSTEP, 15, 0, 10, 40},
        {PBM_STEPIT, 0, 0, 40, 5},                             // 55 wraps round to 5
        {PBM_GETRANGE, TRUE, 0, 0, 5},
        {PBM_GETRANGE, FALSE, 0, 50, 5},
        {PBM_SETRANGE, 0, MAKELONG(10, 20), MAKELONG(0, 50), 10},   // the position follows the range
        {PBM_GETPOS, 0, 0, 10, 10},
    };
    for (const CStep& s : steps) {
        EXPECT_EQ(s.answer, SendMessageW(bar, s.message, s.wParam, s.lParam)) << std::hex << s.message;
        EXPECT_EQ(s.pos, widget->value()) << std::hex << s.message;
    }
    // Destroying the parent also destroys the bar, so the widget pointer must not be used after
    // this.
    DestroyWindow(top);
}

// A QComboBox makes the first item added to an empty list current on its own, which would replace
// the typed text. The test holds the control to the Win32 behaviour: adding strings changes
// neither the field nor the selection.
TEST(CommonControls, AStringAddedToADropDownKeepsTheFieldsText)
{
    const HWND host = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(host);
    // Pairs of the message that adds the strings and an extra style bit: appended, sorted, and
    // inserted at an index.
    const std::pair<UINT, DWORD> cases[] = {{CB_ADDSTRING, 0}, {CB_ADDSTRING, CBS_SORT}, {CB_INSERTSTRING, 0}};
    for (const auto& [message, sort] : cases) {
        SCOPED_TRACE(std::to_string(message) + " " + std::to_string(sort));
        const HWND c = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | sort, 0, 0, 280, 150, host,
                                       nullptr, nullptr, nullptr);
        ASSERT_TRUE(c);
        SetWindowTextW(c, u"/home/alex/typed");
        // "/srv/b" comes first, so in the sorted case the second string has to go in ahead of it.
        // For CB_INSERTSTRING the -1 means the end of the list; CB_ADDSTRING doesn't use that
        // argument.
        for (const char16_t* t : {u"/srv/b", u"/srv/a"})
            SendMessageW(c, message, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t));
        WCHAR text[64] = {};
        GetWindowTextW(c, text, 64);
        EXPECT_EQ(u"/home/alex/typed", std::u16string(text));
        // Typed text is not a choice from the list, so there must be no current index.
        EXPECT_EQ(CB_ERR, SendMessageW(c, CB_GETCURSEL, 0, 0));
        DestroyWindow(c);
    }
    DestroyWindow(host);
}

TEST(CommonControls, DropDownListChoiceNotifiesTheDialog)
{
    CScript s;
    // Set by the first step and used by the later ones, which is why that step stops the dialog
    // when the cast gives null.
    QComboBox* combo = nullptr;
    bool opened = false;
    s.steps = {
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            for (const char16_t* text : {u"Daily", u"Weekly", u"Monthly"}) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            SendMessageW(c, CB_SETITEMDATA, 2, 42);
            EXPECT_EQ(3, SendMessageW(c, CB_GETCOUNT, 0, 0));
            // Adding strings alone must not select one, even though Qt's own combo box would pick
            // the first.
            EXPECT_EQ(CB_ERR, SendMessageW(c, CB_GETCURSEL, 0, 0));
            EXPECT_EQ(0, SendMessageW(c, CB_SETCURSEL, 0, 0));
            // The search ignores case but needs the whole string, so "WEEKLY" finds index 1.
            // Starting at -1 covers the list from its first item.
            EXPECT_EQ(1, SendMessageW(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"WEEKLY")));
            combo = qobject_cast<QComboBox*>(WidgetOf(c));
            EXPECT_TRUE(combo);
            if (!combo) return Stop(d);
            QTest::mouseClick(combo, Qt::LeftButton);
            return true;
        },
        [&](HWND d) -> bool {
            // Kept for a check after the dialog has closed; the click in this step closes the list
            // again.
            opened = SendMessageW(GetDlgItem(d, IDC_COMBO), CB_GETDROPPEDSTATE, 0, 0) != 0;
            // Setting the selection by message is no choice of the user.
            EXPECT_FALSE(HasCode(s, IDC_COMBO, CBN_SELCHANGE));
            EXPECT_TRUE(HasCode(s, IDC_COMBO, CBN_DROPDOWN));
            QAbstractItemView* view = combo->view();
            // The rectangle is relative to the list's viewport, so the click goes there and not to
            // the view or the combo box.
            const QRect r = view->visualRect(view->model()->index(2, 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
            return true;
        },
        [&](HWND d) -> bool {
            const HWND c = GetDlgItem(d, IDC_COMBO);
            EXPECT_TRUE(HasCode(s, IDC_COMBO, CBN_SELCHANGE));
            EXPECT_EQ(2, SendMessageW(c, CB_GETCURSEL, 0, 0));
            EXPECT_EQ(42, SendMessageW(c, CB_GETITEMDATA, 2, 0));
            WCHAR text[32] = {};
            // The length leaves out the terminator: "Monthly" is 7 characters and needs 8 places
            // in the buffer.
            EXPECT_EQ(7, SendMessageW(c, CB_GETLBTEXTLEN, 2, 0));
            SendMessageW(c, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text));
            EXPECT_EQ(u"Monthly", std::u16string(text));
            // The up arrow chooses the one before.
            s.commands.clear();
            SetFocus(c);
            QTest::keyClick(combo, Qt::Key_Up);
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_TRUE(HasCode(s, IDC_COMBO, CBN_SELCHANGE));
            // The key moved the choice from index 2 to 1, so the user's input, not only
            // CB_SETCURSEL, is visible through the message.
            EXPECT_EQ(1, SendMessageW(GetDlgItem(d, IDC_COMBO), CB_GETCURSEL, 0, 0));
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
    EXPECT_TRUE(opened);
}
