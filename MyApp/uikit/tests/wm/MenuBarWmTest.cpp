// The menu bar under the window manager with the real keyboard: Alt
// pressed and released makes the first item hot and Alt again clears it,
// F10 enters the bar, the arrows move along it; the frame's loop offers
// each key to the bar first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "uikit/CVykMenuBar.h"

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
        for (const auto& [id, text] : {std::pair<UINT, const char16_t*>{101, u"&File"}, {102, u"&Edit"}}) {
            tagTOOLBUTTON_DESC d;
            d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE;
            d.id = id;
            d.text = text;
            d.styleMask = ~0u;
            d.styleValue = VTBS_PUSH | VTBS_TEXT;
            bar.AppendRecord(d, FALSE);
        }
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
