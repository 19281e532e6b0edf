// The field editor on the screen: keys and the mouse as the user gives
// them, its layout in a window of known width, its painting, the
// clipboard shared with other programs and the input method.
#include <QApplication>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/clipboard.h"
#include "uikit/DataEditor.h"

using uitest::WidgetOf;

namespace {

// Copies of the editor's notifications in the order they came. The list is shared by the tests and
// emptied in SetUp; tests also clear it before an action whose reports they check.
std::vector<NMDATAEDITOR> g_heard;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        const auto* nm = reinterpret_cast<const NMDATAEDITOR*>(lParam);
        // Only the header is common to all notifications, so the code is checked before the whole
        // structure is copied. The copy is needed because the pointer is good only while the
        // message is handled.
        if (nm->hdr.code >= DEN_CLICK && nm->hdr.code <= DEN_INDICATOR) g_heard.push_back(*nm);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::u16string Text(const CEditField& f)
{
    std::u16string s;
    for (DCHAR c : f.m_text) s += CellChar(c);
    return s;
}

// Runs the toolkit's loop (and the layer's messages) until done() holds
// or half a minute passes.
bool RunUntil(const std::function<bool()>& done)
{
    // 3000 rounds of 10 ms make the half minute. The condition is tested before each wait, so one
    // that already holds costs no time.
    for (int i = 0; i < 3000 && !done(); ++i) {
        QTest::qWait(10);
        MSG msg;
        // The queue is emptied in each round, so posted messages do not pile up while the
        // condition is awaited.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

void Pump()
{
    RunUntil([] { return false; });
}

// Called after input and window changes so that the events and messages they cause are handled
// before a test looks at the result.
void Settle()
{
    QCoreApplication::processEvents();
    uitest::PumpTwoRounds(WM_APP + 9);
}

// Waits with the loop running instead of blocking on the process: when xclip reads a clipboard
// this program owns, this program must answer the request. Returns an empty string if the process
// could not start.
std::string Output(QProcess& p)
{
    RunUntil([&] { return p.state() == QProcess::NotRunning; });
    return p.readAllStandardOutput().toStdString();
}

// Gives each test a visible parent and an editor as its child. Input goes in through the toolkit's
// widget, as from a user, and the results are read from the editor object and from g_heard.
struct CEditorWindow : testing::Test {
    HWND parent = nullptr;
    CDataEditor ed;
    // Comes back as hdr.idFrom in the notifications.
    static constexpr UINT kId = 77;

    void SetUp() override
    {
        g_heard.clear();
        uitest::RegisterTestClass(u"TvxDataEditorParent", ParentProc);
        parent = CreateWindowExW(0, u"TvxDataEditorParent", u"Editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 440,
                                 220, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(parent);
        // The client area is 400 x 120; the layout test counts on this width.
        ASSERT_TRUE(ed.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 10, 410, 130}, parent, kId));
        Settle();
    }
    void TearDown() override
    {
        // The child goes before its parent, while the editor's handle is still valid.
        ed.DestroyWindow();
        DestroyWindow(parent);
        Settle();
    }
    // Looked up at each call, since the scrolling test destroys the window and creates another for
    // the same editor.
    QWidget* W() const { return WidgetOf(ed.m_hWnd); }
    // The client point of a position of a field, halfway down its line.
    QPoint At(int field, int pos) const
    {
        // The layout must be up to date, because the caret point comes from it. It is in content
        // coordinates and has to be converted to the client area before the mouse can use it.
        const CEditField::CCaretPoint c = ed.GetField(field)->CaretPoint(pos);
        const POINT p = ed.ContentToClient(POINT{c.x, c.y + c.height / 2});
        return QPoint(p.x, p.y);
    }
    void Focus()
    {
        SetFocus(ed.m_hWnd);
        Settle();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(W(), key, mods);
        Settle();
    }
    void Keys(const QString& text)
    {
        QTest::keyClicks(W(), text);
        Settle();
    }
};

} // namespace

TEST_F(CEditorWindow, ArrowsStopAtAFieldsEndWithShiftAndSkipWhatCannotBeTyped)
{
    // Five fields result: the text is 0, the literal "and" 1, the button 2, the link 3 and the
    // second text 4.
    ed.SetFormat(u"%1S%and%2B%%3R%%4S%");
    ed.SetFieldText(1, u"ab");
    ed.SetFieldText(2, u"Go");
    ed.SetFieldText(3, u"link");
    ed.SetFieldText(4, u"cd");
    ed.UpdateLayout();
    Focus();
    ed.SelectRange(0, 2, 2);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(0, ed.GetSelection().field);
    EXPECT_EQ(2, ed.GetSelection().start);
    // Shift+Right at the end of "ab" neither enters the next field nor changes the selection, as a
    // selection stays within one field.
    EXPECT_EQ(2, ed.GetSelection().end);
    Key(Qt::Key_Right);
    EXPECT_EQ(4, ed.GetSelection().field);   // past the literal, the button and the link
    EXPECT_EQ(0, ed.GetSelection().start);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(0, ed.GetSelection().start);
    EXPECT_EQ(2, ed.GetSelection().end);
    // The end moves and the start stays, so the selection shrinks from 0-2 to 0-1.
    Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(1, ed.GetSelection().end);
    // Without Shift the selection collapses to its start, and the caret
    // moves on from there into the field before.
    Key(Qt::Key_Left);
    EXPECT_EQ(0, ed.GetSelection().field);
    EXPECT_EQ(2, ed.GetSelection().start);
    Key(Qt::Key_Home);
    EXPECT_EQ(0, ed.GetSelection().start);
    // Typing (a letter of any language), Backspace
    // and undo from the keyboard.
    QTest::sendKeyEvent(QTest::KeyAction::Click, W(), Qt::Key_Udiaeresis, QStringLiteral("\u00fc"), Qt::NoModifier);
    Settle();
    // Home has put the caret at 0, so the letter goes in front of "ab".
    EXPECT_EQ(u"\u00fcab", Text(*ed.GetField(0)));
    Key(Qt::Key_Backspace);
    Keys(QStringLiteral("xy"));
    Key(Qt::Key_Backspace);
    // Backspace first removed the ü; then "xy" was typed and the y removed. The undo that follows
    // therefore brings back only the y.
    EXPECT_EQ(u"xab", Text(*ed.GetField(0)));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(u"xyab", Text(*ed.GetField(0)));
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(u"xab", Text(*ed.GetField(0)));
    // Each change was reported with the changed field's id.
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(DEN_CHANGE, g_heard.back().hdr.code);
    // The id is the number from the format; the index of the same field would be 0.
    EXPECT_EQ(1, g_heard.back().fieldId);
    EXPECT_EQ(kId, g_heard.back().hdr.idFrom);
    // Backspace at the start changes nothing and reports nothing.
    g_heard.clear();
    Key(Qt::Key_Home);
    Key(Qt::Key_Backspace);
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(CEditorWindow, ADraggedWordMovesBehindALaterWordAndStaysSelected)
{
    ed.SetFormat(u"%1S%");
    ed.SetFieldText(1, u"alpha beta gamma");
    ed.UpdateLayout();
    Focus();
    // The space belongs to the selection, so the words stay properly spaced after the move.
    ed.SelectRange(0, 0, 6);   // "alpha "
    // Both points are taken before the drag, while the layout still matches the text. Position 11
    // is the start of "gamma", behind "alpha beta ".
    const QPoint from = At(0, 2), to = At(0, 11);
    QTest::mousePress(W(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(W(), from + QPoint(8, 0));
    QTest::mouseMove(W(), to);
    QTest::mouseRelease(W(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    EXPECT_EQ(u"beta alpha gamma", Text(*ed.GetField(0)));
    // The drop position 11 loses the six characters taken out before it, which gives 5; the six
    // moved characters then reach to 11.
    EXPECT_EQ(5, ed.GetSelection().start);
    EXPECT_EQ(11, ed.GetSelection().end);
    EXPECT_EQ(u"alpha ", ed.GetSelectedText());
    // Dropping inside the selection moves nothing.
    const QPoint inside = At(0, 7);
    QTest::mousePress(W(), Qt::LeftButton, Qt::NoModifier, inside);
    QTest::mouseRelease(W(), Qt::LeftButton, Qt::NoModifier, inside);
    Settle();
    EXPECT_EQ(u"beta alpha gamma", Text(*ed.GetField(0)));
    // A drag from the caret selects.
    const QPoint a = At(0, 0), b = At(0, 4);
    QTest::mousePress(W(), Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(W(), b);
    QTest::mouseRelease(W(), Qt::LeftButton, Qt::NoModifier, b);
    Settle();
    EXPECT_EQ(u"beta", ed.GetSelectedText());
    // Neither the drop inside the selection nor the selecting left a step, so a single undo takes
    // back the move.
    ed.Undo();
    EXPECT_EQ(u"alpha beta gamma", Text(*ed.GetField(0)));
}

TEST_F(CEditorWindow, ACheckBoxTogglesWhenTheButtonIsReleasedAnywhere)
{
    ed.SetFormat(u"%1K%%2S%");
    ed.SetFieldText(1, u"Remember");
    ed.SetFieldText(2, u"text");
    ed.UpdateLayout();
    // A point in the label "Remember", not in the box: the text toggles the check box as well.
    const QPoint box = At(0, 3);
    QTest::mousePress(W(), Qt::LeftButton, Qt::NoModifier, box);
    QTest::mouseMove(W(), QPoint(390, 100));
    QTest::mouseRelease(W(), Qt::LeftButton, Qt::NoModifier, QPoint(390, 100));
    Settle();
    EXPECT_EQ(1, ed.GetFieldCheck(1));
    // Press, move and release together give one report, a click for the field that was pressed,
    // although the release came elsewhere.
    ASSERT_EQ(1u, g_heard.size());
    EXPECT_EQ(DEN_CLICK, g_heard[0].hdr.code);
    EXPECT_EQ(0, g_heard[0].fieldIndex);
    EXPECT_EQ(1, g_heard[0].fieldId);
    QTest::mouseClick(W(), Qt::LeftButton, Qt::NoModifier, box);
    Settle();
    EXPECT_EQ(0, ed.GetFieldCheck(1));
}

TEST_F(CEditorWindow, AReadOnlyEditorsContextMenuOffersOnlyCopy)
{
    ed.SetFormat(u"%1S%");
    ed.SetFieldText(1, u"words");
    ed.UpdateLayout();
    std::vector<QString> items[2];
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass is read-only, the second can be edited.
        ed.SetReadOnly(pass == 0);
        // Armed before the click, because the click may not return while the menu is open; the
        // timer reads the items and closes the menu from within.
        QTimer::singleShot(200, [&items, pass] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // A menu text holds its shortcut behind a tab; only the part in front is compared.
                // Separators are left out.
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) items[pass].push_back(a->text().section(QLatin1Char('\t'), 0, 0));
                menu->close();
            }
        });
        QTest::mouseClick(W(), Qt::RightButton, Qt::NoModifier, At(0, 2));
        Settle();
    }
    EXPECT_EQ((std::vector<QString>{QStringLiteral("Copy")}), items[0]);
    EXPECT_EQ((std::vector<QString>{QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Delete")}), items[1]);
}

TEST_F(CEditorWindow, LayoutKeepsFieldsWholeAndBreaksWordsOnlyWhereAllowed)
{
    const int innerWidth = ed.InnerRect().right - ed.InnerRect().left;
    // The editor keeps 3 pixels free on the left and on the right.
    ASSERT_EQ(400 - 6, innerWidth);
    // A field that does not fit behind the literal goes down whole.
    ed.SetFormat(u"%1S%%2U%");
    // Without margins the literal's right edge depends on its 40 letters alone.
    ed.SetFieldMargins(1, 0, 0);
    ed.SetFieldText(1, std::u16string(40, u'w').c_str());
    ed.SetFieldText(2, u"1234567890123456");
    ed.UpdateLayout();
    const CEditField& first = *ed.GetField(0);
    const CEditField& number = *ed.GetField(1);
    // These two checks make sure the case is the one meant, whatever the font's widths: the
    // literal fits on the line, and the number's 16 digits do not fit behind it.
    ASSERT_LT(first.m_right, innerWidth);
    ASSERT_GT(first.m_right + number.m_marginLeft + 16 * number.m_cells[0].width, innerWidth);
    EXPECT_EQ(0, first.m_firstLine);
    EXPECT_EQ(1, number.m_firstLine);
    EXPECT_EQ(0, number.m_left);
    // Each digit must be on the second line, so the number was not split.
    for (const tagCELL_LAYOUT& c : number.m_cells) EXPECT_EQ(1, c.line);

    // A word longer than the line breaks between its characters, never
    // before a point or a closing bracket.
    std::u16string longWord;
    // 120 characters without a space, with a point and a bracket after each eight letters, so that
    // some line ends fall near them.
    for (int i = 0; i < 12; ++i) longWord += u"abcdefgh.)";
    ed.SetFormat(u"%1S%");
    ed.SetFieldText(1, longWord.c_str());
    ed.UpdateLayout();
    // Fetched anew, since SetFormat has replaced the fields that the references above stand for.
    const CEditField& words = *ed.GetField(0);
    int breaks = 0;
    for (int i = 1; i < words.Count(); ++i)
        if (words.m_cells[i].line != words.m_cells[i - 1].line) {
            ++breaks;
            EXPECT_NE(u'.', CellChar(words.m_text[i])) << i;
            EXPECT_NE(u')', CellChar(words.m_text[i])) << i;
        }
    // Without a break the loop would have checked nothing.
    EXPECT_GT(breaks, 0);
    // An empty input field is a line height wider than its margins.
    ed.SetFormat(u"%1S%");
    ed.UpdateLayout();
    const CEditField& empty = *ed.GetField(0);
    // The width equal to a line height leaves an empty field visible and gives the mouse something
    // to hit.
    EXPECT_EQ(empty.m_marginLeft + empty.m_marginRight + empty.FirstLineHeight(), empty.m_right - empty.m_left);
}

TEST_F(CEditorWindow, AFieldsImageComesBeforeItsTextAndHeightensItsLine)
{
    ASSERT_TRUE(ed.LoadImages(nullptr, 228, 8, RGB(255, 0, 255)));   // one 8 x 19 picture
    EXPECT_EQ(8, ed.GetImageSize().cx);
    EXPECT_EQ(19, ed.GetImageSize().cy);
    // I0 gives the first field picture 0.
    ed.SetFormat(u"%1I0S%%2S%");
    ed.SetFieldText(1, u"pic");
    ed.SetFieldText(2, u"next");
    ed.UpdateLayout();
    const CEditField& f = *ed.GetField(0);
    // The picture's width of 8 and a gap of 2. The text therefore starts 10 pixels behind the
    // field's left margin.
    EXPECT_EQ(8 + 2, f.ImageAllowance());
    EXPECT_EQ(f.m_left + f.m_marginLeft + 10, f.m_cells[0].x);
    // The picture needs 19 + 2 = 21 pixels; a taller font still decides the height.
    EXPECT_EQ(std::max(ed.DefaultLineHeight(), 21), f.FirstLineHeight());
    EXPECT_EQ(std::max(ed.DefaultLineHeight(), 21), ed.LineHeight(0));
    Settle();
    EXPECT_FALSE(W()->grab().toImage().isNull());
}

TEST_F(CEditorWindow, FontSizesAndAutoHeight)
{
    ed.SetFontSize(9);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(ed.GetFont(0, false, false), sizeof lf, &lf));
    EXPECT_EQ(11, lf.lfHeight);   // (9 x 20 - 10) x 96 / 1440 at 96 DPI
    ed.SetFontSize(-1);

    ed.SetAutoHeight(true);
    ed.SetFormat(u"%1S%");
    // Returns the top of the last line, which is 0 when the text fits on one line.
    const auto check = [&](const char16_t* text) {
        ed.SetFieldText(1, text);
        ed.UpdateLayout();
        Settle();
        RECT client;
        GetClientRect(ed.m_hWnd, &client);
        const int lastTop = ed.GetField(0)->m_lastLineTop, line = ed.DefaultLineHeight();
        // The window must hold the last line below the 3-pixel border, and may be at most one line
        // and 2 pixels higher than that. With a line of 16 and a last top of 32 it lies between 51
        // and 69.
        EXPECT_GE(client.bottom, 3 + line + lastTop);
        EXPECT_LE(client.bottom, 3 + 2 * line + lastTop + 2);
        return lastTop;
    };
    std::u16string many;
    for (int i = 0; i < 40; ++i) many += u"words ";
    const int tall = check(many.c_str());
    EXPECT_GT(tall, 0);
    // Run after the tall text, so it also shows that the window shrinks again.
    EXPECT_EQ(0, check(u"short"));
}

TEST_F(CEditorWindow, ThreeHundredPasswordCharactersShowThreeHundredStars)
{
    ed.SetFormat(u"%1P%");
    ed.SetFieldText(1, std::u16string(300, u'p').c_str());
    ed.UpdateLayout();
    const CEditField& f = *ed.GetField(0);
    // Wide enough for the inner rectangle with its 3-pixel border, and high enough for the last
    // line with some room below.
    const int width = ed.InnerRect().right + 3, height = f.m_lastLineTop + ed.DefaultLineHeight() + 10;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height puts the first row at the top, as the editor's coordinates run.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Kept to be put back at the end: a bitmap still selected into a context cannot be deleted.
    HGDIOBJ old = SelectObject(dc, bmp);
    // The editor's inner rectangle as the whole picture.
    RECT r{0, 0, width, height};
    // Makes the editor use the picture's rectangle instead of its window's; the call without an
    // argument at the end goes back to the window.
    ed.UpdateInnerRect(&r);
    ed.PaintAll(dc);
    // On each line the columns that hold star pixels (the input text's
    // green), in runs: one run a star.
    const auto green = [&](int x, int y) {
        // Green has to exceed red by more than 60, so a pure (0, 128, 0) counts while a grey (100,
        // 100, 100) does not, nor does a white background.
        const COLORREF c = GetPixel(dc, x, y);
        return GetRValue(c) < 120 && GetGValue(c) > GetRValue(c) + 60;
    };
    int stars = 0;
    // The number of lines comes from the last cell, which exists because the text is not empty.
    for (int line = 0; line <= f.m_cells.back().line; ++line) {
        int i = 0;
        while (i < f.Count() && f.m_cells[i].line != line) ++i;
        if (i == f.Count()) continue;
        // The line's first character gives the top and height of the strip to search.
        const CEditField::CCaretPoint cp = f.CaretPoint(i);
        const POINT top = ed.ContentToClient(POINT{0, cp.y});
        bool inRun = false;
        for (int x = 0; x < width; ++x) {
            bool any = false;
            // One green pixel is enough for the column, so the search down the column stops there.
            for (int y = top.y; y < top.y + cp.height && y < height && !any; ++y) any = green(x, y);
            // A star counts only where a run begins. Columns 4 to 8 green and 9 empty count as one
            // star; the empty column between neighbours keeps them apart.
            if (any && !inRun) ++stars;
            inRun = any;
        }
    }
    EXPECT_EQ(300, stars);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ed.UpdateInnerRect();
}

TEST_F(CEditorWindow, CopyGivesOtherProgramsTheTextAndTheCells)
{
    ed.SetFormat(u"%1S%");
    // Fonts and colours differ from cell to cell, so a copy that lost or mixed them would show in
    // the comparison of the bytes.
    const CCells typed = {MakeCell(u'a', 0, 0), MakeCell(u'\u65E5', 2, 3), MakeCell(u'b', 0, 5), 0};
    ed.SetFieldAttributedText(1, typed.data());
    ed.UpdateLayout();
    Focus();
    // The end -1 selects up to the end of the field.
    ed.SelectRange(0, 0, -1);
    Key(Qt::Key_C, Qt::ControlModifier);
    QProcess text;
    text.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The sign arrives in UTF-8 as E6 97 A5. The literal is split before the b, which would
    // otherwise be read as another hex digit of \xA5.
    EXPECT_EQ("a\xE6\x97\xA5" "b", Output(text));
    QProcess cells;
    cells.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QString::fromUtf16(kDataEditorClipFormat)});
    const std::string bytes = Output(cells);
    // Three cells and the zero cell at 4 bytes each; the terminator is offered too.
    ASSERT_EQ(16u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), typed.data(), 16));

    // Text from another program comes in with font 0 and colour 0.
    QProcess in;
    in.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                       QStringLiteral("-quiet")});
    ASSERT_TRUE(in.waitForStarted());
    in.write("xy\xE2\x82\xAC");
    in.closeWriteChannel();
    // Waits until xclip has taken the clipboard over: there is text, and the editor's own format
    // is gone. Without the second condition the editor's own copy would already satisfy the wait
    // and be pasted.
    EXPECT_TRUE(RunUntil([] { return IsClipboardFormatAvailable(CF_UNICODETEXT) && !IsClipboardFormatAvailable(RegisterClipboardFormatW(kDataEditorClipFormat)); }));
    ed.SelectRange(0, 0, 0);
    Key(Qt::Key_V, Qt::ControlModifier);
    const CEditField& f = *ed.GetField(0);
    EXPECT_EQ(u"xy\u20ACa\u65E5b", Text(f));
    EXPECT_EQ(MakeCell(u'\u20AC', 0, 0), f.m_text.at(2));
    // The sign moved from index 1 to 4 behind the three pasted characters and keeps its font 2 and
    // colour 3.
    EXPECT_EQ(MakeCell(u'\u65E5', 2, 3), f.m_text.at(4));
    // With -quiet xclip stays in the foreground to serve the clipboard, so it has to be ended
    // here.
    in.kill();
    in.waitForFinished();
}

TEST_F(CEditorWindow, AJapaneseCommitTakesTheJapaneseFontAndCaret)
{
    // A blinking caret could be missing from a picture; without blinking it is in each one.
    SetCaretBlinkTime(INFINITE);
    ed.SetFormat(u"%1S%%2S%");
    ed.SetFieldText(1, u"ab");
    ed.UpdateLayout();
    Focus();
    ed.SelectRange(0, 2, 2);
    ed.UpdateCaret();
    const auto caretHeight = [&] {
        Settle();
        const QImage shot = W()->grab().toImage();
        POINT at{};
        GetCaretPos(&at);
        int h = 0;
        // Counts the rows in which the caret's column and the one beside it are both dark. Asking
        // for two columns keeps thin strokes of letters from being counted as caret.
        for (int y = 0; y < shot.height(); ++y) h += uitest::Grey(shot.pixel(at.x, y)) < 100 && uitest::Grey(shot.pixel(at.x + 1, y)) < 100;
        return h;
    };
    const int latinCaret = caretHeight();
    // Stands for the user switching the keyboard to Japanese; the editor takes its input language
    // from it.
    tvx_ui::InputLocaleChanged(QLocale(QLocale::Japanese, QLocale::Japan));
    Settle();
    EXPECT_EQ(2, ed.InputLanguage());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(W(), &commit);
    Settle();
    const CEditField& f = *ed.GetField(0);
    ASSERT_EQ(u"ab日本", Text(f));
    // The committed characters take the input language's font 2, not the font 0 of the text before
    // them.
    EXPECT_EQ(MakeCell(u'日', 2, 0), f.m_text.at(2));
    EXPECT_EQ(2, ed.CaretFontIndex());
    EXPECT_NE(latinCaret, caretHeight());
    // The language's font: the table's face in its character set, which
    // draws the characters themselves.
    LOGFONTW lf{};
    GetObjectW(ed.GetFont(2, false, false), sizeof lf, &lf);
    EXPECT_EQ(SHIFTJIS_CHARSET, lf.lfCharSet);
    EXPECT_EQ(std::u16string(u"ＭＳ Ｐゴシック"), lf.lfFaceName);
    const QImage shown = W()->grab().toImage();
    // U+FFFF is no character, so a font has no picture of its own for it. If 日本 were drawn with a
    // substitute for missing characters, the two pictures could be the same.
    ed.SetFieldAttributedText(1, CCells{MakeCell(u'a', 0, 0), MakeCell(u'b', 0, 0), MakeCell(0xFFFF, 2, 0), MakeCell(0xFFFF, 2, 0), 0}.data());
    ed.UpdateLayout();
    Settle();
    EXPECT_NE(shown, W()->grab().toImage());
    // The input language and the blink time outlast this editor, so both are set again for the
    // tests that follow.
    tvx_ui::InputLocaleChanged(QLocale(QLocale::English, QLocale::UnitedStates));
    SetCaretBlinkTime(530);
}

TEST_F(CEditorWindow, EnteringAJapaneseFieldAsksForItsLayoutAndSizesTheCaret)
{
    // The J after the field's type makes it a Japanese field.
    ed.SetFormat(u"%1S%%2GJ%");
    ed.SetFieldText(1, u"ab");
    ed.UpdateLayout();
    Focus();
    ed.SelectRange(0, 2, 2);
    ed.UpdateCaret();
    EXPECT_EQ(0, ed.CaretFontIndex());
    Key(Qt::Key_Right);
    EXPECT_EQ(1, ed.GetSelection().field);
    // The field is still empty, so the caret's font comes from the field's language and not from a
    // character beside it.
    EXPECT_EQ(2, ed.CaretFontIndex());
    // The desktop keeps its own language: what is typed in another one is
    // not taken by the Japanese field.
    EXPECT_NE(2, ed.InputLanguage());
    Keys(QStringLiteral("k"));
    EXPECT_EQ(u"", Text(*ed.GetField(1)));
}

TEST_F(CEditorWindow, ReconversionOnlyOfOneLanguagesText)
{
    ed.SetFormat(u"%1S%");
    ed.SetFieldAttributedText(1, CCells{MakeCell(u'東', 2, 0), MakeCell(u'京', 2, 0), MakeCell(u'x', 0, 0), 0}.data());
    ed.UpdateLayout();
    Focus();
    ed.SelectRange(0, 0, 2);
    // A null buffer asks for the size only.
    const LRESULT size = SendMessageW(ed.m_hWnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
    // The header takes 32 bytes, then come two characters and a zero at 2 bytes each: 38 in all.
    EXPECT_EQ(32 + 3 * 2, size);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    auto* rs = reinterpret_cast<RECONVERTSTRING*>(buffer.data());
    rs->dwSize = static_cast<DWORD>(size) - 1;   // too small: refused
    EXPECT_EQ(0, SendMessageW(ed.m_hWnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(rs)));
    rs->dwSize = static_cast<DWORD>(size);
    EXPECT_EQ(size, SendMessageW(ed.m_hWnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(rs)));
    EXPECT_EQ(2u, rs->dwStrLen);
    // The text starts right behind the header, counted in bytes, while the two lengths count
    // characters.
    EXPECT_EQ(32u, rs->dwStrOffset);
    EXPECT_EQ(2u, rs->dwCompStrLen);
    EXPECT_EQ(u'京', reinterpret_cast<const char16_t*>(buffer.data() + 32)[1]);
    // Characters of two languages cannot be reconverted.
    ed.SelectRange(0, 1, 3);
    // The range 1-3 holds 京 in font 2 and x in font 0.
    EXPECT_EQ(0, SendMessageW(ed.m_hWnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0));

    // An ideographic space composed over a selection reconverts it: the
    // text stays, the composition window goes to the selection's start.
    ed.SelectRange(0, 1, 2);
    QInputMethodEvent space;
    space.setCommitString(QStringLiteral("\u3000"));
    QCoreApplication::sendEvent(W(), &space);
    Settle();
    // The space itself is not inserted; it served only as the request, and the selection stays for
    // the input method to replace.
    EXPECT_EQ(u"東京x", Text(*ed.GetField(0)));
    EXPECT_EQ(1, ed.GetSelection().start);
    EXPECT_EQ(2, ed.GetSelection().end);
    HIMC imc = ImmGetContext(ed.m_hWnd);
    COMPOSITIONFORM form{};
    ASSERT_TRUE(ImmGetCompositionWindow(imc, &form));
    ImmReleaseContext(ed.m_hWnd, imc);
    EXPECT_EQ(CFS_POINT, form.dwStyle);
    // The caret point of position 1 is the left edge of 京; the composition starts 2 pixels right
    // of it.
    EXPECT_EQ(ed.ContentToClient(POINT{ed.GetField(0)->CaretPoint(1).x, 0}).x + 2, form.ptCurrentPos.x);
}

TEST_F(CEditorWindow, MarkerModeTurnsTypedDigitsIntoTokenNumbers)
{
    ed.SetFormat(u"%1N%");
    ed.UpdateLayout();
    Focus();
    Keys(QStringLiteral("*1"));
    // The typed asterisk switched the mode on, so the 1 behind it became a token number.
    EXPECT_TRUE(ed.IsMarkerMode());
    // Ctrl+Up leaves the mode and Ctrl+Down enters it again. The same kind of key then gives a
    // plain digit or a marked one, told apart only by the cell's font and colour.
    Key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_FALSE(ed.IsMarkerMode());
    Keys(QStringLiteral("2"));
    const CEditField& f = *ed.GetField(0);
    ASSERT_EQ(u"*12", Text(f));
    EXPECT_EQ(MakeCell(u'1', kMarkFont, kMarkColor), f.m_text.at(1));
    EXPECT_EQ(MakeCell(u'2', 0, 0), f.m_text.at(2));
    Key(Qt::Key_Down, Qt::ControlModifier);
    Keys(QStringLiteral("3"));
    EXPECT_EQ(MakeCell(u'3', kMarkFont, kMarkColor), f.m_text.at(3));
}

TEST_F(CEditorWindow, TheWheelAndTheScrollBarMoveTheView)
{
    // The fixture's window has no scroll bar, so it is replaced by one with WS_VSCROLL, only 60
    // pixels high. TearDown destroys the new one.
    DestroyWindow(ed.m_hWnd);
    ASSERT_TRUE(ed.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, RECT{10, 10, 410, 70}, parent, kId));
    ed.SetFormat(u"%1S%");
    std::u16string many;
    for (int i = 0; i < 80; ++i) many += u"words ";
    ed.SetFieldText(1, many.c_str());
    ed.UpdateLayout();
    Settle();
    // Content no higher than the window would leave nothing to scroll, and the positions below
    // would stay 0.
    ASSERT_GT(ed.ContentRect().bottom, 60);
    const int line = ed.DefaultLineHeight();
    SendMessageW(ed.m_hWnd, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(line, ed.ScrollPos());
    // A turn toward the user shows what is further down, as everywhere.
    SendMessageW(ed.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    // One notch, 120 units, moves the view by one line, the same as SB_LINEDOWN.
    EXPECT_EQ(2 * line, ed.ScrollPos());
    SendMessageW(ed.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(line, ed.ScrollPos());
    // The same from the user: a wheel turn toward them, then the bar's
    // down arrow.
    SendMessageW(ed.m_hWnd, WM_VSCROLL, SB_TOP, 0);
    const QPoint middle(W()->width() / 2, W()->height() / 2);
    // The pixel delta is left empty, so the angle of -120, one notch toward the user, is what
    // counts.
    QWheelEvent turn(middle, W()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(W(), &turn);
    Settle();
    EXPECT_EQ(line, ed.ScrollPos());
    QScrollBar* bar = nullptr;
    // The bar belongs to a widget around the editor's, so the search climbs through the parents
    // until one of them holds a bar.
    for (QWidget* up = W(); up && !bar; up = up->parentWidget()) bar = up->findChild<QScrollBar*>();
    ASSERT_NE(nullptr, bar);
    // Three pixels above the lower end, on the down arrow.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 3));
    Settle();
    EXPECT_EQ(2 * line, ed.ScrollPos());
    SendMessageW(ed.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    // The lowest position shows the content's last row at the view's lower edge: content 200 and
    // view 54 give 146.
    EXPECT_EQ(ed.ContentRect().bottom - (ed.InnerRect().bottom - ed.InnerRect().top), ed.ScrollPos());
    // When the content shrinks below the view, the view goes back to the top.
    ed.SetFieldText(1, u"few");
    ed.UpdateLayout();
    EXPECT_EQ(0, ed.ScrollPos());
}


TEST_F(CEditorWindow, TheParentHearsFocusLossDoubleClicksReadOnlyDropsAndTheIndicator)
{
    ed.SetFormat(u"%1S%");
    ed.SetFieldText(1, u"some text");
    ed.SetImeIndicator(0);
    ed.UpdateLayout();
    Focus();
    // Gives 0 when nothing was heard, so a missing report fails the comparison without reading an
    // empty list.
    const auto last = [] { return g_heard.empty() ? 0u : g_heard.back().hdr.code; };
    SetFocus(parent);
    Settle();
    ASSERT_EQ(DEN_KILLFOCUS, last());
    EXPECT_EQ(0, g_heard.back().fieldIndex);
    EXPECT_EQ(1, g_heard.back().fieldId);

    QTest::mouseDClick(W(), Qt::LeftButton, Qt::NoModifier, At(0, 2));
    Settle();
    bool doubleClick = false;
    // A double click also brings other reports, so the whole list is searched instead of its last
    // entry.
    for (const NMDATAEDITOR& nm : g_heard) doubleClick |= nm.hdr.code == DEN_DBLCLK && nm.fieldId == 1;
    EXPECT_TRUE(doubleClick);

    // Read-only: a press in the selection and its release.
    ed.SetReadOnly(true);
    ed.SelectRange(0, 0, 4);
    // Cleared after the selection is set, so the reports below come from the mouse alone.
    g_heard.clear();
    QTest::mousePress(W(), Qt::LeftButton, Qt::NoModifier, At(0, 1));
    QTest::mouseRelease(W(), Qt::LeftButton, Qt::NoModifier, At(0, 1));
    Settle();
    ASSERT_EQ(DEN_READONLYDROP, last());
    EXPECT_EQ(1, g_heard.back().fieldId);
    EXPECT_EQ(u"some", ed.GetSelectedText());   // a read-only editor keeps its text and selection

    // The indicator at the right edge: a click there.
    g_heard.clear();
    RECT client;
    GetClientRect(ed.m_hWnd, &client);
    const QPoint indicator(client.right - 10, client.bottom / 2);
    // The point lies right of the inner rectangle, so the click cannot land on the text.
    ASSERT_GE(indicator.x(), ed.InnerRect().right);
    QTest::mouseClick(W(), Qt::LeftButton, Qt::NoModifier, indicator);
    Settle();
    ASSERT_EQ(DEN_INDICATOR, last());
    // The report still names a field, the one that holds the caret.
    EXPECT_EQ(0, g_heard.back().fieldIndex);
}


namespace {
// The button messages that reached the window's own procedure, in order.
std::vector<UINT> g_placeholderMouse;
LRESULT PlaceholderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) g_placeholderMouse.push_back(message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
} // namespace

TEST_F(CEditorWindow, AnAttachedWindowBecomesTheEditorAndStillHearsTheMouse)
{
    uitest::RegisterTestClass(u"TvxEditorPlaceholder", PlaceholderProc);
    // For a child window the menu argument carries the control id, here 78.
    const HWND placeholder = CreateWindowExW(0, u"TvxEditorPlaceholder", u"", WS_CHILD | WS_VISIBLE, 10, 140, 300, 40,
                                             parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(78)), nullptr, nullptr);
    ASSERT_TRUE(placeholder);
    CDataEditor attached;
    // The editor takes over a window it did not create, keeping the window's handle and id.
    ASSERT_TRUE(attached.AttachWindow(placeholder));
    attached.SetFormat(u"%1U%");
    attached.UpdateLayout();
    // Mouse messages from before the click do not count.
    g_placeholderMouse.clear();
    QWidget* w = WidgetOf(placeholder);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    Settle();
    EXPECT_EQ(placeholder, GetFocus());
    QTest::keyClicks(w, QStringLiteral("4a2"));
    Settle();
    // The unsigned number field refuses the a and keeps both digits.
    EXPECT_EQ(u"42", Text(*attached.GetField(0)));
    // The editor handles the click and still passes it on: the window's own procedure hears the
    // press and the release once each.
    EXPECT_EQ((std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}), g_placeholderMouse);
    ASSERT_FALSE(g_heard.empty());
    // The id comes from the attached window and not from the fixture's editor, whose id is 77.
    EXPECT_EQ(78u, g_heard.back().hdr.idFrom);
    // Detached while the window still exists; the test created the window and destroys it itself.
    attached.DetachWindow();
    DestroyWindow(placeholder);
}
