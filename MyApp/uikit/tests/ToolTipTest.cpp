// The kit's tool tip on the test clock: the balloon's size from its lines,
// its place and tail at the screen's top, the show and hide times, the
// focus show that the pointer leaves alone, and the mouse hook that feeds
// it the pointer's moves.
#include <gtest/gtest.h>

#include <algorithm>

#include "KitTestSupport.h"
#include "desktop/Drawing.h"
#include "platform/uiapp.h"
#include "uikit/CVykToolTip.h"

using namespace kittest;

namespace {

struct CClock {
    CClock() { UiSetTestClock(TRUE); }
    ~CClock() { UiSetTestClock(FALSE); }
};

// A window with two tools: the left half (id 1) and the right half (id 2).
struct CTools {
    CWnd wnd;
    CVykToolTip tip;
    CTools(int x, int y)
    {
        wnd.CreateEx(0, nullptr, u"tools", WS_POPUP, RECT{x, y, x + 200, y + 40}, nullptr, 0);
        tip.Create(nullptr);
        const RECT left{0, 0, 100, 40}, right{100, 0, 200, 40};
        tip.SetTool(wnd, 1, &left, u"Left tool\nits second line", 0);
        tip.SetTool(wnd, 2, &right, u"Right", 0);
    }
    bool Shown() { return tip.GetSafeHwnd() && IsWindowVisible(tip.GetSafeHwnd()); }
};

SIZE GuiTextSize(const char16_t* text)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE s{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &s);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return s;
}

} // namespace

TEST(ToolTip, BoxTimesAndTools)
{
    CClock clock;
    CTools t(200, 300);
    ASSERT_TRUE(ShowAndWait(t.wnd));

    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{20, 20});
    EXPECT_EQ(t.tip.m_current, 0);
    const SIZE a = GuiTextSize(u"Left tool"), b = GuiTextSize(u"its second line");
    EXPECT_EQ(t.tip.m_textRect.left, 10);
    EXPECT_EQ(t.tip.m_textRect.right, std::max(a.cx, b.cx) + 20);
    EXPECT_EQ(t.tip.m_textRect.bottom, (a.cy + 2) + (b.cy + 2) + 4 + 20);
    RECT placed{};
    GetWindowRect(t.tip.GetSafeHwnd(), &placed);
    EXPECT_EQ(placed.bottom - placed.top, t.tip.m_textRect.bottom + 16);
    EXPECT_EQ(placed.bottom, 300 + 6) << "the tail reaches into the tool";
    EXPECT_EQ(placed.left, 200);

    // Shown after 300 ms, hidden 5 s after the show.
    EXPECT_FALSE(t.Shown());
    UiAdvanceTestClock(299);
    EXPECT_FALSE(t.Shown());
    UiAdvanceTestClock(1);
    EXPECT_TRUE(t.Shown());
    UiAdvanceTestClock(4699);
    EXPECT_TRUE(t.Shown());
    UiAdvanceTestClock(1);
    EXPECT_FALSE(t.Shown());

    // The same tool changes nothing; another restarts; outside every tool
    // and a click hide.
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{30, 20});
    EXPECT_FALSE(t.Shown());
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{150, 20});
    EXPECT_EQ(t.tip.m_current, 1);
    UiAdvanceTestClock(300);
    EXPECT_TRUE(t.Shown());
    t.tip.Relay(t.wnd, WM_LBUTTONDOWN, POINT{150, 20});
    EXPECT_FALSE(t.Shown());
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{20, 20});
    UiAdvanceTestClock(300);
    EXPECT_TRUE(t.Shown());
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{20, 60});
    EXPECT_EQ(t.tip.m_current, -1);
    EXPECT_FALSE(t.Shown());

    // Removing: the shown entry leaves no current one, an earlier entry
    // keeps the same one current.
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{150, 20});
    ASSERT_EQ(t.tip.m_current, 1);
    EXPECT_TRUE(t.tip.RemoveTool(t.wnd, 1));
    EXPECT_EQ(t.tip.m_current, 0);
    EXPECT_EQ(t.tip.m_tools[0].id, 2);
    EXPECT_TRUE(t.tip.RemoveTool(t.wnd, 2));
    EXPECT_EQ(t.tip.m_current, -1);
    EXPECT_FALSE(t.tip.RemoveTool(t.wnd, 2));

    // A tool without text hides the balloon instead of showing it empty;
    // id 0 stands for the whole window.
    t.tip.SetTool(t.wnd, 0, nullptr, nullptr, 0);
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{190, 35});
    EXPECT_EQ(t.tip.m_current, 0);
    UiAdvanceTestClock(300);
    EXPECT_FALSE(t.Shown());
}

TEST(ToolTip, FocusShowAndTheTopEdge)
{
    CClock clock;
    RECT work{};
    const RECT probe{10, 10, 20, 20};
    ASSERT_TRUE(GetWorkAreaForRect(&probe, &work));
    CTools t(work.left + 2, work.top + 4);
    ASSERT_TRUE(ShowAndWait(t.wnd));
    SetFocus(t.wnd);
    ASSERT_TRUE(GetFocus() != nullptr);

    t.tip.ShowForFocus(t.wnd, 2, nullptr);
    EXPECT_EQ(t.tip.m_current, 1);
    UiAdvanceTestClock(300);
    EXPECT_TRUE(t.Shown());
    // Near the top the balloon moves down into the work area; its tail
    // stays 16 pixels from its left edge.
    RECT placed{};
    GetWindowRect(t.tip.GetSafeHwnd(), &placed);
    EXPECT_GE(placed.top, work.top);
    EXPECT_GE(t.tip.m_tail[0].x, 16);
    EXPECT_EQ(t.tip.m_tail[1].y, t.tip.m_textRect.bottom - 2);

    // For 3 seconds the pointer changes nothing; a click hides it.
    for (int i = 0; i < 5; ++i) {
        t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{20, 60 + i});
        UiAdvanceTestClock(500);
        EXPECT_TRUE(t.Shown()) << i;
        EXPECT_EQ(t.tip.m_current, 1) << i;
    }
    t.tip.Relay(t.wnd, WM_LBUTTONDOWN, POINT{20, 20});
    EXPECT_FALSE(t.Shown());

    t.tip.ShowForFocus(t.wnd, 1, u"Given text");
    UiAdvanceTestClock(3000);
    t.tip.Relay(t.wnd, WM_MOUSEMOVE, POINT{20, 60});
    EXPECT_FALSE(t.Shown()) << "after 3 seconds the pointer counts again";
    EXPECT_EQ(t.tip.m_current, -1);
}

TEST(ToolTip, TheHookFeedsThePointer)
{
    CTools t(300, 400);
    ASSERT_TRUE(ShowAndWait(t.wnd));
    RunTool("xdotool mousemove " + At(ScreenPoint(t.wnd, 150, 20)));
    EXPECT_TRUE(PumpUntil([&] { return t.tip.m_current == 1; }, 5));
    EXPECT_TRUE(PumpUntil([&] { return t.Shown(); }, 5));
    RunTool("xdotool mousemove " + At(ScreenPoint(t.wnd, 40, 20)));
    EXPECT_TRUE(PumpUntil([&] { return t.tip.m_current == 0; }, 5));
    EXPECT_TRUE(PumpUntil([&] { return t.Shown(); }, 5));
    RunTool("xdotool click 1");
    EXPECT_TRUE(PumpUntil([&] { return !t.Shown(); }, 5));
}
