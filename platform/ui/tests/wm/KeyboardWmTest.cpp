// The real keyboard (xdotool) under the window manager: a lone Alt is a
// system key the window's procedure turns into SC_KEYMENU, and every key
// after it still reaches the thread's own loop as the message it makes.
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ShowExposed.h"
#include "UiTestSupport.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

struct CKeyMessage {
    UINT message;
    WPARAM wParam;
    bool operator==(const CKeyMessage&) const = default;
};

std::vector<CKeyMessage> g_taken;   // key and character messages the loop took
int g_keyMenus = 0;                 // SC_KEYMENU the procedure got

LRESULT KeysProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU) ++g_keyMenus;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= WM_SYSCHAR; }

// The application's loop: it waits in the queue, each message taken,
// translated and dispatched, until the condition holds or the time is up.
bool Loop(const std::function<bool()>& done, int seconds = 5)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (IsKeyMessage(msg.message)) g_taken.push_back({msg.message, msg.wParam});
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

bool Released()
{
    for (size_t i = 0; i < g_taken.size(); ++i)
        if (g_taken[i].message == WM_KEYUP || g_taken[i].message == WM_SYSKEYUP) return true;
    return false;
}

struct CKeyCase {
    const char* key;
    std::vector<CKeyMessage> messages;
    int keyMenus;   // SC_KEYMENU it gives
};

} // namespace

TEST(KeyboardWm, KeysAfterALoneAltReachTheLoop)
{
    static const bool registered = RegisterTestClass(u"TvxUiWmKeysWindow", KeysProc);
    ASSERT_TRUE(registered);
    const HWND hwnd = CreateWindowExW(0, u"TvxUiWmKeysWindow", u"keys", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(ShowUntilExposed(hwnd, SW_SHOW));
    QWidget* top = WidgetOf(hwnd)->window();
    // Focused as after a click into it.
    POINT middle{200, 150};
    ClientToScreen(hwnd, &middle);
    RunTool("xdotool mousemove " + std::to_string(middle.x) + " " + std::to_string(middle.y) + " click 1");
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top, 5000));
    Loop([] { return false; }, 1);

    const CKeyCase cases[] = {
        {"Alt_L", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYUP, VK_MENU}}, 1},
        {"Alt_L", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYUP, VK_MENU}}, 1},
        {"F10", {{WM_SYSKEYDOWN, VK_F10}, {WM_SYSKEYUP, VK_F10}}, 1},
        {"Right", {{WM_KEYDOWN, VK_RIGHT}, {WM_KEYUP, VK_RIGHT}}, 0},
        {"a", {{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}}, 0},
        {"Alt_L", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYUP, VK_MENU}}, 1},
        {"Escape", {{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 0x1B}, {WM_KEYUP, VK_ESCAPE}}, 0},
    };
    for (const CKeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        g_taken.clear();
        g_keyMenus = 0;
        // Pressed and released as a hand does, not in the same instant.
        RunTool(std::string("xdotool keydown ") + c.key + " sleep 0.15 keyup " + c.key);
        EXPECT_TRUE(Loop(Released));
        ASSERT_EQ(c.messages.size(), g_taken.size());
        for (size_t i = 0; i < g_taken.size(); ++i) {
            EXPECT_EQ(c.messages[i].message, g_taken[i].message) << "message " << i;
            EXPECT_EQ(c.messages[i].wParam, g_taken[i].wParam) << "message " << i;
        }
        EXPECT_EQ(c.keyMenus, g_keyMenus);
    }
    DestroyWindow(hwnd);
}
