// The input method's composition, questions and language reach a window
// as the IME messages.
#include <QInputMethodEvent>
#include <QLocale>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/imm.h"

namespace {

// Sends Qt input method events and queries to a window's widget and checks the IME messages and
// answers that result. ImeProc is the window procedure of both windows in CImeWindow: it records
// what arrives in g_seen and answers the requests with fixed values. Each test creates a
// CImeWindow, which ends by clearing g_seen, then acts and compares the recorded messages in
// order. Since g_seen is shared, a test also clears it between its own steps.
struct CSeen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::u16string text;   // the result string of WM_IME_COMPOSITION
};
std::vector<CSeen> g_seen;

// The window answers as the field editor does: its composition window at
// a point, the selected "京" of "東京都" to reconvert.
LRESULT ImeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_NOTIFY:
    case WM_CHAR:
    // Recorded and then passed to DefWindowProcW, since the default handling is part of what is
    // tested: it turns a result into characters and hands a language change to child windows.
    case WM_INPUTLANGCHANGE: g_seen.push_back({message, wParam, lParam, {}}); break;
    case WM_IME_COMPOSITION: {
        CSeen s{message, wParam, lParam, {}};
        if (lParam & GCS_RESULTSTR) {
            HIMC context = ImmGetContext(hwnd);
            // The first call, without a buffer, returns the length in bytes. For 日本 that is 4, so
            // the string is sized to 2 UTF-16 units and the second call fills it.
            const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
            s.text.resize(static_cast<size_t>(bytes) / 2);
            ImmGetCompositionStringW(context, GCS_RESULTSTR, s.text.data(), static_cast<DWORD>(bytes));
            ImmReleaseContext(hwnd, context);
        }
        g_seen.push_back(s);
        break;
    }
    case WM_IME_REQUEST:
        // The answer is written into the caller's structure, so the point (30, 40) is what the
        // query test expects back as the cursor's corner.
        if (wParam == IMR_COMPOSITIONWINDOW) {
            auto* form = reinterpret_cast<COMPOSITIONFORM*>(lParam);
            form->dwStyle = CFS_POINT;
            form->ptCurrentPos = POINT{30, 40};
            return 0;
        }
        if (wParam == IMR_RECONVERTSTRING) {
            const std::u16string text = u"東京都";
            const DWORD size = sizeof(RECONVERTSTRING) + static_cast<DWORD>((text.size() + 1) * 2);
            auto* r = reinterpret_cast<RECONVERTSTRING*>(lParam);
            // A null pointer asks only for the size needed: the structure plus (3 + 1) * 2 = 8
            // bytes of text with its terminator.
            if (!r) return size;
            // A buffer too small for the text is left untouched and answered with 0.
            if (r->dwSize < size) return 0;
            *r = RECONVERTSTRING{size, 0, static_cast<DWORD>(text.size()), sizeof(RECONVERTSTRING), 1, 2, 1, 2};
            // The text goes straight after the structure, at the string offset given above.
            // Lengths there count characters and offsets count bytes, so length 1 at offset 2
            // picks out 京, the second character.
            std::copy(text.c_str(), text.c_str() + text.size() + 1,
                      reinterpret_cast<char16_t*>(reinterpret_cast<char*>(r) + sizeof(RECONVERTSTRING)));
            return size;
        }
        break;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A focused top-level window with one child, both using ImeProc so that each records its own
// messages. Destroying the top-level window takes the child with it.
struct CImeWindow {
    CImeWindow()
    {
        uitest::RegisterTestClass(u"TvxImeTest", ImeProc);
        hwnd = CreateWindowExW(0, u"TvxImeTest", u"IME", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        child = CreateWindowExW(0, u"TvxImeTest", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, hwnd, nullptr, nullptr,
                                nullptr);
        SetFocus(hwnd);
        // Drops whatever creation and focus recorded, so a test sees only what it causes itself.
        g_seen.clear();
    }
    ~CImeWindow() { DestroyWindow(hwnd); }
    HWND hwnd = nullptr;
    HWND child = nullptr;
};

// The recorded message numbers in order; 0 selects them all, any other value just that message.
std::vector<UINT> Messages(UINT only = 0)
{
    std::vector<UINT> out;
    for (const CSeen& s : g_seen)
        if (!only || s.message == only) out.push_back(s.message);
    return out;
}

} // namespace

TEST(InputMethod, APreeditAndItsCommitComeAsOneCompositionWithTheResult)
{
    CImeWindow w;
    QWidget* widget = uitest::WidgetOf(w.hwnd);
    ASSERT_NE(nullptr, widget);
    // The cursor attribute puts the caret at position 2, behind both characters.
    QInputMethodEvent preedit(QStringLiteral("日本"), {{QInputMethodEvent::Cursor, 2, 1, QVariant()}});
    QCoreApplication::sendEvent(widget, &preedit);
    // An event with a commit string and no preedit text ends the composition.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(widget, &commit);
    const std::vector<UINT> expected = {WM_IME_STARTCOMPOSITION, WM_IME_NOTIFY,  WM_IME_COMPOSITION,
                                        WM_IME_COMPOSITION,      WM_IME_NOTIFY, WM_IME_ENDCOMPOSITION};
    // An ASSERT, because the checks below index g_seen up to 4.
    ASSERT_EQ(expected, Messages());
    EXPECT_EQ(IMN_OPENCANDIDATE, g_seen[1].wParam);
    EXPECT_EQ(static_cast<LPARAM>(GCS_COMPSTR | GCS_CURSORPOS), g_seen[2].lParam);
    EXPECT_EQ(static_cast<LPARAM>(GCS_RESULTSTR), g_seen[3].lParam);
    EXPECT_EQ(u"日本", g_seen[3].text);
    EXPECT_EQ(IMN_CLOSECANDIDATE, g_seen[4].wParam);
    // Passed on, the result becomes characters.
    g_seen.clear();
    // The full list above holds no WM_CHAR, so the characters are not there when the commit
    // returns; they arrive once the queue is pumped.
    uitest::PumpTwoRounds(WM_APP + 7);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(WPARAM(u'日'), g_seen[0].wParam);
    EXPECT_EQ(WPARAM(u'本'), g_seen[1].wParam);
}

TEST(InputMethod, TheInputMethodsQuestionsAreAnsweredByTheWindow)
{
    CImeWindow w;
    QWidget* widget = uitest::WidgetOf(w.hwnd);
    // One event carries all six questions, and their answers come from the two requests that
    // ImeProc handles.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition |
                                 Qt::ImAnchorPosition | Qt::ImCurrentSelection);
    QCoreApplication::sendEvent(widget, &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    const QRect cursor = query.value(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(QPoint(30, 40), cursor.topLeft());
    // The window gives only a point, so the height just has to be above zero.
    EXPECT_GT(cursor.height(), 0);
    EXPECT_EQ(QStringLiteral("東京都"), query.value(Qt::ImSurroundingText).toString());
    // Byte offset 2 is character 1, the anchor; adding the selected length of 1 gives the cursor
    // at 2.
    EXPECT_EQ(1, query.value(Qt::ImAnchorPosition).toInt());
    EXPECT_EQ(2, query.value(Qt::ImCursorPosition).toInt());
    EXPECT_EQ(QStringLiteral("京"), query.value(Qt::ImCurrentSelection).toString());
    // What the window set for its context comes first, changed by its answer.
    HIMC context = ImmGetContext(w.hwnd);
    // This rectangle starts at (5, 6), so getting (30, 40) below shows that the window's answer to
    // the request wins over the stored form.
    COMPOSITIONFORM form{CFS_RECT, POINT{0, 0}, RECT{5, 6, 25, 26}};
    EXPECT_TRUE(ImmSetCompositionWindow(context, &form));
    QInputMethodQueryEvent again(Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(widget, &again);
    EXPECT_EQ(QPoint(30, 40), again.value(Qt::ImCursorRectangle).toRect().topLeft());
    ImmReleaseContext(w.hwnd, context);
}

TEST(InputMethod, TheInputMethodsLanguageArrivesAndCannotBeSwitched)
{
    CImeWindow w;
    tvx_ui::InputLocaleChanged(QLocale(QLocale::Japanese, QLocale::Japan));
    // The top-level window and, through its default handling, its child.
    ASSERT_EQ(2u, Messages(WM_INPUTLANGCHANGE).size());
    for (const CSeen& s : g_seen) {
        // The low word of the layout is the language identifier, 0x0411 for Japanese.
        EXPECT_EQ(0x0411, LOWORD(static_cast<DWORD_PTR>(s.lParam)));
        EXPECT_EQ(WPARAM(SHIFTJIS_CHARSET), s.wParam);
    }
    // Kept so that the refused switch below can be shown to leave the same layout active.
    const HKL japanese = GetKeyboardLayout(0);
    EXPECT_EQ(0x0411, LOWORD(reinterpret_cast<uintptr_t>(japanese)));
    // A switch to Korean changes nothing.
    const HKL korean = reinterpret_cast<HKL>(static_cast<uintptr_t>(0x04120412));
    // A null return means that the switch was refused. Activating the current layout, further
    // down, succeeds and returns the previous one, which is the same.
    EXPECT_EQ(nullptr, ActivateKeyboardLayout(korean, 0));
    EXPECT_EQ(japanese, GetKeyboardLayout(0));
    EXPECT_EQ(japanese, ActivateKeyboardLayout(japanese, 0));
    // The same language again is no change.
    g_seen.clear();
    tvx_ui::InputLocaleChanged(QLocale(QLocale::Japanese, QLocale::Japan));
    EXPECT_TRUE(g_seen.empty());
    // Leaves a language other than Japanese behind: setting the same one again sends no message,
    // so a repeated run would otherwise record nothing.
    tvx_ui::InputLocaleChanged(QLocale(QLocale::English, QLocale::UnitedStates));
}
