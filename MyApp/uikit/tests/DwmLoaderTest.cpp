// The DPI functions bound to the desktop layer's per-window DPI and
// metrics, and the counted binding of the window manager's stand-in,
// which reports no composition.
#include <gtest/gtest.h>

#include "platform/monitors.h"
#include "platform/system.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "uikit/DwmLoader.h"

namespace {

int g_dpiChanges = 0;

LRESULT DpiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DPICHANGED) ++g_dpiChanges;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Pump()
{
    for (int round = 0; round < 2; ++round) {
        PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && msg.message == WM_APP + 7) break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

LOGFONTW FontOf(HFONT f)
{
    LOGFONTW lf{};
    EXPECT_EQ(static_cast<int>(sizeof lf), GetObjectW(f, sizeof lf, &lf));
    return lf;
}

} // namespace

TEST(DwmLoader, CountsLoadsAsTheBindingIsShared)
{
    // Two loaders, one load each: the second unload frees the binding.
    {
        CDwmLoader a, b;
        EXPECT_TRUE(a.Load());
        EXPECT_TRUE(b.Load());
        EXPECT_EQ(2, g_dwmLoadCount.load());
        EXPECT_FALSE(a.Unload());
        EXPECT_TRUE(a.IsLoaded());
        EXPECT_TRUE(b.Unload());
        EXPECT_FALSE(b.IsLoaded());
        EXPECT_EQ(0, g_dwmLoadCount.load());
        BOOL on = TRUE;
        EXPECT_EQ(DWM_E_COMPOSITIONDISABLED, a.IsCompositionEnabled(&on));
        EXPECT_FALSE(on);
        DWORD policy = 0;
        EXPECT_EQ(DWM_E_COMPOSITIONDISABLED, a.SetWindowAttribute(nullptr, DWMWA_NCRENDERING_POLICY, &policy, 4));
    }
    // One loader loading twice and unloading twice: the process-wide count
    // stays at 1 and the binding with it.
    CDwmLoader c;
    EXPECT_TRUE(c.Load());
    EXPECT_TRUE(c.Load());
    EXPECT_FALSE(c.Unload());
    EXPECT_FALSE(c.Unload());
    EXPECT_EQ(0, c.GetLoadCount());
    EXPECT_EQ(1, g_dwmLoadCount.load());
    EXPECT_TRUE(c.IsLoaded());
    // Bound, the stand-in answers: no composition.
    BOOL on = TRUE;
    EXPECT_EQ(S_OK, c.IsCompositionEnabled(&on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(g_dwmCompositionEnabled);
    RECT bounds;
    EXPECT_EQ(DWM_E_COMPOSITIONDISABLED, c.GetWindowAttribute(nullptr, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds));
    // A loader that never loaded takes nothing away when it goes.
    { CDwmLoader idle; }
    EXPECT_TRUE(c.IsLoaded());
    EXPECT_EQ(1, g_dwmLoadCount.load());
}

TEST(DpiBinding, ScreenAndWindowDpiMetricsAndTheMenuFont)
{
    int x = 0, y = 0;
    GetWindowDpiSafe(nullptr, x, y);   // no window: the screen's
    EXPECT_EQ(96, x);
    EXPECT_EQ(96, y);
    EXPECT_EQ(96, g_screenDpiX);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DpiProc;
    wc.lpszClassName = u"TvxUikitDpi";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND hwnd = CreateWindowExW(0, u"TvxUikitDpi", u"DPI", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 200, 120, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    Pump();
    x = y = 0;
    GetWindowDpiSafe(hwnd, x, y);
    EXPECT_EQ(96, x);
    // The window moves to a screen of 144 dpi: it hears WM_DPICHANGED and
    // its DPI follows.
    const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 144));
    Pump();
    EXPECT_EQ(1, g_dpiChanges);
    GetWindowDpiSafe(hwnd, x, y);
    EXPECT_EQ(144, x);
    EXPECT_EQ(144, y);
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 96));
    Pump();
    DestroyWindow(hwnd);
    // Metrics for a DPI; an index that is 0 at every DPI falls back to 0.
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CYCAPTION, 192), GetSystemMetricsSafe(SM_CYCAPTION, 192));
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), GetSystemMetricsSafe(SM_CYCAPTION, 0));
    EXPECT_EQ(0, GetSystemMetricsSafe(999, 144));
    NONCLIENTMETRICSW ncm;
    ASSERT_TRUE(GetNonClientMetricsSafe(ncm, 144));
    EXPECT_EQ(504u, ncm.cbSize);
    // The menu font at 144 is 1.5 times as high and keeps its character
    // set unless one is given.
    HFONT at96 = CreateMenuFont(96, 0), at144 = CreateMenuFont(144, 0), greek = CreateMenuFont(96, 161);
    const LOGFONTW a = FontOf(at96), b = FontOf(at144), g = FontOf(greek);
    EXPECT_NE(0, a.lfHeight);
    EXPECT_EQ(a.lfHeight * 3 / 2, b.lfHeight);
    EXPECT_EQ(a.lfCharSet, b.lfCharSet);
    EXPECT_EQ(ncm.lfMenuFont.lfCharSet, b.lfCharSet);
    EXPECT_EQ(161, g.lfCharSet);
    DeleteObject(at96);
    DeleteObject(at144);
    DeleteObject(greek);
}
