// The caption painter on a layer frame: the band's geometry and hit tests
// at 96 and 144 DPI, presses turned into double clicks and system
// commands, the real title kept, and the system menu at the cursor.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "uikit/CVykDrawCaption.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/DwmLoader.h"

using namespace kittest;

namespace {

// The lParam is not kept, so tests can match a press by its hit code and a command by its
// identifier, but not by position.
struct CSeen {
    UINT message;
    WPARAM wParam;
};
// Shared by the frames of every test here. Showing or activating a window also adds entries, so a
// test clears it right before the messages it wants to count.
std::vector<CSeen> g_seen;

// The frame's own procedure: records what reaches it; presses are kept
// from the layer's move so no drag starts.
LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
    case WM_ACTIVATE:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCLBUTTONUP:
        // Recorded, then passed on to the default procedure, so these messages keep their effect:
        // SC_CLOSE really destroys the window and a maximise command really zooms it.
        g_seen.push_back({message, wParam});
        break;
    case WM_NCLBUTTONDOWN:
        g_seen.push_back({message, wParam});
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Both values must match exactly. A WM_SYSCOMMAND counts only if its whole wParam equals the
// command, with no extra low bits set.
int Count(UINT message, WPARAM wParam)
{
    int n = 0;
    for (const CSeen& s : g_seen) n += s.message == message && s.wParam == wParam;
    return n;
}

// The frame is unowned and 400 by 220 pixels, and the geometry test writes those two numbers out
// as literals. It stays hidden unless the style includes WS_VISIBLE.
HWND MakeFrame(DWORD style, const char16_t* title = u"Caption frame")
{
    static bool registered = false;
    // A class name can be registered only once per process, and several tests in the same run come
    // through here.
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FrameProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = u"TvxCaptionTestFrame";
        RegisterClassExW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, u"TvxCaptionTestFrame", title, style, 60, 60, 400, 220, nullptr, nullptr, nullptr,
                           nullptr);
}

// Turns a point relative to the window's corner into the packed screen point that non-client
// messages carry. The rectangle is read on each call, so the result still fits after the frame was
// moved, maximised or restored.
LPARAM ScreenParam(HWND hwnd, int x, int y)
{
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    return MAKELPARAM(static_cast<WORD>(wr.left + x), static_cast<WORD>(wr.top + y));
}

POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Holds up to 63 characters and cuts a longer title. The zeroed buffer makes a failed read come
// back as an empty string.
std::u16string WindowText(HWND hwnd)
{
    char16_t text[64] = {};
    GetWindowTextW(hwnd, text, 64);
    return text;
}

} // namespace

TEST(DrawCaption, GeometryAndHitTestsAtBothDpis)
{
    const HWND hwnd = MakeFrame(WS_OVERLAPPEDWINDOW);
    ASSERT_TRUE(hwnd);
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(hwnd), 1);
    // Attaching again to the same window succeeds but is not counted: at the end of this test the
    // first Detach already releases the frame and the second returns null.
    EXPECT_EQ(caption.Attach(hwnd), 1);
    EXPECT_EQ(caption.GetBorderWidth(), 1);

    // The client area starts below the band, inside a one-pixel border.
    RECT wr{}, cr{};
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.x - wr.left, 1);
    EXPECT_EQ(origin.y - wr.top, caption.GetBandHeight());
    // The width loses a border pixel on both sides. The height loses the band at the top and one
    // border pixel at the bottom.
    EXPECT_EQ(cr.right, 400 - 2);
    EXPECT_EQ(cr.bottom, 220 - caption.GetBandHeight() - 1);

    struct CDpiCase {
        int dpi, min, max, close;
    };
    // The widths grow with the DPI: 26 * 144 / 96 = 39, and 43 * 144 / 96 = 64.5, which is
    // expected rounded up to 65.
    for (const CDpiCase& c : {CDpiCase{96, 26, 26, 43}, CDpiCase{144, 39, 39, 65}}) {
        SCOPED_TRACE(c.dpi);
        // Called directly instead of through a DPI message. The frame is expected to stay 400 by
        // 220, so the same w and h serve both rounds.
        caption.OnDpiChanged(c.dpi, c.dpi);
        const int metric = GetSystemMetricsSafe(SM_CYCAPTION, c.dpi);
        EXPECT_EQ(caption.GetCaptionHeight(), metric <= 18 ? 19 : metric);
        const int band = caption.GetBandHeight();
        EXPECT_EQ(band, caption.GetCaptionHeight() + 6);
        const auto width = [&](int e) { return caption.GetElementRect(e).right - caption.GetElementRect(e).left; };
        EXPECT_EQ(width(CVykDrawCaption::kMinimize), c.min);
        EXPECT_EQ(width(CVykDrawCaption::kMaximize), c.max);
        EXPECT_EQ(width(CVykDrawCaption::kClose), c.close);
        EXPECT_EQ(caption.GetElementRect(CVykDrawCaption::kClose).right, 400 - 3);
        EXPECT_EQ(caption.GetElementRect(CVykDrawCaption::kIcon).left, 8);
        // The icon starts at 8 and is followed by 3 pixels that do not scale: the right edge is 8
        // + 16 + 3 = 27 at 96 DPI and 8 + 24 + 3 = 35 at 144.
        EXPECT_EQ(caption.GetElementRect(CVykDrawCaption::kIcon).right, 8 + MulDiv(16, c.dpi, 96) + 3);

        // t is the thickness of the resize edge. The sides are not symmetrical: x = 3 already
        // belongs to the client area, while x = 397 belongs to neither the client area nor the
        // right edge.
        const int w = 400, h = 220, t = 3;
        struct CHit {
            POINT at;   // window coordinates
            LRESULT code;
        };
        const CHit hits[] = {
            {{w / 2, h / 2}, HTCLIENT},
            {{t, band}, HTCLIENT},
            {Middle(caption.GetElementRect(CVykDrawCaption::kIcon)), HTSYSMENU},
            {Middle(caption.GetElementRect(CVykDrawCaption::kTitle)), HTCAPTION},
            {Middle(caption.GetElementRect(CVykDrawCaption::kMinimize)), HTMINBUTTON},
            {Middle(caption.GetElementRect(CVykDrawCaption::kMaximize)), HTMAXBUTTON},
            {Middle(caption.GetElementRect(CVykDrawCaption::kClose)), HTCLOSE},
            {{w - 4, band - 1}, HTCAPTION},   // below the buttons, in the band
            {{0, 0}, HTTOPLEFT},
            {{w - 1, 1}, HTTOPRIGHT},
            {{w / 2, 1}, HTTOP},
            {{0, h - 1}, HTBOTTOMLEFT},
            {{w - 1, h - 1}, HTBOTTOMRIGHT},
            {{w / 2, h - 1}, HTBOTTOM},
            {{1, h / 2}, HTLEFT},
            {{w - 1, h / 2}, HTRIGHT},
            {{w - t, h / 2}, HTNOWHERE},   // exactly on the inner right edge
            {{w / 2, h - t}, HTNOWHERE},   // exactly on the inner bottom edge
            {{w, h / 2}, HTNOWHERE},       // outside the window
        };
        for (const CHit& hit : hits) {
            SCOPED_TRACE(testing::Message() << hit.at.x << "," << hit.at.y);
            // The same point is asked twice, directly and through the window procedure, so the
            // message path must give the painter's own answer.
            EXPECT_EQ(caption.HitTest(POINT{wr.left + hit.at.x, wr.top + hit.at.y}), hit.code);
            EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, ScreenParam(hwnd, hit.at.x, hit.at.y)), hit.code);
        }
    }

    // A metric of 18 or less becomes 19.
    int small = 0;
    // Takes the first DPI below 96 whose caption metric is exactly 18, the upper limit of the
    // rule. If none is found, small stays 0 and the next assertion ends the test.
    for (int dpi = 40; dpi < 96 && !small; ++dpi)
        if (GetSystemMetricsSafe(SM_CYCAPTION, dpi) == 18) small = dpi;
    ASSERT_NE(small, 0);
    caption.OnDpiChanged(small, small);
    EXPECT_EQ(caption.GetCaptionHeight(), 19);
    EXPECT_EQ(caption.GetBandHeight(), 25);

    EXPECT_EQ(caption.Detach(), hwnd);
    EXPECT_EQ(caption.Detach(), nullptr);
    // This point lay in the client area while attached; without a window the answer is HTNOWHERE.
    EXPECT_EQ(caption.HitTest(POINT{wr.left + 200, wr.top + 100}), HTNOWHERE);
    EXPECT_EQ(CVykDrawCaption().Attach(nullptr), 0);
    DestroyWindow(hwnd);
}

TEST(DrawCaption, PressesBecomeDoubleClicksAndCommands)
{
    // No thick frame: a double click on the caption is passed on and
    // neither maximises nor restores.
    const HWND plain = MakeFrame(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU);
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(plain), 1);
    const POINT title = Middle(caption.GetElementRect(CVykDrawCaption::kTitle));
    const LPARAM at = ScreenParam(plain, title.x, title.y);
    g_seen.clear();
    // Sent without a pause, so they fall within the double-click time. The second press completes
    // a pair and becomes a double click, and the pair is then forgotten, so the third counts as a
    // first press again.
    for (int i = 0; i < 3; ++i) SendMessageW(plain, WM_NCLBUTTONDOWN, HTCAPTION, at);
    EXPECT_EQ(Count(WM_NCLBUTTONDBLCLK, HTCAPTION), 1);
    EXPECT_EQ(Count(WM_NCLBUTTONDOWN, HTCAPTION), 2);   // the first and the third
    EXPECT_FALSE(IsZoomed(plain));
    // The layer's own double click also starts a new pair.
    SendMessageW(plain, WM_NCLBUTTONUP, HTCAPTION, at);
    // The third press above is still waiting for a partner. This message must clear it, or the
    // next press would be turned into a double click.
    SendMessageW(plain, WM_NCLBUTTONDBLCLK, HTCAPTION, at);
    g_seen.clear();
    SendMessageW(plain, WM_NCLBUTTONDOWN, HTCAPTION, at);
    EXPECT_EQ(Count(WM_NCLBUTTONDOWN, HTCAPTION), 1);
    EXPECT_EQ(Count(WM_NCLBUTTONDBLCLK, HTCAPTION), 0);
    caption.Detach();
    DestroyWindow(plain);

    const HWND hwnd = MakeFrame(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_EQ(caption.Attach(hwnd), 1);
    ASSERT_TRUE(ShowAndWait(hwnd));
    const POINT t2 = Middle(caption.GetElementRect(CVykDrawCaption::kTitle));
    // With a thick frame the second press of the pair maximises the window.
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, ScreenParam(hwnd, t2.x, t2.y));
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, ScreenParam(hwnd, t2.x, t2.y));
    EXPECT_TRUE(PumpUntil([&] { return IsZoomed(hwnd) != FALSE; }));
    // Sent as a ready-made double click, which must restore the window just as a detected pair
    // maximised it.
    SendMessageW(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, ScreenParam(hwnd, t2.x, t2.y));
    EXPECT_TRUE(PumpUntil([&] { return !IsZoomed(hwnd); }));

    // A release outside the pressed button sends nothing; the pressed
    // button's own release closes (its client point, under the capture).
    const RECT close = caption.GetElementRect(CVykDrawCaption::kClose);
    const POINT c = Middle(close);
    g_seen.clear();
    // Lets the double-click time run out, so the press on the close button cannot pair with an
    // earlier one.
    QTest::qWait(static_cast<int>(GetDoubleClickTime()) + 20);
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, ScreenParam(hwnd, c.x, c.y));
    EXPECT_EQ(GetCapture(), hwnd);
    SendMessageW(hwnd, WM_NCLBUTTONUP, HTCAPTION, ScreenParam(hwnd, t2.x, t2.y));
    EXPECT_EQ(GetCapture(), nullptr);
    // Presses and releases are recorded too, so an empty list shows that the caption kept both to
    // itself and sent no command.
    EXPECT_TRUE(g_seen.empty());
    QTest::qWait(static_cast<int>(GetDoubleClickTime()) + 20);
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, ScreenParam(hwnd, c.x, c.y));
    // Converts window to client coordinates by taking off the one-pixel border and the band. The
    // button lies above the client area, so y is negative: with a band of 30, a middle at 14 gives
    // -16. The WORD cast below keeps the low 16 bits, which the receiver reads as a signed value.
    POINT client{c.x - 1, c.y - caption.GetBandHeight()};
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)));
    EXPECT_EQ(Count(WM_SYSCOMMAND, SC_CLOSE), 1);
    EXPECT_FALSE(IsWindow(hwnd));   // the default close destroyed it
}

TEST(DrawCaption, TitleAndActivationReachTheWindow)
{
    const HWND hwnd = MakeFrame(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"First");
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(hwnd), 1);
    ASSERT_TRUE(caption.GetTitle());
    EXPECT_EQ(*caption.GetTitle(), u"First");
    ASSERT_TRUE(ShowAndWait(hwnd));

    SetWindowTextW(hwnd, u"Second");
    ASSERT_TRUE(caption.GetTitle());
    EXPECT_EQ(*caption.GetTitle(), u"Second");
    EXPECT_EQ(WindowText(hwnd), u"Second");

    // Showing the frame may already have recorded activations, which would spoil the count of two
    // below.
    g_seen.clear();
    SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(caption.IsActive(), 0);
    SendMessageW(hwnd, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(caption.IsActive(), 1);
    // The caption notes the new state and still hands both messages on to the frame's own
    // procedure.
    EXPECT_EQ(Count(WM_ACTIVATE, WA_INACTIVE) + Count(WM_ACTIVATE, WA_CLICKACTIVE), 2);

    // The hot close button is drawn from the hot strip, as it is.
    const RECT close = caption.GetElementRect(CVykDrawCaption::kClose);
    SendMessageW(hwnd, WM_NCMOUSEMOVE, HTCLOSE, ScreenParam(hwnd, close.left + 2, close.top + 2));
    // A window DC has its origin at the window's corner, as the element rectangles do, so no
    // conversion is needed.
    HDC dc = GetWindowDC(hwnd);
    const COLORREF face = GetPixel(dc, close.left + 3, close.top + 3);
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(face, RGB(200, 40, 40));

    // Set while the caption is attached and read after Detach: the title must belong to the window
    // and not be lost with the painter.
    SetWindowTextW(hwnd, u"Third");
    EXPECT_EQ(caption.Detach(), hwnd);
    EXPECT_EQ(WindowText(hwnd), u"Third");
    DestroyWindow(hwnd);
}

TEST(DrawCaption, RightReleaseOpensTheSystemMenuAtTheCursor)
{
    const HWND hwnd = MakeFrame(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(hwnd), 1);
    ASSERT_TRUE(ShowAndWait(hwnd));
    // Maximised, so that restore and maximise must differ in the states checked below.
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(hwnd) != FALSE; }));
    // An item the program added keeps its own state.
    AppendMenuW(GetSystemMenu(hwnd, FALSE), MF_STRING | MF_CHECKED, 0x0120, u"&Pinned");
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    SetCursorPos(wr.left + 150, wr.top + 10);
    // Read back instead of assumed, because the system may place the cursor elsewhere than asked.
    POINT cursor{};
    GetCursorPos(&cursor);

    // The starting values make the checks fail if the timer never runs or finds no list: no menu
    // opens at -1, and toolkitMenu begins as true.
    RECT shown{-1, -1, -1, -1};
    bool toolkitMenu = true, stuck = false;
    std::vector<std::pair<UINT, UINT>> states;
    // Timers of this test only: none may fire in a later one.
    QTimer look, guard;
    look.setSingleShot(true);
    guard.setSingleShot(true);
    // Runs while the right release below is still being handled, since the menu's own loop
    // delivers the timers. It notes the position and states first and then posts Escape to end
    // that loop.
    QObject::connect(&look, &QTimer::timeout, [&] {
        toolkitMenu = QApplication::activePopupWidget() != nullptr;
        const HWND list = FindWindowW(VTB_LIST_CLASS, nullptr);
        auto* kit = dynamic_cast<CVykToolBarButtonList*>(CWnd::FromHandlePermanent(list));
        if (!kit) return;
        GetWindowRect(list, &shown);
        for (UINT id : {UINT(SC_RESTORE), UINT(SC_MAXIMIZE), UINT(SC_CLOSE), 0x0120u})
            if (CVykToolButtonData* b = kit->GetList()->FindByIdDeep(id))
                states.emplace_back(id, b->m_state & (VTBST_DISABLED | VTBST_CHECKED));
        // The toolkit gives keys to the frame: the menu's loop hands them
        // to the list that holds the focus.
        PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 1);
    });
    // If Escape had no effect, the release would never return. Destroying the list ends the wait,
    // and the test fails instead of hanging.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (const HWND list = FindWindowW(VTB_LIST_CLASS, nullptr); list && IsWindowVisible(list)) {
            stuck = true;
            DestroyWindow(list);
        }
    });
    look.start(300);
    guard.start(4000);
    g_seen.clear();
    EXPECT_EQ(SendMessageW(hwnd, WM_NCRBUTTONDOWN, HTCAPTION, ScreenParam(hwnd, 150, 10)), 0);
    // Returns only after the menu has closed, so what the timer collected can be checked straight
    // away.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCRBUTTONUP, HTCAPTION, ScreenParam(hwnd, 150, 10)), 0);
    EXPECT_FALSE(stuck) << "Escape did not close the menu";
    EXPECT_FALSE(toolkitMenu) << "the kit's list, not the toolkit's menu";
    EXPECT_EQ(shown.left, cursor.x);
    EXPECT_EQ(shown.top, cursor.y);
    // Maximised: restore offered, maximise greyed.
    const std::vector<std::pair<UINT, UINT>> expected{
        {SC_RESTORE, 0}, {SC_MAXIMIZE, VTBST_DISABLED}, {SC_CLOSE, 0}, {0x0120, VTBST_CHECKED}};
    // The order is that of the identifiers in the timer's loop, not of the menu. An item that was
    // not found leaves the list shorter, so it fails here as well.
    EXPECT_EQ(states, expected);
    EXPECT_TRUE(g_seen.empty());   // nothing chosen, nothing sent
    caption.Detach();
    DestroyWindow(hwnd);
}
