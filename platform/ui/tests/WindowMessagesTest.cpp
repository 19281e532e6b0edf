// Messages DefWindowProcW and SetWindowPos send on their own: the size a
// procedure allows, context menus and help going up to the top-level
// window, activation of the non-client area, icons, and a window with a
// menu bar that becomes a child.
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

// One message as a top-level window received it, kept for checks after the pumping is over.
struct CSeen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Copied out while the message is handled, because the HELPINFO behind lParam need not outlive
    // the call.
    int ctrlId = 0;   // WM_HELP's control
};
std::vector<CSeen> g_seen;
constexpr UINT WM_DONE = WM_APP + 60;

// Records only for windows without WS_CHILD and then passes the message to DefWindowProcW. A
// child's context menu or help message therefore shows up in g_seen only once the default handling
// has carried it up to the top-level window.
LRESULT SeenProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_WINDOWPOSCHANGING: {
        // No smaller than 150 x 100, as the program's windows ask.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        // With SWP_NOSIZE the cx and cy fields ask for nothing, so they are left alone.
        if (!(pos->flags & SWP_NOSIZE)) {
            pos->cx = std::max(pos->cx, 150);
            pos->cy = std::max(pos->cy, 100);
        }
        return 0;
    }
    case WM_CONTEXTMENU:
    case WM_NCACTIVATE:
    case WM_ACTIVATE:
        if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) g_seen.push_back({hwnd, message, wParam, lParam});
        break;
    case WM_HELP:
        if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            g_seen.push_back({hwnd, message, wParam, lParam, reinterpret_cast<const HELPINFO*>(lParam)->iCtrlId});
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Registers the class on the first call and gives its name to every window here. The expectation
// runs on each call, so a failed registration shows in each test that uses it.
const WCHAR* SeenClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiSeenWindow", SeenProc);
    EXPECT_TRUE(registered);
    return u"TvxUiSeenWindow";
}

// Handles everything queued so far, and what that queued in turn.
void Pump(HWND hwnd)
{
    for (int round = 0; round < 2; ++round) {
        // WM_DONE is posted behind what is already queued, so meeting it ends the round. The
        // second round picks up what the first one's handlers posted.
        PostMessageW(hwnd, WM_DONE, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            if (msg.hwnd == hwnd && msg.message == WM_DONE) break;
        }
    }
}

std::vector<CSeen> Seen(UINT message)
{
    std::vector<CSeen> out;
    for (const CSeen& s : g_seen)
        if (s.message == message) out.push_back(s);
    return out;
}

// Gives each test a visible top-level window with one child and an empty record.
struct CTopFixture : ::testing::Test {
    HWND top = nullptr;
    HWND child = nullptr;
    void SetUp() override
    {
        g_seen.clear();
        top = CreateWindowExW(0, SeenClass(), u"Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
        // For a child window the menu argument is its control id; 42 is what WM_HELP must report
        // later.
        child = CreateWindowExW(0, SeenClass(), u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 60, top,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(42)), nullptr, nullptr);
        ASSERT_TRUE(top && child);
        Pump(top);
        // Drops the messages caused by creating and showing the windows, which would upset the
        // exact counts.
        g_seen.clear();
    }
    void TearDown() override
    {
        // The child goes with its parent, so destroying the top window is enough.
        if (IsWindow(top)) DestroyWindow(top);
    }
};

} // namespace

TEST_F(CTopFixture, TheProcedureBoundsTheSizeSetWindowPosAsksFor)
{
    struct Row {
        int cx, cy;
        UINT flags;
        int wantW, wantH;
    };
    // The rows run in order on the same window: the third expects the 400 x 100 left by the
    // second. In the last, SWP_NOSENDCHANGING keeps WM_WINDOWPOSCHANGING from being sent, so the
    // procedure never gets to raise 10 x 10.
    const Row rows[] = {
        {80, 40, SWP_NOMOVE | SWP_NOZORDER, 150, 100},                       // both raised
        {400, 50, SWP_NOMOVE | SWP_NOZORDER, 400, 100},                      // only the height
        {10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOSIZE, 400, 100},          // no size change asked
        {10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOSENDCHANGING, 10, 10},    // not asked
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(SetWindowPos(top, nullptr, 0, 0, row.cx, row.cy, row.flags));
        RECT r;
        GetWindowRect(top, &r);
        EXPECT_EQ(row.wantW, r.right - r.left) << row.cx << "x" << row.cy;
        EXPECT_EQ(row.wantH, r.bottom - r.top) << row.cx << "x" << row.cy;
    }
    // MoveWindow goes the same way.
    MoveWindow(top, 40, 50, 20, 300, FALSE);
    RECT r;
    GetWindowRect(top, &r);
    EXPECT_EQ(40, r.left);
    EXPECT_EQ(50, r.top);
    // The width of 20 is raised to the minimum, while the height of 300 is above it and stays.
    EXPECT_EQ(150, r.right - r.left);
    EXPECT_EQ(300, r.bottom - r.top);
}

TEST_F(CTopFixture, ContextMenuAndHelpGoUpToTheTopLevelWindow)
{
    QWidget* w = WidgetOf(child);
    ASSERT_TRUE(w);
    SetFocus(child);
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(5, 7));
    QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(w, Qt::Key_Menu);
    QTest::keyClick(w, Qt::Key_F1);
    Pump(top);
    const std::vector<CSeen> menus = Seen(WM_CONTEXTMENU);
    // One each for the right click, Shift+F10 and the menu key, in that order, so index 0 is the
    // mouse's.
    ASSERT_EQ(3u, menus.size());
    // The click was made at (5, 7) in the child's client area, but WM_CONTEXTMENU carries screen
    // coordinates.
    POINT at{5, 7};
    ClientToScreen(child, &at);
    // The window the menu is for is the child; the pointer gives its
    // screen point, the keyboard -1.
    EXPECT_EQ(reinterpret_cast<WPARAM>(child), menus[0].wParam);
    EXPECT_EQ(at.x, GET_X_LPARAM(menus[0].lParam));
    EXPECT_EQ(at.y, GET_Y_LPARAM(menus[0].lParam));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<WPARAM>(child), menus[i].wParam) << i;
        EXPECT_EQ(-1, menus[i].lParam) << i;
    }
    // Shift+F10 opens no menu bar.
    EXPECT_EQ(child, GetFocus());
    const std::vector<CSeen> help = Seen(WM_HELP);
    ASSERT_EQ(1u, help.size());
    EXPECT_EQ(42, help[0].ctrlId);
}

TEST_F(CTopFixture, ActivationReachesTheNonClientAreaFirstAndIconsAreKept)
{
    // Created without WS_VISIBLE, so that it becomes active only at ShowWindow, after the record
    // has been cleared.
    const HWND second = CreateWindowExW(0, SeenClass(), u"Second", WS_OVERLAPPEDWINDOW, 60, 60, 200, 150, nullptr,
                                        nullptr, nullptr, nullptr);
    ASSERT_TRUE(second);
    SetActiveWindow(top);
    g_seen.clear();
    ShowWindow(second, SW_SHOWNORMAL);
    // Each entry packs message and state into one number: WM_NCACTIVATE gives 0 or 1, WM_ACTIVATE
    // gives 10 plus its low word, so WA_INACTIVE is 10 and WA_ACTIVE is 11 and the two cannot be
    // confused.
    std::vector<std::pair<HWND, UINT>> order;
    for (const CSeen& s : g_seen)
        if (s.message == WM_NCACTIVATE || s.message == WM_ACTIVATE)
            order.emplace_back(s.hwnd, s.message == WM_NCACTIVATE ? static_cast<UINT>(s.wParam) : 10 + LOWORD(s.wParam));
    // The old window loses both first, then the new one gains both.
    const std::vector<std::pair<HWND, UINT>> want = {{top, FALSE}, {top, 10 + WA_INACTIVE}, {second, TRUE}, {second, 10 + WA_ACTIVE}};
    EXPECT_EQ(want, order);

    const HICON a = LoadIconW(nullptr, IDI_APPLICATION), b = LoadIconW(nullptr, IDI_ERROR);
    ASSERT_TRUE(a && b);
    // WM_SETICON answers with the icon it replaces: none the first time, then a. The big and small
    // icons are kept apart, so ICON_SMALL is still empty afterwards.
    EXPECT_EQ(0, SendMessageW(second, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(a)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(a), SendMessageW(second, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(b)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(b), SendMessageW(second, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(0, SendMessageW(second, WM_GETICON, ICON_SMALL, 0));
    EXPECT_FALSE(WidgetOf(second)->window()->windowIcon().isNull());
    DestroyWindow(second);
}

TEST(WindowParent, AWindowWithAMenuBarBecomesAChildWithoutIt)
{
    const HWND host = CreateWindowExW(0, SeenClass(), u"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                                      nullptr, nullptr, nullptr);
    const HMENU menu = CreateMenu();
    AppendMenuW(menu, MF_STRING, 100, u"&Go");
    const HWND inner = CreateWindowExW(0, SeenClass(), u"Inner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 40, 200, 120, nullptr,
                                       menu, nullptr, nullptr);
    ASSERT_TRUE(host && inner);
    RECT client;
    GetClientRect(inner, &client);
    ASSERT_LT(client.bottom, 120);   // the bar's height is taken

    // The style changes before the parent does, as SetParent does not set WS_CHILD itself.
    SetWindowLongPtrW(inner, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    SetParent(inner, host);
    EXPECT_EQ(host, GetParent(inner));
    EXPECT_EQ(nullptr, GetMenu(inner));
    // The whole window is the client area now, placed in the host's.
    QWidget* w = WidgetOf(inner);
    EXPECT_EQ(WidgetOf(host), w->parentWidget());
    // The numbers are those given at creation, but (30, 40) now counts from the host's client area
    // and not from the screen.
    EXPECT_EQ(QRect(30, 40, 200, 120), w->geometry());
    GetClientRect(inner, &client);
    EXPECT_EQ(200, client.right);
    EXPECT_EQ(120, client.bottom);
    EXPECT_TRUE(w->isVisible());
    // Destroying the host must take the inner window along, which shows it is a real child.
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(inner));
    // The menu no longer belongs to a window, so no window's destruction frees it and the test
    // does.
    DestroyMenu(menu);
}
