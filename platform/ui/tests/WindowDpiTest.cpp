// A top-level window whose screen's DPI changes hears WM_DPICHANGED once,
// with its rectangle for the new DPI; its DPI and metrics follow.
#include <gtest/gtest.h>
#include <vector>

#include "UiTestSupport.h"
#include "platform/monitors.h"
#include "platform/uiapp.h"

namespace {

struct CDpiChange {
    WPARAM wParam;
    RECT suggested;
};
std::vector<CDpiChange> g_changes;

// Takes the suggested rectangle, as a window aware of the DPI does.
LRESULT DpiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DPICHANGED) {
        const RECT r = *reinterpret_cast<const RECT*>(lParam);
        g_changes.push_back({wParam, r});
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

TEST(WindowDpi, AScreenOf144DpiGivesOneChangeWithARectangleOneAndAHalfTimesAsLarge)
{
    uitest::RegisterTestClass(u"TvxDpiTest", DpiProc);
    HWND hwnd = CreateWindowExW(0, u"TvxDpiTest", u"DPI", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 200, 120, nullptr,
                                nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, u"TvxDpiTest", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, hwnd, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, child);
    uitest::PumpTwoRounds(WM_APP + 9);
    const UINT before = GetDpiForWindow(hwnd);
    ASSERT_EQ(96u, before);
    RECT r{};
    GetWindowRect(hwnd, &r);
    g_changes.clear();
    const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 144));
    uitest::PumpTwoRounds(WM_APP + 9);
    ASSERT_EQ(1u, g_changes.size());
    EXPECT_EQ(144, LOWORD(g_changes[0].wParam));
    EXPECT_EQ(144, HIWORD(g_changes[0].wParam));
    const RECT s = g_changes[0].suggested;
    EXPECT_EQ(r.left, s.left);
    EXPECT_EQ(r.top, s.top);
    EXPECT_EQ((r.right - r.left) * 3 / 2, s.right - s.left);
    EXPECT_EQ((r.bottom - r.top) * 3 / 2, s.bottom - s.top);
    RECT now{};
    GetWindowRect(hwnd, &now);
    EXPECT_EQ(s.right - s.left, now.right - now.left);
    // The window and its children are at 144 now, their metrics with them.
    EXPECT_EQ(144u, GetDpiForWindow(hwnd));
    EXPECT_EQ(144u, GetDpiForWindow(child));
    EXPECT_EQ(24, GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(child)));
    // A window made there starts at 144 and hears nothing.
    HWND later = CreateWindowExW(0, u"TvxDpiTest", u"Later", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 100, 80,
                                 nullptr, nullptr, nullptr, nullptr);
    uitest::PumpTwoRounds(WM_APP + 9);
    EXPECT_EQ(144u, GetDpiForWindow(later));
    // The same DPI again is no change.
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 144));
    EXPECT_EQ(1u, g_changes.size());
    // Back to the screen's own.
    ASSERT_TRUE(UiSetMonitorDpiForTest(monitor, 96));
    EXPECT_EQ(3u, g_changes.size());
    EXPECT_EQ(96u, GetDpiForWindow(hwnd));
    EXPECT_FALSE(UiSetMonitorDpiForTest(nullptr, 144));
    DestroyWindow(later);
    DestroyWindow(hwnd);
}
