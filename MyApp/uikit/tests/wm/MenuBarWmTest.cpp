// The menu bar under the window manager with the real keyboard: Alt
// pressed and released makes the first item hot and Alt again clears it,
// F10 enters the bar, the arrows move along it; the frame's loop offers
// each key to the bar first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "KitBars.h"
#include "KitTestSupport.h"
#include "platform/codepage.h"
#include "platform/resources.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykToolBarButtonList.h"

using namespace kittest;

namespace {

class CFrame : public CFrameWnd {
public:
    CVykMenuBar* bar = nullptr;
    int keyUps = 0;   // key releases the loop took so far
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP) ++keyUps;
        return bar && bar->PreTranslateMessage(msg);
    }
    void PostNcDestroy() override {}
};

// The frame's message loop as the application runs it: it waits in the
// queue, and each message is offered to the frame's PreTranslateMessage
// before it is dispatched. (A wait in the toolkit's own loop, QTest::qWait,
// would not do: there the layer dispatches the queue itself, and the keys
// never pass the frame.)
bool PumpKeysUntil(CFrame& frame, const std::function<bool()>& done, int seconds = 5)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (frame.PreTranslateMessage(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

struct CMenuFrame {
    CFrame frame;
    CVykMenuBar bar;
    CMenuFrame()
    {
        frame.CreateEx(0, nullptr, u"menu frame", WS_OVERLAPPEDWINDOW, RECT{100, 100, 500, 300}, nullptr, 0);
        bar.Create(frame, RECT{0, 0, 400, 24}, u"menu", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
        AddTextButtons(bar, {{101, u"&File"}, {102, u"&Edit"}});
        frame.bar = &bar;
        frame.RecalcLayout();
    }
    ~CMenuFrame()
    {
        frame.bar = nullptr;
        bar.DestroyWindow();
        frame.DestroyWindow();
    }
    // Shown, active, with the keyboard's focus as after a click into it.
    bool Focus()
    {
        if (!ShowAndWait(frame)) return false;
        RECT client{};
        GetClientRect(frame, &client);
        RunTool("xdotool mousemove " + At(ScreenPoint(frame, client.right / 2, client.bottom - 20)) + " click 1");
        QWidget* w = WidgetAt(frame, POINT{client.right / 2, client.bottom / 2});
        if (!w) return false;
        w->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(w->window(), 5000)) return false;
        PumpKeysUntil(frame, [] { return false; }, 1);
        return bar.m_hot == -1;
    }
    // A key pressed and released as a hand does (not in the same instant),
    // waited for until the loop took its release.
    bool Key(const std::string& name)
    {
        const int before = frame.keyUps;
        RunTool("xdotool keydown " + name + " sleep 0.15 keyup " + name);
        return PumpKeysUntil(frame, [&] { return frame.keyUps > before; });
    }
};

struct CKeyStep {
    const char* key;
    int hot;   // the bar's hot item after it
};

} // namespace

TEST(MenuBarWm, RealKeysMoveTheHotItem)
{
    const std::vector<std::vector<CKeyStep>> runs = {
        // A lone Alt makes the first item hot, Alt again clears it; the
        // keys after it still come.
        {{"Alt_L", 0}, {"Alt_L", -1}, {"F10", 0}, {"Right", 1}, {"Left", 0}},
        // F10 enters the bar; Right past the last item wraps; F10 leaves.
        {{"F10", 0}, {"Right", 1}, {"Right", 0}, {"F10", -1}, {"Alt_L", 0}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        CMenuFrame f;
        ASSERT_TRUE(f.Focus()) << "run " << r;
        for (size_t i = 0; i < runs[r].size(); ++i) {
            const CKeyStep& step = runs[r][i];
            EXPECT_TRUE(f.Key(step.key)) << "run " << r << " step " << i << " " << step.key << ": no release came";
            EXPECT_EQ(step.hot, f.bar.m_hot) << "run " << r << " step " << i << " " << step.key;
            if (r == 0 && i == 0 && std::getenv("TVX_UI_SHOT_DIR")) {
                PumpKeysUntil(f.frame, [] { return false; }, 1);
                KeepShot(Screenshot(), "menu-bar-after-alt.png");
            }
        }
    }
}

namespace {

// A frame as the application makes one: it overrides no key handling, so
// the keys reach the bar the way the frame class routes them.
class CPlainFrame : public CFrameWnd {
public:
    std::vector<UINT> commands;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        commands.push_back(LOWORD(wParam));
        return CFrameWnd::OnCommand(wParam, lParam);
    }
    void PostNcDestroy() override {}
};

// The application's loop: each message offered up its window's chain, as
// the application object offers it.
bool PumpAppUntil(const std::function<bool()>& done, int seconds = 5)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            bool taken = false;
            for (HWND h = msg.hwnd; h && !taken; h = ::GetParent(h))
                if (CWnd* w = CWnd::FromHandlePermanent(h)) taken = w->PreTranslateMessage(&msg);
            if (taken) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

// The frame with the bar of menu 600, shown, active, with the keyboard's
// focus as after a click into it.
bool ShowMenuFrame(CPlainFrame& frame, CVykMenuBar& bar, HMODULE module)
{
    frame.CreateEx(0, nullptr, u"menu frame", WS_OVERLAPPEDWINDOW, RECT{100, 100, 500, 300}, nullptr, 0);
    bar.Create(frame, RECT{0, 0, 400, 24}, u"menu", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
    bar.LoadMenuResource(module, MAKEINTRESOURCEW(600));
    frame.RecalcLayout();
    if (!ShowAndWait(frame)) return false;
    RECT client{};
    GetClientRect(frame, &client);
    RunTool("xdotool mousemove " + At(ScreenPoint(frame, client.right / 2, client.bottom - 20)) + " click 1");
    QWidget* w = WidgetAt(frame, POINT{client.right / 2, client.bottom / 2});
    if (!w) return false;
    w->window()->activateWindow();
    if (!QTest::qWaitForWindowActive(w->window(), 5000)) return false;
    PumpAppUntil([] { return false; }, 1);
    return true;
}

struct CMenuInput {
    std::string xdotool;   // "click" presses the first item
    std::function<bool(CVykMenuBar&)> then;   // what it led to, waited for
};

struct CMenuCase {
    const char* name;
    std::vector<CMenuInput> input;
    int open;   // the item whose list is open after, -1 none
    int hot;    // the bar's hot item after; -2 any
};

} // namespace

TEST(MenuBarWm, AltLetterAltThenLetterF10AndEscapeAsOnAnyDesktop)
{
    HMODULE module = LoadLibraryExW(WideFromUtf8(TVX_UIKIT_TEST_LANGUAGE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    const std::string release = " sleep 0.15 keyup ";
    const auto opened = [](int i) { return [i](CVykMenuBar& b) { return PopupStackSize() > 0 && b.m_openIndex == i; }; };
    const auto hot = [](int i) { return [i](CVykMenuBar& b) { return b.m_hot == i; }; };
    const CMenuCase cases[] = {
        {"Alt+E together", {{"keydown Alt_L sleep 0.1 key e sleep 0.1 keyup Alt_L", opened(1)}}, 1, 1},
        {"Alt, then V", {{"keydown Alt_L" + release + "Alt_L", hot(0)}, {"key v", opened(2)}}, 2, 2},
        {"Alt+F, then Escape", {{"keydown Alt_L sleep 0.1 key f sleep 0.1 keyup Alt_L", opened(0)}, {"key Escape", nullptr}}, -1, -2},
        {"F10, then Escape", {{"key F10", hot(0)}, {"key Escape", hot(-1)}}, -1, -1},
        {"a click, then Escape", {{"click", opened(0)}, {"key Escape", nullptr}}, -1, -2},
    };
    for (const CMenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPlainFrame frame;
        CVykMenuBar bar;
        ASSERT_TRUE(ShowMenuFrame(frame, bar, module));
        for (const CMenuInput& input : c.input) {
            if (input.xdotool == "click") {
                // The first item under the pointer, pressed: its list opens.
                const RECT r = bar.m_list->GetAt(0)->m_rect;
                POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
                ClientToScreen(bar.GetSafeHwnd(), &at);
                RunTool("xdotool mousemove " + At(at) + " click 1");
            } else {
                RunTool("xdotool " + input.xdotool);
            }
            if (input.then) EXPECT_TRUE(PumpAppUntil([&] { return input.then(bar); })) << input.xdotool;
        }
        const bool settled = PumpAppUntil([&] {
            const int open = PopupStackSize() > 0 ? bar.m_openIndex : -1;
            return open == c.open && (c.hot == -2 || bar.m_hot == c.hot);
        });
        EXPECT_TRUE(settled) << "open " << (PopupStackSize() > 0 ? bar.m_openIndex : -1) << " hot " << bar.m_hot;
        for (UINT id : frame.commands) EXPECT_LT(id, VTB_ID_FIRST_SUBMENU) << "a menu's own id reached the frame";
        CloseAllPopups();
        bar.DestroyWindow();
        frame.DestroyWindow();
    }
    FreeLibrary(module);
}

namespace {

// The bar's open lists from the first: how deep the chain is open.
int OpenDepth(CVykMenuBar& bar)
{
    int depth = 0;
    for (CVykWndToolListBase* l = bar.m_dropDown; l && l->m_hWnd && PopupStackIndex(l) >= 0; l = l->m_dropDown) ++depth;
    return depth;
}

struct CNestedStep {
    std::string xdotool;   // "row N": the pointer onto row N of the deepest open list
    int depth;             // lists open after it
    int hot;               // the bar's hot item after it; -2 any
};

} // namespace

TEST(MenuBarWm, NestedListsOpenAndEscapeClosesOneLevelAtATime)
{
    HMODULE module = LoadLibraryExW(WideFromUtf8(TVX_UIKIT_TEST_LANGUAGE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    const std::string altV = "keydown Alt_L sleep 0.1 key v sleep 0.1 keyup Alt_L";
    struct CNestedCase {
        const char* name;
        std::vector<CNestedStep> steps;
        UINT command;   // the command that reaches the frame, 0 none
    };
    const CNestedCase cases[] = {
        {"Alt+V, the nested list's mnemonic, Escape three times",
         {{altV, 1, 2}, {"key z", 2, 2}, {"key Escape", 1, 2}, {"key Escape", 0, 2}, {"key Escape", 0, -1}}, 0},
        {"Alt+V, Down to the nested item, Right opens it, Enter runs its first item",
         {{altV, 1, 2}, {"key Down", 1, 2}, {"key Down", 1, 2}, {"key Right", 2, 2}, {"key Down", 2, 2},
          {"key Return", 0, -2}},
         1641},
        {"the pointer onto the nested item opens it, a click runs its item",
         {{"click", 1, -2}, {"row 1", 2, -2}, {"row 1 click", 0, -2}}, 1642},
    };
    for (const CNestedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPlainFrame frame;
        CVykMenuBar bar;
        ASSERT_TRUE(ShowMenuFrame(frame, bar, module));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const CNestedStep& step = c.steps[i];
            if (step.xdotool == "click") {
                const RECT r = bar.m_list->GetAt(2)->m_rect;
                POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
                ClientToScreen(bar.GetSafeHwnd(), &at);
                RunTool("xdotool mousemove " + At(at) + " click 1");
            } else if (step.xdotool.rfind("row ", 0) == 0) {
                CVykWndToolListBase* deepest = bar.m_dropDown;
                while (deepest && deepest->m_dropDown && deepest->m_dropDown->GetSafeHwnd()) deepest = deepest->m_dropDown;
                ASSERT_TRUE(deepest && deepest->m_hWnd);
                const RECT r = deepest->GetList()->GetAt(step.xdotool[4] - '0')->m_rect;
                POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
                ClientToScreen(deepest->m_hWnd, &at);
                // Onto the row and once within it, as a hand moves.
                RunTool("xdotool mousemove " + At(at) + " sleep 0.1 mousemove_relative 4 0" +
                        (step.xdotool.find("click") != std::string::npos ? " click 1" : ""));
            } else {
                RunTool("xdotool " + step.xdotool);
            }
            const bool settled = PumpAppUntil(
                [&] { return OpenDepth(bar) == step.depth && (step.hot == -2 || bar.m_hot == step.hot); });
            EXPECT_TRUE(settled) << "step " << i << " " << step.xdotool << ": depth " << OpenDepth(bar) << " hot "
                                 << bar.m_hot;
            if (!settled) break;
        }
        if (c.command) {
            EXPECT_TRUE(PumpAppUntil([&] { return !frame.commands.empty(); }));
            EXPECT_EQ(std::vector<UINT>{c.command}, frame.commands);
        } else {
            EXPECT_TRUE(frame.commands.empty());
        }
        CloseAllPopups();
        bar.DestroyWindow();
        frame.DestroyWindow();
    }
    FreeLibrary(module);
}
