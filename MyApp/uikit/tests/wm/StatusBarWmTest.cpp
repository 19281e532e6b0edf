// The status bar's size grip under the window manager with a real drag:
// one started 10/10 px from the frame's bottom-right corner resizes the
// frame by the drag distance, one started 12/12 px does not; the sizes as
// the layer and as xwininfo read them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "KitTestSupport.h"
#include "XWindowRect.h"
#include "platform/afxwin.h"
#include "uikit/CVykStatusBar.h"

using namespace kittest;

TEST(StatusBarWm, TheGripResizesTheFrame)
{
    constexpr int kWidth = 400, kHeight = 200, kBar = 24;
    // The frame deletes itself when its window goes.
    CFrameWnd& frameWnd = *new CFrameWnd;
    CVykStatusBar bar;
    frameWnd.CreateEx(0, nullptr, u"status frame", WS_POPUP | WS_VISIBLE, RECT{80, 80, 80 + kWidth, 80 + kHeight},
                      nullptr, 0);
    bar.SetBarStyle(CBRS_ALIGN_BOTTOM | CBRS_SIZE_DYNAMIC);   // as the main frame sets it
    bar.Create(frameWnd, RECT{0, kHeight - kBar, kWidth, kHeight}, u"status", WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
               AFX_IDW_STATUS_BAR);
    bar.SetMessageText(u"Ready");
    bar.AddSizeGrip();
    const HWND frame = frameWnd.GetSafeHwnd();
    ASSERT_TRUE(ShowAndWait(frame));
    struct CCase {
        int inset;
        bool resizes;
    };
    for (const CCase& c : {CCase{10, true}, CCase{12, false}}) {
        SCOPED_TRACE(c.inset);
        const RECT before = LayerRectOf(frame);
        // The X server has the frame where the layer says it is.
        ASSERT_TRUE(PumpUntil([&] { return SameRect(XRectOf(frame), before); }, 5));
        RECT client{};
        GetClientRect(bar.GetSafeHwnd(), &client);
        const POINT start = ScreenPoint(bar.GetSafeHwnd(), client.right - c.inset, client.bottom - c.inset);
        const POINT end{start.x + 30, start.y + 20};
        std::thread input = Play("mousemove " + At(start) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " +
                                 At(POINT{start.x + 15, start.y + 10}) + " sleep 0.1 mousemove " + At(end) +
                                 " sleep 0.2 mouseup 1");
        PumpUntil([] { return false; }, 2);
        input.join();
        PumpUntil([] { return false; }, 0);
        const RECT after = LayerRectOf(frame);
        EXPECT_EQ(after.left, before.left);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.right - before.right, c.resizes ? 30 : 0);
        EXPECT_EQ(after.bottom - before.bottom, c.resizes ? 20 : 0);
        // The outer size as xwininfo reads it.
        EXPECT_TRUE(PumpUntil([&] { return SameRect(XRectOf(frame), after); }, 5));
        const RECT x = XRectOf(frame);
        EXPECT_EQ(x.right - x.left, kWidth + (c.resizes ? 30 : 0));
        EXPECT_EQ(x.bottom - x.top, kHeight + (c.resizes ? 20 : 0));
        if (c.resizes) SetWindowPos(frame, nullptr, before.left, before.top, kWidth, kHeight, SWP_NOZORDER);
        PumpUntil([&] { return SameRect(XRectOf(frame), before); }, 5);
        // The bar follows its frame's bottom edge.
        SetWindowPos(bar.GetSafeHwnd(), nullptr, 0, kHeight - kBar, kWidth, kBar, SWP_NOZORDER);
        PumpUntil([] { return false; }, 0);
    }
    bar.DestroyWindow();
    frameWnd.DestroyWindow();
}
