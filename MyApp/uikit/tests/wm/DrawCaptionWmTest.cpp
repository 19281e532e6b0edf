// The caption painter under the window manager with real pointer input:
// the manager keeps seeing the window's real title (after a change and
// after Detach), a double click on the painted caption maximises and
// restores, a press on the close button released elsewhere does nothing,
// a click on it closes the window; a right click opens the kit's system
// menu at the pointer, which Escape closes and whose Close closes the
// window.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>

#include "KitTestSupport.h"
#include "XWindowRect.h"
#include "uikit/CVykDrawCaption.h"
#include "uikit/CVykToolBarButtonList.h"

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

    // A double click on the painted title maximises, another restores: the
    // frame's outer size as xwininfo reads it follows the layer's.
    const RECT normal = LayerRectOf(hwnd);
    EXPECT_TRUE(PumpUntil([&] { return SameRect(XRectOf(hwnd), normal); }));
    const POINT title = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    // Held as a hand holds it: the manager's move of the first press ends
    // with its release.
    const std::string twice = " mousedown 1 sleep 0.12 mouseup 1 sleep 0.05 mousedown 1 sleep 0.05 mouseup 1";
    PlayAndPump("mousemove " + At(title) + twice);
    EXPECT_TRUE(PumpUntil([&] { return IsZoomed(hwnd) != FALSE; }));
    PumpUntil([] { return false; }, 1);
    const RECT zoomed = LayerRectOf(hwnd);
    EXPECT_TRUE(PumpUntil([&] { return SameRect(XRectOf(hwnd), zoomed); }))
        << XRectOf(hwnd).right - XRectOf(hwnd).left << "x" << XRectOf(hwnd).bottom - XRectOf(hwnd).top;
    EXPECT_GT(zoomed.right - zoomed.left, normal.right - normal.left + 400);
    EXPECT_GT(zoomed.bottom - zoomed.top, normal.bottom - normal.top + 400);
    const POINT title2 = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    PlayAndPump("mousemove " + At(title2) + twice);
    EXPECT_TRUE(PumpUntil([&] { return !IsZoomed(hwnd); }));
    PumpUntil([] { return false; }, 1);
    EXPECT_TRUE(PumpUntil([&] {
        const RECT x = XRectOf(hwnd);
        return x.right - x.left == normal.right - normal.left && x.bottom - x.top == normal.bottom - normal.top;
    }));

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

namespace {

// The kit's list on the screen, null while none is.
CVykToolBarButtonList* OpenList()
{
    const HWND list = FindWindowW(VTB_LIST_CLASS, nullptr);
    return list && IsWindowVisible(list) ? dynamic_cast<CVykToolBarButtonList*>(CWnd::FromHandlePermanent(list)) : nullptr;
}

// Right-clicks at a screen point; once the menu is on the screen, onOpen
// (on this thread, inside the menu's loop) looks at it and gives the input
// that ends it. True when the menu opened and that input closed it within
// 3 s; a menu still open then is closed here, so the test goes on.
bool RightClickAndAnswer(POINT at, const std::function<std::string(CVykToolBarButtonList&)>& onOpen)
{
    std::mutex lock;
    std::string answer;
    std::atomic<bool> answered{false}, played{false};
    bool opened = false, stuck = false;
    auto playedAt = std::chrono::steady_clock::now();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CVykToolBarButtonList* list = OpenList();
        if (list && !opened) {
            opened = true;
            RECT r{};
            GetClientRect(list->GetSafeHwnd(), &r);
            if (QWidget* w = WidgetAt(list->GetSafeHwnd(), POINT{r.right / 2, r.bottom / 2}))
                QTest::qWaitForWindowExposed(w->window(), 5000);
            std::lock_guard<std::mutex> g(lock);
            answer = onOpen(*list);
            answered = true;
        } else if (list && played && std::chrono::steady_clock::now() - playedAt > std::chrono::seconds(3)) {
            stuck = true;
            list->DestroyWindow();
        }
    });
    poll.start();
    std::thread input([&] {
        RunTool("xdotool mousemove " + At(at) + " sleep 0.3 click 3");
        for (int i = 0; i < 100 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (answered) {
            std::lock_guard<std::mutex> g(lock);
            RunTool("xdotool " + answer);
        }
        playedAt = std::chrono::steady_clock::now();
        played = true;
    });
    PumpUntil([&] { return played && !OpenList(); }, 20);
    input.join();
    poll.stop();
    return opened && !stuck && !OpenList();
}

} // namespace

TEST(DrawCaptionWm, RightReleaseOpensTheKitSystemMenu)
{
    g_closes = 0;
    const HWND hwnd = MakeFrame(u"System menu wm");
    ASSERT_TRUE(hwnd);
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(hwnd), 1);
    ASSERT_TRUE(ShowAndWait(hwnd));
    SetActiveWindow(hwnd);
    PumpUntil([] { return false; }, 1);

    const POINT title = WindowPoint(hwnd, Middle(caption.GetElementRect(CVykDrawCaption::kTitle)));
    RECT placed{};
    UINT states[6] = {};
    bool images[6] = {};
    const UINT ids[6] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE};
    ASSERT_TRUE(RightClickAndAnswer(title, [&](CVykToolBarButtonList& list) {
        GetWindowRect(list.GetSafeHwnd(), &placed);
        for (int i = 0; i < 6; ++i)
            if (CVykToolButtonData* b = list.GetList()->FindByIdDeep(ids[i])) {
                states[i] = b->m_state & (VTBST_DISABLED | VTBST_CHECKED);
                images[i] = b->m_image >= 0 && (b->m_style & VTBS_IMAGE);
            }
        PumpUntil([] { return false; }, 1);
        KeepShot(Screenshot(), "draw-caption-system-menu.png");
        return std::string("key Escape");
    }));
    EXPECT_EQ(placed.left, title.x);
    EXPECT_EQ(placed.top, title.y);
    // Not maximised: only restore is greyed; the strip's commands have images.
    const UINT disabled[6] = {VTBST_DISABLED, 0, 0, 0, 0, 0};
    const bool imaged[6] = {true, false, false, true, true, true};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(states[i], disabled[i]);
        EXPECT_EQ(images[i], imaged[i]);
    }
    EXPECT_EQ(g_closes, 0);
    EXPECT_TRUE(IsWindow(hwnd));

    // Close chosen with the pointer: SC_CLOSE reaches the window, which closes.
    ASSERT_TRUE(RightClickAndAnswer(title, [&](CVykToolBarButtonList& list) {
        CVykToolButtonData* close = list.GetList()->FindByIdDeep(SC_CLOSE);
        if (!close) return std::string("key Escape");
        return "mousemove " + At(ScreenPoint(list.GetSafeHwnd(), (close->m_rect.left + close->m_rect.right) / 2,
                                             (close->m_rect.top + close->m_rect.bottom) / 2)) +
               " sleep 0.3 click 1";
    }));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(g_closes, 1);
}
