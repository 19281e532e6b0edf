// A dialog with a tab strip, a list box and a number edit with an up-down
// control, driven with the toolkit's test input; tool tips asked for
// their text; image lists cut from a magenta-keyed strip and shown by the
// list and tree views.
#include <QLabel>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestControlsIds.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// Gives up from inside a step whose next check would read an empty or wrong-sized list. The steps
// return bool, so ASSERT macros, which return nothing, cannot be used there. IDCANCEL makes the
// final comparison with IDOK fail too.
bool Stop(HWND dialog)
{
    EndDialog(dialog, IDCANCEL);
    return true;
}

void AddTab(HWND tabs, int at, const char16_t* text)
{
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPWSTR>(text);
    // A value of its own per tab, so reading it back proves which item was returned: tab 1 carries
    // 11.
    item.lParam = 10 + at;
    SendMessageW(tabs, TCM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&item));
}

// The tab control's widget contains the toolkit's bar as a child; test input has to go to the bar
// itself.
QTabBar* Bar(HWND dialog) { return WidgetOf(GetDlgItem(dialog, IDC_TABS))->findChild<QTabBar*>(); }

// The result is in the tab control's client coordinates, so callers map it to the bar before
// clicking.
QPoint TabCentre(HWND dialog, int index)
{
    RECT r{};
    SendMessageW(GetDlgItem(dialog, IDC_TABS), TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

QListWidget* ListBox(HWND dialog) { return qobject_cast<QListWidget*>(WidgetOf(GetDlgItem(dialog, IDC_LISTBOX))); }

// The point is relative to the list's viewport, which is why the clicks are sent to viewport() and
// not to the list box.
QPoint RowCentre(QListWidget* l, int row) { return l->visualItemRect(l->item(row)).center(); }

// Reads at most 63 characters, as the 64 include the terminator.
std::u16string Text(HWND hwnd)
{
    WCHAR buffer[64] = {};
    GetWindowTextW(hwnd, buffer, 64);
    return buffer;
}

// What the dialog procedure has heard, filled by the handler and read by the steps. The two refuse
// flags go the other way: a step sets them, and the handler answers the next notification with a
// refusal.
struct CHeard {
    std::vector<UINT> tabCodes;          // TCN_* in order
    bool refuseTab = false;
    std::vector<WORD> listCodes;         // LBN_* of the list box
    std::vector<NMUPDOWN> steps;
    std::vector<std::pair<WORD, WORD>> scrolls;   // code and position
    bool refuseStep = false;
};

} // namespace

// A step ends with one piece of mouse or key input, and the step after it checks what that input
// caused. The steps therefore depend on their order and on the state the earlier ones leave
// behind.
TEST(SmallControls, TabsListBoxAndUpDownNotifyTheDialog)
{
    CScript s;
    CHeard heard;
    s.extra = [&](HWND d, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message == WM_VSCROLL) {
            // The low word is the scroll code and the high word the position; lParam is the
            // control that scrolls.
            heard.scrolls.emplace_back(LOWORD(wParam), HIWORD(wParam));
            EXPECT_EQ(GetDlgItem(d, IDC_SPIN), reinterpret_cast<HWND>(lParam));
            handled = true;
            return TRUE;
        }
        // The list box codes are recorded without setting handled, and the function then returns 0
        // at the next test.
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_LISTBOX) heard.listCodes.push_back(HIWORD(wParam));
        if (message != WM_NOTIFY) return 0;
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        handled = true;
        if (hdr->idFrom == IDC_TABS && (hdr->code == TCN_SELCHANGING || hdr->code == TCN_SELCHANGE)) {
            heard.tabCodes.push_back(hdr->code);
            // A dialog procedure gives its answer to a notification through DWLP_MSGRESULT. TRUE
            // for TCN_SELCHANGING keeps the current tab; for TCN_SELCHANGE the expression is
            // FALSE.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, hdr->code == TCN_SELCHANGING && heard.refuseTab);
        }
        if (hdr->code == UDN_DELTAPOS) {
            // Copied, because the structure belongs to the sender and is valid during the message.
            heard.steps.push_back(*reinterpret_cast<const NMUPDOWN*>(lParam));
            // A non-zero answer refuses the step.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, heard.refuseStep);
        }
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND tabs = GetDlgItem(d, IDC_TABS);
            AddTab(tabs, 0, u"&General");
            AddTab(tabs, 1, u"Filters");
            AddTab(tabs, 2, u"Schedule");
            EXPECT_EQ(3, SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
            // The first tab inserted becomes the current one without a selection message.
            EXPECT_EQ(0, SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
            // The ampersand marks the mnemonic and is not part of the text shown.
            EXPECT_EQ(QStringLiteral("General"), Bar(d)->tabText(0));
            // The display rectangle lies below the strip and converts back.
            RECT client{}, tab{};
            GetClientRect(tabs, &client);
            SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab));
            RECT body = client;
            // FALSE turns the control's rectangle into the area for the pages, TRUE further down
            // turns that area back into the control's rectangle.
            SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&body));
            EXPECT_GE(body.top, tab.bottom);
            EXPECT_LT(body.bottom, client.bottom);
            SendMessageW(tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&body));
            EXPECT_EQ(client.top, body.top);
            EXPECT_EQ(client.bottom, body.bottom);
            // A program's change is quiet.
            EXPECT_EQ(0, SendMessageW(tabs, TCM_SETCURSEL, 2, 0));
            // The message returns the previous selection, here the 2 set just before. It also
            // leaves tab 0 current, so the click on tab 1 below is a real change.
            EXPECT_EQ(2, SendMessageW(tabs, TCM_SETCURSEL, 0, 0));
            EXPECT_TRUE(heard.tabCodes.empty());
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            EXPECT_TRUE(SendMessageW(tabs, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
            EXPECT_EQ(11, item.lParam);
            // The point is in the control's coordinates while the event goes to the bar, so it is
            // mapped from one to the other.
            QTest::mouseClick(Bar(d), Qt::LeftButton, {}, Bar(d)->mapFrom(WidgetOf(tabs), TabCentre(d, 1)));
            return true;
        },
        [&](HWND d) -> bool {
            // The question comes before the change. The extra parentheses keep the macro from
            // splitting the braces at the comma.
            EXPECT_EQ((std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}), heard.tabCodes);
            EXPECT_EQ(1, SendMessageW(GetDlgItem(d, IDC_TABS), TCM_GETCURSEL, 0, 0));
            EXPECT_EQ(1, Bar(d)->currentIndex());
            // The parent keeps the current tab.
            heard.tabCodes.clear();
            heard.refuseTab = true;
            QTest::mouseClick(Bar(d), Qt::LeftButton, {}, Bar(d)->mapFrom(WidgetOf(GetDlgItem(d, IDC_TABS)), TabCentre(d, 2)));
            return true;
        },
        [&](HWND d) -> bool {
            // A refused change ends after the question. Both the control's selection and the
            // toolkit's bar must still be at tab 1, as either could have moved alone.
            EXPECT_EQ(std::vector<UINT>{TCN_SELCHANGING}, heard.tabCodes);
            EXPECT_EQ(1, SendMessageW(GetDlgItem(d, IDC_TABS), TCM_GETCURSEL, 0, 0));
            EXPECT_EQ(1, Bar(d)->currentIndex());
            // Allowed again before the key press; otherwise the arrow key would be refused like
            // the click.
            heard.refuseTab = false;
            heard.tabCodes.clear();
            // The arrow keys move between tabs with the same notifications.
            QTest::keyClick(Bar(d), Qt::Key_Right);
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ((std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}), heard.tabCodes);
            EXPECT_EQ(2, SendMessageW(GetDlgItem(d, IDC_TABS), TCM_GETCURSEL, 0, 0));
            const HWND list = GetDlgItem(d, IDC_LISTBOX);
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"beta"));
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"alpha"));
            // The box keeps the order given: beta and alpha are added, gamma goes in at 1, and the
            // rows are beta, gamma, alpha.
            SendMessageW(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"gamma"));
            // Belongs to row 2, "alpha", and is read back after the selection has moved.
            SendMessageW(list, LB_SETITEMDATA, 2, 77);
            EXPECT_EQ(3, SendMessageW(list, LB_GETCOUNT, 0, 0));
            EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETCURSEL, 0, 0));
            // A start of -1 searches from the first row. The whole text must match but its case
            // need not, so "ALPHA" finds row 2.
            EXPECT_EQ(2, SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ALPHA")));
            // With three rows the last index is 2, so 3 is refused.
            EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETTEXTLEN, 3, 0));
            EXPECT_TRUE(heard.listCodes.empty());
            QTest::mouseClick(ListBox(d)->viewport(), Qt::LeftButton, {}, RowCentre(ListBox(d), 1));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LISTBOX);
            // The click first brings the focus to the list and then selects the row.
            EXPECT_EQ((std::vector<WORD>{LBN_SETFOCUS, LBN_SELCHANGE}), heard.listCodes);
            EXPECT_EQ(1, SendMessageW(list, LB_GETCURSEL, 0, 0));
            EXPECT_TRUE(ListBox(d)->item(1)->isSelected());
            EXPECT_EQ(list, GetFocus());
            heard.listCodes.clear();
            QTest::keyClick(ListBox(d), Qt::Key_Down);
            return true;
        },
        [&](HWND d) -> bool {
            const HWND list = GetDlgItem(d, IDC_LISTBOX);
            // The list already has the focus, so the key press brings the selection change alone.
            EXPECT_EQ(std::vector<WORD>{LBN_SELCHANGE}, heard.listCodes);
            EXPECT_EQ(2, SendMessageW(list, LB_GETCURSEL, 0, 0));
            EXPECT_FALSE(ListBox(d)->item(1)->isSelected());
            WCHAR text[16] = {};
            // The result is the length without the terminator.
            EXPECT_EQ(5, SendMessageW(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)));
            EXPECT_EQ(std::u16string(u"alpha"), text);
            EXPECT_EQ(77, SendMessageW(list, LB_GETITEMDATA, 2, 0));
            heard.listCodes.clear();
            QTest::mouseDClick(ListBox(d)->viewport(), Qt::LeftButton, {}, RowCentre(ListBox(d), 2));
            return true;
        },
        [&](HWND d) -> bool {
            // back() on an empty vector is undefined, so the step stops here when nothing was
            // heard.
            EXPECT_FALSE(heard.listCodes.empty());
            if (heard.listCodes.empty()) return Stop(d);
            // A double click is made of several mouse events that may report other codes first, so
            // the last one is what counts.
            EXPECT_EQ(LBN_DBLCLK, heard.listCodes.back());
            // The up-down control sits at the right of its edit and shows its position there.
            const HWND spin = GetDlgItem(d, IDC_SPIN), edit = GetDlgItem(d, IDC_COUNT);
            EXPECT_EQ(edit, reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)));
            RECT e{}, u{};
            GetWindowRect(edit, &e);
            GetWindowRect(spin, &u);
            // The control touches its edit: its left side is the edit's right side.
            EXPECT_EQ(e.right, u.left);
            EXPECT_EQ(e.top, u.top);
            // wParam is the low end and lParam the high end, so the position may go from 0 to 5.
            SendMessageW(spin, UDM_SETRANGE32, 0, 5);
            SendMessageW(spin, UDM_SETPOS32, 0, 4);
            EXPECT_EQ(std::u16string(u"4"), Text(edit));
            // Setting the position by message asks nobody; UDN_DELTAPOS is for the user's steps.
            EXPECT_TRUE(heard.steps.empty());
            // Two pixels from the top hits the upper arrow.
            QTest::mouseClick(WidgetOf(spin), Qt::LeftButton, {}, QPoint(WidgetOf(spin)->width() / 2, 2));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND spin = GetDlgItem(d, IDC_SPIN), edit = GetDlgItem(d, IDC_COUNT);
            EXPECT_EQ(1u, heard.steps.size());
            if (heard.steps.size() != 1u) return Stop(d);
            // iPos is the position before the step and iDelta the change asked for: 4 and 1 lead
            // to 5.
            EXPECT_EQ(4, heard.steps[0].iPos);
            EXPECT_EQ(1, heard.steps[0].iDelta);
            // The parent hears the new position first and the end of the scrolling second, both
            // with the value 5. No entry comes from the earlier UDM_SETPOS32.
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{SB_THUMBPOSITION, 5}, {SB_ENDSCROLL, 5}}), heard.scrolls);
            EXPECT_EQ(std::u16string(u"5"), Text(edit));
            // At the high end without UDS_WRAP the position stays.
            heard.scrolls.clear();
            QTest::mouseClick(WidgetOf(spin), Qt::LeftButton, {}, QPoint(WidgetOf(spin)->width() / 2, 2));
            return true;
        },
        [&](HWND d) -> bool {
            const HWND spin = GetDlgItem(d, IDC_SPIN), edit = GetDlgItem(d, IDC_COUNT);
            // The click asked for 6, which lies above the range, and the position remains at its
            // limit.
            EXPECT_EQ(5, SendMessageW(spin, UDM_GETPOS32, 0, 0));
            EXPECT_EQ(std::u16string(u"5"), Text(edit));
            // A typed number is the position; a refused step changes nothing.
            SetWindowTextW(edit, u"2");
            // Preset to the opposite of the expected answer, so the check shows that the call
            // wrote it.
            BOOL failed = TRUE;
            EXPECT_EQ(2, SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
            EXPECT_FALSE(failed);
            SetWindowTextW(edit, u"x");
            SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed));
            // "x" is not a number, which is reported through the flag and not through the returned
            // position.
            EXPECT_TRUE(failed);
            // Puts a valid number back, so that the refused step has a known position to keep.
            SetWindowTextW(edit, u"2");
            heard.refuseStep = true;
            heard.steps.clear();
            heard.scrolls.clear();
            // Two pixels from the bottom hits the lower arrow.
            QTest::mouseClick(WidgetOf(spin), Qt::LeftButton, {}, QPoint(WidgetOf(spin)->width() / 2, WidgetOf(spin)->height() - 2));
            return true;
        },
        [&](HWND d) -> bool {
            EXPECT_EQ(1u, heard.steps.size());
            if (!heard.steps.empty()) {
                EXPECT_EQ(-1, heard.steps[0].iDelta);
            }
            // A refused step sends no SB_THUMBPOSITION. The end of the scrolling still comes, with
            // the unchanged position 2.
            EXPECT_EQ((std::vector<std::pair<WORD, WORD>>{{SB_ENDSCROLL, 2}}), heard.scrolls);
            EXPECT_EQ(std::u16string(u"2"), Text(GetDlgItem(d, IDC_COUNT)));
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    // Shows that every step ran; an early end would leave next short of the count.
    EXPECT_EQ(s.steps.size(), s.next);
}

TEST(SmallControls, ToolTipsAskTheOwnerForTheirText)
{
    CScript s;
    std::vector<UINT> codes;
    UINT_PTR askedFor = 0;
    HWND tip = nullptr;
    s.extra = [&](HWND, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY) return 0;
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Leaves notifications from other controls alone. tip is null until the step below has
        // created the window.
        if (hdr->hwndFrom != tip) return 0;
        handled = true;
        codes.push_back(hdr->code);
        if (hdr->code == TTN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // Kept so the test can check which tool the question was for.
            askedFor = hdr->idFrom;
            // Without a module handle the text's value is looked up as a string id in the program
            // itself.
            info->hinst = nullptr;
            info->lpszText = const_cast<LPWSTR>(MAKEINTRESOURCEW(IDS_TIP_OK));   // a string of the program's module
        }
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, d, nullptr, nullptr, nullptr);
            EXPECT_NE(nullptr, tip);
            TOOLINFOW info{};
            info.cbSize = sizeof info;
            // TTF_IDISHWND makes uId a window handle, so the whole button is the tool.
            // TTF_SUBCLASS lets the tip watch that window's messages by itself.
            info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            info.hwnd = d;
            info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(d, IDOK));
            // No text is stored for this tool; the owner is asked with TTN_GETDISPINFOW when the
            // tip is about to show.
            info.lpszText = LPSTR_TEXTCALLBACKW;
            EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
            // The same structure describes a second tool: with no flags, uId is a plain number and
            // the tool is a rectangle in the dialog's client area with a fixed text.
            info.uFlags = 0;
            info.uId = 7;
            info.rect = RECT{0, 0, 20, 20};
            info.lpszText = const_cast<LPWSTR>(u"Corner");
            SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
            EXPECT_EQ(2, SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
            // The mouse over the OK button, relayed as the class library does.
            MSG m{};
            m.hwnd = GetDlgItem(d, IDOK);
            m.message = WM_MOUSEMOVE;
            // The point is relative to the window in m.hwnd, here the button.
            m.lParam = MAKELPARAM(5, 5);
            SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
            auto* label = qobject_cast<QLabel*>(WidgetOf(tip));
            EXPECT_TRUE(label && label->isVisible());
            if (label) {
                EXPECT_EQ(QStringLiteral("Close the dialog"), label->text());
            }
            // For a tool that is a window, idFrom carries the window's handle.
            EXPECT_EQ(reinterpret_cast<UINT_PTR>(GetDlgItem(d, IDOK)), askedFor);
            // The question has to come before the tip shows, as the answer is its text.
            EXPECT_EQ((std::vector<UINT>{TTN_GETDISPINFOW, TTN_SHOW}), codes);
            // Over the rectangle tool of the dialog: its own text.
            codes.clear();
            // The same point 5,5 now counts from the dialog's corner and falls into the 20 by 20
            // rectangle.
            m.hwnd = d;
            SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
            if (label) {
                EXPECT_EQ(QStringLiteral("Corner"), label->text());
            }
            // The first tip is taken down before the second shows, and there is no question
            // because this tool has its own text.
            EXPECT_EQ((std::vector<UINT>{TTN_POP, TTN_SHOW}), codes);
            codes.clear();
            SendMessageW(tip, TTM_POP, 0, 0);
            EXPECT_TRUE(label && !label->isVisible());
            EXPECT_EQ(std::vector<UINT>{TTN_POP}, codes);
            // The toolkit's hover event over the button shows the button's tip.
            codes.clear();
            QWidget* ok = WidgetOf(GetDlgItem(d, IDOK));
            QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), ok->mapToGlobal(QPoint(4, 4)));
            // sendEvent delivers the event before it returns, so the label can be checked right
            // after.
            QCoreApplication::sendEvent(ok, &hover);
            if (label) {
                EXPECT_EQ(QStringLiteral("Close the dialog"), label->text());
            }
            EXPECT_TRUE(label && label->isVisible());
            // The tip is destroyed while its owner, the dialog, still exists.
            DestroyWindow(tip);
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
}

namespace {

// The colour ImageList_Draw leaves at a point of a white 16 x 16 bitmap.
COLORREF DrawnAt(HIMAGELIST list, int index, UINT style, int x, int y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(dc, 16, 16);
    HGDIOBJ old = SelectObject(dc, b);
    // White shows where nothing was drawn: a transparent pixel reads back as RGB(255, 255, 255).
    PatBlt(dc, 0, 0, 16, 16, WHITENESS);
    ImageList_Draw(list, index, dc, 0, 0, style);
    const COLORREF c = GetPixel(dc, x, y);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteDC(dc);
    return c;
}

} // namespace

TEST(ImageLists, MagentaStripBecomesTransparentCells)
{
    HIMAGELIST list = ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_STRIP16), 16, 1, RGB(255, 0, 255), IMAGE_BITMAP,
                                           LR_CREATEDIBSECTION);
    ASSERT_NE(nullptr, list);
    // The count follows from the width of the strip, cut into cells of 16 pixels: red, green and
    // blue.
    EXPECT_EQ(3, ImageList_GetImageCount(list));
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(16, cx);
    EXPECT_EQ(16, cy);
    struct Case {
        int index;
        UINT style;
        int x, y;
        COLORREF want;
    };
    const Case cases[] = {
        {0, ILD_TRANSPARENT, 8, 8, RGB(255, 0, 0)},
        {1, ILD_NORMAL, 8, 8, RGB(0, 255, 0)},
        {2, ILD_TRANSPARENT, 8, 8, RGB(0, 0, 255)},
        {1, ILD_TRANSPARENT, 1, 1, RGB(255, 255, 255)},   // the magenta key shows what was there
        {1, ILD_TRANSPARENT, 14, 8, RGB(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The mask leaves the three colour bytes for the comparison.
        EXPECT_EQ(c.want, DrawnAt(list, c.index, c.style, c.x, c.y) & 0xFFFFFF);
    }
    // A background colour fills the keyed pixels unless drawn transparent;
    // a duplicate keeps it.
    EXPECT_EQ(CLR_NONE, ImageList_SetBkColor(list, RGB(0, 0, 128)));
    // Pixel 1,1 of the green cell has the key colour, so it shows the list's background; pixel 8,8
    // lies in the square and keeps its own colour.
    EXPECT_EQ(RGB(0, 0, 128), DrawnAt(list, 1, ILD_NORMAL, 1, 1) & 0xFFFFFF);
    EXPECT_EQ(RGB(0, 255, 0), DrawnAt(list, 1, ILD_NORMAL, 8, 8) & 0xFFFFFF);
    // ILD_TRANSPARENT leaves the background colour out, and the white of the bitmap stays.
    EXPECT_EQ(RGB(255, 255, 255), DrawnAt(list, 1, ILD_TRANSPARENT, 1, 1) & 0xFFFFFF);
    HIMAGELIST copy = ImageList_Duplicate(list);
    EXPECT_EQ(RGB(0, 0, 128), DrawnAt(copy, 1, ILD_NORMAL, 1, 1) & 0xFFFFFF);
    EXPECT_TRUE(ImageList_Destroy(copy));
    // The call returns the colour it replaces. CLR_NONE makes the keyed pixels transparent again
    // for ILD_NORMAL too.
    EXPECT_EQ(RGB(0, 0, 128), ImageList_SetBkColor(list, CLR_NONE));
    EXPECT_EQ(RGB(255, 255, 255), DrawnAt(list, 1, ILD_NORMAL, 1, 1) & 0xFFFFFF);
    EXPECT_EQ(CLR_NONE, ImageList_SetBkColor(nullptr, RGB(1, 2, 3)));
    // The blue cell as overlay 1 covers the green one's square.
    EXPECT_TRUE(ImageList_SetOverlayImage(list, 2, 1));
    // The macro puts the overlay's number, not the image's index, into the style bits.
    EXPECT_EQ(RGB(0, 0, 255), DrawnAt(list, 1, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1), 8, 8) & 0xFFFFFF);
    // Removing the red cell moves the others, the overlay with them.
    EXPECT_TRUE(ImageList_Remove(list, 0));
    // Green moves from index 1 to 0 and blue from 2 to 1. Overlay 1 has to follow blue to its new
    // index, which the next check draws.
    EXPECT_EQ(2, ImageList_GetImageCount(list));
    EXPECT_EQ(RGB(0, 0, 255), DrawnAt(list, 0, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1), 8, 8) & 0xFFFFFF);
    EXPECT_FALSE(ImageList_Draw(list, 5, CreateCompatibleDC(nullptr), 0, 0, 0));
    EXPECT_TRUE(ImageList_Destroy(list));
    // A destroyed list is refused, not used.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(0, ImageList_GetImageCount(list));
    // An unknown bitmap id gives no list at all.
    EXPECT_EQ(nullptr, ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(9999), 16, 1, CLR_NONE, IMAGE_BITMAP, 0));
}

TEST(ImageLists, ListAndTreeViewsShowTheirItemsImages)
{
    CScript s;
    s.steps = {
        [&](HWND d) -> bool {
            // Each view gets a list of its own, because the two treat ownership differently when
            // they let go of it at the end of the step.
            HIMAGELIST list = ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_STRIP16), 16, 1, RGB(255, 0, 255), IMAGE_BITMAP, 0);
            HIMAGELIST tree = ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_STRIP16), 16, 1, RGB(255, 0, 255), IMAGE_BITMAP, 0);
            // The red cell becomes overlay 1 of the tree's list; the list view's list has no
            // overlay.
            ImageList_SetOverlayImage(tree, 0, 1);
            const HWND lv = GetDlgItem(d, IDC_LIST), tv = GetDlgItem(d, IDC_TREE);
            // The message returns the list set before, and there was none.
            EXPECT_EQ(0, SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list)));
            EXPECT_EQ(0, SendMessageW(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(tree)));
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPWSTR>(u"Name");
            col.cx = 100;
            SendMessageW(lv, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE;
            item.pszText = const_cast<LPWSTR>(u"green");
            item.iImage = 1;
            SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            TVINSERTSTRUCTW in{};
            in.hParent = TVI_ROOT;
            in.hInsertAfter = TVI_LAST;
            // The mask says which fields are valid; an image or state whose bit is missing here
            // would be ignored.
            in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
            in.item.pszText = const_cast<LPWSTR>(u"blue");
            // Unselected the item is blue and selected it is green, so the colour tells which of
            // the two images is shown.
            in.item.iImage = 2;
            in.item.iSelectedImage = 1;
            in.item.state = INDEXTOOVERLAYMASK(1);
            in.item.stateMask = TVIS_OVERLAYMASK;
            auto* node = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
            auto centre = [](QTreeWidgetItem* v) {
                return v->icon(0).pixmap(16, 16).toImage().pixel(8, 8) & 0xFFFFFF;
            };
            // Pixel 1,1 has the key colour in the strip, so its alpha must be 0 in the icon.
            auto corner = [](QTreeWidgetItem* v) { return qAlpha(v->icon(0).pixmap(16, 16).toImage().pixel(1, 1)); };
            auto* lw = qobject_cast<QTreeWidget*>(WidgetOf(lv));
            auto* tw = qobject_cast<QTreeWidget*>(WidgetOf(tv));
            EXPECT_EQ(0x00FF00u, centre(lw->topLevelItem(0)));
            EXPECT_EQ(0, corner(lw->topLevelItem(0)));
            // The overlay (the red cell) lies over the tree item's blue square.
            EXPECT_EQ(0xFF0000u, centre(tw->topLevelItem(0)));
            // Selected, the item shows its selected image, still overlaid.
            SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
            // The red overlay covers the middle of either image, so this proves that the overlay
            // stays; the selected image is seen once the overlay is removed.
            EXPECT_EQ(0xFF0000u, centre(tw->topLevelItem(0)));
            in.item.mask = TVIF_STATE;
            in.item.hItem = node;
            // stateMask still holds TVIS_OVERLAYMASK from the insertion, so a state of 0 clears
            // the overlay and nothing else.
            in.item.state = 0;
            SendMessageW(tv, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&in.item));
            // Without the overlay the middle is green, image 1, and not the blue of the unselected
            // item.
            EXPECT_EQ(0x00FF00u, centre(tw->topLevelItem(0)));
            EXPECT_EQ(reinterpret_cast<LRESULT>(list), SendMessageW(lv, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
            // The tree view leaves its list to the program; the list view
            // (without LVS_SHAREIMAGELISTS) destroys its own when it goes.
            SendMessageW(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
            // TRUE shows that the list was still alive after the view had let go of it.
            EXPECT_TRUE(ImageList_Destroy(tree));
            DestroyWindow(lv);
            // FALSE shows that the list went with its view; a second destroy is refused.
            EXPECT_FALSE(ImageList_Destroy(list));
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
}

TEST(SmallControls, TreeAsksItsParentForCallbackTextAndChildren)
{
    CScript s;
    // Each question as the item and the mask of what was asked, in order.
    std::vector<std::pair<HTREEITEM, UINT>> asked;
    s.extra = [&](HWND, UINT message, WPARAM, LPARAM lParam, bool& handled) -> INT_PTR {
        if (message != WM_NOTIFY || reinterpret_cast<NMHDR*>(lParam)->code != TVN_GETDISPINFOW) return 0;
        handled = true;
        auto* info = reinterpret_cast<NMTVDISPINFOW*>(lParam);
        // The item handle is recorded because the test has to tell questions about the child from
        // questions about the root.
        asked.emplace_back(info->item.hItem, info->item.mask);
        if (info->item.mask & TVIF_TEXT) {
            // lParam is what was stored at insertion: 1 for the root and 2 for the child.
            const std::u16string text = info->item.lParam == 1 ? u"Asked root" : u"Asked child";
            // The text is written into the buffer that came with the question, and the terminator
            // has to be added by hand since the copy stops before it.
            std::copy(text.begin(), text.end(), info->item.pszText);
            info->item.pszText[text.size()] = 0;
        }
        if (info->item.mask & TVIF_CHILDREN) info->item.cChildren = info->item.lParam == 1 ? 1 : 0;
        return TRUE;
    };
    s.steps = {
        [&](HWND d) -> bool {
            const HWND tv = GetDlgItem(d, IDC_TREE);
            TVINSERTSTRUCTW in{};
            in.hParent = TVI_ROOT;
            in.hInsertAfter = TVI_LAST;
            in.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
            in.item.pszText = LPSTR_TEXTCALLBACKW;
            in.item.cChildren = I_CHILDRENCALLBACK;
            in.item.lParam = 1;
            auto* root = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
            auto* tw = qobject_cast<QTreeWidget*>(WidgetOf(tv));
            // The root is visible at once, so its text has been asked for by now.
            EXPECT_EQ(QStringLiteral("Asked root"), tw->topLevelItem(0)->text(0));
            // The indicator comes from the parent's answer of one child; the tree itself holds
            // none yet.
            EXPECT_EQ(QTreeWidgetItem::ShowIndicator, tw->topLevelItem(0)->childIndicatorPolicy());
            // A child of a closed item is not asked for until it shows.
            in.hParent = root;
            in.item.lParam = 2;
            // Emptied so that the loop below sees the questions raised by this insertion alone.
            asked.clear();
            auto* child = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
            for (const auto& a : asked) EXPECT_NE(child, a.first);
            // Opening the root makes the child visible, and that is when its text and child count
            // are asked for.
            SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
            EXPECT_EQ(QStringLiteral("Asked child"), tw->topLevelItem(0)->child(0)->text(0));
            // The answer for the child was 0, so no indicator is forced on it.
            EXPECT_EQ(QTreeWidgetItem::DontShowIndicatorWhenChildless, tw->topLevelItem(0)->child(0)->childIndicatorPolicy());
            bool childAsked = false;
            for (const auto& a : asked) childAsked |= a.first == child && (a.second & TVIF_CHILDREN);
            EXPECT_TRUE(childAsked);
            // TVM_GETITEMW gives the parent's text and the stored callback value.
            WCHAR buffer[32] = {};
            TVITEMW get{};
            get.mask = TVIF_TEXT | TVIF_CHILDREN;
            get.hItem = child;
            get.pszText = buffer;
            // The buffer's size in characters, terminator included.
            get.cchTextMax = 32;
            SendMessageW(tv, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get));
            EXPECT_EQ(std::u16string(u"Asked child"), std::u16string(buffer));
            // The count comes back as the stored request to ask, not as the 0 the parent answered,
            // so the answer has not replaced the callback.
            EXPECT_EQ(I_CHILDRENCALLBACK, get.cChildren);
            EndDialog(d, IDOK);
            return true;
        },
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
}
