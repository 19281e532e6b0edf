// The main frame when its screen's DPI changes (the window moved to
// another screen): it takes the suggested rectangle and its bars follow.
#include <gtest/gtest.h>

#include "platform/monitors.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "shell/MainFrame.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"

namespace {

// Measures the whole window in screen pixels, borders included, so the bars can be compared before
// and after a DPI change.
int HeightOf(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r.bottom - r.top;
}

}   // namespace

TEST(ShellFrame, ADpiChangeMovesTheFrameToTheSuggestedRectangleAndScalesItsBars)
{
    tagSHELL_STATE& s = ShellState();
    s.hProgramModule = s.hResModule = GetModuleHandleW(nullptr);
    s.szCaption = u"Tarvenix 2026";
    CKestraneDoc doc;
    CCreateContext context;
    context.m_pNewView = new CKestraneView;
    context.m_pCurrentDoc = &doc;
    auto* frame = new CMainFrame;   // the frame deletes itself when destroyed
    ASSERT_TRUE(frame->LoadFrame(100, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context));
    frame->ShowWindow(SW_SHOW);
    RECT before{};
    GetWindowRect(frame->GetSafeHwnd(), &before);
    const int menuBefore = HeightOf(frame->m_wndMenuBar.GetSafeHwnd());
    const int toolBefore = HeightOf(frame->m_wndToolBar.GetSafeHwnd());
    ASSERT_GT(menuBefore, 0);

    HMONITOR monitor = MonitorFromWindow(frame->GetSafeHwnd(), MONITOR_DEFAULTTONEAREST);
    // 192 is twice 96, so the doubled sizes expected below hold only when the frame starts on a
    // screen of 96 DPI.
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 192));
    EXPECT_EQ(192, frame->m_dpiX);
    EXPECT_EQ(192, frame->m_dpiY);
    RECT after{};
    GetWindowRect(frame->GetSafeHwnd(), &after);
    EXPECT_NEAR(2 * (before.right - before.left), after.right - after.left, 4);
    EXPECT_NEAR(2 * (before.bottom - before.top), after.bottom - after.top, 4);
    // The bars need to grow by half at least, not exactly double: one of 20 pixels passes from 30
    // on.
    EXPECT_GE(HeightOf(frame->m_wndMenuBar.GetSafeHwnd()), menuBefore * 3 / 2) << "the menu bar kept its height";
    EXPECT_GE(HeightOf(frame->m_wndToolBar.GetSafeHwnd()), toolBefore * 3 / 2) << "the tool bar kept its height";

    // Going back must give the menu bar its exact first height, so rounding may not add up from
    // one change to the next.
    UiSetMonitorDpiForTest(monitor, 96);
    EXPECT_EQ(96, frame->m_dpiY);
    EXPECT_EQ(menuBefore, HeightOf(frame->m_wndMenuBar.GetSafeHwnd()));
    // The document is a local variable, so the frame has to go before the test returns; the
    // pointer is dead after this call.
    frame->DestroyWindow();
}
