// The two password dialogs as their callers use them: a new password typed
// twice (a mismatch keeps the dialog with a clear line and the entries),
// and the question with a plain expected text (a tab's password): the
// fourth wrong entry refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/AccessPassword.h"
#include "shell/ShellState.h"
#include "12-shell.h"

namespace {

// Steps run one by one inside the dialog's own loop.
std::vector<std::function<void(HWND)>> g_dialogSteps;
// Only the pointer is kept, so the caption must outlive the dialog; the tests pass literals.
const char16_t* g_dialogCaption = nullptr;

// The timer belongs to no window, so the dialog is found by its caption. Ticks that come before it
// is visible do nothing and the step waits for the next one.
void DialogStep(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dlg = FindWindowW(nullptr, g_dialogCaption);
    if (!dlg || !IsWindowVisible(dlg) || g_dialogSteps.empty()) return;
    // The step is copied and taken off the list before it runs, since a click in it can close the
    // dialog or let another tick in, which must not run the same step again.
    auto step = g_dialogSteps.front();
    g_dialogSteps.erase(g_dialogSteps.begin());
    // The timer ends before the last step, which may close the dialog and with it the message
    // loop.
    if (g_dialogSteps.empty()) KillTimer(nullptr, id);
    step(dlg);
}

std::u16string ItemText(HWND dlg, int id)
{
    WCHAR text[128] = {};
    GetDlgItemTextW(dlg, id, text, 128);
    return text;
}

struct PasswordDialogTest : ::testing::Test {
    void SetUp() override
    {
        ShellState().hProgramModule = ShellState().hResModule = GetModuleHandleW(nullptr);
        AfxSetResourceHandle(ShellState().hProgramModule);
    }
    // Only sets up the steps and starts the timer; nothing runs until DoModal handles messages, so
    // this call must come first.
    void Run(const char16_t* caption, std::vector<std::function<void(HWND)>> steps)
    {
        g_dialogCaption = caption;
        g_dialogSteps = std::move(steps);
        ASSERT_NE(0u, SetTimer(nullptr, 0, 10, DialogStep));
    }
};

// SendMessageW returns only after the click is handled, so a step can rely on its effect.
void Click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

}   // namespace

TEST_F(PasswordDialogTest, ANewPasswordIsTypedTwiceAndAMismatchLosesNothing)
{
    std::u16string hint, kept;
    HWND focus = nullptr, confirm = nullptr;
    Run(u"Protection", {
        [](HWND d) {
            SetDlgItemTextW(d, IDC_SET_PASSWORD, u"Garden #7");
            SetDlgItemTextW(d, IDC_SET_PASSWORD_CONFIRM, u"Garden #8");
            Click(d, IDOK);
        },
        [&](HWND d) {
            // This step runs after the mismatch was handled: it first records the hint, the kept
            // entry and the focus, then corrects the second field alone.
            hint = ItemText(d, IDC_PASSWORD_HINT);
            kept = ItemText(d, IDC_SET_PASSWORD);
            focus = GetFocus();
            confirm = GetDlgItem(d, IDC_SET_PASSWORD_CONFIRM);
            SetDlgItemTextW(d, IDC_SET_PASSWORD_CONFIRM, u"Garden #7");
            Click(d, IDOK);
        },
    });
    CDlgSetPassword dlg;
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ(u"The two entries differ.", hint);
    EXPECT_EQ(u"Garden #7", kept);
    EXPECT_EQ(confirm, focus);
    EXPECT_EQ(u"Garden #7", dlg.m_password);
}

TEST_F(PasswordDialogTest, AQuestionRefusesAtTheFourthWrongEntry)
{
    struct Case {
        std::vector<const char16_t*> entries;
        INT_PTR result;
        int wrong;
    } cases[] = {
        {{u"tab1", u"TAB#1", u"Tab#", u"Tab#1"}, IDOK, 3},
        {{u"1", u"2", u"3", u"4"}, IDCANCEL, 4},
    };
    // In the first case three entries fail, "TAB#1" because case counts, and the fourth is right.
    // In the second the fourth failure closes the box with IDCANCEL.
    for (const Case& c : cases) {
        std::vector<std::function<void(HWND)>> steps;
        // Each step copies the entry's pointer, because the loop variable is gone by the time the
        // dialog runs the step.
        for (const char16_t* e : c.entries)
            steps.push_back([e](HWND d) {
                SetDlgItemTextW(d, IDC_PROTECT_PASSWORD, e);
                Click(d, IDOK);
            });
        Run(u"Tarvenix Password", steps);
        // A new dialog for each case starts its count of wrong entries afresh.
        CDlgProtectPassword dlg(CDlgProtectPassword::MatchText(u"Tab#1"));
        EXPECT_EQ(c.result, dlg.DoModal());
        EXPECT_EQ(c.wrong, dlg.WrongAttempts());
    }
}
