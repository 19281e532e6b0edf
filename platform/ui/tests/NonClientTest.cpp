// Frames whose non-client area the procedure computes and paints, the
// thread's mouse hook, and tool windows that never take the activation.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/system.h"

using namespace uitest;

namespace {

// One message as a window procedure received it. Both procedures below append to one list, so its
// order is the order of arrival over all windows of a test.
struct CSeen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared by the tests, so each one clears it before it acts. Seen returns pointers into it, and
// those die with the next message recorded or with a clear.
std::vector<CSeen> g_seen;
constexpr UINT WM_DONE = WM_APP + 70;
constexpr int kBorder = 4;
constexpr int kCaption = 20;

// A caption painter of its own: borders of 4, a caption of 20 with a close
// box in its right 16 pixels, the left 10 pixels of the client area drag
// the window too.
LRESULT CaptionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        // rgrc[0] comes in as the window rectangle and goes out as the client rectangle. A window
        // of 200 by 150 gets a client area of 192 by 126: 4 off each side, 20 off the top, 4 off
        // the bottom.
        RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
        r = RECT{r.left + kBorder, r.top + kCaption, r.right - kBorder, r.bottom - kBorder};
        return 0;
    }
    case WM_NCHITTEST: {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        // The point arrives in screen coordinates and is made relative to the window, so the tests
        // below don't depend on where the window stands.
        const int x = GET_X_LPARAM(lParam) - wr.left, y = GET_Y_LPARAM(lParam) - wr.top;
        // The caption row is tested before the strip, which would otherwise claim its left end. At
        // a width of 200 the close box starts at x 184; the sizing corner begins at (196, 146).
        if (y < kCaption) return x >= wr.right - wr.left - 16 ? HTCLOSE : HTCAPTION;
        if (x >= wr.right - wr.left - kBorder && y >= wr.bottom - wr.top - kBorder) return HTBOTTOMRIGHT;
        if (x < kBorder + 10) return HTCAPTION;
        return HTCLIENT;
    }
    case WM_NCPAINT: {
        // The window DC has its origin at the window's top left corner, not the client area's, so
        // the caption starts at (0, 0). Returning 0 without DefWindowProcW keeps a default frame
        // from being drawn over it.
        HDC dc = GetWindowDC(hwnd);
        RECT wr;
        GetWindowRect(hwnd, &wr);
        const RECT caption{0, 0, wr.right - wr.left, kCaption};
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(dc, &caption, blue);
        DeleteObject(blue);
        ReleaseDC(hwnd, dc);
        g_seen.push_back({hwnd, message, wParam, lParam});
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEACTIVATE:
    case WM_DESTROY:
    case WM_DONE:
        g_seen.push_back({hwnd, message, wParam, lParam});
        // Recorded messages still go on to DefWindowProcW, which turns a press on the caption, the
        // corner or the close box into a move, a resize or a close.
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_DONE)
        g_seen.push_back({hwnd, message, wParam, lParam});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Returns the name so that the call can stand as an argument of CreateWindowExW. A second
// registration of a name fails and is ignored, so a name has to come with the same procedure each
// time.
const WCHAR* Class(const WCHAR* name, WNDPROC proc)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);   // once; later calls find it there
    return name;
}

// The marks go to the thread, so a window that closes meanwhile stops
// nothing.
void Pump(HWND)
{
    // Runs the queue in two rounds. The first mark comes out after what was queued before it; what
    // those handlers posted lies behind that mark but ahead of the second one, so it is handled
    // too. WM_QUIT or an error ends the loop early.
    PostThreadMessageW(GetCurrentThreadId(), WM_DONE, 0, 0);
    MSG msg;
    int done = 0;
    while (done < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // A thread message has no window and DispatchMessageW delivers it nowhere, so the loop has
        // to recognise its marks itself.
        if (!msg.hwnd && msg.message == WM_DONE && ++done == 1) PostThreadMessageW(GetCurrentThreadId(), WM_DONE, 0, 0);
    }
    std::erase_if(g_seen, [](const CSeen& s) { return s.message == WM_DONE; });
}

// Gives the first match, or null if there is none. Call it after Pump, whose erase may move the
// entries.
const CSeen* Seen(HWND hwnd, UINT message)
{
    for (const CSeen& s : g_seen)
        if (s.hwnd == hwnd && s.message == message) return &s;
    return nullptr;
}

HWND MakeCaptionWindow()
{
    return CreateWindowExW(0, Class(u"TvxUiCaptionTest", CaptionProc), u"Caption", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           100, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
}

// The widget of the whole window, whose coordinates include caption and borders, where WidgetOf
// gives the client area. The result of Find is dereferenced, so the window must still exist.
QWidget* Outer(HWND hwnd) { return tvx_ui::TopWidget(*tvx_ui::Find(hwnd)); }

void SendMouse(QWidget* target, QEvent::Type type, QPoint local, QPoint global)
{
    // As Qt reports them, a move names no changed button but has the left one held, and a release
    // names the left button with none held any more.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

} // namespace

// The expected numbers all follow from the outer size of 200 by 150 and the insets that
// CaptionProc sets.
TEST(NonClient, TheProcedurePlacesTheClientAreaAndPaintsTheRest)
{
    g_seen.clear();
    const HWND hwnd = MakeCaptionWindow();
    ASSERT_TRUE(hwnd);
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    EXPECT_EQ(200, wr.right - wr.left);   // no window manager frame around it
    EXPECT_EQ(150, wr.bottom - wr.top);
    EXPECT_EQ(200 - 2 * kBorder, cr.right);
    EXPECT_EQ(150 - kCaption - kBorder, cr.bottom);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(wr.left + kBorder, origin.x);
    EXPECT_EQ(wr.top + kCaption, origin.y);

    QWidget* outer = Outer(hwnd);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(outer->window()));
    const QImage shot = outer->grab().toImage();
    EXPECT_TRUE(Seen(hwnd, WM_NCPAINT));
    EXPECT_EQ(qRgb(0, 0, 255), shot.pixel(50, 5));              // the caption as WM_NCPAINT drew it
    EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(50, kCaption + 5));   // the client area as WM_PAINT did

    // In the client area the procedure's answer counts too: its left strip
    // is a caption, the rest takes the click as its own.
    g_seen.clear();
    QWidget* client = WidgetOf(hwnd);
    // Client x 3 is window x 7, inside the strip that ends at 14, so the press becomes a
    // non-client one. Client x 60 is window x 64 and stays a client click.
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(3, 30));
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(60, 30));
    Pump(hwnd);
    ASSERT_TRUE(Seen(hwnd, WM_NCLBUTTONDOWN));
    const CSeen* click = Seen(hwnd, WM_LBUTTONDOWN);
    ASSERT_TRUE(click);
    EXPECT_EQ(60, GET_X_LPARAM(click->lParam));
    EXPECT_EQ(1, std::count_if(g_seen.begin(), g_seen.end(), [](const CSeen& s) { return s.message == WM_LBUTTONDOWN; }));

    // The caption drags the window, a border corner sizes it, the close
    // box closes it. The pointer's screen points are given as the window
    // stands, whatever the X server has told the toolkit yet.
    auto drag = [&](QPoint from, QPoint by) {
        // Read anew for each drag, since an earlier one may have moved or sized the window. This
        // overwrites the test's wr.
        GetWindowRect(hwnd, &wr);
        const QPoint global = QPoint(wr.left, wr.top) + from;
        SendMouse(outer, QEvent::MouseButtonPress, from, global);
        // Lets the press take its full effect before the pointer moves. A null distance makes this
        // a click in place.
        Pump(hwnd);
        if (by.isNull()) {
            SendMouse(outer, QEvent::MouseButtonRelease, from, global);
        } else {
            SendMouse(outer, QEvent::MouseMove, from + by, global + by);
            SendMouse(outer, QEvent::MouseButtonRelease, from + by, global + by);
        }
        Pump(hwnd);
    };
    // Drops the strip's click, or Seen would find that press instead of the caption's.
    g_seen.clear();
    GetWindowRect(hwnd, &wr);
    const RECT before = wr;
    drag(QPoint(50, 10), QPoint(30, 20));
    const CSeen* down = Seen(hwnd, WM_NCLBUTTONDOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(static_cast<WPARAM>(HTCAPTION), down->wParam);
    RECT moved;
    GetWindowRect(hwnd, &moved);
    EXPECT_EQ(before.left + 30, moved.left);
    EXPECT_EQ(before.top + 20, moved.top);
    EXPECT_EQ(200, moved.right - moved.left);

    // (198, 148) lies in the corner of the 200 by 150 window, so the size grows to 210 by 170
    // while the left edge stays.
    drag(QPoint(198, 148), QPoint(10, 20));
    GetWindowRect(hwnd, &wr);
    EXPECT_EQ(210, wr.right - wr.left);
    EXPECT_EQ(170, wr.bottom - wr.top);
    EXPECT_EQ(moved.left, wr.left);
    GetClientRect(hwnd, &cr);
    EXPECT_EQ(210 - 2 * kBorder, cr.right);
    EXPECT_EQ(170 - kCaption - kBorder, cr.bottom);

    // The window is 210 wide by now, so the close box starts at 194 and 205 hits it. The default
    // handling destroys the window, which is why the test doesn't.
    drag(QPoint(205, 8), QPoint());
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(NonClient, TheMouseHookSeesEveryMouseMessageAndCanDropIt)
{
    g_seen.clear();
    const HWND hwnd = CreateWindowExW(0, Class(u"TvxUiPlainTest", PlainProc), u"Plain", WS_OVERLAPPED | WS_VISIBLE,
                                      20, 20, 120, 80, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // Thread 0 would mean a hook for all threads. That is refused, and so is a kind other than
    // WH_MOUSE.
    EXPECT_FALSE(SetWindowsHookExW(WH_MOUSE, [](int, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr, 0));
    EXPECT_FALSE(SetWindowsHookExW(2 /* WH_KEYBOARD */, [](int, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr,
                                   GetCurrentThreadId()));

    // Static because the hook procedures are plain function pointers: their lambdas can't capture
    // locals. They outlive the test, hence the clearing.
    static std::vector<std::pair<UINT, MOUSEHOOKSTRUCT>> seen;
    static std::vector<int> order;
    static HHOOK first = nullptr;
    seen.clear();
    order.clear();
    first = SetWindowsHookExW(
        WH_MOUSE,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            order.push_back(1);
            // Copied, as the structure is only lent for the length of the call.
            seen.emplace_back(static_cast<UINT>(wParam), *reinterpret_cast<MOUSEHOOKSTRUCT*>(lParam));
            return wParam == WM_LBUTTONDOWN ? 1 : CallNextHookEx(first, code, wParam, lParam);   // drops the press
        },
        nullptr, GetCurrentThreadId());
    ASSERT_TRUE(first);
    HHOOK second = SetWindowsHookExW(
        WH_MOUSE,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            order.push_back(2);
            // The handle given to CallNextHookEx doesn't matter; the order checked below shows
            // that null still reaches the older hook.
            return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_TRUE(second);
    // The newest hook runs first and hands on to the older one.
    g_seen.clear();
    QTest::mouseClick(WidgetOf(hwnd), Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    Pump(hwnd);
    ASSERT_LE(2u, order.size());
    EXPECT_EQ(2, order[0]);
    EXPECT_EQ(1, order[1]);
    EXPECT_FALSE(Seen(hwnd, WM_LBUTTONDOWN));   // dropped by the older hook
    EXPECT_TRUE(Seen(hwnd, WM_LBUTTONUP));
    // The hook recorded the press before dropping it, so it is here though the window never got
    // it.
    const auto press = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first == WM_LBUTTONDOWN; });
    ASSERT_NE(seen.end(), press);
    EXPECT_EQ(hwnd, press->second.hwnd);
    EXPECT_EQ(static_cast<UINT>(HTCLIENT), press->second.wHitTestCode);
    POINT at{7, 9};
    ClientToScreen(hwnd, &at);
    EXPECT_EQ(at.x, press->second.pt.x);   // screen coordinates
    EXPECT_EQ(at.y, press->second.pt.y);
    ASSERT_TRUE(UnhookWindowsHookEx(second));
    EXPECT_FALSE(UnhookWindowsHookEx(second));

    ASSERT_TRUE(UnhookWindowsHookEx(first));
    seen.clear();
    g_seen.clear();
    // The same click without hooks reaches the window, which shows that it was the hook that held
    // it back before.
    QTest::mouseClick(WidgetOf(hwnd), Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    Pump(hwnd);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(Seen(hwnd, WM_LBUTTONDOWN));
    DestroyWindow(hwnd);
}

TEST(NonClient, ToolWindowsTakeClicksButNeverTheActivation)
{
    g_seen.clear();
    const WCHAR* cls = Class(u"TvxUiPlainTest", PlainProc);
    const HWND main = CreateWindowExW(0, cls, u"Main", WS_OVERLAPPED | WS_VISIBLE, 20, 20, 120, 80, nullptr, nullptr,
                                      nullptr, nullptr);
    const HWND other = CreateWindowExW(0, cls, u"Other", WS_OVERLAPPED | WS_VISIBLE, 300, 20, 120, 80, nullptr,
                                       nullptr, nullptr, nullptr);
    // Set explicitly, because the window created last may have taken the activation.
    SetActiveWindow(main);
    SetFocus(main);
    // A popup with main as its owner. WS_EX_NOACTIVATE is what sets it apart from the other
    // window, which has the same class and procedure.
    const HWND tip = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, cls, u"", WS_POPUP | WS_VISIBLE,
                                     60, 200, 80, 30, main, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip);
    EXPECT_EQ(main, GetActiveWindow());   // shown without taking the activation
    EXPECT_EQ(main, GetFocus());
    QTest::mouseClick(WidgetOf(tip), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    Pump(tip);
    EXPECT_TRUE(Seen(tip, WM_LBUTTONDOWN));
    EXPECT_EQ(main, GetActiveWindow());
    EXPECT_EQ(main, GetFocus());

    // An ordinary window is activated by its click.
    QTest::mouseClick(WidgetOf(other), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    Pump(other);
    EXPECT_TRUE(Seen(other, WM_LBUTTONDOWN));
    EXPECT_EQ(other, GetActiveWindow());
    // The owned window goes first, since destroying main would take it along.
    DestroyWindow(tip);
    DestroyWindow(other);
    DestroyWindow(main);
}
