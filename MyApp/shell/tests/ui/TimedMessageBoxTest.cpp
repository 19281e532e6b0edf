// The timed box on the test clock: the count-down in the default button,
// the answer at the time-out, the user's own answer, and two boxes (the
// second asked while the first is open) counting down apart. The open
// box's loop moves the clock in 100 ms steps; a thread timer looks at the
// boxes on the way and plays the test's script.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "shell/TimedMessageBox.h"

namespace {

struct CBoxScript {
    struct Step {
        DWORD at;   // clock time since the start, ms
        std::function<void()> action;
        bool done = false;
    };
    std::vector<Step> steps;
    DWORD start = 0;
    bool active = false;    // a box is open: the clock moves
    bool pending = false;   // a step of the clock is posted
    std::map<DWORD, std::u16string> seen;   // clock time -> a button's text
};
CBoxScript* g_script = nullptr;

std::u16string TextOf(HWND hwnd)
{
    WCHAR text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return text;
}

std::u16string ButtonText(const char16_t* caption, int id)
{
    HWND box = FindWindowW(nullptr, caption);
    return box ? TextOf(GetDlgItem(box, id)) : u"(none)";
}

void ScriptTick(HWND, UINT, UINT_PTR, DWORD)
{
    CBoxScript& s = *g_script;
    const DWORD now = GetTickCount() - s.start;
    for (auto& step : s.steps)
        if (!step.done && now >= step.at) {
            step.done = true;
            step.action();
        }
}

constexpr UINT kClockStep = WM_APP;
constexpr UINT kRunLater = WM_APP + 1;
std::function<void()> g_later;

// Handled in the open box's loop: the clock moves by 100 ms on this
// thread, which dispatches every timer due on the way in order (the box's
// count-down and the script), then the next step is posted.
LRESULT ClockProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kClockStep && g_script) {
        g_script->pending = false;
        if (!g_script->active) return 0;
        UiAdvanceTestClock(100);
        if (g_script->active && !g_script->pending) {
            g_script->pending = true;
            PostMessageW(hwnd, kClockStep, 0, 0);
        }
        return 0;
    }
    if (message == kRunLater && g_later) {
        auto later = std::move(g_later);
        g_later = nullptr;
        later();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct TimedBoxTest : ::testing::Test {
    CBoxScript script;
    UINT_PTR timer = 0;
    HWND clock = nullptr;

    void SetUp() override
    {
        UiSetTestClock(TRUE);
        g_script = &script;
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = ClockProc;
            wc.lpszClassName = u"TvxTimedBoxClock";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        clock = CreateWindowExW(0, u"TvxTimedBoxClock", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(clock);
        timer = SetTimer(nullptr, 0, 100, ScriptTick);
        ASSERT_NE(0u, timer);
    }
    void TearDown() override
    {
        KillTimer(nullptr, timer);
        if (clock) DestroyWindow(clock);
        UiSetTestClock(FALSE);
        g_script = nullptr;
    }
    // The clock stands still until the box's loop runs.
    int Ask(LPCWSTR message, LPCWSTR caption, UINT style, DWORD timeout, int defaultId, int* answered,
            bool nested = false)
    {
        if (!nested) script.start = GetTickCount();
        script.active = true;
        if (!script.pending) {
            script.pending = true;
            PostMessageW(clock, kClockStep, 0, 0);
        }
        const int result = TimedMessageBox(nullptr, message, caption, style, timeout, defaultId, answered);
        if (!nested) script.active = false;
        return result;
    }
    // A look at a button at a time (the box's own tick at a whole second
    // has run by the next 100 ms).
    void LookAt(DWORD at, const char16_t* caption, int id)
    {
        script.steps.push_back({at, [this, at, caption, id] { script.seen[at] = ButtonText(caption, id); }});
    }
    void Press(DWORD at, const char16_t* caption, int id)
    {
        script.steps.push_back({at, [caption, id] {
            if (HWND box = FindWindowW(nullptr, caption)) SendMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0);
        }});
    }
};

}   // namespace

TEST_F(TimedBoxTest, TheDefaultButtonCountsDownAndAnswersAtTheTimeOut)
{
    struct Case {
        UINT style;
        int defaultId;
        int counting;   // the button that counts and answers
        const char16_t* after1s;
        const char16_t* after9s;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION, IDYES, IDYES, u"&Yes [9]", u"&Yes [1]"},
        // No button with the default id: the last one counts and answers.
        {MB_YESNO, IDOK, IDNO, u"&No [9]", u"&No [1]"},
    };
    for (const Case& c : cases) {
        script.steps.clear();
        script.seen.clear();
        LookAt(1100, u"Tarvenix 2026", c.counting);
        LookAt(9100, u"Tarvenix 2026", c.counting);
        int answered = -1;
        const int result = Ask(u"Tarvenix is synchronizing folders, do you want to exit?", u"Tarvenix 2026", c.style,
                               10000, c.defaultId, &answered);
        const DWORD took = GetTickCount() - script.start;
        EXPECT_EQ(c.counting, result);
        EXPECT_EQ(0, answered);
        EXPECT_EQ(c.after1s, script.seen[1100]);
        EXPECT_EQ(c.after9s, script.seen[9100]);
        EXPECT_GE(took, 9999u);
        EXPECT_LE(took, 10100u);
    }
}

TEST_F(TimedBoxTest, TheUsersAnswerBeforeTheTimeOutCounts)
{
    LookAt(1100, u"Question", IDYES);
    Press(2000, u"Question", IDNO);
    int answered = -1;
    EXPECT_EQ(IDNO, Ask(u"Exit now?", u"Question", MB_YESNO, 10000, IDYES, &answered));
    EXPECT_EQ(1, answered);
    EXPECT_EQ(u"&Yes [9]", script.seen[1100]);
    EXPECT_LT(GetTickCount() - script.start, 2200u);
}

TEST_F(TimedBoxTest, TwoOpenBoxesCountDownApart)
{
    int innerResult = 0, innerAnswered = -1;
    // The second box is asked from inside the first one's loop at 0.5 s.
    script.steps.push_back({500, [&] {
        g_later = [&] { innerResult = Ask(u"Second?", u"Second", MB_OKCANCEL, 3000, IDCANCEL, &innerAnswered, true); };
        PostMessageW(clock, kRunLater, 0, 0);
    }});
    LookAt(1100, u"First", IDYES);
    LookAt(1600, u"Second", IDCANCEL);
    LookAt(3600, u"Second", IDCANCEL);
    LookAt(3700, u"First", IDYES);
    Press(4000, u"First", IDYES);
    int answered = -1;
    EXPECT_EQ(IDYES, Ask(u"First?", u"First", MB_YESNO, 10000, IDYES, &answered));
    EXPECT_EQ(1, answered);
    EXPECT_EQ(IDCANCEL, innerResult);
    EXPECT_EQ(0, innerAnswered);
    EXPECT_EQ(u"&Yes [9]", script.seen[1100]);
    EXPECT_EQ(u"Cancel [2]", script.seen[1600]);
    EXPECT_EQ(u"(none)", script.seen[3600]) << "the second box answered itself after 3 s";
    EXPECT_EQ(u"&Yes [7]", script.seen[3700]);
}
