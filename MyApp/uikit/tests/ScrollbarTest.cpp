// The kit's scroll bars on a list view of 200 rows under Xvfb, clicked and
// dragged with the real mouse (xdotool): the scroll messages the control
// gets, the thumb following the layer's scroll observer, and the frame a
// list without WS_BORDER gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "ListTestSupport.h"
#include "platform/commctrl.h"
#include "uikit/CVykScrollbar.h"
#include "uikit/VykThemeDef.h"

namespace {

// What reached the list's own procedure from the bars.
struct CSent {
    UINT message;
    // For WM_HSCROLL and WM_VSCROLL the low word is the SB_ code; for LVM_SCROLL this is the
    // horizontal amount.
    WPARAM wParam;
    // For LVM_SCROLL the vertical amount, in pixels in report view.
    LPARAM lParam;
};
// Global because a window procedure has no other way to the test's data. It outlives each test, so
// every user clears it first.
std::vector<CSent> g_sent;
WNDPROC g_listProc = nullptr;

// Installed before Attach, so the bars' procedure lies on top of this one and whatever it sends or
// passes down to the control is seen here.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HSCROLL || message == WM_VSCROLL || message == LVM_SCROLL) g_sent.push_back({message, wParam, lParam});
    return CallWindowProcW(g_listProc, hwnd, message, wParam, lParam);
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct ScrollbarTest : testing::Test {
    HWND parent = nullptr, list = nullptr;
    CVykScrollbar bars;

    void SetUp() override
    {
        // Messages recorded by an earlier test would upset the exact counts below.
        g_sent.clear();
        parent = listtest::MakeParent(460, 360);
        ASSERT_TRUE(parent);
        // No WS_BORDER, and an outer size of 400 x 300: the border test works out its expected
        // rectangles from these numbers.
        list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | WS_HSCROLL | WS_VSCROLL, 10, 10,
                               400, 300, parent, reinterpret_cast<HMENU>(41), nullptr, nullptr);
        ASSERT_TRUE(list);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<LPWSTR>(u"Name");
        // Three times the list's width, so there is a horizontal range to scroll; the 200 rows
        // give the vertical one.
        column.cx = 1200;
        SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        for (int i = 0; i < 200; ++i) {
            std::u16string text = u"Row ";
            for (const char c : std::to_string(i)) text += static_cast<char16_t>(c);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = text.data();
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        // Must come before Attach. Hooked afterwards, the recorder would sit above the bars and
        // miss what they hand straight to the procedure below them.
        g_listProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
        ASSERT_EQ(1, bars.Attach(list));
        ASSERT_TRUE(kittest::ShowAndWait(parent));
        listtest::Pump(300);
    }
    void TearDown() override
    {
        // Detached while the list still exists, since destroying the parent destroys the list too.
        bars.Detach();
        DestroyWindow(parent);
    }
    // A window point of the list on the screen.
    POINT Screen(int x, int y) const
    {
        // Measured from the window's outer corner, not the client area, because the bars'
        // rectangles use window coordinates and lie outside the client area.
        RECT wr{};
        GetWindowRect(list, &wr);
        return POINT{wr.left + x, wr.top + y};
    }
    void ClickAt(int x, int y)
    {
        const POINT p = Screen(x, y);
        // The pauses let the press and the release be handled one by one. Afterwards the pointer
        // moves 200 px right and up, off the part it clicked.
        listtest::RunWhilePumping("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
                                      " sleep 0.2 click 1 sleep 0.2 mousemove " + std::to_string(p.x + 200) + " " +
                                      std::to_string(p.y - 200),
                                  nullptr);
        listtest::Pump(300);
    }
    std::vector<CSent> Scrolls(UINT message) const
    {
        std::vector<CSent> s;
        for (const CSent& c : g_sent)
            if (c.message == message) s.push_back(c);
        return s;
    }
    int HPos() const { return GetScrollPos(list, SB_HORZ); }
};

TEST_F(ScrollbarTest, AListWithoutABorderGetsOnePixelAndTwoAtTheTop)
{
    EXPECT_EQ(1, bars.GetHorzBorder());
    EXPECT_EQ(1, bars.GetTopInset());
    RECT wr{}, cr{};
    GetWindowRect(list, &wr);
    GetClientRect(list, &cr);
    POINT origin{0, 0};
    ClientToScreen(list, &origin);
    EXPECT_EQ(1, origin.x - wr.left);
    // The border's 1 px plus the top inset's 1 px; the other three sides have the border alone.
    EXPECT_EQ(2, origin.y - wr.top);
    const int bar = GetSystemMetrics(SM_CXVSCROLL), height = GetSystemMetrics(SM_CYHSCROLL);
    // With bars 17 px thick, for example, the client area is 400 - 2 - 17 = 381 wide and 300 - 3 -
    // 17 = 280 high.
    EXPECT_EQ(400 - 2 - bar, cr.right);
    EXPECT_EQ(300 - 3 - height, cr.bottom);
    // The bars sit inside the border, beside the client area.
    EXPECT_TRUE(Same(RECT{400 - 1 - bar, 2, 399, 299 - height}, bars.GetVBar()));
    // With the same 17 px the vertical bar is {382, 2, 399, 282} and the horizontal one {1, 282,
    // 382, 299}: they meet at a corner and neither covers the square beyond it.
    EXPECT_TRUE(Same(RECT{1, 299 - height, 399 - bar, 299}, bars.GetHBar()));
    // The screen shows the theme's bar, not the toolkit's: the up arrow's
    // triangle filled with the theme's background.
    const QImage shot = kittest::Screenshot();
    kittest::KeepShot(shot, "scrollbar.png");
    // The middle of the up arrow: half a bar's width in from the right border and half an arrow's
    // height below the 2 px top.
    const POINT arrow = Screen(400 - 1 - bar / 2, 2 + height / 2);
    const COLORREF back = GetAppTheme()->GetBackgroundColor();
    EXPECT_EQ(qRgb(GetRValue(back), GetGValue(back), GetBValue(back)), shot.pixel(arrow.x, arrow.y));
}

TEST_F(ScrollbarTest, ArrowAndTroughClicksSendOneStepAndNothingAtTheEnd)
{
    const RECT h = bars.GetHBar();
    const int mid = (h.top + h.bottom) / 2, arrow = GetSystemMetrics(SM_CXVSCROLL);
    // Scrolled right a little: the trough left of the thumb is one line left.
    SendMessageW(list, LVM_SCROLL, 300, 0);
    listtest::Pump(300);
    ASSERT_GT(HPos(), 0);
    // The click below lands one pixel past the arrow, so the thumb has to start further right or
    // the click would hit the thumb instead.
    ASSERT_GT(bars.GetHThumb().left, h.left + arrow + 2);
    ClickAt(h.left + arrow + 1, mid);
    ASSERT_EQ(1u, Scrolls(WM_HSCROLL).size());
    // The trough answers with a line step, not with SB_PAGELEFT.
    EXPECT_EQ(WPARAM(SB_LINELEFT), Scrolls(WM_HSCROLL)[0].wParam);
    // At the minimum the left arrow still sends SB_LEFT.
    SendMessageW(list, LVM_SCROLL, -5000, 0);
    listtest::Pump(300);
    // The request for -5000 is cut off at the start of the range.
    ASSERT_EQ(0, HPos());
    // Drops the trough click's message, so that the count of one below belongs to the arrow alone.
    g_sent.clear();
    ClickAt(h.left + arrow / 2, mid);
    ASSERT_EQ(1u, Scrolls(WM_HSCROLL).size());
    EXPECT_EQ(WPARAM(SB_LEFT), Scrolls(WM_HSCROLL)[0].wParam);
    // At max - page + 1 the right arrow sends nothing.
    SendMessageW(list, LVM_SCROLL, 5000, 0);
    listtest::Pump(300);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(list, SB_HORZ, &si);
    // The last position that can be reached: with a maximum of 1199 and a page of 381 it would be
    // 819.
    ASSERT_EQ(si.nMax - static_cast<int>(si.nPage) + 1, si.nPos);
    g_sent.clear();
    ClickAt(h.right - arrow / 2, mid);
    EXPECT_TRUE(Scrolls(WM_HSCROLL).empty());
    // The press has to end on release even when the click had nothing to send.
    EXPECT_EQ(CVykScrollbar::kNone, bars.GetPressedPart());
}

TEST_F(ScrollbarTest, AThumbDragScrollsByWholeItems)
{
    // LVM_GETITEMRECT reads the wanted part of the item from the rectangle's left field, so
    // LVIR_BOUNDS goes in there.
    RECT item{LVIR_BOUNDS, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)));
    const int itemHeight = item.bottom - item.top;
    ASSERT_GT(itemHeight, 0);
    const RECT t = bars.GetVThumb();
    const POINT from = Screen((t.left + t.right) / 2, (t.top + t.bottom) / 2);
    // Two moves, 30 and then 60 px below the start, so the drag is seen under way before the
    // button is released at the last point.
    listtest::RunWhilePumping("xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                                  " sleep 0.2 mousedown 1 sleep 0.2 mousemove " + std::to_string(from.x) + " " +
                                  std::to_string(from.y + 30) + " sleep 0.2 mousemove " + std::to_string(from.x) + " " +
                                  std::to_string(from.y + 60) + " sleep 0.2 mouseup 1",
                              nullptr);
    listtest::Pump(400);
    const std::vector<CSent> scrolls = Scrolls(LVM_SCROLL);
    ASSERT_FALSE(scrolls.empty());
    int moved = 0;
    for (const CSent& s : scrolls) {
        EXPECT_EQ(0u, s.wParam);
        // With rows 17 px high, 34 would pass and 30 would not: the list never stops part way
        // through a row.
        EXPECT_EQ(0, static_cast<int>(s.lParam) % itemHeight);
        moved += static_cast<int>(s.lParam);
    }
    EXPECT_GT(moved, 0);
    EXPECT_GT(GetScrollPos(list, SB_VERT), 0);
    // The drag reaches a list view as LVM_SCROLL amounts alone, unlike the tree view further down.
    EXPECT_TRUE(Scrolls(WM_VSCROLL).empty());
    EXPECT_GT(bars.GetVThumb().top, t.top);
}

TEST_F(ScrollbarTest, ARangeAndPageOnlyChangeLeavesTheThumbUntilThePositionMoves)
{
    const RECT before = bars.GetVThumb();
    // No SIF_POS: the record changes the range to 0..999 and the page to 10 but says nothing about
    // the position.
    const SCROLLINFO range{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 999, 10, 0, 0};
    SetScrollInfoHook(list, SB_VERT, &range, TRUE);
    EXPECT_TRUE(Same(before, bars.GetVThumb()));
    // Still the maximum of the 200 rows (0..199), although 999 has been stored.
    EXPECT_EQ(199, bars.GetVRange().max);
    // The next position change places it in the range last stored.
    const int previous = SetScrollPosHook(list, SB_VERT, 100, TRUE);
    // The hook returns the position from before the call, and the list has not been scrolled yet.
    EXPECT_EQ(0, previous);
    EXPECT_GT(bars.GetVThumb().top, before.top);
    // A full record with a position outside its range changes nothing.
    const RECT placed = bars.GetVThumb();
    // Position 80 lies past the maximum of 50, so the thumb has to stay where 100 in 0..999 put
    // it.
    const SCROLLINFO outside{sizeof(SCROLLINFO), SIF_ALL & ~SIF_TRACKPOS, 0, 50, 10, 80, 0};
    SetScrollInfoHook(list, SB_VERT, &outside, TRUE);
    EXPECT_TRUE(Same(placed, bars.GetVThumb()));
}

} // namespace

namespace {

// A tree view gets WM_VSCROLL with the thumb's position while dragged;
// attaching twice changes nothing and detaching gives the
// control its procedure back.
TEST(ScrollbarTree, AThumbDragSendsThumbTrackWithThePosition)
{
    // This test does without the fixture and its SetUp, so it clears the record itself.
    g_sent.clear();
    const HWND parent = listtest::MakeParent(300, 300);
    const HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 10, 10, 200, 200, parent,
                                      reinterpret_cast<HMENU>(42), nullptr, nullptr);
    ASSERT_TRUE(tree);
    for (int i = 0; i < 100; ++i) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<LPWSTR>(u"Item");
        SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
    }
    // Takes over g_listProc for the tree, which works because only one recorded control exists at
    // a time.
    g_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
    CVykScrollbar bars;
    ASSERT_EQ(1, bars.Attach(tree));
    const LONG_PTR subclassed = GetWindowLongPtrW(tree, GWLP_WNDPROC);
    EXPECT_EQ(1, bars.Attach(tree));
    // The same procedure after the second Attach: the control has not been hooked twice.
    EXPECT_EQ(subclassed, GetWindowLongPtrW(tree, GWLP_WNDPROC));
    ASSERT_TRUE(kittest::ShowAndWait(parent));
    listtest::Pump(300);
    // Without a range there would be no thumb to drag and the rest would prove nothing.
    ASSERT_LT(bars.GetVRange().min, bars.GetVRange().max);
    const RECT t = bars.GetVThumb();
    RECT wr{};
    GetWindowRect(tree, &wr);
    const POINT from{wr.left + (t.left + t.right) / 2, wr.top + (t.top + t.bottom) / 2};
    listtest::RunWhilePumping("xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                                  " sleep 0.2 mousedown 1 sleep 0.2 mousemove " + std::to_string(from.x) + " " +
                                  std::to_string(from.y + 50) + " sleep 0.2 mouseup 1",
                              nullptr);
    listtest::Pump(400);
    std::vector<WORD> codes;
    for (const CSent& s : g_sent)
        if (s.message == WM_VSCROLL) codes.push_back(LOWORD(s.wParam));
    // A release where the last move left the thumb sends nothing more.
    ASSERT_FALSE(codes.empty());
    // The low word is the code and the high word the position; SB_THUMBPOSITION or SB_ENDSCROLL
    // would fail here.
    for (const WORD c : codes) EXPECT_EQ(SB_THUMBTRACK, c);
    EXPECT_GT(GetScrollPos(tree, SB_VERT), 0);
    EXPECT_EQ(tree, bars.Detach());
    // Detach puts back the procedure it found at Attach, which is the recorder and not the tree's
    // own.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&RecordingProc), GetWindowLongPtrW(tree, GWLP_WNDPROC));
    DestroyWindow(parent);
}

} // namespace
