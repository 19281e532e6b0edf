// Windows of registered classes on the GUI thread: painting, geometry, the
// toolkit's input as messages, other threads' messages, and the queue while
// the toolkit's own loop runs.
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "UiTestSupport.h"
#include "platform/system.h"

using namespace uitest;

namespace {

// One message as the window procedure received it. For WM_PAINT both parameters are stored as
// zero.
struct CSeen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// TestProc appends here, Find and the tests read, and tests clear it between phases so that an
// earlier message cannot satisfy a later check. It has no lock: worker threads only send or post,
// and the procedure runs on the thread that created the window.
std::vector<CSeen> g_seen;
constexpr UINT WM_DONE = WM_APP + 50;
constexpr UINT WM_TWICE = WM_APP + 51;

// Logs the listed messages before passing them on to DefWindowProcW. WM_CLOSE has to get there,
// because the default handling is what destroys the window and so brings WM_DESTROY. Key releases
// are not listed and therefore never appear in the log.
LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT rc;
        GetClientRect(hwnd, &rc);
        // With the fixture's client width of 120 the red part ends at x 60, so a test pixel at x
        // 10 is red and one at x 100 is background.
        rc.right /= 2;   // the left half red, the rest the class background
        FillRect(dc, &rc, red);
        DeleteObject(red);
        EndPaint(hwnd, &ps);
        g_seen.push_back({message, 0, 0});
        return 0;
    }
    case WM_TWICE:
        return static_cast<LRESULT>(wParam * 2);
    case WM_CREATE:
    case WM_SIZE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
    case WM_DONE:
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_MOUSELEAVE:
        g_seen.push_back({message, wParam, lParam});
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* TestClass()
{
    // The static initializer registers the class on the first call only, since a second
    // registration under the same name would fail. The result is kept, so a failure is reported in
    // each test that asks for the class.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without this style the second press of a double click would arrive as another
        // WM_LBUTTONDOWN.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = TestProc;
        // A class background may be a system colour index plus one in place of a brush handle; the
        // one keeps index 0 distinct from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = u"TvxUiTestWindow";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return u"TvxUiTestWindow";
}

// Pumps the thread's queue as a program's main loop does, until all the
// input queued so far and the characters its keys become are handled: a
// WM_DONE posted behind them, and posted once more behind those.
void PumpUntilDone(HWND hwnd)
{
    // The window must outlive the pump, as both markers are addressed to it and GetMessageW would
    // otherwise go on waiting.
    PostMessageW(hwnd, WM_DONE, 0, 0);
    MSG msg;
    int done = 0;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // For a queued key K the queue runs: K, done; handling K puts its character C behind the
        // first marker: done, C; handling that marker posts the second: C, done. Stopping at the
        // first would leave C unhandled.
        if (msg.hwnd == hwnd && msg.message == WM_DONE && ++done == 1) PostMessageW(hwnd, WM_DONE, 0, 0);
        if (done == 2) break;
    }
    // The markers are dropped so that tests can compare the whole log with an expected list.
    std::erase_if(g_seen, [](const CSeen& s) { return s.message == WM_DONE; });
}

// Returns the earliest match, or null. The pointer goes into the vector, so it must not be used
// after the log is cleared or grows.
const CSeen* Find(UINT message)
{
    for (const CSeen& s : g_seen)
        if (s.message == message) return &s;
    return nullptr;
}

struct CWindowFixture : ::testing::Test {
    HWND hwnd = nullptr;
    void SetUp() override
    {
        // Cleared before the window is created, so that the log keeps its WM_CREATE.
        g_seen.clear();
        hwnd = CreateWindowExW(0, TestClass(), u"Test", WS_OVERLAPPED | WS_VISIBLE, 50, 60, 120, 80, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(hwnd);
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself, and a failed creation leaves the handle
        // null.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
};

} // namespace

TEST_F(CWindowFixture, PaintsThroughWmPaintAndMovesWithSetWindowPos)
{
    ASSERT_TRUE(Find(WM_CREATE));
    QWidget* w = WidgetOf(hwnd);
    ASSERT_TRUE(w);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT rc;
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(120, rc.right);
    EXPECT_EQ(80, rc.bottom);
    InvalidateRect(hwnd, nullptr, TRUE);
    // UpdateWindow calls the procedure directly, so the paint is in the log without any pumping.
    UpdateWindow(hwnd);
    ASSERT_TRUE(Find(WM_PAINT));
    const QImage shot = w->grab().toImage();
    EXPECT_EQ(qRgb(255, 0, 0), shot.pixel(10, 10));
    EXPECT_EQ(qRgb(255, 255, 255), shot.pixel(100, 10));   // the class background

    g_seen.clear();
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 200, 90, SWP_NOMOVE | SWP_NOZORDER));
    const CSeen* size = Find(WM_SIZE);
    ASSERT_TRUE(size);
    // WM_SIZE packs the client width into the low word of lParam and the height into the high
    // word.
    EXPECT_EQ(200, LOWORD(size->lParam));
    EXPECT_EQ(90, HIWORD(size->lParam));
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(200, rc.right - rc.left);
}

TEST_F(CWindowFixture, ToolkitInputArrivesAsQueuedMessages)
{
    QWidget* w = WidgetOf(hwnd);
    QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 7));
    EXPECT_FALSE(Find(WM_LBUTTONDOWN));   // queued, not yet handled
    PumpUntilDone(hwnd);
    const CSeen* down = Find(WM_LBUTTONDOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(5, GET_X_LPARAM(down->lParam));
    EXPECT_EQ(7, GET_Y_LPARAM(down->lParam));
    EXPECT_EQ(MK_LBUTTON | MK_SHIFT, down->wParam);
    ASSERT_TRUE(Find(WM_LBUTTONUP));

    g_seen.clear();
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    PumpUntilDone(hwnd);
    EXPECT_TRUE(Find(WM_LBUTTONDBLCLK));   // the class asked for double clicks

    g_seen.clear();
    QTest::keyClick(w, Qt::Key_A);
    QTest::keyClick(w, Qt::Key_X, Qt::AltModifier);
    PumpUntilDone(hwnd);
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const CSeen& s : g_seen) keys.emplace_back(s.message, s.wParam);
    // The order must match exactly. Alt is pressed as a key of its own, hence VK_MENU before X,
    // and without Shift the characters are lower case.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, 'X'}, {WM_SYSCHAR, 'x'}};
    EXPECT_EQ(expected, keys);
}

TEST_F(CWindowFixture, OtherThreadsSendAndPostWhileTheToolkitLoopRuns)
{
    // While the toolkit's own loop runs (here QTest::qWait), the queue is
    // still pumped: a worker's send is answered and its post dispatched.
    std::atomic<LRESULT> answer{0};
    std::thread worker([&] {
        answer = SendMessageW(hwnd, WM_TWICE, 21, 0);
        PostMessageW(hwnd, WM_DONE, 0, 0);
    });
    // SendMessageW blocks the worker until this thread answers, so joining before this loop would
    // deadlock. WM_DONE is posted only after the send has returned, so seeing it means the answer
    // is stored.
    for (int i = 0; i < 200 && !Find(WM_DONE); ++i) QTest::qWait(10);
    worker.join();
    EXPECT_EQ(42, answer.load());
    EXPECT_TRUE(Find(WM_DONE));

    // A timer with a procedure runs from the toolkit's loop too.
    static std::atomic<int> ticks{0};
    // Static because a lambda used as a timer procedure cannot capture; the reset covers a
    // repeated run in the same process.
    ticks = 0;
    // With no window the passed id is ignored, and the returned one is needed to kill the timer.
    const UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
    ASSERT_NE(0u, id);
    for (int i = 0; i < 200 && ticks < 2; ++i) QTest::qWait(10);
    KillTimer(nullptr, id);
    EXPECT_GE(ticks.load(), 2);
}

TEST_F(CWindowFixture, ClosingTheToolkitWindowDestroysTheWindow)
{
    QWidget* w = WidgetOf(hwnd);
    // Nothing is pumped afterwards, so WM_CLOSE, the destruction and WM_DESTROY must all happen
    // within this call.
    w->close();   // as the window manager's close button does
    EXPECT_TRUE(Find(WM_CLOSE));
    EXPECT_TRUE(Find(WM_DESTROY));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(WidgetOf(hwnd));
}

TEST(Window, MessageOnlyWindowsHaveNoWidget)
{
    const HWND hwnd = CreateWindowExW(0, TestClass(), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    EXPECT_FALSE(WidgetOf(hwnd));
    EXPECT_EQ(21 * 2, SendMessageW(hwnd, WM_TWICE, 21, 0));
    // Filled with ones so that a zero shows the call wrote the rectangle.
    RECT rc{1, 1, 1, 1};
    EXPECT_TRUE(GetClientRect(hwnd, &rc));
    EXPECT_EQ(0, rc.right);
    DestroyWindow(hwnd);
}

TEST(Window, ChildWindowsFollowTheirParentAndSubclassing)
{
    const HWND parent = CreateWindowExW(0, TestClass(), u"Parent", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                        nullptr, nullptr, nullptr);
    // For a child window the menu argument carries the control id, here 7, which GetDlgItem looks
    // up.
    const HWND edit = CreateWindowExW(0, WC_EDITW, u"start", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 100, 20, parent,
                                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(7)), nullptr, nullptr);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit, GetDlgItem(parent, 7));
    EXPECT_EQ(parent, GetParent(edit));
    EXPECT_EQ(WidgetOf(parent), WidgetOf(edit)->parentWidget());
    POINT pt{0, 0};
    ClientToScreen(edit, &pt);
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    EXPECT_EQ(origin.x + 10, pt.x);
    // Subclassing: a procedure in front of the control's own.
    static WNDPROC previous = nullptr;
    // The plus sign turns the lambda into a plain function pointer, which rules out captures, so
    // the old procedure is kept in a static. Only the text of WM_SETTEXT is swapped; everything
    // else passes through unchanged.
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_SETTEXT) return CallWindowProcW(previous, h, m, wp, reinterpret_cast<LPARAM>(u"replaced"));
            return CallWindowProcW(previous, h, m, wp, lp);
        })));
    SetWindowTextW(edit, u"typed");
    WCHAR text[32];
    GetWindowTextW(edit, text, 32);
    EXPECT_EQ(std::u16string(u"replaced"), text);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(edit));
}

TEST_F(CWindowFixture, PropertiesAndMouseLeaveTracking)
{
    int value = 0;
    EXPECT_TRUE(SetPropW(hwnd, u"TvxOwner", &value));
    EXPECT_EQ(&value, GetPropW(hwnd, u"TVXOWNER"));   // names ignore case
    EXPECT_EQ(&value, RemovePropW(hwnd, u"TvxOwner"));
    EXPECT_FALSE(GetPropW(hwnd, u"TvxOwner"));

    // The pointer is not over the window: the leave is posted at once.
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    PumpUntilDone(hwnd);
    EXPECT_TRUE(Find(WM_MOUSELEAVE));
}

TEST_F(CWindowFixture, FlashingDrawsTheOtherStateUntilActivationAndAttachedThreadsShareTheActiveWindow)
{
    const HWND other = CreateWindowExW(0, TestClass(), u"Other", WS_OVERLAPPED | WS_VISIBLE, 200, 60, 120, 80, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    // Fixes the starting point for the table: hwnd is drawn active, the other window inactive.
    SetActiveWindow(hwnd);
    struct Step {
        HWND window;
        BOOL invert;
        bool drawnActiveBefore;
    };
    // FlashWindow returns the state drawn before the call; TRUE flips it, FALSE restores the real
    // one. For the other window, steps 1 to 3 flip it to active, inactive and active, step 4 finds
    // it active and restores inactive, and step 5 finds it so. The last step leaves it flipped for
    // the activation below.
    const Step kSteps[] = {
        {other, FALSE, false}, {other, TRUE, false}, {other, TRUE, true},  {other, TRUE, false},
        {other, FALSE, true},  {other, FALSE, false}, {hwnd, TRUE, true},  {hwnd, FALSE, false},
        {hwnd, FALSE, true},   {other, TRUE, false},
    };
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(kSteps[i].drawnActiveBefore, FlashWindow(kSteps[i].window, kSteps[i].invert) != FALSE);
    }
    SetActiveWindow(other);   // drawn as it is again
    EXPECT_TRUE(FlashWindow(other, FALSE));

    const DWORD gui = GetCurrentThreadId();
    HWND seen[4] = {};
    BOOL attached = FALSE;
    std::thread worker([&] {
        MSG msg;
        // AttachThreadInput needs a message queue on both threads, and a first peek creates the
        // worker's.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // a queue of its own
        seen[0] = GetForegroundWindow();
        // The foreground window is shared by the desktop, but the active window belongs to a
        // thread's input state, so the worker sees none until attached and none again once
        // detached.
        seen[1] = GetActiveWindow();
        attached = AttachThreadInput(GetCurrentThreadId(), gui, TRUE);
        seen[2] = GetActiveWindow();
        AttachThreadInput(GetCurrentThreadId(), gui, FALSE);
        seen[3] = GetActiveWindow();
    });
    // The results are plain variables, so they are checked only after the join.
    worker.join();
    EXPECT_TRUE(attached);
    EXPECT_EQ(other, seen[0]);
    EXPECT_EQ(nullptr, seen[1]);
    EXPECT_EQ(other, seen[2]);
    EXPECT_EQ(nullptr, seen[3]);
    DestroyWindow(other);
}
