// A combo box's edit line and drop-down list as windows of their own:
// GetComboBoxInfo names them, a subclass of either gets its pointer and key
// input as messages, the list answers the list box's reads, the focus of
// the pair is one for the parent, and both go with the combo box.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/errors.h"

using namespace uitest;

namespace {

// Treats a combo box as three windows, the box, its edit line and its list, and checks that they
// act as one control. The fixture makes a visible parent whose procedure collects the box's
// notifications in g_codes. Tests replace the procedures of the parts with recording ones that
// fill g_seen and then call the old procedure. Input is sent to the Qt widgets behind the windows,
// and Pump runs both the toolkit's loop and the message queue until the effect shows. Both lists
// are global, so a step clears them right before what it counts.
constexpr int kComboId = 41;

struct CSeen {
    // Both recording procedures share one list, so the handle tells which part got the message.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<CSeen> g_seen;
std::vector<WORD> g_codes;   // the combo box's notifications to its parent
// The edit line's procedure from before the subclassing, as returned by SetWindowLongPtrW. It
// belongs to the part last subclassed, so only one edit line can be recorded at a time.
WNDPROC g_editProc = nullptr;
WNDPROC g_listProc = nullptr;

// Limits the record to input and the end of a window, so painting and other traffic cannot disturb
// the counts.
bool Recorded(UINT m)
{
    return m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_KEYDOWN || m == WM_DESTROY ||
           m == WM_NCDESTROY;
}

LRESULT EditSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before it is passed on, so a message is in the list even if handling it leads to
    // further ones.
    if (Recorded(message)) g_seen.push_back({hwnd, message, wParam, lParam});
    return CallWindowProcW(g_editProc, hwnd, message, wParam, lParam);
}

LRESULT ListSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Recorded(message)) g_seen.push_back({hwnd, message, wParam, lParam});
    // The list has a different former procedure from the edit line, which is why each part needs a
    // function of its own.
    return CallWindowProcW(g_listProc, hwnd, message, wParam, lParam);
}

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The identifier keeps out notifications from the plain edit controls that some tests put
    // beside the box. WM_COMMAND carries the notification code in the high word.
    if (message == WM_COMMAND && LOWORD(wParam) == kComboId) g_codes.push_back(HIWORD(wParam));
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Waits at least one round, even if done() already holds. qWait runs the toolkit's events, then
// the inner loop empties the message queue. Running out of time is not reported here: the
// expectations after the call have to catch it.
void Pump(const std::function<bool()>& done, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QTest::qWait(10);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    } while (!done() && std::chrono::steady_clock::now() < until);
}

int Seen(HWND hwnd, UINT message)
{
    int n = 0;
    // Each comparison adds 0 or 1.
    for (const CSeen& s : g_seen) n += s.hwnd == hwnd && s.message == message;
    return n;
}

std::u16string ClassOf(HWND hwnd)
{
    WCHAR name[64]{};
    GetClassNameW(hwnd, name, 64);
    return name;
}

struct ComboParts : ::testing::Test {
    void SetUp() override
    {
        // The class lives as long as the process while the fixture is made anew for each test, so
        // the static registers it once and keeps the outcome for later tests.
        static const bool registered = RegisterTestClass(u"TvxComboPartsParent", ParentProc);
        ASSERT_TRUE(registered);
        parent = CreateWindowExW(0, u"TvxComboPartsParent", u"Parts", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 360, 260,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, parent);
        // Emptied after the parent is made, so a test starts without messages from its creation or
        // from an earlier test.
        g_seen.clear();
        g_codes.clear();
    }
    void TearDown() override
    {
        // A test may have destroyed the parent itself.
        if (IsWindow(parent)) DestroyWindow(parent);
    }
    // The type decides whether the box has an edit line. The height of 200 includes the dropped
    // list, as usual for combo boxes, so boxes 40 apart do not cover each other while closed.
    // Boxes made here share one identifier, so g_codes cannot tell them apart.
    HWND Make(DWORD type, int y)
    {
        const HWND c = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | type, 10, y, 180, 200, parent,
                                       reinterpret_cast<HMENU>(kComboId), nullptr, nullptr);
        EXPECT_NE(nullptr, c);
        // Without CBS_SORT the entries keep this order: Alpha 0, Beta 1, Gamma 2, Delta 3. The
        // tests count on these indexes; sorted, Delta would be 2.
        for (const char16_t* t : {u"Alpha", u"Beta", u"Gamma", u"Delta"})
            SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        return c;
    }
    COMBOBOXINFO Info(HWND c)
    {
        COMBOBOXINFO info{};
        // The size has to be set first; a call with another size is refused.
        info.cbSize = sizeof info;
        EXPECT_TRUE(GetComboBoxInfo(c, &info));
        return info;
    }
    // The toolkit's own view of the list, used to send input to it and to check the rectangles the
    // list's window reports.
    QAbstractItemView* View(HWND c) { return qobject_cast<QComboBox*>(WidgetOf(c))->view(); }
    HWND parent = nullptr;
};

} // namespace

TEST_F(ComboParts, TheInfoNamesThePartsWindowsAndTheyGoWithTheBox)
{
    const HWND drop = Make(CBS_DROPDOWN, 10);
    const HWND list = Make(CBS_DROPDOWNLIST, 50);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(parent)));

    COMBOBOXINFO bad{};
    bad.cbSize = sizeof bad - 4;
    // Clears any older code, so that the one read below comes from this call.
    SetLastError(0);
    EXPECT_FALSE(GetComboBoxInfo(drop, &bad));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    COMBOBOXINFO none{};
    none.cbSize = sizeof none;
    // The size is right this time; it is refused because the parent is no combo box.
    EXPECT_FALSE(GetComboBoxInfo(parent, &none));

    const COMBOBOXINFO d = Info(drop);
    EXPECT_EQ(drop, d.hwndCombo);
    ASSERT_NE(nullptr, d.hwndItem);
    ASSERT_NE(nullptr, d.hwndList);
    EXPECT_EQ(u"Edit", ClassOf(d.hwndItem));
    EXPECT_EQ(u"ComboLBox", ClassOf(d.hwndList));
    // The edit line is the box's child, the list the desktop's.
    EXPECT_EQ(drop, GetParent(d.hwndItem));
    EXPECT_TRUE(IsChild(drop, d.hwndItem));
    // Having no parent window lets the dropped list reach beyond the box and its parent.
    EXPECT_EQ(nullptr, GetParent(d.hwndList));
    EXPECT_EQ(1001, GetDlgCtrlID(d.hwndItem));
    EXPECT_EQ(1000, GetDlgCtrlID(d.hwndList));
    EXPECT_TRUE(IsWindowVisible(d.hwndItem));
    EXPECT_FALSE(IsWindowVisible(d.hwndList));
    // The field and the button lie side by side inside the box.
    RECT client{};
    GetClientRect(drop, &client);
    EXPECT_GE(d.rcItem.left, 0);
    EXPECT_LE(d.rcItem.right, d.rcButton.left);
    EXPECT_LE(d.rcButton.right, client.right);
    EXPECT_GT(d.rcButton.right - d.rcButton.left, 4);
    EXPECT_EQ(0u, d.stateButton);
    // The edit line is where the field is.
    RECT edit{}, box{};
    GetWindowRect(d.hwndItem, &edit);
    GetWindowRect(drop, &box);
    // rcItem is relative to the box, so the box's left edge brings it to the screen. One pixel
    // either way is allowed.
    EXPECT_GE(edit.left, box.left + d.rcItem.left - 1);
    EXPECT_LE(edit.right, box.left + d.rcItem.right + 1);
    // The box's text and characters are its edit line's.
    SetWindowTextW(d.hwndItem, u"type");
    // Puts the caret after the four letters of "type", so the character sent to the box lands at
    // the end.
    SendMessageW(d.hwndItem, EM_SETSEL, 4, 4);
    SendMessageW(drop, WM_CHAR, u'd', 1);
    WCHAR text[16]{};
    GetWindowTextW(drop, text, 16);
    EXPECT_EQ(std::u16string(u"typed"), std::u16string(text));
    // The other direction: text set on the box is read from the edit line.
    SetWindowTextW(drop, u"set");
    GetWindowTextW(d.hwndItem, text, 16);
    EXPECT_EQ(std::u16string(u"set"), std::u16string(text));

    const COMBOBOXINFO l = Info(list);
    // A drop-down list has no edit line, and its hwndItem is null; code that wants the window with
    // the focus has to fall back to the box.
    EXPECT_EQ(nullptr, l.hwndItem);
    ASSERT_NE(nullptr, l.hwndList);
    EXPECT_NE(d.hwndList, l.hwndList);

    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    Pump([&] { return IsWindowVisible(l.hwndList) != FALSE; });
    EXPECT_TRUE(IsWindowVisible(l.hwndList));
    // Asked for again, because l is a copy from before the list opened.
    EXPECT_EQ(static_cast<DWORD>(STATE_SYSTEM_PRESSED), Info(list).stateButton);
    // The list's window is where its items show on the screen.
    RECT lr{};
    GetWindowRect(l.hwndList, &lr);
    const QPoint g = View(list)->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(g.x(), lr.left);
    EXPECT_EQ(g.y(), lr.top);
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    Pump([&] { return !IsWindowVisible(l.hwndList); });
    EXPECT_FALSE(IsWindowVisible(l.hwndList));

    // Both parts go with the box, and their procedures hear it.
    g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(d.hwndItem, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSubclass)));
    // Put in place only now, so the counts below cover nothing but the destruction.
    g_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(d.hwndList, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListSubclass)));
    DestroyWindow(drop);
    // The handles saved in d are tested after the box is gone; only the box was destroyed by the
    // test.
    EXPECT_FALSE(IsWindow(d.hwndItem));
    EXPECT_FALSE(IsWindow(d.hwndList));
    for (HWND part : {d.hwndItem, d.hwndList}) {
        EXPECT_EQ(1, Seen(part, WM_DESTROY));
        EXPECT_EQ(1, Seen(part, WM_NCDESTROY));
    }
    DestroyWindow(parent);
    // This list has no parent window, so it goes because its box goes with the parent.
    EXPECT_FALSE(IsWindow(l.hwndList));
    // Nothing else makes a list.
    EXPECT_EQ(nullptr, CreateWindowExW(0, WC_COMBOLBOXW, u"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ComboParts, TheListAnswersTheListBoxReads)
{
    const HWND c = Make(CBS_DROPDOWN, 10);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(parent)));
    const HWND list = Info(c).hwndList;
    EXPECT_EQ(4, SendMessageW(list, LB_GETCOUNT, 0, 0));
    // The length leaves out the terminating null: "Gamma" is 5, and the buffer of 8 holds it with
    // its null.
    EXPECT_EQ(5, SendMessageW(list, LB_GETTEXTLEN, 2, 0));
    // Four entries end at index 3, so 4 is the first one refused.
    EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETTEXTLEN, 4, 0));
    WCHAR text[8]{};
    EXPECT_EQ(5, SendMessageW(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(std::u16string(u"Gamma"), std::u16string(text));
    EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));

    SendMessageW(c, CB_SETCURSEL, 1, 0);
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    Pump([&] { return IsWindowVisible(list) != FALSE; });
    EXPECT_EQ(1, SendMessageW(list, LB_GETCURSEL, 0, 0));
    EXPECT_EQ(0, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    // Highlighting in the open list is what the box's selection reads.
    SendMessageW(list, LB_SETCURSEL, 3, 0);
    // The box and its list share one selection, checked here from list to box and then from box to
    // list.
    EXPECT_EQ(3, SendMessageW(c, CB_GETCURSEL, 0, 0));
    SendMessageW(c, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(2, SendMessageW(list, LB_GETCURSEL, 0, 0));

    RECT first{}, second{};
    EXPECT_NE(LB_ERR, SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
    EXPECT_NE(LB_ERR, SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
    // The refused call gets the same rectangle as the one before. The checks below still use it as
    // entry 1's, so a failing read must leave it untouched.
    EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETITEMRECT, 9, reinterpret_cast<LPARAM>(&second)));
    // Rows adjoin without a gap: one's bottom is the next one's top.
    EXPECT_EQ(first.bottom, second.top);
    EXPECT_GT(first.bottom - first.top, 5);
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_LE(second.right, client.right + 2);
    const LPARAM mid = MAKELPARAM((second.left + second.right) / 2, (second.top + second.bottom) / 2);
    // The low word is the entry, the high word 0 for a point inside the list.
    EXPECT_EQ(MAKELONG(1, 0), SendMessageW(list, LB_ITEMFROMPOINT, 0, mid));
    // Above the list: the nearest entry, marked outside.
    EXPECT_EQ(MAKELONG(0, 1), SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, static_cast<WORD>(-6))));
    // The item's rectangle is where the toolkit shows it.
    QAbstractItemView* v = View(c);
    const QRect shown = v->visualRect(v->model()->index(1, 0));
    POINT p{(second.left + second.right) / 2, (second.top + second.bottom) / 2};
    ClientToScreen(list, &p);
    // The middle of entry 1 is taken from list to screen to viewport, so a wrong origin on either
    // side would show here.
    EXPECT_TRUE(shown.contains(v->viewport()->mapFromGlobal(QPoint(p.x, p.y))));
    SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(ComboParts, SubclassedPartsGetTheirInputAndTheFocusIsThePairs)
{
    const HWND c = Make(CBS_DROPDOWN, 10);
    const HWND other = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 120, 100, 24, parent, nullptr,
                                       nullptr, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(parent)));
    const COMBOBOXINFO info = Info(c);
    const HWND edit = info.hwndItem, list = info.hwndList;
    g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSubclass)));
    g_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListSubclass)));

    // The box's focus is its edit line's; the parent hears once of each
    // coming and going.
    SetFocus(other);
    // The setup's own focus change must not count. Of the three calls that follow, the first moves
    // the focus to the edit line, and the other two find it already within the pair.
    g_codes.clear();
    SetFocus(c);
    EXPECT_EQ(edit, GetFocus());
    SetFocus(c);
    SetFocus(edit);
    EXPECT_EQ(std::vector<WORD>{CBN_SETFOCUS}, g_codes);

    // The edit line's pointer and keys reach its procedure, and typing
    // still edits it.
    QLineEdit* line = qobject_cast<QComboBox*>(WidgetOf(c))->lineEdit();
    ASSERT_NE(nullptr, line);
    // Starts from an empty line, so a length of 2 in the wait below means that both letters have
    // arrived.
    SetWindowTextW(c, u"");
    QTest::mouseMove(line, QPoint(10, 5));
    QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, QPoint(12, 5));
    QTest::keyClicks(line, "ab");
    // The move goes through the server (the pointer is warped): on a busy
    // machine it may come after the keys.
    Pump([&] { return Seen(edit, WM_MOUSEMOVE) >= 1 && Seen(edit, WM_KEYDOWN) >= 2 && GetWindowTextLengthW(c) == 2; });
    // The number of moves is up to the server, so only a minimum is checked; clicks and keys are
    // counted exactly.
    EXPECT_GE(Seen(edit, WM_MOUSEMOVE), 1);
    EXPECT_EQ(1, Seen(edit, WM_LBUTTONDOWN));
    EXPECT_EQ(1, Seen(edit, WM_LBUTTONUP));
    EXPECT_EQ(2, Seen(edit, WM_KEYDOWN));
    WCHAR text[8]{};
    GetWindowTextW(c, text, 8);
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(text));
    EXPECT_NE(g_codes.end(), std::find(g_codes.begin(), g_codes.end(), CBN_EDITCHANGE));

    // Down in the closed box moves its choice; in the open list the keys
    // still go to the edit line, which has the focus, and the list moves
    // its highlight.
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    g_seen.clear();
    QTest::keyClick(line, Qt::Key_Down);
    // The choice goes from 0 to 1 with the list still closed.
    Pump([&] { return SendMessageW(c, CB_GETCURSEL, 0, 0) == 1; });
    EXPECT_EQ(1, SendMessageW(c, CB_GETCURSEL, 0, 0));
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    Pump([&] { return IsWindowVisible(list) != FALSE; });
    QAbstractItemView* v = View(c);
    g_seen.clear();
    // Sent to the view, since the open list is what takes keys from the toolkit. The same key is
    // then expected once at the edit line and once at the list, while the highlight moves from 1
    // to 2.
    QTest::keyClick(v, Qt::Key_Down);
    Pump([&] { return SendMessageW(c, CB_GETCURSEL, 0, 0) == 2; });
    EXPECT_EQ(1, Seen(edit, WM_KEYDOWN));
    EXPECT_EQ(1, Seen(list, WM_KEYDOWN));
    EXPECT_EQ(2, SendMessageW(c, CB_GETCURSEL, 0, 0));
    EXPECT_TRUE(IsWindowVisible(list));

    // The pointer over the open list: moves in its client coordinates,
    // and a click chooses the entry and closes it.
    RECT item{};
    // Entry 3 is not the current one, so the pointer has to change the selection for the checks
    // below to hold.
    SendMessageW(list, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&item));
    POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    POINT screen = at;
    ClientToScreen(list, &screen);
    const QPoint local = v->viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    g_seen.clear();
    g_codes.clear();
    QTest::mouseMove(v->viewport(), local);
    Pump([&] { return Seen(list, WM_MOUSEMOVE) >= 1; });
    ASSERT_GE(Seen(list, WM_MOUSEMOVE), 1);
    for (const CSeen& s : g_seen)
        if (s.hwnd == list && s.message == WM_MOUSEMOVE) {
            // Feeding each recorded position back to the list must give entry 3, which shows that
            // the moves carry the list's client coordinates.
            EXPECT_EQ(MAKELONG(3, 0), SendMessageW(list, LB_ITEMFROMPOINT, 0, s.lParam));
        }
    // Pointing at the entry already selects it, before the click.
    EXPECT_EQ(3, SendMessageW(c, CB_GETCURSEL, 0, 0));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, local);
    Pump([&] { return !IsWindowVisible(list); });
    EXPECT_EQ(1, Seen(list, WM_LBUTTONDOWN));
    EXPECT_EQ(1, Seen(list, WM_LBUTTONUP));
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(3, SendMessageW(c, CB_GETCURSEL, 0, 0));
    EXPECT_NE(g_codes.end(), std::find(g_codes.begin(), g_codes.end(), CBN_SELCHANGE));
    EXPECT_NE(g_codes.end(), std::find(g_codes.begin(), g_codes.end(), CBN_CLOSEUP));

    g_codes.clear();
    SetFocus(other);
    // Just one code: the list closed with the click, so leaving the box sends no further
    // CBN_CLOSEUP.
    EXPECT_EQ(std::vector<WORD>{CBN_KILLFOCUS}, g_codes);
}

TEST_F(ComboParts, TheOpenListTakesReturnAndEscapeAndClosesAsTheFocusLeaves)
{
    const HWND drop = Make(CBS_DROPDOWN, 10);
    const HWND list = Make(CBS_DROPDOWNLIST, 50);
    const HWND other = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 120, 100, 24, parent, nullptr,
                                       nullptr, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(parent)));
    // Where the dialog's keys go: the window with the focus, edit line or box.
    for (const HWND c : {drop, list}) {
        // Goes through both kinds, as the focus lies in the edit line for one and in the box
        // itself for the other.
        const COMBOBOXINFO info = Info(c);
        const HWND focused = info.hwndItem ? info.hwndItem : c;
        SetFocus(c);
        EXPECT_EQ(focused, GetFocus());
        // Asks as a dialog's keyboard handling does, passing the key and its message. While this
        // is false, Return and Escape stay with the dialog; while the list is open, the control
        // claims them.
        auto wants = [&](WPARAM key) {
            MSG msg{focused, WM_KEYDOWN, key, 0, 0, {}};
            return (SendMessageW(focused, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(&msg)) & DLGC_WANTALLKEYS) != 0;
        };
        EXPECT_FALSE(wants(VK_RETURN));
        EXPECT_FALSE(wants(VK_ESCAPE));
        SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
        Pump([&] { return IsWindowVisible(info.hwndList) != FALSE; });
        EXPECT_TRUE(wants(VK_RETURN));
        EXPECT_TRUE(wants(VK_ESCAPE));
        EXPECT_FALSE(wants(VK_TAB));   // Tab moves on, as in the closed box
        // Emptied after the list has opened, so the notification of its opening is not in the
        // record.
        g_codes.clear();
        SetFocus(other);
        // The dropped state must end within SetFocus itself; only the window's disappearance is
        // waited for below.
        EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
        // The order matters too: the parent hears of the closing before it hears that the focus
        // has left.
        EXPECT_EQ((std::vector<WORD>{CBN_CLOSEUP, CBN_KILLFOCUS}), g_codes);
        Pump([&] { return !IsWindowVisible(info.hwndList); });
        EXPECT_FALSE(IsWindowVisible(info.hwndList));
    }
}
