// The frame animation and the turning page, driven by the layer's test
// clock: every frame is counted and probed without sleeping.
#include <gtest/gtest.h>

#include "ToolButtonTestSupport.h"
#include "platform/uiapp.h"
#include "uikit/CVykAnimation.h"
#include "uikit/CVykToolBarBaseData.h"
#include "uikit/CVykToolButtonData.h"
#include "uikit/CVykToolButtonOwnerDraw.h"

using namespace tbtest;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);

// The test frames: frame n is (25 n, 0, 0) in its left 16 columns, clear
// on the right; the overlay puts a blue 3 x 3 block at (2, 2).
COLORREF FrameColour(int n) { return RGB(25 * n, 0, 0); }

class CAnimationTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, module.module);
        UiSetTestClock(TRUE);
    }
    void TearDown() override { UiSetTestClock(FALSE); }

    // What the window shows of a frame drawn at (x, y): the frame's
    // colour, what lies under its clear half, the overlay.
    struct CShown {
        COLORREF frame, under, overlay;
    };
    CShown Shown(int x, int y) const
    {
        return {window.At(x + 8, y + 20), window.At(x + 24, y + 20), window.At(x + 3, y + 3)};
    }

    CTestModule module;
    CTestWindow window{kWhite};
};

} // namespace

TEST_F(CAnimationTest, AForwardRunDrawsEveryFrameAtItsIntervalAndStops)
{
    CVykAnimation real;
    EXPECT_TRUE(real.LoadStrips(AfxGetInstanceHandle(), u"TurnPage", u"TurnPen", 31, 31, true));
    EXPECT_EQ(10, real.GetFrameCount());   // the shipped 310-pixel strip

    CVykAnimation animation;
    ASSERT_TRUE(animation.LoadStrips(module.module, u"TestFrames", u"TestPen", 31, 31, true));
    EXPECT_EQ(10, animation.GetFrameCount());
    animation.SetTint(kWhite);   // no tint
    HBITMAP under = SolidBitmap(100, 60, kGreen);
    animation.Start(window.hwnd, 20, 10, under, 40, 5, true);
    DeleteObject(under);
    EXPECT_TRUE(animation.IsPlaying());
    UiAdvanceTestClock(49);
    EXPECT_EQ(kWhite, Shown(20, 10).frame);   // nothing before the first tick
    for (int n = 0; n < 10; ++n) {
        UiAdvanceTestClock(n ? 50 : 1);
        const CShown shown = Shown(20, 10);
        EXPECT_EQ(FrameColour(n), shown.frame) << n;
        EXPECT_EQ(kGreen, shown.under) << n;
        EXPECT_EQ(RGB(0, 0, 255), shown.overlay) << n;
        EXPECT_EQ(n < 9, animation.IsPlaying()) << n;
    }
    // Stopped: later ticks draw nothing.
    RedrawWindow(window.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    UiAdvanceTestClock(200);
    EXPECT_EQ(kWhite, Shown(20, 10).frame);
    EXPECT_EQ(kWhite, window.At(5, 5));   // outside the frame nothing was touched
}

TEST_F(CAnimationTest, BackwardStartsAtTheLastFrameAndARestartKeepsTheTimer)
{
    CVykAnimation animation;
    ASSERT_TRUE(animation.LoadStrips(module.module, u"TestFrames", u"TestPen", 31, 31, true));
    animation.SetTint(kWhite);
    animation.Start(window.hwnd, 50, 20, nullptr, 0, 0, false);   // over what the window shows
    UiAdvanceTestClock(50);
    EXPECT_EQ(FrameColour(9), Shown(50, 20).frame);
    EXPECT_EQ(kWhite, Shown(50, 20).under);
    UiAdvanceTestClock(100);
    EXPECT_EQ(FrameColour(7), Shown(50, 20).frame);

    // 20 ms after a tick, a forward restart over yellow: the running
    // timer's next tick (30 ms on) already draws the new first frame.
    UiAdvanceTestClock(20);
    HBITMAP yellow = SolidBitmap(31, 31, kYellow);
    animation.Start(window.hwnd, 50, 20, yellow, 0, 0, true);
    DeleteObject(yellow);
    EXPECT_EQ(0, animation.GetCurrentFrame());
    UiAdvanceTestClock(30);
    EXPECT_EQ(FrameColour(0), Shown(50, 20).frame);
    EXPECT_EQ(kYellow, Shown(50, 20).under);
    UiAdvanceTestClock(50 * 9);
    EXPECT_EQ(FrameColour(9), Shown(50, 20).frame);
    EXPECT_FALSE(animation.IsPlaying());
}

TEST_F(CAnimationTest, MissingStripsDrawNothingAndStartNoTimer)
{
    CVykAnimation animation;
    EXPECT_FALSE(animation.LoadStrips(module.module, u"NoSuchFrames", u"NoSuchPen", 31, 31, true));
    EXPECT_EQ(0, animation.GetFrameCount());
    animation.Start(window.hwnd, 20, 10, nullptr, 0, 0, true);
    EXPECT_FALSE(animation.IsPlaying());
    HDC dc = GetDC(window.hwnd);
    animation.DrawFrame(dc, 20, 10, 0);
    ReleaseDC(window.hwnd, dc);
    UiAdvanceTestClock(500);
    EXPECT_EQ(kWhite, Shown(20, 10).frame);

    // The overlay alone still counts and draws its frames.
    CVykAnimation overlayOnly;
    EXPECT_FALSE(overlayOnly.LoadStrips(module.module, u"NoSuchFrames", u"TestPen", 31, 31, true));
    EXPECT_EQ(10, overlayOnly.GetFrameCount());
    dc = GetDC(window.hwnd);
    overlayOnly.DrawFrame(dc, 20, 10, 4);
    ReleaseDC(window.hwnd, dc);
    EXPECT_EQ(RGB(0, 0, 255), Shown(20, 10).overlay);
}

TEST_F(CAnimationTest, TheTurningPagePlaysOnHoverBackOnLeaveAndStandsStillOnRepaints)
{
    const COLORREF bar = RGB(40, 80, 120);
    CVykToolBarBaseData look;
    look.m_hWnd = window.hwnd;
    int backgrounds = 0;
    CVykToolButtonDrawTurningPage page(&look, [&](HDC dc, const RECT* rect) {
        ++backgrounds;
        HBRUSH brush = CreateSolidBrush(bar);
        FillRect(dc, rect, brush);
        DeleteObject(brush);
    });
    EXPECT_EQ(1, page.WantsDefaultBackground(nullptr));
    ASSERT_EQ(10, page.m_animation.GetFrameCount());
    CVykToolButtonData button;
    button.m_id = VTB_ID_TURN_PAGE;
    button.m_rect = {200, 5, 231, 36};
    // A point of the corner uncovered in the last frame and clear in the
    // first (frame origin at right - 31, top - 3).
    const int px = 200 + 20, py = 2 + 5;
    auto repaint = [&] {
        SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(bar));
        RedrawWindow(window.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = GetDC(window.hwnd);
        EXPECT_EQ(1, page.DrawButton(dc, &button));
        ReleaseDC(window.hwnd, dc);
    };

    repaint();   // not hot: the first frame, still
    EXPECT_FALSE(page.m_animation.IsPlaying());
    EXPECT_EQ(bar, window.At(px, py));
    EXPECT_EQ(0, backgrounds);

    button.m_state = VTBST_HOT;   // hover: one forward run over the bar's background
    repaint();
    EXPECT_TRUE(page.m_animation.IsPlaying());
    EXPECT_EQ(1, backgrounds);
    EXPECT_EQ(&button, page.m_lastButton);
    UiAdvanceTestClock(450);
    EXPECT_TRUE(page.m_animation.IsPlaying());
    UiAdvanceTestClock(50);
    EXPECT_FALSE(page.m_animation.IsPlaying());
    const COLORREF curled = window.At(px, py);
    EXPECT_NE(bar, curled);

    repaint();   // still hot: the last frame, no new run
    EXPECT_FALSE(page.m_animation.IsPlaying());
    EXPECT_EQ(curled, window.At(px, py));
    EXPECT_EQ(1, backgrounds);

    button.m_state = 0;   // leave: backwards, ending on the first frame
    repaint();
    EXPECT_TRUE(page.m_animation.IsPlaying());
    UiAdvanceTestClock(50);
    EXPECT_EQ(curled, window.At(px, py));   // frame 9 first
    UiAdvanceTestClock(450);
    EXPECT_FALSE(page.m_animation.IsPlaying());
    EXPECT_EQ(bar, window.At(px, py));
    EXPECT_EQ(2, backgrounds);
}
