// A rounded popup under the window manager: real clicks (xdotool) in its
// cut corner reach the window below, clicks inside reach the popup, and the
// screen shows the window below in the corner. A locked framed window keeps
// its picture while another window passes over it.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ShowExposed.h"
#include "UiTestSupport.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

struct CClick {
    HWND hwnd;
    POINT client;
};
std::vector<CClick> g_clicks;
std::map<HWND, int> g_paints;

LRESULT ColourProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        ++g_paints[hwnd];
        PaintUserDataColour(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
        g_clicks.push_back({hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}});
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

const WCHAR* ColourClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiWmColourWindow", ColourProc);
    EXPECT_TRUE(registered);
    return u"TvxUiWmColourWindow";
}

HWND ColourPopup(int x, int y, int cx, int cy, COLORREF colour)
{
    const HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, ColourClass(), u"", WS_POPUP, x, y, cx, cy, nullptr, nullptr,
                                   nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return w;
}

// Pumps messages until the condition holds, up to two seconds.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QTest::qWait(10);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

QRgb ScreenPixel(int x, int y)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0);
}

} // namespace

TEST(WindowShapeWm, ClicksInTheCutCornerReachTheWindowBelow)
{
    const HWND below = ColourPopup(100, 100, 400, 300, RGB(255, 0, 0));
    ASSERT_TRUE(ShowUntilExposed(below, SW_SHOWNOACTIVATE));
    const HWND popup = ColourPopup(150, 150, 200, 100, RGB(0, 0, 255));
    ASSERT_EQ(1, SetWindowRgn(popup, CreateRoundRectRgn(0, 0, 200, 100, 16, 16), FALSE));
    ASSERT_TRUE(ShowUntilExposed(popup, SW_SHOWNOACTIVATE));
    UpdateWindow(below);
    UpdateWindow(popup);
    // The screen: blue inside the popup, the red window below in its corner.
    EXPECT_TRUE(PumpUntil([] { return ScreenPixel(250, 200) == qRgb(0, 0, 255); })) << std::hex << ScreenPixel(250, 200);
    EXPECT_TRUE(PumpUntil([] { return ScreenPixel(151, 151) == qRgb(255, 0, 0); })) << std::hex << ScreenPixel(151, 151);

    // Inside first: a click raises the window it reaches.
    g_clicks.clear();
    RunTool("xdotool mousemove 250 200 click 1");
    ASSERT_TRUE(PumpUntil([] { return !g_clicks.empty(); }));
    EXPECT_EQ(popup, g_clicks[0].hwnd);
    EXPECT_EQ(100, g_clicks[0].client.x);
    EXPECT_EQ(50, g_clicks[0].client.y);
    g_clicks.clear();
    RunTool("xdotool mousemove 151 151 click 1");
    ASSERT_TRUE(PumpUntil([] { return !g_clicks.empty(); }));
    EXPECT_EQ(below, g_clicks[0].hwnd);
    EXPECT_EQ(51, g_clicks[0].client.x);
    EXPECT_EQ(51, g_clicks[0].client.y);

    DestroyWindow(popup);
    DestroyWindow(below);
}

TEST(WindowShapeWm, ALockedWindowKeepsItsPictureUntilUnlocked)
{
    const HWND main = CreateWindowExW(0, ColourClass(), u"Locked", WS_OVERLAPPEDWINDOW, 200, 200, 400, 300,
                                      nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(main, GWLP_USERDATA, static_cast<LONG_PTR>(RGB(255, 0, 0)));
    ASSERT_TRUE(ShowUntilExposed(main, SW_SHOWNORMAL));
    POINT middle{200, 150};
    ClientToScreen(main, &middle);
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(middle.x, middle.y) == qRgb(255, 0, 0); }));

    // Locked at once: the new colour is owed, and another framed window
    // passing over the middle uncovers it, but no WM_PAINT comes and the
    // screen keeps the red picture.
    g_paints.clear();
    ASSERT_TRUE(LockWindowUpdate(main));
    SetWindowLongPtrW(main, GWLP_USERDATA, static_cast<LONG_PTR>(RGB(0, 160, 0)));
    InvalidateRect(main, nullptr, TRUE);
    const HWND cover = ColourPopup(middle.x - 60, middle.y - 40, 120, 80, RGB(0, 0, 255));
    ASSERT_TRUE(ShowUntilExposed(cover, SW_SHOWNOACTIVATE));
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(middle.x, middle.y) == qRgb(0, 0, 255); }));
    DestroyWindow(cover);
    PumpUntil([&] { return ScreenPixel(middle.x, middle.y) != qRgb(0, 0, 255); });
    QTest::qWait(200);
    const QImage locked = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_EQ(0, g_paints[main]);
    EXPECT_EQ(qRgb(255, 0, 0), locked.pixel(middle.x, middle.y));

    // Unlocked: the held-back paint comes, green on the screen.
    ASSERT_TRUE(LockWindowUpdate(nullptr));
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(middle.x, middle.y) == qRgb(0, 160, 0); }))
        << std::hex << ScreenPixel(middle.x, middle.y);
    EXPECT_GT(g_paints[main], 0);
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) {
        locked.save(QString::fromUtf8(keep) + "/locked.png");
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(keep) + "/unlocked.png");
    }
    DestroyWindow(main);
}
