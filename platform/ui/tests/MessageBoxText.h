// A message box of three lines (the first wraps) with each icon: the text
// shows as DrawTextW lays it out at the box's width, every line whole, and
// the icon has the screen's icon size.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>

#include "UiTestSupport.h"
#include "platform/winuser.h"

namespace uitest {

// Texts of three lines or more, the widest of them as wide as the label.
inline const char16_t* const kBoxTexts[] = {
    u"The task \"Photos of 2025 to the archive drive in the basement\" has unsaved changes in its filters and copy "
    u"options.\nDo you want to save them before the program closes?\nChanges you do not save are lost.",
    u"The project has unsaved changes.\nDo you want to save them?\nChanges you do not save are lost.",
    u"The task settings were changed.\nDo you want to save the changes to \"Documents\"?\nYes saves, No discards.",
    u"Could not reach the server 192.168.1.20.\nCheck the network connection and try again.\nThe task waits.",
    u"Die Aufgabe hat ungespeicherte Änderungen.\nMöchten Sie sie speichern?\nNicht gespeicherte Änderungen gehen verloren.",
    u"任务设置已更改。\n是否保存对“文档”的更改？\n未保存的更改将丢失。",
    u"Delete 1,024 files from the target folder?\nThey are moved to the recycle bin.\nThis can take a while.",
    u"The folder D:\\Backup\\Photos\\2025 is not empty.\nDo you want to synchronise into it anyway?\nFiles there may be replaced.",
};
inline const char16_t* g_boxText = kBoxTexts[0];

struct CBoxSeen {
    int icon = 0;               // the icon's width
    int picture = 0;            // the width of the picture it shows
    int lines = 0;              // DrawTextW's lines at the label's width
    int labelHeight = 0, lineHeight = 0;
    long differing = -1;        // ink pixels where the label and DrawTextW differ
    long ink = 0;
};

inline CBoxSeen g_boxSeen;
inline UINT_PTR g_boxTimer = 0;

inline bool Ink(QRgb c) { return Grey(c) < 128; }

inline void ReadBoxAndClose(HWND, UINT, UINT_PTR, DWORD)
{
    KillTimer(nullptr, g_boxTimer);
    const HWND box = GetActiveWindow();
    const HWND label = GetDlgItem(box, 0xFFFF), icon = GetDlgItem(box, 20);
    CBoxSeen& seen = g_boxSeen;
    RECT r{};
    GetClientRect(icon, &r);
    seen.icon = r.right;
    if (auto* l = qobject_cast<QLabel*>(WidgetOf(icon))) seen.picture = l->pixmap().width();
    GetClientRect(label, &r);
    seen.labelHeight = r.bottom;
    const QImage shown = WidgetOf(label)->grab().toImage();
    // The same text drawn by DrawTextW in the label's font and width.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    // On the label's own background (its last line ends short of the corner).
    const QRgb back = shown.pixel(shown.width() - 1, shown.height() - 1);
    HBRUSH brush = CreateSolidBrush(RGB(qRed(back), qGreen(back), qBlue(back)));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, g_boxText, -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    RECT calc{0, 0, r.right, 0};
    seen.lines = DrawTextW(dc, g_boxText, -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    seen.lineHeight = tm.tmHeight;
    seen.lines /= std::max<int>(1, tm.tmHeight);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    const QImage drawn = tvx_ui::BitmapPicture(bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    seen.differing = 0;
    seen.ink = 0;
    for (int y = 0; y < std::min(shown.height(), drawn.height()); ++y)
        for (int x = 0; x < std::min(shown.width(), drawn.width()); ++x) {
            seen.ink += Ink(drawn.pixel(x, y));
            seen.differing += Ink(shown.pixel(x, y)) != Ink(drawn.pixel(x, y));
        }
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

inline void ExpectThreeLineBoxes(int dpi)
{
    const UINT icons[] = {MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK};
    for (size_t i = 0; i < std::size(kBoxTexts); ++i) {
        const UINT icon = icons[i % std::size(icons)];
        SCOPED_TRACE(testing::Message() << "text " << i << " icon " << icon << " at " << dpi);
        g_boxText = kBoxTexts[i];
        g_boxSeen = CBoxSeen{};
        g_boxTimer = SetTimer(nullptr, 0, 10, ReadBoxAndClose);
        EXPECT_EQ(IDOK, MessageBoxW(nullptr, g_boxText, u"Unsaved changes", MB_OK | icon));
        const CBoxSeen& s = g_boxSeen;
        EXPECT_EQ(MulDiv(32, dpi, 96), s.icon);
        EXPECT_EQ(s.icon, s.picture);
        EXPECT_GE(s.lines, 3);
        EXPECT_GE(s.labelHeight, s.lines * s.lineHeight);
        EXPECT_GT(s.ink, 0);
        // Glyph edges may come out a little otherwise; a word on another
        // line moves hundreds of pixels.
        EXPECT_LE(s.differing, s.ink / 50) << "of " << s.ink << " ink pixels";
    }
}

} // namespace uitest
