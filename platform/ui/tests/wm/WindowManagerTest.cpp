// The layer under a real window manager (openbox on a 1280x1024 screen),
// driven by xdotool: keys and resizes as X input, and where the
// manager put each frame as xwininfo, xprop and xdotool report it.
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "TemplateSheet.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/afxdlgs.h"
#include "platform/commctrl.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a command and gives back what it printed. Error output is folded in with 2>&1, so a tool
// that fails yields text that the callers' patterns do not match, and FrameOnScreen then reads
// that as "no frame yet".
std::string Tool(const std::string& command)
{
    std::string out;
    RunTool(command + " 2>&1", &out);
    return out;
}

// What xdotool prints is dropped here: a command that did nothing shows up only as a step whose
// condition does not come true.
void Xdotool(const std::string& args) { Tool("xdotool " + args); }

// The X id of the top-level widget that holds the window, which is what the X tools take. It is 0
// while the layer finds no window for the handle, so steps may be built around a handle that is
// still null.
unsigned long XidOf(HWND hwnd)
{
    tvx_ui::CUiWnd* w = tvx_ui::Find(hwnd);
    return w ? static_cast<unsigned long>(tvx_ui::TopWidget(*w)->winId()) : 0;
}

// Reads the pattern's first group as a number: WIDTH=(\d+) on "WIDTH=320" gives 320. No match
// gives -1, which a captured "-1" gives as well, so only values that cannot be negative may be
// tested for it. Base 0 lets strtol take hexadecimal with its 0x prefix too.
long Field(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::strtol(m[1].str().c_str(), nullptr, 0) : -1;
}

// The frame on the screen as the manager placed it: the client's place
// (xwininfo) and size (xdotool getwindowgeometry) with the manager's
// _NET_FRAME_EXTENTS (xprop) around; none until it is mapped and framed.
std::optional<QRect> FrameOnScreen(HWND hwnd)
{
    const std::string id = std::to_string(XidOf(hwnd));
    const std::string info = Tool("xwininfo -id " + id);
    // xwininfo reports IsViewable only for a window that is mapped along with its ancestors;
    // before that its numbers say nothing about the final place.
    if (info.find("IsViewable") == std::string::npos) return std::nullopt;
    const std::string extents = Tool("xprop -id " + id + " _NET_FRAME_EXTENTS");
    std::smatch m;
    // Without the property the manager has not framed the window yet, and the caller is expected
    // to ask again.
    if (!std::regex_search(extents, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return std::nullopt;
    // The property lists left, right, top, bottom, in that order, not clockwise.
    const int l = std::stoi(m[1]), r = std::stoi(m[2]), t = std::stoi(m[3]), b = std::stoi(m[4]);
    const std::string geometry = Tool("xdotool getwindowgeometry --shell " + id);
    const long w = Field(geometry, R"(WIDTH=(\d+))"), h = Field(geometry, R"(HEIGHT=(\d+))");
    const long x = Field(info, R"(Absolute upper-left X:\s+(-?\d+))"), y = Field(info, R"(Absolute upper-left Y:\s+(-?\d+))");
    // Only the size is tested: a client placed one pixel off the screen has a true coordinate of
    // -1, which looks the same as a failed match.
    if (w < 0 || h < 0) return std::nullopt;
    // Grows the client outwards by the extents. A client at 51,70 of 320x200 with extents 1, 1,
    // 20, 5 gives a frame at 50,50 of 322x225.
    return QRect(static_cast<int>(x) - l, static_cast<int>(y) - t, static_cast<int>(w) + l + r, static_cast<int>(h) + t + b);
}

// The layer's own idea of the whole window, in the same form as FrameOnScreen so that the two can
// be compared.
QRect WindowRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    // Built from width and height because a RECT's right and bottom lie one past the last pixel,
    // while QRect's right() and bottom() are the last pixel itself.
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Compares place and size, each within slack pixels. The checks are EXPECTs, so one run reports
// every side that is off.
void ExpectNear(const QRect& want, const QRect& got, int slack)
{
    EXPECT_NEAR(want.left(), got.left(), slack) << "window " << want.x() << "," << want.y() << " frame " << got.x() << "," << got.y();
    EXPECT_NEAR(want.top(), got.top(), slack);
    EXPECT_NEAR(want.width(), got.width(), slack) << "window " << want.width() << "x" << want.height() << " frame "
                                                  << got.width() << "x" << got.height();
    EXPECT_NEAR(want.height(), got.height(), slack);
}

// Steps run one at a time from a thread timer inside whatever loop runs
// (a modal dialog's): each acts (X input through xdotool, say), then
// waits until its condition holds, up to ten seconds (a busy machine is
// slow; a step that holds ends at once); a step that gives no condition
// waits for the input to arrive.
struct CXStep {
    // May be empty, as in Framed, for a step that only waits.
    std::function<void()> act;
    // Asked again on each tick until it holds, so it must return quickly and stand being called
    // many times.
    std::function<bool()> done;
};

// A small state machine moved on by timer ticks: one tick acts, later ticks poll, and the tick
// after the last step ends the run. Steps therefore run on the thread that owns the windows,
// between its messages, and may call window functions directly. The object must stay at its
// address while the timer runs, since s_run points to it.
class CXRun {
public:
    explicit CXRun(std::vector<CXStep> steps) : m_steps(std::move(steps)) {}
    // Runs the steps; at the end (or on a step that timed out) calls finish.
    void Start(std::function<void()> finish)
    {
        // Kept until End calls it, so whatever it captures must live until the run is over.
        m_finish = std::move(finish);
        s_run = this;
        // With no window the system picks the timer's id and ignores the 0 passed, so the returned
        // id has to be kept for KillTimer. The callback has no room for a pointer of its own,
        // hence the static s_run.
        m_timer = SetTimer(nullptr, 0, 15, [](HWND, UINT, UINT_PTR, DWORD) { s_run->Tick(); });
    }
    // Null when the variable is not set, and then Shot does nothing.
    static const char* Shots() { return std::getenv("TVX_UI_WM_SHOTS"); }

private:
    void Tick()
    {
        // Reached one tick after the last step finished, or on the first tick when there are no
        // steps at all.
        if (m_next >= m_steps.size()) return End();
        CXStep& s = m_steps[m_next];
        if (!m_acted) {
            // Set before act is called: act may itself pump messages, and a tick arriving then
            // must poll the step instead of acting a second time.
            m_acted = true;
            // The time is counted from before act, so a slow tool call uses up part of it. A step
            // without a condition gets 150 ms, one with a condition 10 seconds.
            m_until = Clock::now() + std::chrono::milliseconds(s.done ? 10000 : 150);
            if (s.act) s.act();
            // The condition is first asked on a later tick, which gives the loop a chance to
            // handle the input that act has just sent.
            return;
        }
        // The condition is asked before the clock, so one that comes true on a tick past the
        // deadline still counts as met. Without a condition, the passing of the time is itself the
        // success.
        const bool done = s.done ? s.done() : Clock::now() >= m_until;
        if (!done && Clock::now() < m_until) return;
        // A timeout fails the test but does not stop the run. The following steps still act, so
        // the run gets to End and the dialog around it is closed instead of hanging.
        if (!done) ADD_FAILURE() << "step " << m_next << " timed out";
        ++m_next;
        m_acted = false;
    }
    void End()
    {
        // Stopped before finish is called, because finish may start a loop or a closing that would
        // otherwise be ticked again.
        KillTimer(nullptr, m_timer);
        m_next = 0;
        // The callable is taken out of the member first, so it is called at most once and runs
        // from a temporary, not from the object's own field.
        if (m_finish) std::exchange(m_finish, nullptr)();
    }

    std::vector<CXStep> m_steps;
    size_t m_next = 0;
    bool m_acted = false;
    Clock::time_point m_until;
    UINT_PTR m_timer = 0;
    std::function<void()> m_finish;
    // The run that the timer callback ticks. There is one for the program, so two runs cannot go
    // on side by side: a second Start would take the ticks of the first.
    static inline CXRun* s_run = nullptr;
};

// A screenshot of the whole screen, kept where TVX_UI_WM_SHOTS names.
void Shot(const std::string& name)
{
    // The quotes allow a directory with spaces. The tool's result is not looked at, so a failed
    // screenshot does not change the outcome of a test.
    if (const char* dir = CXRun::Shots()) Tool("import -window root '" + std::string(dir) + "/" + name + ".png'");
}

// Handed to RunDialogProc as the dialog's creation parameter. It must outlive the dialog, which a
// local does around the modal DialogBoxParamW call.
struct CRunDialog {
    // Moved into the run at WM_INITDIALOG, so one object serves one showing of a dialog.
    std::vector<CXStep> steps;
    std::function<void(HWND)> init;   // in WM_INITDIALOG
    // Null until WM_INITDIALOG. Steps are built earlier and so capture a reference to this field,
    // not its value.
    HWND dialog = nullptr;
    // Owned by the dialog procedure: created in WM_INITDIALOG and deleted in WM_DESTROY.
    CXRun* run = nullptr;
};

INT_PTR RunDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that come before WM_INITDIALOG, which is why the later use tests r.
    auto* r = reinterpret_cast<CRunDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        r = reinterpret_cast<CRunDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        r->dialog = dialog;
        // Called before the run starts, so the controls and handles it sets up are there when the
        // first step acts.
        if (r->init) r->init(dialog);
        r->run = new CXRun(std::move(r->steps));
        // The steps decide when the dialog ends. IDOK then comes back from DialogBoxParamW, and
        // the tests check for it to know that the run reached its end.
        r->run->Start([dialog] { EndDialog(dialog, IDOK); });
        return TRUE;
    }
    if (r && message == WM_DESTROY) {
        delete r->run;
        r->run = nullptr;
    }
    // Marks OK and Cancel as handled without closing, so a key or click under test that produces
    // one of them leaves the dialog up for the remaining steps.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) return TRUE;   // the run ends it
    return FALSE;
}

// Waits until the manager has framed and placed the window: a new window
// can be framed at one place and moved a moment later, so the frame and
// the layer's own rectangle must read the same for a while.
CXStep Framed(HWND& hwnd)
{
    // What the last poll read, and since when it has read the same.
    struct CSeen {
        std::optional<QRect> frame;
        QRect window;
        Clock::time_point since;
    };
    // Shared because std::function may copy the lambda: all copies must work on the same reading.
    auto seen = std::make_shared<CSeen>();
    return CXStep{nullptr, [&hwnd, seen] {
                      const std::optional<QRect> frame = FrameOnScreen(hwnd);
                      const QRect window = WindowRect(hwnd);
                      // A missing frame or any change in either rectangle starts the wait afresh.
                      // The first poll that finds a frame always lands here too, as nothing was
                      // recorded before it.
                      if (!frame || frame != seen->frame || window != seen->window) {
                          *seen = CSeen{frame, window, Clock::now()};
                          return false;
                      }
                      // If the window is moved 200 ms after it first appeared, the step holds 300
                      // ms after that move, not 100 ms.
                      return Clock::now() - seen->since >= std::chrono::milliseconds(300);
                  }};
}

// Runs steps from the thread's own message loop.
void RunSteps(std::vector<CXStep> steps)
{
    // Lives on this stack frame while its timer ticks. That works because the loop below is left
    // only after End has stopped the timer, unless the queue gives WM_QUIT or an error.
    CXRun run(std::move(steps));
    bool over = false;
    run.Start([&over] { over = true; });
    MSG msg;
    // The flag is tested before GetMessageW, so the loop does not block waiting for one more
    // message once the last step is done.
    while (!over && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The manager's hints and actions say the frame cannot be sized or
// maximised.
void ExpectFixedForTheManager(HWND hwnd)
{
    const std::string id = std::to_string(XidOf(hwnd));
    const std::string hints = Tool("xprop -id " + id + " WM_NORMAL_HINTS");
    // A fixed size is told to a manager as equal minimum and maximum sizes.
    const long minW = Field(hints, R"(minimum size: (\d+) by)"), maxW = Field(hints, R"(maximum size: (\d+) by)");
    const long minH = Field(hints, R"(minimum size: \d+ by (\d+))"), maxH = Field(hints, R"(maximum size: \d+ by (\d+))");
    // Field gives -1 for both when the hints are missing, and -1 equals -1. This check keeps the
    // equality below from passing on no data.
    EXPECT_GT(minW, 0) << hints;
    EXPECT_EQ(minW, maxW) << hints;
    EXPECT_EQ(minH, maxH) << hints;
    const std::string actions = Tool("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS");
    // Finding the close action proves that the property was really read, so the missing MAXIMIZE
    // on the next check means something. That word covers the horizontal and the vertical action
    // alike.
    EXPECT_NE(std::string::npos, actions.find("_NET_WM_ACTION_CLOSE")) << actions;
    EXPECT_EQ(std::string::npos, actions.find("MAXIMIZE")) << actions;
}

// Halves are cut off: x 50 with width 321 gives 210. The centring test leaves room for this with
// its slack of 2.
QPoint Middle(const QRect& r) { return QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2); }

// The counterpart of CRunDialog for the CDialog class: the steps start from OnInitDialog and end
// the dialog with IDOK. DoModal is good for one call per object, since the steps are moved out.
struct CRunCDialog : CDialog {
    CRunCDialog(HWND owner, bool move) : CDialog(IDD_SETTINGS, owner), m_move(move) {}
    BOOL OnInitDialog() override
    {
        // With SWP_NOSIZE the two zeros are ignored and only the place changes. A dialog moved
        // here must stay put and not be centred afterwards, which the test checks.
        if (m_move) ::SetWindowPos(m_hWnd, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        self = m_hWnd;
        run = std::make_unique<CXRun>(std::move(steps));
        run->Start([this] { EndDialog(m_hWnd, IDOK); });
        return CDialog::OnInitDialog();
    }
    bool m_move;
    // Set in OnInitDialog; the steps hold a reference to it from before the dialog exists.
    HWND self = nullptr;
    std::vector<CXStep> steps;
    // Belongs to the object and so outlives DoModal, during which the timer runs.
    std::unique_ptr<CXRun> run;
};

LRESULT LimitedFrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GETMINMAXINFO) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
        // The limit is for the whole window with its frame, which is why the test compares 480 and
        // 360 with the frame and not with the client area.
        mmi->ptMinTrackSize = POINT{480, 360};
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

TEST(WindowManager, UnownedDialogAtTheOriginHasItsWholeFrameOnTheScreen)
{
    // The steps capture d by reference; it is still null while they are being built.
    CRunDialog r;
    HWND& d = r.dialog;
    r.steps = {
        Framed(d),
        {[&] {
             Shot("unowned-dialog");
             const std::optional<QRect> frame = FrameOnScreen(d);
             // In a lambda an ASSERT returns from the lambda only. It protects the uses of frame
             // below, and the run goes on to close the dialog.
             ASSERT_TRUE(frame);
             EXPECT_GE(frame->left(), 0);
             EXPECT_GE(frame->top(), 0);
             // QRect's right() is the last pixel inside, so the last column of a 1280 wide screen
             // is 1279, and likewise 1023 for the rows.
             EXPECT_LE(frame->right(), 1279);
             EXPECT_LE(frame->bottom(), 1023);
             EXPECT_GT(frame->top() + 5, 0) << "the title bar is off the screen";
             ExpectNear(WindowRect(d), *frame, 1);
             EXPECT_EQ(0, WindowRect(d).left());
             EXPECT_EQ(0, WindowRect(d).top());
             // The client area is the template's, inside the frame.
             RECT c{};
             GetClientRect(d, &c);
             POINT origin{0, 0};
             ClientToScreen(d, &origin);
             // The client area starts below the top of the frame by the height of the title bar,
             // so the frame that was measured is one with decorations.
             EXPECT_GT(origin.y, frame->top());
             EXPECT_LT(c.bottom - c.top, frame->height());
             // A dialog's frame is fixed: the manager's hints and actions.
             ExpectFixedForTheManager(d);
         },
         nullptr},
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, RunDialogProc, reinterpret_cast<LPARAM>(&r)));
}

TEST(WindowManager, ModalDialogsCentreOnTheirOwnerUnlessMoved)
{
    HWND owner = CreateWindowExW(0, u"STATIC", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 700, 500, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    // Framed goes first because it holds only once FrameOnScreen gives a value, and the step after
    // it dereferences that value.
    RunSteps({Framed(owner), {[&] { ExpectNear(WindowRect(owner), *FrameOnScreen(owner), 1); }, nullptr}});
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved in WM_INITDIALOG" : "centred");
        CRunCDialog dialog(owner, move);
        // Filled in after construction because the steps refer to the dialog's own self field.
        dialog.steps = {
            Framed(dialog.self),
            {[&] {
                 Shot(move ? "moved-dialog" : "centred-dialog");
                 const QRect frame = *FrameOnScreen(dialog.self);
                 ExpectNear(WindowRect(dialog.self), frame, 1);
                 if (move) {
                     EXPECT_NEAR(30, frame.left(), 1);
                     EXPECT_NEAR(40, frame.top(), 1);
                 } else {
                     // Compares the centres of the two frames as the manager shows them. An owner
                     // frame at 100,80 of 700x500 has its middle at 450,330, and the dialog's
                     // middle must lie within 2 pixels of it.
                     const QPoint want = Middle(*FrameOnScreen(owner)), got = Middle(frame);
                     EXPECT_NEAR(want.x(), got.x(), 2);
                     EXPECT_NEAR(want.y(), got.y(), 2);
                 }
             },
             nullptr},
        };
        EXPECT_EQ(IDOK, dialog.DoModal());
    }
    DestroyWindow(owner);
}

TEST(WindowManager, FixedFramesAndSizeLimitsHoldForTheManager)
{
    // There is no sizing border and no maximise box among these styles, so the manager must be
    // told that the size is fixed.
    HWND fixed = CreateWindowExW(0, u"STATIC", u"Fixed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 50, 50,
                                 320, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(fixed);
    ASSERT_TRUE(RegisterTestClass(u"TvxWmLimitedFrame", LimitedFrameProc));
    HWND limited = CreateWindowExW(0, u"TvxWmLimitedFrame", u"Limited", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 420, 50, 600,
                                   400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(limited);
    RunSteps({
        Framed(fixed),
        Framed(limited),
        {[&] {
             ExpectNear(QRect(50, 50, 320, 200), *FrameOnScreen(fixed), 1);
             ExpectNear(WindowRect(fixed), *FrameOnScreen(fixed), 1);
             ExpectFixedForTheManager(fixed);
             ExpectNear(QRect(420, 50, 600, 400), *FrameOnScreen(limited), 1);
             // The user (here xdotool) asks for less than the procedure allows.
             Xdotool("windowsize " + std::to_string(XidOf(limited)) + " 300 300");
         },
         [&, settled = Framed(limited).done] {
             // Steadiness alone is not enough: the old 600 wide frame can stand still for 300 ms
             // before the request arrives. So both widths must also be below 600, and a missing
             // frame counts as 600, that is, not resized yet. The settled function has a record of
             // its own, separate from the earlier Framed step.
             return settled() && FrameOnScreen(limited).value_or(QRect(0, 0, 600, 0)).width() < 600 &&
                    WindowRect(limited).width() < 600;
         }},
        {[&] {
             Shot("limited-frame");
             const QRect frame = *FrameOnScreen(limited);
             // The request was for 300x300, and the limit raises it to 480x360. The manager and
             // the layer must agree on the result.
             EXPECT_NEAR(480, frame.width(), 1);
             EXPECT_NEAR(360, frame.height(), 1);
             ExpectNear(WindowRect(limited), frame, 1);
         },
         nullptr},
    });
    DestroyWindow(limited);
    DestroyWindow(fixed);
}

namespace {

// Keys pressed n times through xdotool, noting where the focus was before
// each and after the last; each waits until the focus moved.
void AddXWalk(std::vector<CXStep>& steps, std::vector<int>& into, size_t n, const std::string& key)
{
    // Notes n + 1 ids for n presses: from A with two presses the steps note A, B and C. The
    // callers therefore pass the expected walk's size less one. Two neighbouring stops with the
    // same id would look like a focus that did not move, and the step would time out.
    for (size_t i = 0; i < n; ++i)
        steps.push_back({[&into, key] {
                             into.push_back(FocusId());
                             Xdotool("key " + key);
                         },
                         [&into] { return FocusId() != into.back(); }});
    // The last press has no step after it to note where it led, so this one does.
    steps.push_back({[&into] { into.push_back(FocusId()); }, nullptr});
}

// The sheet's page turned by a key through xdotool.
void AddXTurn(std::vector<CXStep>& steps, HWND& sheet, std::vector<int>& turned, const std::string& key)
{
    // The act and the condition are separate lambdas, so the page seen before the key is shared
    // between them.
    auto before = std::make_shared<int>(-1);
    steps.push_back({[&sheet, key, before] {
                         *before = CurrentPage(sheet);
                         Xdotool("key " + key);
                     },
                     [&sheet, before] { return CurrentPage(sheet) != *before; }});
    // Noted in a step of its own, after the condition has seen the page change. The vector is only
    // referred to and must outlive the run.
    steps.push_back({[&sheet, &turned] { turned.push_back(CurrentPage(sheet)); }, nullptr});
}

} // namespace

// Runs steps inside the settings sheet's loop, from its first page's
// WM_INITDIALOG; the sheet is cancelled after them.
static void RunInSheet(CTemplateSheet& sheet, HWND& sheetWindow, std::vector<CXStep> steps)
{
    // Outside the hook, so that the run lives until the sheet's loop has returned.
    std::unique_ptr<CXRun> run;
    sheet.hook = [&](HWND page, UINT message, WPARAM, LPARAM, bool& handled) -> INT_PTR {
        // Each page that sends WM_INITDIALOG comes through here. Once a run exists the others are
        // left alone; starting again would find the steps already moved away.
        if (message != WM_INITDIALOG || run) return FALSE;
        // Fills in the handle that the steps have been referring to; the page's parent is the
        // sheet.
        sheetWindow = GetParent(page);
        run = std::make_unique<CXRun>(std::move(steps));
        // Posted, not sent: the timer callback that finishes the run returns before the sheet
        // begins to close.
        run->Start([&] { PostMessageW(sheetWindow, WM_COMMAND, IDCANCEL, 0); });
        handled = true;
        return TRUE;
    };
    sheet.Run();
}

TEST(WindowManager, SettingsSheetWalksAndTurnsWithRealKeys)
{
    ASSERT_TRUE(ProgramModule());
    CTemplateSheet sheet;
    HWND sheetWindow = nullptr;
    std::vector<int> walk, back, turned;
    std::vector<CXStep> steps;
    steps.push_back(Framed(sheetWindow));
    steps.push_back({[&] {
                         // xdotool sends keys to whichever window has the X focus, so the sheet is
                         // activated first, and --sync waits until it is.
                         Xdotool("windowactivate --sync " + std::to_string(XidOf(sheetWindow)));
                         const HWND page = reinterpret_cast<HWND>(SendMessageW(sheetWindow, PSM_GETCURRENTPAGEHWND, 0, 0));
                         SendMessageW(sheetWindow, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);   // Apply can be used
                         SetFocus(GetDlgItem(page, IDC_GENERAL_BROWSE1));
                     },
                     nullptr});
    // The walk starts at the control focused just above, which is the first id noted.
    AddXWalk(steps, walk, kGeneralWalk.size() - 1, "Tab");
    steps.push_back({[&] {
                         const HWND page = reinterpret_cast<HWND>(SendMessageW(sheetWindow, PSM_GETCURRENTPAGEHWND, 0, 0));
                         // Back to the same start, so the backward walk does not depend on where
                         // the forward one ended.
                         SetFocus(GetDlgItem(page, IDC_GENERAL_BROWSE1));
                     },
                     nullptr});
    AddXWalk(steps, back, kGeneralWalkBack.size() - 1, "shift+Tab");
    // Drops what was activated while opening and walking, so the final comparison covers only the
    // page turns.
    steps.push_back({[&] { sheet.activated.clear(); }, nullptr});
    AddXTurn(steps, sheetWindow, turned, "ctrl+Tab");
    steps.push_back({[&] { Shot("sheet-filter"); }, nullptr});
    // Next is the X name of the Page Down key, and Prior, used further on, that of Page Up.
    AddXTurn(steps, sheetWindow, turned, "ctrl+Next");
    steps.push_back({[&] {
                         Shot("sheet-copy");
                         // Jumps to the last page by message, so that the following ctrl+Tab is
                         // pressed at the end of the row of pages. The jump itself adds nothing to
                         // turned.
                         SendMessageW(sheetWindow, PSM_SETCURSEL, kSheetPages - 1, 0);
                     },
                     nullptr});
    AddXTurn(steps, sheetWindow, turned, "ctrl+Tab");
    AddXTurn(steps, sheetWindow, turned, "ctrl+shift+Tab");
    RunInSheet(sheet, sheetWindow, std::move(steps));
    EXPECT_EQ(kGeneralWalk, walk);
    EXPECT_EQ(kGeneralWalkBack, back);
    EXPECT_EQ(kTurnedPages, turned);
    EXPECT_EQ(kTurnActivations, sheet.activated);
}

// The tree of the picker's local page.
static HWND FindTree(HWND picker)
{
    // GetDlgItem looks only among direct children, and the tree sits one level deeper, in the
    // page. So each child of the picker is asked in turn; null means that none of them has a tree.
    for (HWND c = GetWindow(picker, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (const HWND t = GetDlgItem(c, IDC_BROWSE_TREE)) return t;
    return nullptr;
}

TEST(WindowManager, PickerWalksIntoItsLocalPageWithRealKeys)
{
    ASSERT_TRUE(ProgramModule());
    CRunDialog r;
    HWND& d = r.dialog;
    std::vector<int> walk;
    r.init = [](HWND dialog) {
        // The local page is placed before the run starts, so its controls are already part of the
        // Tab order when the walk begins.
        EXPECT_TRUE(PlaceLocalPage(dialog));
        SetFocus(GetDlgItem(dialog, IDC_BROWSE_KINDS));
    };
    r.steps.push_back(Framed(d));
    r.steps.push_back({[&] {
                           Xdotool("windowactivate --sync " + std::to_string(XidOf(d)));
                           // Sets the start of the walk again after activation, which may have put
                           // the focus elsewhere.
                           SetFocus(GetDlgItem(d, IDC_BROWSE_KINDS));
                       },
                       nullptr});
    AddXWalk(r.steps, walk, kPickerWalk.size() - 1, "Tab");
    // The local page's tree shows a long label three levels down whole.
    r.steps.push_back({[&] {
                           const HWND tree = FindTree(d);
                           ASSERT_TRUE(tree);
                           AddDeepLabel(tree);
                       },
                       nullptr});
    // Checked in a separate step: the wait after adding the label lets the loop lay out and paint
    // the tree first.
    r.steps.push_back({[&] {
                           CDeepLabelShown deep;
                           EXPECT_TRUE(DeepLabelShown(FindTree(d), deep));
                           EXPECT_GE(deep.range, deep.needed);
                           EXPECT_GT(deep.dark, 3) << "the 'Z' is not drawn";
                           Shot("picker");
                       },
                       nullptr});
    EXPECT_EQ(IDOK, DialogBoxParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_BROWSE_FOLDER_ALL), nullptr, RunDialogProc,
                                    reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(kPickerWalk, walk);
}

namespace {

QTreeWidget* ListView(HWND dialog) { return qobject_cast<QTreeWidget*>(WidgetOf(GetDlgItem(dialog, IDC_LIST))); }
int Top(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }
// Starting from -1 searches from the first item; the result is -1 when no item has the focus.
int Focused(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); }
int Selected(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0)); }
bool IsSelected(HWND list, int i) { return SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_SELECTED) != 0; }

// xdotool's pointer at the middle of a row, in screen coordinates.
std::string AtRow(HWND dialog, int row)
{
    // The item's rectangle is in viewport coordinates, so the viewport, not the tree, does the
    // mapping. The row must be scrolled into view, which is why the test counts its rows from
    // Top(list).
    QTreeWidget* t = ListView(dialog);
    const QPoint p = t->viewport()->mapToGlobal(t->visualItemRect(t->topLevelItem(row)).center());
    // Returned as arguments instead of being run, so a caller can append clicks and held keys to
    // the same xdotool call.
    return "mousemove --sync " + std::to_string(p.x()) + " " + std::to_string(p.y());
}

struct CListHeard {
    std::vector<int> selectedOn;   // items LVN_ITEMCHANGED reported selected
    int changing = 0;              // LVN_ITEMCHANGING
    bool refuse = false;           // LVN_ITEMCHANGING answered TRUE
    int drags = 0;                 // LVN_BEGINDRAG
    bool Heard(int item) const { return std::find(selectedOn.begin(), selectedOn.end(), item) != selectedOn.end(); }
};
// Points to a test's local while its dialog is up and is null otherwise, in which case
// notifications fall through to RunDialogProc.
CListHeard* g_listHeard = nullptr;

INT_PTR ListDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && g_listHeard) {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if (nm->hdr.code == LVN_ITEMCHANGING) {
            ++g_listHeard->changing;
            // A dialog procedure's own return value only says that the message was handled. The
            // answer to the control goes through DWLP_MSGRESULT, where TRUE forbids the change.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_listHeard->refuse ? TRUE : FALSE);
            return TRUE;
        }
        // Counts only the step from unselected to selected; changes of focus, and items losing
        // their selection, are passed over.
        if (nm->hdr.code == LVN_ITEMCHANGED && (nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED))
            g_listHeard->selectedOn.push_back(nm->iItem);
        if (nm->hdr.code == LVN_BEGINDRAG) ++g_listHeard->drags;
        return FALSE;
    }
    return RunDialogProc(dialog, message, wParam, lParam);
}

// A subclass of the list that eats the wheel unless told to hand it on.
WNDPROC g_listProc = nullptr;
bool g_passWheel = false;
int g_wheels = 0;
LRESULT WheelSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOUSEWHEEL) {
        // Counted before the decision, so the test can tell that the wheel arrived even when the
        // list does not move.
        ++g_wheels;
        if (!g_passWheel) return 0;
    }
    return CallWindowProcW(g_listProc, hwnd, message, wParam, lParam);
}

} // namespace

TEST(WindowManager, ReportListOfThreeHundredRowsTakesTheWheelKeysAndClicks)
{
    CListHeard heard;
    g_listHeard = &heard;
    CRunDialog r;
    HWND& d = r.dialog;
    HWND list = nullptr;
    // Holds the focused row at first, and the top row from the click steps on.
    int focus = -1;
    r.init = [&](HWND dialog) {
        list = GetDlgItem(dialog, IDC_LIST);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<LPWSTR>(u"Name");
        col.cx = 150;
        SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
        for (int i = 0; i < 300; ++i) {
            // Labels repeat every ten rows: row 123 reads "row 3". Rows are told apart by index,
            // not by text.
            const std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<LPWSTR>(text.c_str());
            // text ends with each turn of the loop. The message is sent, not posted, so the
            // pointer is good while the list handles it.
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
    };
    r.steps = {
        Framed(d),
        {[&] {
             // Row 0 chosen, the pointer over it.
             LVITEMW state{};
             state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
             SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
             SetFocus(list);
             // The wheel goes to the window under the pointer, so the pointer has to be over the
             // list before button 5, one notch down, is clicked.
             Xdotool(AtRow(d, 0));
         },
         [&] { return Focused(list) == 0 && IsSelected(list, 0); }},
        // One notch of the wheel: three rows.
        {[&] { Xdotool("click 5"); }, [&] { return Top(list) != 0; }},
        {[&] {
             EXPECT_EQ(3, Top(list));
             Xdotool("key Next");
         },
         [&] { return Focused(list) > 0; }},
        {[&] {
             const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
             // Kept as the row from which the Shift+Down presses stretch the selection.
             focus = Focused(list);
             EXPECT_GT(page, 3);
             // Page Down goes at least to the last row of a page: with 12 rows a page, to row 11
             // or beyond.
             EXPECT_GE(focus, page - 1);
             heard.selectedOn.clear();
             // Two presses from one selected row make three: focus, focus + 1 and focus + 2.
             Xdotool("key shift+Down shift+Down");
         },
         [&] { return Selected(list) == 3; }},
        {[&] {
             for (int i = focus; i <= focus + 2; ++i) EXPECT_TRUE(IsSelected(list, i)) << i;
             EXPECT_TRUE(heard.Heard(focus + 1));
             EXPECT_TRUE(heard.Heard(focus + 2));
             // A click chooses one row, Ctrl+click adds one, Shift+click
             // adds the range from the last one chosen.
             focus = Top(list);
             // focus is now the row at the top, so the small offsets used below are rows in view
             // that the pointer can reach.
             heard.selectedOn.clear();
             Xdotool(AtRow(d, focus + 1) + " click 1");
         },
         [&] { return Selected(list) == 1 && IsSelected(list, focus + 1); }},
        {[&] {
             EXPECT_TRUE(heard.Heard(focus + 1));
             // Ctrl is pressed and released within the one command, so it cannot leak into the
             // next step's click.
             Xdotool(AtRow(d, focus + 3) + " keydown ctrl click 1 keyup ctrl");
         },
         [&] { return IsSelected(list, focus + 3); }},
        {[&] {
             EXPECT_EQ(2, Selected(list));
             EXPECT_TRUE(IsSelected(list, focus + 1));
             EXPECT_TRUE(heard.Heard(focus + 3));
             Xdotool(AtRow(d, focus + 5) + " keydown shift click 1 keyup shift");
         },
         [&] { return IsSelected(list, focus + 5); }},
        {[&] {
             // The toolkit's rule: the range replaces what the Ctrl+click
             // began and keeps what was chosen before it.
             EXPECT_EQ(4, Selected(list));
             // The four are focus + 1, kept from before, and focus + 3 to focus + 5 from the
             // range.
             for (int i = focus + 3; i <= focus + 5; ++i) EXPECT_TRUE(IsSelected(list, i)) << i;
             EXPECT_TRUE(IsSelected(list, focus + 1));
             // This row was not clicked itself; it must be reported because the range covers it.
             EXPECT_TRUE(heard.Heard(focus + 4));
             Shot("report-list");
             // A refused LVN_ITEMCHANGING keeps the selection.
             heard.changing = 0;
             heard.selectedOn.clear();
             // While this is set the selection should not change, so the step waits for the
             // question, LVN_ITEMCHANGING, and not for a result.
             heard.refuse = true;
             Xdotool(AtRow(d, focus + 7) + " click 1");
         },
         [&] { return heard.changing > 0; }},
        {[&] {
             EXPECT_FALSE(IsSelected(list, focus + 7));
             EXPECT_EQ(4, Selected(list));
             EXPECT_TRUE(heard.selectedOn.empty());
             // Allowed again, or the press that begins the drag later on could not select its row.
             heard.refuse = false;
             // A subclass that eats the wheel keeps it from the list.
             g_listProc = reinterpret_cast<WNDPROC>(
                 SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WheelSubclass)));
             g_passWheel = false;
             g_wheels = 0;
             // The top row before the wheel; the next two steps measure against it.
             focus = Top(list);
             Xdotool("click 5");
         },
         [&] { return g_wheels > 0; }},
        {[&] {
             EXPECT_EQ(focus, Top(list));
             g_passWheel = true;   // one that hands it on does not
             Xdotool("click 5");
         },
         [&] { return Top(list) != focus; }},
        {[&] {
             EXPECT_EQ(focus + 3, Top(list));
             // The list's own procedure goes back before the drag, so the subclass plays no part
             // in it. The pointer then moves twice, by 5 and by 3 pixels, and still only one drag
             // may be reported.
             SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listProc));
             // A real press moved 5 pixels with the button held: one drag.
             Xdotool(AtRow(d, Top(list) + 1) + " mousedown 1 mousemove_relative --sync 5 0 mousemove_relative --sync 3 0 mouseup 1");
         },
         [&] { return heard.drags > 0; }},
        {[&] { EXPECT_EQ(1, heard.drags); }, nullptr},
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, ListDialogProc, reinterpret_cast<LPARAM>(&r)));
    // heard is a local of this test, so the pointer must not survive it.
    g_listHeard = nullptr;
}

namespace {

HWND PageOf(HWND sheet) { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

// The type is a number in the low bits of the style, not a set of flags, so it is masked out and
// compared whole.
bool IsRadioButton(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON; }

// What the screen shows of a check box or radio button: dark pixels inside
// its indicator (or, for a picture button, anywhere on it).
int InkOf(HWND button)
{
    // The widget is drawn afresh into an image, so windows lying over it do not disturb the count.
    QWidget* w = WidgetOf(button);
    const QImage image = w->grab().toImage();
    QStyleOptionButton o;
    o.initFrom(w);
    // The style says where it draws the indicator within the widget, and it needs to know which of
    // the two kinds to answer for.
    QRect r = w->style()->subElementRect(IsRadioButton(button) ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                         &o, w);
    if (GetWindowLongPtrW(button, GWL_STYLE) & BS_ICON) r = image.rect();
    // Leaves out two pixels on each side, so that the indicator's border is not counted as its
    // mark, and clips to the image so that no pixel outside it is read.
    r = r.adjusted(2, 2, -2, -2) & image.rect();
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ink += Grey(image.pixel(x, y)) < 110;
    return ink;
}

// The middle of a button's indicator on the screen (a picture button's middle).
std::string AtBox(HWND button)
{
    QWidget* w = WidgetOf(button);
    QStyleOptionButton o;
    o.initFrom(w);
    QRect r = w->style()->subElementRect(IsRadioButton(button) ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                         &o, w);
    // A picture button has no indicator to aim at, so the whole button is the target.
    if (GetWindowLongPtrW(button, GWL_STYLE) & BS_ICON) r = w->rect();
    const QPoint at = w->mapToGlobal(r.center());
    return "mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y());
}

struct CToggle {
    // The index that PSM_SETCURSEL takes. The table keeps each page's entries together, so the
    // sheet is turned only when this changes.
    int page;
    int id;
};

// Every check box and radio button of the General, Filter and Copy pages.
const CToggle kToggles[] = {
    {0, IDC_GENERAL_ONE_WAY},          {0, IDC_GENERAL_ONE_WAY_BACK},   {0, IDC_GENERAL_TWO_WAY},
    {1, IDC_FILTER_INCLUDE_DIR},       {1, IDC_FILTER_EXCLUDE},         {1, IDC_FILTER_TIME_RANGE},
    {1, IDC_FILTER_AFTER_LAST},        {1, IDC_FILTER_IN_PAST},         {1, IDC_FILTER_ASK_RANGE},
    {1, IDC_FILTER_FOLDERS_BY_TIME},   {1, IDC_FILTER_IGNORE_CHANGING}, {1, IDC_FILTER_IGNORE_DST},
    {1, IDC_FILTER_LARGE_FILES},       {1, IDC_FILTER_ONLY_DAYTIME},    {1, IDC_FILTER_ONLY_SCAN_SOURCE},
    {2, IDC_COPY_EMPTY_FOLDER},        {2, IDC_COPY_PROTECT_READONLY},  {2, IDC_COPY_TEMP_FILE},
    {2, IDC_COPY_THREADS},             {2, IDC_COPY_NO_SEGMENTS},       {2, IDC_COPY_VERIFY},
    {2, IDC_COPY_NTFS_PERMISSIONS},    {2, IDC_COPY_FOLDER_TIMES},      {2, IDC_COPY_RETRY},
    {2, IDC_COPY_RESUME},
};

// Steps that run a dialog's loop until a time has passed: a late second
// change (a toolkit shortcut after the dialog's own) shows within it.
CXStep Settle(int ms)
{
    // Empty until the first poll: all steps are built before the run begins, and a time taken here
    // would have passed long before the step's turn. The wait must stay below the ten seconds that
    // CXRun gives a condition.
    auto since = std::make_shared<std::optional<Clock::time_point>>();
    return CXStep{nullptr, [since, ms] {
                      if (!*since) *since = Clock::now();
                      return Clock::now() - **since >= std::chrono::milliseconds(ms);
                  }};
}

} // namespace

TEST(WindowManager, EveryCheckBoxAndRadioOfTheSettingsPagesFlipsOnceByMnemonicSpaceAndClick)
{
    ASSERT_TRUE(ProgramModule());
    CTemplateSheet sheet;
    HWND sheetWindow = nullptr;
    std::vector<CXStep> steps;
    steps.push_back(Framed(sheetWindow));
    const char* const kinds[] = {"mnemonic", "space", "click"};
    const std::string letters = "bcdefgijklmnpqrstuvwxyz";
    // The page now shown, changed as the steps run. Starting from -1 makes the first step choose
    // its page and activate the sheet.
    int shown = -1;
    for (size_t t = 0; t < std::size(kToggles); ++t) {
        const CToggle c = kToggles[t];
        // There are 23 letters for 25 controls, so the last two take b and c again. Those were
        // first used on page 0 while the last two controls are on page 2, so no two controls of
        // one page share a letter.
        const char letter = letters[t % letters.size()];
        steps.push_back({[&, c, letter] {
                             if (shown != c.page) {
                                 shown = c.page;
                                 SendMessageW(sheetWindow, PSM_SETCURSEL, static_cast<WPARAM>(c.page), 0);
                                 Xdotool("windowactivate --sync " + std::to_string(XidOf(sheetWindow)));
                             }
                             // A mnemonic of its own before the control's text.
                             const HWND h = GetDlgItem(PageOf(sheetWindow), c.id);
                             WCHAR text[512];
                             GetWindowTextW(h, text, 512);
                             // With the letter b, a text "Verify" becomes "&b Verify", which Alt+B
                             // then reaches.
                             SetWindowTextW(h, (u"&" + std::u16string(1, static_cast<char16_t>(letter)) + u" " + text).c_str());
                         },
                         nullptr});
        for (const char* kind : kinds) {
            // A new one for each way of pressing, shared by the step that acts, its condition and
            // the check after it.
            auto before = std::make_shared<LRESULT>(0);
            steps.push_back({[&, c, kind, letter, before] {
                                 // Looked up again in every step by id, since the handle is not
                                 // known when the steps are built.
                                 const HWND h = GetDlgItem(PageOf(sheetWindow), c.id);
                                 // A radio button is cleared first: each way checks it.
                                 if (IsRadioButton(h)) SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
                                 *before = SendMessageW(h, BM_GETCHECK, 0, 0);
                                 // kind is a plain character pointer; making a string of it
                                 // compares the contents and not the addresses.
                                 if (std::string(kind) == "space") {
                                     SetFocus(h);
                                     Xdotool("key space");
                                 } else if (std::string(kind) == "click") {
                                     Xdotool(AtBox(h) + " click 1");
                                 } else {
                                     Xdotool(std::string("key alt+") + letter);
                                 }
                             },
                             [&, c, before] {
                                 return SendMessageW(GetDlgItem(PageOf(sheetWindow), c.id), BM_GETCHECK, 0, 0) != *before;
                             }});
            // The condition above holds at the first flip. Half a second more lets an unwanted
            // second flip happen, which would bring the old state back and fail the check that
            // follows.
            steps.push_back(Settle(500));
            steps.push_back({[&, c, kind, before] {
                                 const HWND h = GetDlgItem(PageOf(sheetWindow), c.id);
                                 SCOPED_TRACE(testing::Message() << "control " << c.id << " by " << kind);
                                 const LRESULT now = SendMessageW(h, BM_GETCHECK, 0, 0);
                                 EXPECT_EQ(*before == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, now);
                                 // The screen agrees: the ink of the box as that state gives it.
                                 const int shownInk = InkOf(h);
                                 // Setting the state it already has gives the ink that this state
                                 // should show; the other state's ink is then measured for
                                 // contrast. If both were equal, the count could not tell a
                                 // checked box from an empty one.
                                 SendMessageW(h, BM_SETCHECK, now, 0);
                                 const int inkNow = InkOf(h);
                                 SendMessageW(h, BM_SETCHECK, now == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
                                 const int inkOther = InkOf(h);
                                 // Restored, so the next way of pressing starts from the state the
                                 // user input left.
                                 SendMessageW(h, BM_SETCHECK, now, 0);
                                 EXPECT_NE(inkNow, inkOther);
                                 EXPECT_EQ(inkNow, shownInk) << "other state's ink " << inkOther;
                             },
                             nullptr});
        }
    }
    RunInSheet(sheet, sheetWindow, std::move(steps));
}

namespace {

bool ShowsDefault(HWND sheet, int id)
{
    return (GetWindowLongPtrW(GetDlgItem(sheet, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// A real key, then the focus on the control with id (of the current page or the sheet).
CXStep KeyTo(const std::string& key, int id)
{
    // Timing out here means that the key did not bring the focus to id. Both arguments are
    // captured by value, as the step runs long after this call.
    return {[key] { Xdotool("key " + key); }, [id] { return FocusId() == id; }};
}

} // namespace

TEST(WindowManager, EnterClicksTheFocusedButtonOfASheetOrItsPageAndElsewhereTheDefault)
{
    ASSERT_TRUE(ProgramModule());
    struct CCase {
        int focus;          // where Enter is pressed (of the General page or the sheet)
        bool closes;        // the sheet ends
        int pageClicks;     // the page heard its button's click
        int applies;        // PSN_APPLY the General page got
        bool applyClosing;  // the last of them closes the sheet
    };
    const CCase cases[] = {
        {IDC_GENERAL_BROWSE1, false, 1, 0, false},  // a page's button
        {ID_APPLY_NOW, false, 0, 1, false},
        {IDC_GENERAL_TASK_NAME, true, 0, 1, true},  // an edit: the default, OK
        {IDOK, true, 0, 1, true},
        {IDCANCEL, true, 0, 0, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Enter on " << c.focus);
        // A new sheet for each case, because Enter closes it in some of them.
        CTemplateSheet sheet;
        HWND sheetWindow = nullptr;
        int pageClicks = 0, applies = 0;
        bool applyClosing = false;
        std::vector<CXStep> steps;
        // Driven here and not through RunInSheet, because the hook also has to count clicks and
        // applies while the steps run.
        std::unique_ptr<CXRun> run;
        steps.push_back(Framed(sheetWindow));
        steps.push_back({[&] {
                             Xdotool("windowactivate --sync " + std::to_string(XidOf(sheetWindow)));
                             // Marks the page changed, which enables Apply; a disabled button
                             // could not take the focus in the case that needs it.
                             SendMessageW(sheetWindow, PSM_CHANGED, reinterpret_cast<WPARAM>(PageOf(sheetWindow)), 0);
                             const HWND page = PageOf(sheetWindow);
                             // The page is asked first and then the sheet, as the cases name
                             // controls of both.
                             const HWND target = GetDlgItem(page, c.focus) ? GetDlgItem(page, c.focus) : GetDlgItem(sheetWindow, c.focus);
                             SetFocus(target);
                             // The default look goes with the focus to a push button, and back.
                             const bool push = c.focus == IDCANCEL || c.focus == ID_APPLY_NOW;
                             // Only the sheet's Cancel and Apply take the default look away from
                             // OK; with the focus on the page's own button OK keeps it.
                             EXPECT_EQ(!push, ShowsDefault(sheetWindow, IDOK));
                             if (push) EXPECT_TRUE(ShowsDefault(sheetWindow, c.focus));
                             // The look moves but the default id stays OK, so leaving the button
                             // needs no change of id.
                             EXPECT_EQ(IDOK, LOWORD(SendMessageW(sheetWindow, DM_GETDEFID, 0, 0)));
                             Xdotool("key Return");
                         },
                         [&] { return pageClicks + applies > 0 || !IsWindowVisible(sheetWindow); }});
        // Gives a second click or apply time to be counted, should one Enter cause two.
        steps.push_back(Settle(300));
        sheet.hook = [&](HWND page, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> INT_PTR {
            if (message == WM_COMMAND && LOWORD(wParam) == IDC_GENERAL_BROWSE1 && HIWORD(wParam) == BN_CLICKED) ++pageClicks;
            if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
                ++applies;
                // lParam of PSHNOTIFY is nonzero when the sheet applies in order to close, as with
                // OK, and zero for the Apply button.
                applyClosing = reinterpret_cast<const PSHNOTIFY*>(lParam)->lParam != 0;
            }
            // The counting stands above this return, so it goes on for every message after the run
            // has started.
            if (message != WM_INITDIALOG || run) return FALSE;
            sheetWindow = GetParent(page);
            run = std::make_unique<CXRun>(std::move(steps));
            run->Start([&] {
                // Enter may have closed the sheet already, and then there is nothing to cancel.
                if (IsWindow(sheetWindow)) PostMessageW(sheetWindow, WM_COMMAND, IDCANCEL, 0);
            });
            handled = true;
            return TRUE;
        };
        sheet.Run();
        run.reset();
        EXPECT_EQ(c.pageClicks, pageClicks);
        EXPECT_EQ(c.applies, applies);
        EXPECT_EQ(c.applyClosing, applyClosing);
    }
}

TEST(WindowManager, ArrowsGoRoundEveryRadioGroupOfTheSettingsPagesPastLabelsAndFields)
{
    ASSERT_TRUE(ProgramModule());
    CTemplateSheet sheet;
    HWND sheetWindow = nullptr;
    std::vector<CXStep> steps;
    struct CGroup {
        int page;
        std::vector<int> radios;   // in order; Down goes round them, Up back
    };
    const CGroup groups[] = {
        {0, {IDC_GENERAL_ONE_WAY, IDC_GENERAL_ONE_WAY_BACK, IDC_GENERAL_TWO_WAY}},
        {1, {IDC_FILTER_AFTER_LAST, IDC_FILTER_IN_PAST, IDC_FILTER_ASK_RANGE}},
    };
    std::vector<int> reached, checked;
    // Built along with the steps, before the run; the other two lists are filled while it goes on.
    std::vector<int> want;
    steps.push_back(Framed(sheetWindow));
    for (const CGroup& g : groups) {
        steps.push_back({[&, g] {
                             SendMessageW(sheetWindow, PSM_SETCURSEL, static_cast<WPARAM>(g.page), 0);
                             Xdotool("windowactivate --sync " + std::to_string(XidOf(sheetWindow)));
                             // Focuses the group's first radio button, from which the Down presses
                             // start.
                             SetFocus(GetDlgItem(PageOf(sheetWindow), g.radios[0]));
                         },
                         [&, g] { return FocusId() == g.radios[0]; }});
        const size_t n = g.radios.size();
        for (size_t i = 1; i <= n; ++i) {
            // For three buttons this visits 1, 2 and 0, so the last Down must wrap round to the
            // first.
            const int id = g.radios[i % n];
            want.push_back(id);
            steps.push_back(KeyTo("Down", id));
            steps.push_back({[&, id] {
                                 reached.push_back(FocusId());
                                 const HWND page = PageOf(sheetWindow);
                                 for (HWND h = GetWindow(page, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
                                     if (IsRadioButton(h) && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED &&
                                         GetDlgCtrlID(h) == id)
                                         checked.push_back(id);
                             },
                             nullptr});
        }
        for (size_t i = 1; i <= n; ++i) {
            // For three buttons this gives 2, 1 and 0. The Down round ended at 0, so the first Up
            // must wrap to the last.
            const int id = g.radios[(n - i) % n];
            want.push_back(id);
            steps.push_back(KeyTo("Up", id));
            steps.push_back({[&, id] {
                                 reached.push_back(FocusId());
                                 if (SendMessageW(GetDlgItem(PageOf(sheetWindow), id), BM_GETCHECK, 0, 0) == BST_CHECKED)
                                     checked.push_back(id);
                             },
                             nullptr});
        }
    }
    RunInSheet(sheet, sheetWindow, std::move(steps));
    // Two groups of three, once round each way, make twelve entries in each list.
    EXPECT_EQ(want, reached);
    EXPECT_EQ(want, checked);   // an automatic radio button is checked as the focus reaches it
}

namespace {

LRESULT BoxCall(HWND box, UINT message, WPARAM wParam = 0) { return SendMessageW(box, message, wParam, 0); }
int BoxTop(HWND box) { return static_cast<int>(BoxCall(box, LB_GETTOPINDEX)); }
int BoxCaret(HWND box) { return static_cast<int>(BoxCall(box, LB_GETCARETINDEX)); }
int BoxSelected(HWND box) { return static_cast<int>(BoxCall(box, LB_GETSELCOUNT)); }
// LB_GETSEL answers a negative LB_ERR for a bad index, which must not pass as selected.
bool BoxSel(HWND box, int i) { return BoxCall(box, LB_GETSEL, static_cast<WPARAM>(i)) > 0; }

std::string AtBoxRow(HWND box, int row)
{
    // The rectangle is in client coordinates and is taken to the screen below. The row has to be
    // in view, so the test counts from the current top row.
    RECT r{};
    SendMessageW(box, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 20, (r.top + r.bottom) / 2};
    ClientToScreen(box, &p);
    return "mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y);
}

} // namespace

TEST(WindowManager, ListBoxOfAThousandStringsTakesTheWheelPagesTypingAndShiftClick)
{
    CRunDialog r;
    HWND& d = r.dialog;
    HWND box = nullptr;
    // Both are measured by the steps: rows is how many whole rows fit, top the first row shown
    // once the typed search is done.
    int rows = 0, top = 0;
    const char16_t* const fruits[] = {u"apple", u"banana", u"cherry", u"damson"};
    r.init = [&](HWND dialog) {
        // An extended-selection list box where the report list was.
        const HWND view = GetDlgItem(dialog, IDC_LIST);
        RECT at{};
        GetWindowRect(view, &at);
        POINT corner{at.left, at.top};
        ScreenToClient(dialog, &corner);
        // ScreenToClient gave only the corner, so the right and bottom are rebuilt from it and the
        // old width and height. The new value is complete before it is assigned, so at may be read
        // on the right.
        at = RECT{corner.x, corner.y, corner.x + at.right - at.left, corner.y + at.bottom - at.top};
        ShowWindow(view, SW_HIDE);
        box = CreateWindowExW(WS_EX_CLIENTEDGE, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL | LBS_NOTIFY,
                              at.left, at.top, at.right - at.left, at.bottom - at.top, dialog, nullptr, nullptr, nullptr);
        // Takes over the dialog's font, which a control made by hand is not given; the row height
        // follows from it.
        SendMessageW(box, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
        for (int i = 0; i < 1000; ++i) {
            // Adding 1000 and dropping the first digit pads the number with zeros: item 507 has 7,
            // then "1007", then "007", and reads "cherry 007".
            const std::string number = std::to_string(1000 + i % 250).substr(1);
            // Each word covers 250 items in order, so "cherry" starts at item 500, the row that
            // typing "ch" must find.
            const std::u16string text = std::u16string(fruits[i / 250]) + u" " + std::u16string(number.begin(), number.end());
            SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    };
    r.steps = {
        Framed(d),
        {[&] {
             Xdotool("windowactivate --sync " + std::to_string(XidOf(d)));
             Xdotool(AtBoxRow(box, 0) + " click 1");
         },
         [&] { return GetFocus() == box && BoxSel(box, 0); }},
        // One notch of the wheel: three rows.
        {[&] { Xdotool("click 5"); }, [&] { return BoxTop(box) != 0; }},
        {[&] {
             EXPECT_EQ(3, BoxTop(box));
             RECT client{};
             GetClientRect(box, &client);
             // A row that is cut off at the bottom is not counted: a client height of 200 with
             // rows of 16 gives 12.
             rows = client.bottom / static_cast<int>(BoxCall(box, LB_GETITEMHEIGHT));
             Xdotool("key Next");
         },
         [&] { return BoxCaret(box) > 0; }},
        {[&] {
             // A page on: the rows shown but one.
             EXPECT_EQ(rows - 1, BoxCaret(box));
             EXPECT_EQ(1, BoxSelected(box));
             // The caret and the selection go together here: with 12 rows both land on row 11.
             EXPECT_TRUE(BoxSel(box, rows - 1));
             Xdotool("key End");
         },
         [&] { return BoxCaret(box) == 999; }},
        {[&] {
             EXPECT_EQ(1, BoxSelected(box));
             // The last item must be in view. With 12 rows the last full page begins at 988, and
             // the check asks for a top above 986.
             EXPECT_GT(BoxTop(box), 1000 - rows - 2);
             Xdotool("key Prior");
         },
         [&] { return BoxCaret(box) == 999 - (rows - 1); }},
        // Typed letters find the first item they begin.
        {[&] { Xdotool("type ch"); }, [&] { return BoxCaret(box) == 500; }},
        {[&] {
             EXPECT_EQ(1, BoxSelected(box));
             // Read once after the search; the clicks below aim at rows near it and do not scroll
             // the list.
             top = BoxTop(box);
             EXPECT_LE(top, 500);
             Xdotool(AtBoxRow(box, top + 1) + " click 1");
         },
         [&] { return BoxSel(box, top + 1) && BoxSelected(box) == 1; }},
        // Shift+click takes the range, Ctrl+click adds one more.
        {[&] { Xdotool(AtBoxRow(box, top + 4) + " keydown shift click 1 keyup shift"); }, [&] { return BoxSelected(box) == 4; }},
        {[&] {
             // Four rows: from top + 1, the plain click, to top + 4, the Shift+click. The
             // Ctrl+click on top + 6 then makes five and leaves top + 5 out.
             for (int i = top + 1; i <= top + 4; ++i) EXPECT_TRUE(BoxSel(box, i)) << i;
             Xdotool(AtBoxRow(box, top + 6) + " keydown ctrl click 1 keyup ctrl");
         },
         [&] { return BoxSelected(box) == 5; }},
        {[&] {
             EXPECT_TRUE(BoxSel(box, top + 6));
             EXPECT_FALSE(BoxSel(box, top + 5));
             // Shift+Down from there stretches the range from the last click.
             Xdotool("key shift+Down");
         },
         [&] { return BoxCaret(box) == top + 7; }},
        {[&] {
             // The range now starts at the Ctrl+click on top + 6 and replaces the earlier five
             // rows instead of adding to them.
             EXPECT_EQ(2, BoxSelected(box));
             EXPECT_TRUE(BoxSel(box, top + 6));
             EXPECT_TRUE(BoxSel(box, top + 7));
             Shot("list-box");
         },
         nullptr},
    };
    EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_LISTS), nullptr, RunDialogProc, reinterpret_cast<LPARAM>(&r)));
}

namespace {

// Set to the current case's list while its dialog is up, and null between cases.
std::vector<int>* g_noDefaultCommands = nullptr;

INT_PTR NoDefaultDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // BN_CLICKED is 0, so this also records the IDOK that Enter gives without a button being
    // clicked. Edit notifications carry another code in the high word and are left out.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && g_noDefaultCommands)
        g_noDefaultCommands->push_back(LOWORD(wParam));
    // RunDialogProc swallows OK and Cancel, so the dialog stays up and a second command would be
    // recorded as well.
    return RunDialogProc(dialog, message, wParam, lParam);
}

} // namespace

TEST(WindowManager, EnterInADialogWithoutADefaultButtonClicksTheFocusedButtonElseGivesOk)
{
    struct CCase {
        int focus;   // where Enter is pressed
        int heard;   // the one command the dialog hears
    };
    const CCase cases[] = {{IDC_NAME, IDOK}, {IDC_ND_BROWSE, IDC_ND_BROWSE}, {IDOK, IDOK}, {IDCANCEL, IDCANCEL}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Enter on " << c.focus);
        std::vector<int> heard;
        g_noDefaultCommands = &heard;
        CRunDialog r;
        r.steps.push_back(Framed(r.dialog));
        r.steps.push_back({[&] {
                               Xdotool("windowactivate --sync " + std::to_string(XidOf(r.dialog)));
                               SetFocus(GetDlgItem(r.dialog, c.focus));
                           },
                           [&] { return FocusId() == c.focus; }});
        r.steps.push_back({[] { Xdotool("key Return"); }, [&] { return !heard.empty(); }});
        // Time for a second command to turn up; the comparison below accepts exactly one.
        r.steps.push_back(Settle(300));
        // The IDOK here comes from the end of the run, not from the command that was heard, so it
        // is the same in the Cancel case.
        EXPECT_EQ(IDOK, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_NO_DEFAULT), nullptr, NoDefaultDialogProc,
                                        reinterpret_cast<LPARAM>(&r)));
        // heard ends with this turn of the loop, so the pointer to it must not remain.
        g_noDefaultCommands = nullptr;
        EXPECT_EQ(std::vector<int>{c.heard}, heard);
    }
}
