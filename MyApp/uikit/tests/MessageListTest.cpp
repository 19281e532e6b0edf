// The message list: reply continuation lines collapse, a plain click tells
// nothing and a double click tells the parent, the selection copies with
// its marks, and Save writes every line as UTF-16 that iconv reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "11-uikit.h"
#include "ListTestSupport.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/TestText.h"
#include "tasks/ColorScheme.h"
#include "uikit/DwmLoader.h"
#include "uikit/WndMessageList.h"

using namespace listtest;

namespace {

std::vector<std::string> Texts(CWndMessageList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(U8(list.GetMessageText(i)));
    return out;
}

// A client point of the list as the screen has it.
POINT OnScreen(HWND hwnd, int x, int y)
{
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    return p;
}

// One line of the list's font.
int MenuLineHeight()
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HFONT font = CreateMenuFont(96, 0);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return tm.tmHeight;
}

void Click(HWND hwnd, int x, int y, int times)
{
    const POINT p = OnScreen(hwnd, x, y);
    RunTool("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click --repeat " +
            std::to_string(times) + " --delay 60 1");
    Pump(300);
}

} // namespace

TEST(MessageList, ThirdAndLaterEqualContinuationLinesReplaceThePreviousOne)
{
    CWndMessageList list;
    const struct {
        const char16_t* text;
        std::vector<std::string> after;
    } steps[] = {
        {u"EHLO client.example.org", {"EHLO client.example.org"}},
        {u"[mx.example.org] 250-mx.example.org at your service", {"EHLO client.example.org", "[mx.example.org] 250-mx.example.org at your service"}},
        {u"[mx.example.org] 250-mx.example.org at your service, 2",
         {"EHLO client.example.org", "[mx.example.org] 250-mx.example.org at your service",
          "[mx.example.org] 250-mx.example.org at your service, 2"}},
        // The third equal one replaces the second; without the host too.
        {u"250-mx.example.org at your service, 3",
         {"EHLO client.example.org", "[mx.example.org] 250-mx.example.org at your service", "250-mx.example.org at your service, 3"}},
        {u"[mx.example.org] 250-mx.example.org at your service, 4",
         {"EHLO client.example.org", "[mx.example.org] 250-mx.example.org at your service",
          "[mx.example.org] 250-mx.example.org at your service, 4"}},
        // Eight characters or less: the run ends.
        {u"250 OK", {"EHLO client.example.org", "[mx.example.org] 250-mx.example.org at your service",
                     "[mx.example.org] 250-mx.example.org at your service, 4", "250 OK"}},
    };
    for (const auto& s : steps) {
        list.AddMessage(s.text, 3, 0, TRUE);
        EXPECT_EQ(s.after, Texts(list)) << U8(s.text);
    }
    // Not a reply code: 6xx, or no '-'.
    list.RemoveAll();
    for (int i = 0; i < 3; ++i) list.AddMessage(u"650-the same text again", 0, 0, FALSE);
    for (int i = 0; i < 3; ++i) list.AddMessage(u"250 the same text again", 0, 0, FALSE);
    EXPECT_EQ(6, list.GetCount());
}

TEST(MessageList, ClicksSelectionCopyAndSave)
{
    CUserFolders folders;
    const HWND parent = MakeParent(520, 300);
    CWndMessageList list;
    const HWND hwnd = list.CreateList(0, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 10, 10, 480, 240, parent, 1234);
    ASSERT_TRUE(hwnd);
    const struct {
        const char16_t* text;
        int kind;
        std::string copied;
    } lines[] = {
        {u"Connecting to 127.0.0.1:25", 0, " Connecting to 127.0.0.1:25\r\n"},
        {u"220 mail.example.org ESMTP", 3, "<220 mail.example.org ESMTP\r\n"},
        {u"EHLO client", 2, ">EHLO client\r\n"},
        {u"Ünïcode path C:\\a\\b\\%s.txt", 1, " Ünïcode path C:\\a\\b\\%s.txt\r\n"},
        {u"A line of its own kind", 6, "<<A line of its own kind\r\n"},
        {u"Failed: 550 no such user\r\n", 4, " Failed: 550 no such user\r\n"},
        {u"", 5, " "},
    };
    for (int i = 0; i < 7; ++i) EXPECT_EQ(i, list.AddMessage(lines[i].text, lines[i].kind, 100 + i, TRUE));
    Pump(300);
    ASSERT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VSCROLL) << "seven lines fit: no bar";

    // A plain click: the line is the focus and the selection, no notice.
    Notices().clear();
    const int lineHeight = MenuLineHeight();
    Click(hwnd, 100, 3 + lineHeight * 3 + lineHeight / 2, 1);
    EXPECT_EQ(3, list.GetSelection());
    EXPECT_TRUE(Notices().empty());
    // A double click tells the line and its caller value.
    Click(hwnd, 100, 3 + lineHeight * 4 + lineHeight / 2, 2);
    ASSERT_EQ(1u, Notices().size());
    EXPECT_EQ(4, Notices()[0].index);
    EXPECT_EQ(104, Notices()[0].value);

    // Drag from line 3 to line 4 (press, move, release): copy.
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 3 + lineHeight * 3 + 4));
    SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 3 + lineHeight * 4 + 4));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(100, 3 + lineHeight * 4 + 4));
    int first = -1, last = -1;
    list.GetSelectionRange(&first, &last);
    EXPECT_EQ(3, first);
    EXPECT_EQ(4, last);
    SendMessageW(hwnd, WM_COMMAND, ID_MESSAGE_LIST_COPY, 0);
    EXPECT_EQ(lines[3].copied + lines[4].copied, ClipboardText());

    // The context menu's Copy, chosen by its key, copies line 5 alone.
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 3 + lineHeight * 5 + 4));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(100, 3 + lineHeight * 5 + 4));
    const POINT menuAt = OnScreen(hwnd, 200, 3 + lineHeight * 3 + 4);
    ChooseFromContextMenu(menuAt, "c");
    Pump(300);
    EXPECT_EQ(lines[5].copied, ClipboardText());

    // Keys move the focus line, telling each move; Down on the last line
    // stays; the selection stays as it was.
    Notices().clear();
    for (int i = 0; i < 4; ++i) SendMessageW(hwnd, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(6, list.GetSelection());
    ASSERT_EQ(1u, Notices().size());
    EXPECT_EQ(6, Notices()[0].index);
    EXPECT_EQ(106, Notices()[0].value);
    list.GetSelectionRange(&first, &last);
    EXPECT_EQ(5, last);

    // The selected line's background and the list's own on the screen.
    Pump(200);
    const POINT selected = OnScreen(hwnd, 300, 3 + lineHeight * 5 + 2);
    const POINT empty = OnScreen(hwnd, 300, 230);
    TempDir shots;
    EXPECT_EQ(Hex(ColorScheme().colorSelBkP), ScreenPixel(shots, selected.x, selected.y, "message-list"));
    EXPECT_EQ(Hex(ColorScheme().colorPreviewBK), ScreenPixel(shots, empty.x, empty.y, "message-list"));

    // Save: the proposed name in the data folder, every line written.
    SYSTEMTIME now;
    GetLocalTime(&now);
    char proposed[40];
    std::snprintf(proposed, sizeof proposed, "Log%04u%02u%02u-%02u.txt", now.wYear, now.wMonth, now.wDay, now.wHour);
    QString folder, name;
    const std::string target = folders.dir.Join("data") + "/" + proposed;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
        folder = dialog->directory().path();
        name = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(target));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    SendMessageW(hwnd, WM_COMMAND, ID_MESSAGE_LIST_SAVE, 0);
    EXPECT_EQ(QString::fromStdString(folders.dir.Join("data")), folder);
    EXPECT_TRUE(name.endsWith(QString::fromLatin1(proposed))) << name.toStdString();
    const std::vector<unsigned char> bytes = ReadFileBytes(target);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    std::string expected = "\xEF\xBB\xBF";
    for (const auto& l : lines) expected += l.copied;
    std::string decoded;
    ASSERT_EQ(0, RunTool("iconv -f UTF-16LE -t UTF-8 '" + target + "'", &decoded));
    EXPECT_EQ(expected, decoded);
    EXPECT_EQ(target, folders.Opened());

    // Removing all: no selection, no bar, until the lines exceed the height.
    list.RemoveAll();
    for (int i = 0; i < 40; ++i) list.AddMessage(WcsFormat(u"line %d", i).c_str(), i % 7, i, TRUE);
    Pump(200);
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VSCROLL);
    EXPECT_GT(list.GetFirstVisible(), 20) << "the new lines scrolled into view";
    list.GetSelectionRange(&first, &last);
    EXPECT_EQ(-1, first);
    DestroyWindow(parent);
}
