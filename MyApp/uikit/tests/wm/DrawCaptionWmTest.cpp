// The caption painter under the window manager with real pointer input:
// the manager keeps seeing the window's real title (after a change and
// after Detach), a double click on the painted caption maximises and
// restores, a press on the close button released elsewhere does nothing,
// a click on it closes the window.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "KitTestSupport.h"
#include "uikit/CVykDrawCaption.h"

using namespace kittest;

namespace {

int g_closes = 0;

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SYSCOMMAND && wParam == SC_CLOSE) ++g_closes;
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeFrame(const char16_t* title)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = u"TvxCaptionWmFrame";
        RegisterClassExW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, u"TvxCaptionWmFrame", title, WS_OVERLAPPEDWINDOW, 120, 120, 420, 240, nullptr,
                           nullptr, nullptr, nullptr);
}

std::string Tool(const std::string& command)
{
    std::string out;
    RunTool(command + " 2>&1", &out);
    return out;
}

// _NET_WM_NAME of the window the manager knows by this exact name, "" when
// it knows none.
std::string ManagerTitle(const std::string& name)
{
    const std::string ids = Tool("xdotool search --name '^" + name + "$'");
    std::smatch m;
    if (!std::regex_search(ids, m, std::regex(R"((\d+))"))) return "";
    const std::string prop = Tool("xprop -id " + m[1].str() + " _NET_WM_NAME");
    return std::regex_search(prop, m, std::regex(R"(= \"(.*)\")")) ? m[1].str() : "";
}

// Plays the input while this thread pumps the window's messages.
void PlayAndPump(const std::string& xdotool)
{
    std::thread input = Play(xdotool);
    PumpUntil([] { return false; }, 1);
    input.join();
    PumpUntil([] { return false; }, 0);
}

POINT WindowPoint(HWND hwnd, POINT inWindow)
{
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    return POINT{wr.left + inWindow.x, wr.top + inWindow.y};
}

POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

} // namespace

TEST(DrawCaptionWm, RealTitleDoubleClickAndClose)
{
    const HWND hwnd = MakeFrame(u"Caption wm");
    ASSERT_TRUE(hwnd);
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(hwnd), 1);
    ASSERT_TRUE(ShowAndWait(hwnd));
    SetActiveWindow(hwnd);
    EXPECT_TRUE(PumpUntil([] { return ManagerTitle("Caption wm") == "Caption wm"; }));

    SetWindowTextW(hwnd, u"Renamed %# wm");
    EXPECT_EQ(*caption.GetTitle(), u"Renamed %# wm");
    EXPECT_TRUE(PumpUntil([] { return ManagerTitle("Renamed %# wm") == "Renamed %# wm"; }));
    PumpUntil([] { return false; }, 1);
    KeepShot(Screenshot(), "draw-caption.png");

    // A double click on the painted title maximises, another restores.
    const POINT title = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    // Held as a hand holds it: the manager's move of the first press ends
    // with its release.
    const std::string twice = " mousedown 1 sleep 0.12 mouseup 1 sleep 0.05 mousedown 1 sleep 0.05 mouseup 1";
    PlayAndPump("mousemove " + At(title) + twice);
    EXPECT_TRUE(PumpUntil([&] { return IsZoomed(hwnd) != FALSE; }));
    PumpUntil([] { return false; }, 1);
    const POINT title2 = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    PlayAndPump("mousemove " + At(title2) + twice);
    EXPECT_TRUE(PumpUntil([&] { return !IsZoomed(hwnd); }));
    PumpUntil([] { return false; }, 1);

    // Pressed on close, released on the title: nothing.
    const POINT close = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kClose)));
    const POINT away = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    g_closes = 0;
    PlayAndPump("mousemove " + At(close) + " mousedown 1 sleep 0.2 mousemove " + At(away) + " sleep 0.2 mouseup 1");
    EXPECT_EQ(g_closes, 0);
    EXPECT_TRUE(IsWindow(hwnd));

    // Detach leaves the system title as it was last set.
    EXPECT_EQ(caption.Detach(), hwnd);
    EXPECT_EQ(ManagerTitle("Renamed %# wm"), "Renamed %# wm");
    ASSERT_EQ(caption.Attach(hwnd), 1);

    PumpUntil([] { return false; }, 1);
    PlayAndPump("mousemove " + At(close) + " sleep 0.6 click 1");
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(g_closes, 1);
}
