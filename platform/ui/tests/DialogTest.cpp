// A dialog from a compiled template, driven with the toolkit's test input
// while its own modal loop runs: text, clicks, keyboard navigation, the
// messages of other threads, timers, a nested modal loop, the screenshot.
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "support/TempDir.h"

using namespace uitest;

namespace {

// Runs modal dialogs from the inside: a test fills a CScript with steps and hands its address to
// ScriptProc as the dialog's init parameter, and the steps act on live controls while
// DialogBoxParamW is still blocking. A step returns true to let the next one follow, or false to
// hold the script until a message handler calls Resume. Input made in one step is mostly checked
// in a later one. Steps capture the test's locals by reference, which works because the modal call
// returns before those go away. Comparing s.next with the step count afterwards shows that the
// script ran to its end.
QWidget* Item(HWND dialog, int id) { return WidgetOf(GetDlgItem(dialog, id)); }

QWidget* Focused() { return WidgetOf(GetFocus()); }

// Types text of any script into a widget, as a keyboard layout would send it.
void Type(QWidget* w, const QString& text)
{
    // Qt's key codes for Latin-1 letters are those of the capitals, so 'r' is sent as Key_R and
    // 'ü' as the code of 'Ü'. The text argument keeps the original case, and that is what gets
    // inserted.
    for (QChar c : text) {
        const Qt::Key key = c == u' ' ? Qt::Key_Space : static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::KeyAction::Click, w, key, QString(c), Qt::NoModifier);
    }
}

std::u16string ItemText(HWND dialog, int id)
{
    WCHAR buffer[256];
    GetDlgItemTextW(dialog, id, buffer, 256);
    return buffer;
}

bool HasCommand(const CScript& s, WORD id, WORD code)
{
    for (const auto& [i, c] : s.commands)
        if (i == id && c == code) return true;
    return false;
}

// Dark pixels inside a check box's indicator (its frame left out): the
// check mark.
int CheckMarkPixels(HWND check)
{
    QWidget* w = WidgetOf(check);
    const QImage shot = w->grab().toImage();
    QStyleOptionButton opt;
    opt.initFrom(w);
    // The rectangle is in widget coordinates but indexes the picture's pixels, so the two must
    // have the same scale. Taking 3 off each side turns a 13 pixel indicator into a 7 by 7 area.
    const QRect box = w->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, w).adjusted(3, 3, -3, -3);
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (Grey(shot.pixel(x, y)) < 128) ++n;
    return n;
}

} // namespace

TEST(Dialog, TemplateControlsTextClicksAndTabOrder)
{
    CScript s;
    std::vector<int> tabOrder;
    // Equal start values make the comparison at the end fail if the measuring steps never run: -1
    // is not greater than -1 + 4.
    int markBefore = -1, markAfter = -1;
    s.steps = {
        [&](HWND d) {
            // The first tab stop has the focus; type into it.
            EXPECT_EQ(GetDlgItem(d, IDC_NAME), GetFocus());
            Type(Focused(), QString::fromUtf8("Grüße 1"));
            return true;
        },
        [&](HWND d) {
            EXPECT_EQ(u"Grüße 1", ItemText(d, IDC_NAME));
            EXPECT_TRUE(HasCommand(s, IDC_NAME, EN_CHANGE));
            // Measured before the click, as the baseline that leaves out whatever the style draws
            // in an empty box.
            markBefore = CheckMarkPixels(GetDlgItem(d, IDC_REMEMBER));
            QTest::mouseClick(Item(d, IDC_REMEMBER), Qt::LeftButton);
            return true;
        },
        [&](HWND d) {
            EXPECT_TRUE(HasCommand(s, IDC_REMEMBER, BN_CLICKED));
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, IDC_REMEMBER));
            EXPECT_EQ(GetDlgItem(d, IDC_REMEMBER), GetFocus());   // a click focuses the button
            markAfter = CheckMarkPixels(GetDlgItem(d, IDC_REMEMBER));
            // The click moved the focus to the check box; the tab round below has to start from
            // the edit.
            SetFocus(GetDlgItem(d, IDC_NAME));
            return true;
        },
    };
    // Tab five times from the edit, then once back.
    for (int i = 0; i < 6; ++i)
        s.steps.push_back([&, i](HWND) {
            // The focus is noted before the key is pressed, so these six steps record where the
            // five Tabs started and led, and the step after them records where Shift+Tab landed:
            // seven entries in all. i is captured by value because the loop is long over when the
            // step runs.
            tabOrder.push_back(GetDlgCtrlID(GetFocus()));
            QTest::keyClick(Focused(), Qt::Key_Tab, i == 5 ? Qt::ShiftModifier : Qt::NoModifier);
            return true;
        });
    s.steps.push_back([&](HWND d) {
        tabOrder.push_back(GetDlgCtrlID(GetFocus()));
        // Enter in the edit presses the default button.
        SetFocus(GetDlgItem(d, IDC_NAME));
        QTest::keyClick(Focused(), Qt::Key_Return);
        return true;
    });

    // The list is shared between dialogs, so entries left by an earlier one have to go first.
    EarlyMessages().clear();
    const INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ(s.steps.size(), s.next);
    // WM_INITDIALOG is the first message after the dialog font.
    for (UINT m : EarlyMessages()) EXPECT_EQ(WM_SETFONT, m);
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(WM_INITDIALOG, s.messages.front());

    EXPECT_GT(markAfter, markBefore + 4);
    ASSERT_EQ(7u, tabOrder.size());
    // Template order: edit, check box, first radio (the group's tab stop),
    // OK, Cancel, round to the edit; shift-tab goes back to Cancel.
    const std::vector<int> ids = {IDC_NAME, IDC_REMEMBER, IDC_FIRST, IDOK, IDCANCEL, IDC_NAME, IDCANCEL};
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], tabOrder[i]) << "tab " << i;
}

TEST(Dialog, EscapeCancelsAndArrowsMoveInTheRadioGroup)
{
    CScript s;
    s.steps = {
        [&](HWND d) {
            SetFocus(GetDlgItem(d, IDC_FIRST));
            QTest::keyClick(Focused(), Qt::Key_Down);
            return true;
        },
        [&](HWND d) {
            EXPECT_EQ(GetDlgItem(d, IDC_SECOND), GetFocus());
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, IDC_SECOND));
            EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(d, IDC_FIRST));
            // The button is checked already. Space must not close the dialog, or the Escape step
            // would not run and the count at the end would fall short.
            QTest::keyClick(Focused(), Qt::Key_Space);
            return true;
        },
        [&](HWND d) {
            QTest::keyClick(Focused(), Qt::Key_Escape);
            return true;
        },
    };
    EXPECT_EQ(IDCANCEL, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc,
                                        reinterpret_cast<LPARAM>(&s)));
    EXPECT_EQ(s.steps.size(), s.next);
}

TEST(Dialog, WorkerSendsPostsTimersAndANestedModalLoopWhileModal)
{
    constexpr UINT WM_ASK = WM_APP + 1, WM_ORDER = WM_APP + 2, WM_ANSWERED = WM_APP + 3, WM_DURING_NESTED = WM_APP + 4;
    CScript s;
    // Written by the worker and read on the dialog's thread. order needs no such care: posted
    // messages are handled on the dialog's thread, so only that thread touches it.
    std::atomic<LRESULT> answer{0};
    std::vector<WPARAM> order;
    std::thread worker;
    ULONGLONG timerSet = 0, timerFired = 0;
    bool postDuringNested = false;
    INT_PTR nested = 0;
    s.extra = [&](HWND d, UINT m, WPARAM wp, LPARAM, bool& handled) -> INT_PTR {
        handled = true;
        switch (m) {
        // The worker sends 7 and gets 7 * 6 = 42. Its SendMessageW blocks until the modal loop on
        // this thread lets the message in; the TRUE returned here only says that it was handled.
        case WM_ASK:
            // A dialog procedure answers through DWLP_MSGRESULT.
            SetWindowLongPtrW(d, DWLP_MSGRESULT, static_cast<LONG_PTR>(wp * 6));
            return TRUE;
        case WM_ORDER:
            order.push_back(wp);
            return TRUE;
        case WM_ANSWERED:
            // Posted after the hundred WM_ORDER messages, and posts from one thread keep their
            // order, so the script goes on only when all of those have arrived.
            Resume(d);
            return TRUE;
        case WM_DURING_NESTED:
            postDuringNested = true;
            return TRUE;
        case WM_TIMER:
            if (wp == 5) {
                // A timer repeats until it is killed; a second tick would resume the script once
                // more.
                KillTimer(d, 5);
                timerFired = GetTickCount64();
                Resume(d);
            }
            return TRUE;
        default:
            // Gives every other message back to ScriptProc, which needs them to run the script.
            handled = false;
            return FALSE;
        }
    };
    s.steps = {
        [&](HWND d) {
            worker = std::thread([&answer, d] {
                answer = SendMessageW(d, WM_ASK, 7, 0);
                for (WPARAM i = 0; i < 100; ++i) PostMessageW(d, WM_ORDER, i, 0);
                PostMessageW(d, WM_ANSWERED, 0, 0);
            });
            // The step must return instead of joining here: the worker's send is answered only
            // once this thread is back in its message loop.
            return false;   // WM_ANSWERED goes on
        },
        [&](HWND d) {
            // Cannot hang, as the message that resumed the script was the worker's last call.
            worker.join();
            EXPECT_EQ(42, answer.load());
            EXPECT_EQ(100u, order.size());
            for (WPARAM i = 0; i < order.size(); ++i) EXPECT_EQ(i, order[i]);
            timerSet = GetTickCount64();
            EXPECT_EQ(5u, SetTimer(d, 5, 100, nullptr));
            return false;   // the timer goes on
        },
        [&](HWND d) {
            // Ten milliseconds of slack for the 100 ms timer, because the tick count advances in
            // coarse steps.
            EXPECT_GE(timerFired - timerSet, 90u);
            // A second modal loop inside this one; the outer dialog still
            // gets its posts while it runs.
            CScript inner;
            // The first inner step posts to the outer dialog, whose own step is still on the stack
            // at that moment. The second presses the default button, which makes nested IDOK.
            inner.steps = {
                [d](HWND) {
                    PostMessageW(d, WM_DURING_NESTED, 0, 0);
                    return true;
                },
                [](HWND) {
                    QTest::keyClick(Focused(), Qt::Key_Return);
                    return true;
                },
            };
            nested = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_NESTED), d, ScriptProc, reinterpret_cast<LPARAM>(&inner));
            EXPECT_EQ(inner.steps.size(), inner.next);
            EXPECT_TRUE(IsWindowEnabled(d));   // the owner is enabled again
            return true;
        },
        [&](HWND d) {
            EndDialog(d, 77);
            return true;
        },
    };
    EXPECT_EQ(77, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s)));
    // Joins here if the second step never ran; destroying a std::thread that is still joinable
    // ends the process.
    if (worker.joinable()) worker.join();
    EXPECT_EQ(s.steps.size(), s.next);
    EXPECT_EQ(IDOK, nested);
    EXPECT_TRUE(postDuringNested);
}

TEST(Dialog, QuitEndsTheModalLoopAndIsPostedAgain)
{
    CScript s;
    s.steps = {[](HWND) {
        PostQuitMessage(3);
        return true;
    }};
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_NESTED), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
    MSG msg;
    // The modal loop took WM_QUIT to end itself and must post it again for the loop outside.
    // Removing it here also keeps it from ending the loops of later tests.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(3u, msg.wParam);
}

TEST(Dialog, ScreenshotMatchesTheGoldenImage)
{
    CScript s;
    QImage shot;
    s.steps = {
        [&](HWND d) {
            SetDlgItemTextW(d, IDC_NAME, u"Grüße 1");
            CheckDlgButton(d, IDC_REMEMBER, BST_CHECKED);
            CheckRadioButton(d, IDC_FIRST, IDC_SECOND, IDC_SECOND);
            SetFocus(GetDlgItem(d, IDOK));   // no blinking caret in the picture
            return true;
        },
        [&](HWND d) {
            shot = WidgetOf(d)->grab().toImage();
            EndDialog(d, IDOK);
            return true;
        },
    };
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
    ASSERT_FALSE(shot.isNull());
    // 200 x 110 dialog units of the 8-point dialog font.
    EXPECT_GT(shot.width(), 250);
    const std::string golden = std::string(TVX_UI_GOLDEN_DIR) + "/settings-dialog.png";
    // With the variable set, the golden image is rewritten first, so the comparison below is then
    // made against the picture just taken.
    if (getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string path = dir.Path() + "/settings.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    const long differing = CompareImages(golden, path, "10%");
    // Checked apart from the limit below, since a negative result would pass as "at most 40".
    ASSERT_GE(differing, 0) << "compare (imagemagick) did not run on " << golden;
    EXPECT_LE(differing, 40);
}

namespace {

// Presses a message box's default button from inside its own loop.
void PressDefault(HWND, UINT, UINT_PTR timer, DWORD)
{
    // Killed before the click so that it fires only once. The id comes from the call, as a timer
    // without a window gets its id from the system.
    KillTimer(nullptr, timer);
    const HWND box = GetActiveWindow();
    // A message box opens with the focus on its default button. IsChild keeps the click from going
    // to a control outside the box.
    if (const HWND b = GetFocus(); b && IsChild(box, b)) SendMessageW(b, BM_CLICK, 0, 0);
}

const WCHAR* PlainClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiFocusTestWindow", DefWindowProcW);
    EXPECT_TRUE(registered);
    return u"TvxUiFocusTestWindow";
}

int AnsweredMessageBox(HWND owner)
{
    // Has to be set before MessageBoxW, which blocks; the timer then fires from the box's own
    // message loop on this thread.
    SetTimer(nullptr, 0, 1, PressDefault);
    return MessageBoxW(owner, u"Saved.", u"Note", MB_OK);
}

} // namespace

TEST(DialogFocus, WhatInitDialogChoosesIsKept)
{
    // How WM_INITDIALOG places the focus, and where it is once shown.
    struct Row {
        const char* how;
        int setTo;         // 0: nothing set
        bool byNextCtl;    // WM_NEXTDLGCTL instead of SetFocus
        INT_PTR returned;
        int expected;
    };
    // TRUE asks the dialog manager to focus the first tab stop, here the edit. FALSE says the
    // procedure has placed the focus itself, so the other two rows expect the control they set.
    const Row rows[] = {
        {"returns TRUE", 0, false, TRUE, IDC_NAME},
        {"SetFocus, FALSE", IDC_REMEMBER, false, FALSE, IDC_REMEMBER},
        {"WM_NEXTDLGCTL, FALSE", IDCANCEL, true, FALSE, IDCANCEL},
    };
    for (const Row& row : rows) {
        CScript s;
        int focused = -1;
        s.extra = [&](HWND d, UINT m, WPARAM, LPARAM, bool& handled) -> INT_PTR {
            // handled stays as it was, so ScriptProc deals with the other messages and the step
            // still runs.
            if (m != WM_INITDIALOG) return FALSE;
            handled = true;
            // With TRUE as the last argument, WM_NEXTDLGCTL takes a control's handle in wParam
            // instead of a direction.
            if (row.setTo && row.byNextCtl) SendMessageW(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(d, row.setTo)), TRUE);
            else if (row.setTo) SetFocus(GetDlgItem(d, row.setTo));
            return row.returned;
        };
        s.steps = {[&](HWND d) {
            focused = GetDlgCtrlID(GetFocus());
            EndDialog(d, IDOK);
            return true;
        }};
        DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
        EXPECT_EQ(row.expected, focused) << row.how;
    }
}

TEST(DialogFocus, GoesBackToItsControlAfterAMessageBoxOrANestedDialog)
{
    CScript s;
    int afterBox = 0, afterNested = 0;   // the ids of the controls with the focus
    s.steps = {
        [&](HWND d) {
            SetFocus(GetDlgItem(d, IDC_REMEMBER));
            EXPECT_EQ(IDOK, AnsweredMessageBox(d));
            afterBox = GetDlgCtrlID(GetFocus());
            // A different control than before, so the second check cannot pass on focus left over
            // from the message box.
            SetFocus(GetDlgItem(d, IDC_SECOND));
            CScript inner;
            inner.steps = {[](HWND n) {
                EndDialog(n, IDOK);
                return true;
            }};
            DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_NESTED), d, ScriptProc, reinterpret_cast<LPARAM>(&inner));
            afterNested = GetDlgCtrlID(GetFocus());
            EXPECT_EQ(d, GetActiveWindow());
            EndDialog(d, IDOK);
            return true;
        },
    };
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, ScriptProc, reinterpret_cast<LPARAM>(&s));
    EXPECT_EQ(IDC_REMEMBER, afterBox);
    EXPECT_EQ(IDC_SECOND, afterNested);
}

TEST(DialogFocus, APlainWindowHasItAgainAfterAMessageBox)
{
    const HWND top = CreateWindowExW(0, PlainClass(), u"Top", WS_OVERLAPPEDWINDOW, 20, 20, 200, 120, nullptr, nullptr, nullptr, nullptr);
    const HWND edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 100, 20, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && edit);
    // The window was created hidden; showing it is what activates it.
    ShowWindow(top, SW_SHOWNORMAL);
    // A window that is activated takes the focus when none of its own has it.
    EXPECT_EQ(top, GetFocus());
    SetFocus(edit);
    EXPECT_EQ(IDOK, AnsweredMessageBox(top));
    EXPECT_EQ(edit, GetFocus());
    EXPECT_EQ(top, GetActiveWindow());
    // A box without an owner gives the focus back as well.
    EXPECT_EQ(IDOK, AnsweredMessageBox(nullptr));
    EXPECT_EQ(edit, GetFocus());
    DestroyWindow(top);
}
