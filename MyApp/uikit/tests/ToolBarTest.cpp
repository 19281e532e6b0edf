// The tool bar in a frame of the layer: buttons from RT_TOOLBAR resources
// and menus, the layout as the bar narrows and widens (texts dropped from
// the end, then the overflow list, the stretching button), the owner's
// update requests, and the bar, an open list and a tip on the screen.
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "XWindowRect.h"
#include "ToolButtonTestSupport.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "uikit/CVykToolBar.h"
#include "uikit/CVykToolBarButton.h"
#include "uikit/CVykToolTip.h"
#include "uikit/VykThemeDef.h"

using namespace kittest;

namespace {

// Frame that keeps a log of what the bar sends to its owner, so the tests can compare the messages
// in the order they arrived.
class CTestFrame : public CFrameWnd {
public:
    struct Got {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Got> got;
    // WM_COMMAND is logged and still goes on to CFrameWnd, while the other two messages are
    // answered here with 0 and stop. A WM_COMMAND whose high word is VTB_NOTIFY_CLOSE is passed on
    // without being logged, so closing a list adds no entry to compare.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_COMMAND || message == VTB_WM_SETMESSAGESTRING || message == GetInitPopupMessage()) {
            if (!(message == WM_COMMAND && HIWORD(wParam) == VTB_NOTIFY_CLOSE)) got.push_back({message, wParam, lParam});
            if (message != WM_COMMAND) {
                *result = 0;
                return TRUE;
            }
        }
        return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
    }
    // Returns the wParams of one message in order of arrival. For WM_COMMAND a nonzero high word
    // means a notification rather than a plain command, so those entries are left out and the
    // result holds bare command ids.
    std::vector<WPARAM> Of(UINT message) const
    {
        std::vector<WPARAM> out;
        for (const Got& g : got)
            if (g.message == message && !(message == WM_COMMAND && HIWORD(g.wParam))) out.push_back(g.wParam);
        return out;
    }
    // In MFC the base version deletes the frame object. The frames here are locals or members of a
    // fixture, so that delete must not run.
    void PostNcDestroy() override {}
};

// Sets up a frame with a bar as its child and takes them down again. The resource handle points at
// the test module before either window is created, and is put back only after both are destroyed,
// while the module member still exists.
struct CBarFixture {
    tbtest::CTestModule module;
    CTestFrame frame;
    CVykToolBar bar;
    explicit CBarFixture(int width = 600)
    {
        AfxSetResourceHandle(module.module);
        frame.CreateEx(0, nullptr, u"frame", WS_POPUP, RECT{60, 60, 60 + width, 260}, nullptr, 0);
        bar.Create(frame, RECT{0, 0, width, 30}, u"bar", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
    }
    ~CBarFixture()
    {
        // Popups go first, then the bar, then its parent frame, so each DestroyWindow call still
        // finds the window its object owns.
        CloseAllPopups();
        bar.DestroyWindow();
        frame.DestroyWindow();
        AfxSetResourceHandle(nullptr);
    }
    // Appends one button. The mask names the fields of the record that are filled in, and a
    // styleMask of all ones lets styleValue set every style bit. The tip id is the command id,
    // which the hover test relies on when it expects the id in the prompt message.
    void Add(UINT id, const char16_t* text, UINT style, int image = 0)
    {
        tagTOOLBUTTON_DESC d;
        d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE | VTBDM_IMAGE | VTBDM_TIP_ID;
        d.id = id;
        d.text = text;
        d.image = image;
        d.tipId = id;
        d.styleMask = ~0u;
        d.styleValue = style;
        bar.AppendRecord(d, FALSE);
    }
    // Gives the entry in the bar's own list, the overflow button included. Has and Width use the
    // result without a null check, so they need an id that is already in the list.
    CVykToolButtonData* Button(UINT id) { return bar.GetList()->FindById(id); }
    // Full and compact widths as the painter measures them.
    SIZE Widths(UINT id)
    {
        HDC dc = GetDC(bar.GetSafeHwnd());
        // The measured widths depend on the selected font, so the bar's own font goes in first.
        // The old one is selected back before the DC is released.
        HGDIOBJ old = SelectObject(dc, bar.GetFont(false));
        CVykToolBarButton painter;
        painter.Bind(&bar.m_baseData, Button(id));
        SIZE full{}, compact{};
        painter.Measure(dc, &full, false);
        painter.Measure(dc, &compact, true);
        SelectObject(dc, old);
        ReleaseDC(bar.GetSafeHwnd(), dc);
        // The SIZE is only a pair of widths: cx is the full width with text, cy the compact width
        // without it. No height is returned, so cx - cy is the room gained by dropping the text.
        return {full.cx, compact.cx};
    }
    // Lays out for a given width without resizing the window. The width includes the bar's left
    // and right margins, which is why the tests add L + R to their sums of button widths.
    void Layout(int width) { bar.RecalcLayout(RECT{0, 0, width, 30}); }
    bool Has(UINT id, UINT state) { return (Button(id)->m_state & state) != 0; }
    int Width(UINT id) { return Button(id)->m_rect.right - Button(id)->m_rect.left; }
};

constexpr UINT kImageText = VTBS_IMAGE | VTBS_TEXT | VTBS_PUSH;

} // namespace

TEST(ToolBar, NarrowingDropsTextsThenOverflows)
{
    CBarFixture f;
    f.Add(1, u"Alpha", kImageText, 0);
    f.Add(2, u"Beta", kImageText, 1);
    f.Add(0xFFF7, u"", VTBS_IMAGE);
    f.Add(3, u"Gamma", kImageText, 2);
    f.Add(4, u"Keep", kImageText | VTBS_NO_OVERFLOW, 3);
    f.Add(5, u"", VTBS_IMAGE | VTBS_PUSH | VTBS_TAIL | VTBS_NO_OVERFLOW, 0);
    int L, T, R, B;
    GetAppTheme()->GetBarMargins(L, T, R, B);
    // The separator counts in both sums, since it takes room like a button.
    int sum = 0;
    for (UINT id : {1u, 2u, 0xFFF7u, 3u, 4u, 5u}) sum += f.Widths(id).cx;
    const SIZE keep = f.Widths(4);
    // The overflow button is a standard button: its width once shown.
    f.Layout(60);
    // The preceding narrow layout is what makes the overflow button exist and have a width. It
    // also means the first case below starts from a narrowed bar, not from a fresh one.
    const int std = f.Width(VTB_ID_OVERFLOW);
    int compactSum = 0;
    for (UINT id : {1u, 2u, 0xFFF7u, 3u, 4u, 5u}) compactSum += f.Widths(id).cy;
    // The narrowest width at which only button 3 and the separator have to go: the others compact,
    // plus the overflow button and the margins. Dropping button 3 alone would need the separator's
    // width on top of this, so the separator goes too.
    const int noGamma = compactSum - f.Widths(3).cy - f.Widths(0xFFF7).cy + std + L + R;

    // Each width sits on the edge of a decision. Say the full sum with margins is 304 and button 4
    // measures 60 with text and 24 without: at 303 button 4 loses its text, which brings the need
    // down to 268. At 304 - 36 - 1 = 267 that is one pixel too much, so button 3 loses its text as
    // well.
    struct Case {
        const char* what;
        int width;
        // The ids are only looked up with std::find, so their order here tells the reader the
        // order of dropping but is not checked.
        std::vector<UINT> compact, overflowed;
    } cases[] = {
        {"all fits", sum + L + R, {}, {}},
        {"one pixel short: the last text goes", sum + L + R - 1, {4}, {}},
        {"two texts", sum + L + R - (keep.cx - keep.cy) - 1, {4, 3}, {}},
        {"everything compact, then the end overflows", noGamma, {4, 3, 2, 1}, {3, 0xFFF7}},
        {"one pixel less: the next button too", noGamma - 1, {4, 3, 2, 1}, {3, 0xFFF7, 2}},
        {"down to the button that never overflows", 60, {4, 3, 2, 1}, {3, 0xFFF7, 2, 1}},
        {"wide again", sum + L + R + 50, {}, {}},
    };
    // The cases share one bar, so each layout starts from the state the previous one left. The
    // last case, wide again after 60 pixels, proves that compact and overflowed states are taken
    // back.
    for (const Case& c : cases) {
        f.Layout(c.width);
        for (UINT id : {1u, 2u, 3u, 4u, 0xFFF7u}) {
            const bool compact = std::find(c.compact.begin(), c.compact.end(), id) != c.compact.end();
            const bool over = std::find(c.overflowed.begin(), c.overflowed.end(), id) != c.overflowed.end();
            EXPECT_EQ(f.Has(id, VTBST_COMPACT), compact) << c.what << ", button " << id;
            EXPECT_EQ(f.Has(id, VTBST_OVERFLOWED), over) << c.what << ", button " << id;
        }
        CVykToolButtonData* more = f.Button(VTB_ID_OVERFLOW);
        // When nothing overflows the button may be missing from the list or be there but hidden;
        // both count as not shown.
        const bool shown = more && !(more->m_state & VTBST_HIDDEN);
        EXPECT_EQ(shown, !c.overflowed.empty()) << c.what;
        if (!shown) continue;
        // Before the tail, against it at the far end; tip 7259; its list
        // holds the overflowed buttons without edge separators.
        const int n = f.bar.GetList()->GetCount();
        // The tail button 5 is last in the list, so the place before it is n - 2.
        EXPECT_EQ(f.bar.GetList()->GetAt(n - 2)->m_id, VTB_ID_OVERFLOW) << c.what;
        EXPECT_EQ(more->m_rect.right, f.Button(5)->m_rect.left) << c.what;
        EXPECT_EQ(more->m_tipId, 7259u);
        EXPECT_EQ(more->m_subList, &f.bar.m_overflow);
        std::vector<UINT> listed;
        for (int i = 0; i < f.bar.m_overflow.GetCount(); ++i) listed.push_back(f.bar.m_overflow.GetAt(i)->m_id);
        // The list keeps the order of the bar, not the order in which buttons overflowed, and
        // drops separators at its ends. With 3 and the separator overflowed, bar order gives
        // separator, 3, and the leading separator falls away, leaving 3. With 2 overflowed too, it
        // gives 2, separator, 3, and the separator stays because it now divides two buttons.
        std::vector<UINT> want;
        for (UINT id : {1u, 2u, 0xFFF7u, 3u})
            if (std::find(c.overflowed.begin(), c.overflowed.end(), id) != c.overflowed.end()) want.push_back(id);
        while (!want.empty() && want.front() == 0xFFF7) want.erase(want.begin());
        while (!want.empty() && want.back() == 0xFFF7) want.pop_back();
        EXPECT_EQ(listed, want) << c.what;
        EXPECT_FALSE(f.Has(4, VTBST_OVERFLOWED)) << "style 0x8000 never overflows";
    }
}

TEST(ToolBar, StretchTakesTheRoomLeft)
{
    CBarFixture f;
    f.Add(1, u"Find in all the files", kImageText | VTBS_STRETCH, 0);
    f.Add(2, u"Go", kImageText, 1);
    int L, T, R, B;
    GetAppTheme()->GetBarMargins(L, T, R, B);
    const SIZE find = f.Widths(1), go = f.Widths(2);
    // The text must be wider than the steps tested below. Otherwise compact width plus 17 could
    // reach the full width, and a shortened text could not be told from a whole one.
    ASSERT_GT(find.cx - find.cy, 40);
    const int sum = find.cx + go.cx + L + R;

    f.Layout(sum + 70);
    EXPECT_EQ(f.Width(1), find.cx + 70) << "the leftover room";
    // Button 2 moves right with the edge of the stretched one, so the extra 70 pixels end up
    // inside button 1 and not as a gap.
    EXPECT_EQ(f.Button(2)->m_rect.left, f.Button(1)->m_rect.right);

    // Short: the last text goes first, then the stretch button's; it gets
    // its text back above 16 pixels of room only.
    f.Layout(sum - (go.cx - go.cy) - 1);
    EXPECT_TRUE(f.Has(2, VTBST_COMPACT));
    // Dropping the text of button 2 leaves find.cx - 1 for button 1. That is at least 40 pixels
    // above its compact width, past the limit of 16, so it keeps its text one pixel short.
    EXPECT_FALSE(f.Has(1, VTBST_COMPACT));
    const int compactSum = find.cy + go.cy + L + R;
    f.Layout(compactSum + 10);
    EXPECT_TRUE(f.Has(1, VTBST_COMPACT));
    // The 10 spare pixels are not handed out: a compact stretch button stays at its compact width.
    EXPECT_EQ(f.Width(1), find.cy);
    f.Layout(compactSum + 16);
    EXPECT_TRUE(f.Has(1, VTBST_COMPACT));
    f.Layout(compactSum + 17);
    EXPECT_FALSE(f.Has(1, VTBST_COMPACT));
    // At 17 pixels of room, the first value above the limit, the text returns and the button takes
    // exactly that room.
    EXPECT_EQ(f.Width(1), find.cy + 17);
}

// Room left after compacting gives one compact button its text back in a
// layout, the first with text, by at most the room; the others stay
// compact, and the next layout at that width decides alike.
TEST(ToolBar, LeftoverRoomGivesOneCompactButtonItsTextBack)
{
    CBarFixture f;
    f.Add(1, u"Alphabetical order of all", kImageText, 0);
    f.Add(2, u"Beta", kImageText, 1);
    f.Add(3, u"Gamma", kImageText, 2);
    int L, T, R, B;
    GetAppTheme()->GetBarMargins(L, T, R, B);
    const SIZE a = f.Widths(1), b = f.Widths(2), c = f.Widths(3);
    // Far too narrow on purpose, so that the overflow button is shown and its width can be read.
    f.Layout(20);
    const int std = f.Width(VTB_ID_OVERFLOW);
    // Just short of keeping the first text: all three are compacted, and
    // the room left is one pixel less than that text.
    const int avail = a.cx + b.cy + c.cy - 1;
    ASSERT_GT(a.cx - a.cy - 1, std) << "the room must exceed a standard button";
    for (int pass = 0; pass < 2; ++pass) {
        f.Layout(avail + L + R);
        EXPECT_FALSE(f.Has(1, VTBST_COMPACT)) << pass;
        // For example, with 180 and 24 for the first button and 24 compact for each of the others,
        // avail is 180 + 24 + 24 - 1 = 227. All three compact take 72, which leaves 155, and the
        // first button grows to 24 + 155 = 179, one less than its full width.
        EXPECT_EQ(f.Width(1), a.cx - 1) << pass;
        EXPECT_TRUE(f.Has(2, VTBST_COMPACT)) << pass;
        EXPECT_TRUE(f.Has(3, VTBST_COMPACT)) << pass;
        EXPECT_EQ(f.Width(2), b.cy) << pass;
        for (UINT id : {1u, 2u, 3u}) EXPECT_FALSE(f.Has(id, VTBST_OVERFLOWED)) << pass << ", button " << id;
    }
    // Wider by that pixel: the first keeps its whole text.
    f.Layout(avail + 1 + L + R);
    EXPECT_FALSE(f.Has(1, VTBST_COMPACT));
    EXPECT_EQ(f.Width(1), a.cx);
}

TEST(ToolBar, LoadsToolBarsAndMenus)
{
    CBarFixture f;
    ASSERT_TRUE(f.bar.LoadToolBar(f.module.module, 500, 0, RGB(255, 0, 255), 144, true));
    CVykToolButtonDataList* list = f.bar.GetList();
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetAt(0)->m_id, 1620u);
    EXPECT_EQ(list->GetAt(0)->m_image, 0);
    EXPECT_EQ(list->GetAt(0)->m_tipId, 1620u);
    // Only the low six style bits are compared; any higher bits the loader sets do not matter
    // here.
    EXPECT_EQ(list->GetAt(0)->m_style & 0x3F, VTBS_IMAGE | VTBS_PUSH);
    EXPECT_EQ(list->GetAt(1)->m_id, 0xFFF7u);
    EXPECT_TRUE(list->GetAt(1)->IsSeparator());
    EXPECT_EQ(list->GetAt(2)->m_id, 1630u);
    // The separator uses up no image, so the third entry has image 1 and not 2.
    EXPECT_EQ(list->GetAt(2)->m_image, 1);
    EXPECT_EQ(f.bar.FindCommandImage(1630), 1);
    // A missing command gives -1, because 0 is a real image index, the one of 1620.
    EXPECT_EQ(f.bar.FindCommandImage(1625), -1);
    EXPECT_EQ(f.bar.m_baseData.m_imageMode, VTB_IMAGES_NORMAL);
    // Sizes scale from 96 dpi: 16 * 144 / 96 = 24.
    EXPECT_EQ(f.bar.m_baseData.m_iconSize.cx, 24) << "16 pixels at 144 dpi";
    // A load that fails must leave the loaded buttons alone: the menu check below still expects
    // image 1 for command 1630.
    EXPECT_FALSE(f.bar.LoadToolBar(f.module.module, 501, 0, 0, 96, true));

    // A menu: checked and greyed items, two submenus numbered downwards,
    // an image for a command the tool bar has.
    HMENU inner = CreatePopupMenu();
    AppendMenuW(inner, MF_STRING, 1640, u"Inner");
    HMENU inner2 = CreatePopupMenu();
    AppendMenuW(inner2, MF_STRING, 1641, u"Inner 2");
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_CHECKED, 1630, u"&Save");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 1631, u"Greyed");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // With MF_POPUP the id argument carries the submenu's handle, so a submenu has no command id
    // of its own and the loader has to number it.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), u"Sub");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(inner2), u"Sub 2");
    CVykToolButtonDataList items;
    ASSERT_TRUE(f.bar.LoadMenuItems(menu, &items, 1));
    ASSERT_EQ(items.GetCount(), 5);
    // Compared as a whole, so no state bit besides the checked one may be set.
    EXPECT_EQ(items.GetAt(0)->m_state, VTBST_CHECKED);
    EXPECT_EQ(items.GetAt(0)->m_image, 1);
    EXPECT_TRUE(items.GetAt(0)->m_style & VTBS_IMAGE);
    EXPECT_EQ(items.GetAt(1)->m_state, VTBST_DISABLED);
    EXPECT_TRUE(items.GetAt(2)->IsSeparator());
    // The menu separator was appended with id 0; the loaded item carries the same id as a
    // separator of the tool bar.
    EXPECT_EQ(items.GetAt(2)->m_id, 0xFFF7u);
    EXPECT_EQ(items.GetAt(3)->m_id, 0xFE00u);
    // The second submenu gets one less than the first: 0xFE00 - 1 = 0xFDFF.
    EXPECT_EQ(items.GetAt(4)->m_id, 0xFDFFu);
    EXPECT_TRUE(items.GetAt(3)->m_style & VTBS_SPLIT) << "a submenu arrow from level 1 on";
    ASSERT_TRUE(items.GetAt(3)->m_subList);
    EXPECT_EQ(items.GetAt(3)->m_subList->GetAt(0)->m_id, 1640u);
    // Destroys the two submenus as well, since a menu owns the popups appended to it.
    DestroyMenu(menu);
}

TEST(ToolBar, UpdateRequestsAtMostEveryHalfSecond)
{
    CBarFixture f;
    UiSetTestClock(TRUE);
    // The calls come at 0, 100 and so on up to 1900 ms. A call exactly 500 ms after the last
    // request sends nothing, so the next one goes out at 600, and the gaps are 600 ms rather than
    // 500.
    for (int i = 0; i < 20; ++i) {
        f.bar.OnUpdateCmdUI(&f.frame, TRUE);
        UiAdvanceTestClock(100);
    }
    UiSetTestClock(FALSE);
    const auto sent = f.frame.Of(GetInitPopupMessage());
    EXPECT_EQ(sent.size(), 4u) << "at 0, 600, 1200 and 1800 ms";
    for (const CTestFrame::Got& g : f.frame.got)
        if (g.message == GetInitPopupMessage()) {
            EXPECT_EQ(g.wParam, 0u);
            // The cast to the base class comes before the cast to an integer, because the receiver
            // turns lParam straight back into a CVykWndToolListBase pointer. With several base
            // classes the address of the bar object itself could differ.
            EXPECT_EQ(g.lParam, reinterpret_cast<LPARAM>(static_cast<CVykWndToolListBase*>(&f.bar)));
        }
    const SIZE fixed = f.bar.CalcFixedLayout(TRUE, TRUE);
    // 0x7FFF is the width MFC uses for a bar that stretches along the whole side of its frame.
    EXPECT_EQ(fixed.cx, 0x7FFF);
    EXPECT_EQ(fixed.cy, f.bar.m_baseData.GetBarThickness());
}

TEST(ToolBar, OnTheScreen)
{
    CBarFixture f(420);
    ASSERT_TRUE(f.bar.LoadToolBar(f.module.module, 500, 0, RGB(255, 0, 255), 96, true));
    // The buttons loaded from the resource show images only; the text style is added before the
    // layout so that they have texts to drop.
    for (UINT id : {1620u, 1630u}) f.Button(id)->m_style |= VTBS_TEXT;
    f.Add(1650, u"Other", kImageText, 2);
    f.Add(1660, u"More", kImageText, 3);
    f.frame.RecalcLayout();
    ASSERT_TRUE(ShowAndWait(f.frame));
    RECT client{};
    GetClientRect(f.bar.GetSafeHwnd(), &client);
    EXPECT_EQ(client.bottom, f.bar.m_baseData.GetBarThickness());
    // Hover: hot and the prompt with the tip id; a click: the command.
    const RECT open = f.Button(1620)->m_rect;
    RunTool("xdotool mousemove " + At(ScreenPoint(f.bar.GetSafeHwnd(), open.left + 6, open.top + 6)));
    EXPECT_TRUE(PumpUntil([&] { return f.Has(1620, VTBST_HOT); }, 5));
    // The braces make a vector with the single element 1620, not one of 1620 elements. The
    // comparison therefore also checks that hovering sent the prompt exactly once.
    EXPECT_EQ(f.frame.Of(VTB_WM_SETMESSAGESTRING), std::vector<WPARAM>{1620});
    // The tip of the hovered button: its short name.
    EXPECT_TRUE(PumpUntil([&] { return g_appToolTip.m_current >= 0 && IsWindowVisible(g_appToolTip.GetSafeHwnd()); }, 5));
    ASSERT_TRUE(g_appToolTip.m_text);
    EXPECT_EQ(std::u16string(g_appToolTip.m_text), u"Open a file of the project");
    Click(f.bar.GetSafeHwnd(), open.left + 6, open.top + 6);
    EXPECT_EQ(f.frame.Of(WM_COMMAND), std::vector<WPARAM>{1620});
    EXPECT_FALSE(IsWindowVisible(g_appToolTip.GetSafeHwnd())) << "a click hides the tip";

    // Narrow: the overflow button, its list opened by a click.
    SetWindowPos(f.frame, nullptr, 0, 0, 110, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    f.frame.RecalcLayout();
    PumpMessages();
    GetClientRect(f.bar.GetSafeHwnd(), &client);
    EXPECT_EQ(client.right, 110);
    CVykToolButtonData* more = f.Button(VTB_ID_OVERFLOW);
    ASSERT_TRUE(more && !(more->m_state & VTBST_HIDDEN));
    InvalidateRect(f.bar.GetSafeHwnd(), nullptr, TRUE);
    // A copy of the rectangle, so the later checks use the place that was clicked even if the bar
    // is laid out again.
    const RECT m = more->m_rect;
    Click(f.bar.GetSafeHwnd(), (m.left + m.right) / 2, (m.top + m.bottom) / 2);
    HWND list = f.bar.m_dropDown ? f.bar.m_dropDown->GetSafeHwnd() : nullptr;
    ASSERT_TRUE(list && IsWindowVisible(list));
    // Opening the list asks the owner exactly once, with the id of the button that opened it in
    // wParam.
    EXPECT_EQ(f.frame.Of(GetInitPopupMessage()), std::vector<WPARAM>{VTB_ID_OVERFLOW});
    EXPECT_EQ(f.bar.m_dropDown->GetList(), &f.bar.m_overflow);
    // The list where the layer says it is, below the overflow button, as
    // the X server reports it.
    RECT listRect{};
    GetWindowRect(list, &listRect);
    // The X server handles window moves asynchronously, so its answer is polled until it agrees
    // with the layer instead of being read once.
    EXPECT_TRUE(PumpUntil([&] { return SameRect(listRect, XRectOf(list)); }, 5))
        << "xwininfo " << XRectOf(list).left << "," << XRectOf(list).top << " layer " << listRect.left << "," << listRect.top;
    const POINT below = ScreenPoint(f.bar.GetSafeHwnd(), m.left, m.bottom);
    EXPECT_GE(listRect.top, below.y - 2);
    // With the tip of the first button: bar, list and balloon as the
    // golden picture has them.
    g_appToolTip.Relay(f.bar.GetSafeHwnd(), WM_MOUSEMOVE, POINT{open.left + 4, 500});
    g_appToolTip.Relay(f.bar.GetSafeHwnd(), WM_MOUSEMOVE, POINT{open.left + 4, open.top + 4});
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(g_appToolTip.GetSafeHwnd()); }, 5));
    QTest::qWait(200);
    PumpMessages();
    const QImage shot = Screenshot().copy(40, 0, 260, 200);
    // Stored before the checks on the golden picture, because a failing ASSERT ends the test and
    // the shot would not be kept.
    KeepShot(shot, "toolbar-overflow.png");
    const QImage golden(QStringLiteral(TVX_SOURCE_DIR "/MyApp/uikit/tests/res/ToolBarGolden.png"));
    ASSERT_FALSE(golden.isNull());
    // The loop reads both pictures at the same coordinates, so their sizes must agree first.
    ASSERT_EQ(golden.size(), shot.size());
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor a = shot.pixelColor(x, y), b = golden.pixelColor(x, y);
            // A pixel counts once if any one of its channels differs by more than 40, so slight
            // differences in shading are let through. The limit below is one percent of 260 * 200
            // = 52000 pixels, that is 520.
            differing += std::abs(a.red() - b.red()) > 40 || std::abs(a.green() - b.green()) > 40 ||
                         std::abs(a.blue() - b.blue()) > 40;
        }
    EXPECT_LE(differing, shot.width() * shot.height() / 100) << "pixels unlike the golden picture";
    g_appToolTip.Hide();
    // The list's items send their commands like the bar's buttons.
    const RECT item = f.bar.m_overflow.GetAt(0)->m_rect;
    const UINT itemId = f.bar.m_overflow.GetAt(0)->m_id;
    // The log still holds the command of the first click, which would spoil the exact comparison
    // below.
    f.frame.got.clear();
    Click(list, item.left + 10, (item.top + item.bottom) / 2);
    EXPECT_EQ(f.frame.Of(WM_COMMAND), std::vector<WPARAM>{itemId});
    // Passes whether the click destroyed the list window or only hid it.
    EXPECT_FALSE(IsWindow(list) && IsWindowVisible(list));
}

namespace {

// An owner with handlers: 1630 greyed and checked by its update handler,
// 1640 with a command handler only; the buttons are updated when asked.
class COwnerFrame : public CTestFrame {
public:
    // In MFC's update routing, an item whose state no update handler sets is enabled only if a
    // command handler exists for it. So 1640 stays enabled through its CN_COMMAND answer, 1631 has
    // neither and is greyed, and 1630 is greyed by its update handler although its command is
    // handled too.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override
    {
        if (code == CN_UPDATE_COMMAND_UI && id == 1630) {
            auto* ui = static_cast<CCmdUI*>(extra);
            ui->Enable(FALSE);
            ui->SetCheck(1);
            return TRUE;
        }
        if (code == CN_COMMAND && (id == 1640 || id == 1630)) return TRUE;
        return CTestFrame::OnCmdMsg(id, code, extra, info);
    }
    // Takes the update request before CTestFrame sees it, so it is kept in initOccasions and not
    // in got. The items are updated during the call, which means the sender finds their states set
    // when it returns. Commands still reach the log of the base class.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == GetInitPopupMessage()) {
            initOccasions.push_back(wParam);
            CVykToolBar::UpdateToolButtons(reinterpret_cast<CVykWndToolListBase*>(lParam), this, true);
            *result = 0;
            return TRUE;
        }
        return CTestFrame::OnWndMsg(message, wParam, lParam, result);
    }
    std::vector<WPARAM> initOccasions;
};

} // namespace

// Needs an owner with handlers, which CBarFixture does not have, so the set-up and the closing
// steps are written out here in the fixture's order.
TEST(ToolBar, PopupMenusAskTheOwnerToUpdateTheirItems)
{
    tbtest::CTestModule module;
    AfxSetResourceHandle(module.module);
    COwnerFrame frame;
    frame.CreateEx(0, nullptr, u"owner", WS_POPUP, RECT{60, 60, 400, 200}, nullptr, 0);
    CVykToolBar bar;
    bar.Create(frame, RECT{0, 0, 340, 30}, u"bar", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
    HMENU inner = CreatePopupMenu();
    AppendMenuW(inner, MF_STRING, 1641, u"Inner");
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1630, u"&Save");
    AppendMenuW(menu, MF_STRING, 1631, u"No handler");
    AppendMenuW(menu, MF_STRING, 1640, u"&Handled");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), u"Sub");

    ASSERT_TRUE(bar.ShowDropDownList(menu, VTB_SHOW_SYSCOMMAND, 200, 150, frame));
    ASSERT_TRUE(bar.m_popup && IsWindowVisible(bar.m_popup->GetSafeHwnd()));
    // One request only, and its wParam tells the owner that a stand-alone menu is opening, where a
    // list of the bar gives a button id.
    EXPECT_EQ(frame.initOccasions, std::vector<WPARAM>{VTB_INIT_SYSTEM_POPUP});
    CVykToolButtonDataList* items = bar.m_popup->GetList();
    EXPECT_EQ(items->GetAt(0)->m_state & (VTBST_DISABLED | VTBST_CHECKED), VTBST_DISABLED | VTBST_CHECKED);
    EXPECT_TRUE(items->GetAt(1)->m_state & VTBST_DISABLED) << "no handler: greyed";
    EXPECT_FALSE(items->GetAt(2)->m_state & VTBST_DISABLED);
    EXPECT_FALSE(items->GetAt(3)->m_state & VTBST_DISABLED) << "a submenu item stays";
    RECT placed{};
    GetWindowRect(bar.m_popup->GetSafeHwnd(), &placed);
    EXPECT_EQ(placed.left, 200);
    EXPECT_EQ(placed.top, 150);
    // Keyboard mode: the popup's own keys; a mnemonic sends the command.
    EXPECT_EQ(bar.m_popup->m_sysCommand, 1);
    // SendMessageW returns after the key has been handled, so the results can be checked at once
    // without pumping. The H is the mnemonic of "&Handled", which is enabled.
    SendMessageW(bar.m_popup->GetSafeHwnd(), WM_KEYDOWN, 'H', 0);
    // The window is gone but the popup object still exists, so asking it for its handle is valid
    // and gives null.
    EXPECT_FALSE(bar.m_popup->GetSafeHwnd()) << "a stand-alone popup closes with its command";
    EXPECT_EQ(frame.Of(WM_COMMAND), std::vector<WPARAM>{1640});
    // The popup was filled from this menu, so the menu is kept until the popup has closed; its
    // submenu goes with it.
    DestroyMenu(menu);
    bar.DestroyWindow();
    frame.DestroyWindow();
    AfxSetResourceHandle(nullptr);
}
