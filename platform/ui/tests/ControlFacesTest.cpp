// Buttons, statics, edits and combo boxes as their messages set them up:
// images and the shield on buttons, image statics, the ellipsis styles
// against DrawTextW, the edit's modify flag and EN_UPDATE, the combo
// list's horizontal extent.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/resources.h"

using namespace uitest;

namespace {

std::vector<WORD> g_codes;   // WM_COMMAND codes the parent heard, in order

// Also turns the edit with id 9 blue. It outlives a test, so whoever sets it must clear it again.
bool g_redStatic = false;   // the parent gives the static with id 7 red text

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // lParam is the control's window and is zero for menus and accelerators, which are left out.
    if (message == WM_COMMAND && lParam) g_codes.push_back(HIWORD(wParam));
    if (message == WM_CTLCOLOREDIT && g_redStatic && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == 9) {
        // The default handling goes first, so that any colours it sets in the DC cannot replace
        // the one chosen here.
        DefWindowProcW(hwnd, message, wParam, lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
        // A stock brush, which nobody has to delete.
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    if (message == WM_CTLCOLORSTATIC && g_redStatic && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == 7) {
        // The default brush is handed back, so the background stays standard and only the ink
        // changes.
        const LRESULT brush = DefWindowProcW(hwnd, message, wParam, lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return brush;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A visible parent for one test. Destroying it destroys the children still in it, so tests need
// not do so themselves.
struct CParent {
    HWND hwnd;
    CParent()
    {
        RegisterTestClass(u"TvxUiFacesParent", ParentProc);
        hwnd = CreateWindowExW(0, u"TvxUiFacesParent", u"Faces", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 420, 300, nullptr,
                               nullptr, nullptr, nullptr);
        // Codes left by an earlier test would otherwise count in this one.
        g_codes.clear();
    }
    ~CParent() { DestroyWindow(hwnd); }
    // A child window's id travels in the menu argument; ParentProc reads it back with
    // GetDlgCtrlID.
    HWND Child(const WCHAR* cls, const WCHAR* text, DWORD style, int x, int y, int cx, int cy, int id = 0) const
    {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, hwnd,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    }
};

QImage Shot(HWND hwnd)
{
    // Lets pending layout and updates run first, so the picture shows the control's current state.
    QCoreApplication::processEvents();
    return WidgetOf(hwnd)->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the opaque pixels of picture appear somewhere in shot.
bool Shows(const QImage& shot, const QImage& picture)
{
    // This format keeps alpha apart from the colours, so that pixels which are not fully opaque
    // can be skipped.
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    // Each channel may be off by up to 23, which allows for small rendering differences: 100
    // matches 123 but not 124.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 && std::abs(qBlue(a) - qBlue(b)) < 24;
    };
    // Tries every offset at which the picture fits whole, leaving each at the first pixel that
    // differs. A picture larger than the shot is never found, and one without opaque pixels would
    // match at once.
    for (int oy = 0; oy + p.height() <= shot.height(); ++oy)
        for (int ox = 0; ox + p.width() <= shot.width(); ++ox) {
            bool all = true;
            for (int y = 0; y < p.height() && all; ++y)
                for (int x = 0; x < p.width() && all; ++x)
                    if (qAlpha(p.pixel(x, y)) == 255 && !near(shot.pixel(ox + x, oy + y), p.pixel(x, y))) all = false;
            if (all) return true;
        }
    return false;
}

// Pixels of the shield's blue and gold.
int ShieldPixels(const QImage& shot)
{
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            // The limits take in shades around the two colours: (0, 100, 200) counts as blue and
            // (255, 200, 0) as gold. Other parts of a control may match too, so compare counts
            // rather than expect zero.
            const bool blue = qBlue(c) > 160 && qRed(c) < 80 && qGreen(c) < 130;
            const bool gold = qRed(c) > 200 && qGreen(c) > 150 && qBlue(c) < 80;
            n += blue || gold;
        }
    return n;
}

} // namespace

TEST(ControlFaces, ButtonsShowTheirImageAndTheShield)
{
    CParent parent;
    // Loaded without sharing, so the test owns the icon and destroys it after the last button that
    // shows it.
    const HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_TEST), IMAGE_ICON, 16, 16, 0));
    ASSERT_TRUE(icon);
    const QImage picture = tvx_ui::IconImage(icon);
    const struct {
        DWORD style;
        // With BS_ICON the image takes the place of the text; without it both are shown.
        bool textShown;
    } cases[] = {{BS_PUSHBUTTON, true}, {BS_PUSHBUTTON | BS_ICON, false}};
    for (const auto& c : cases) {
        const HWND button = parent.Child(WC_BUTTONW, u"Go", c.style, 10, 10, 120, 32);
        auto* b = qobject_cast<QAbstractButton*>(WidgetOf(button));
        ASSERT_TRUE(b);
        // Looked for before the image is set, so that a later match can come only from the icon.
        EXPECT_FALSE(Shows(Shot(button), picture));
        // The answer is the previous image, and there was none.
        EXPECT_EQ(0, SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
        EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0));
        // The button holds an icon, so asking for a bitmap finds nothing.
        EXPECT_EQ(0, SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0));
        EXPECT_TRUE(Shows(Shot(button), picture)) << c.style;
        EXPECT_EQ(c.textShown, b->text() == QStringLiteral("Go")) << c.style;
        WCHAR text[8] = {};
        GetWindowTextW(button, text, 8);
        EXPECT_EQ(std::u16string(u"Go"), text);   // kept as the window's text either way
        DestroyWindow(button);
    }
    // The shield comes and goes.
    const HWND ok = parent.Child(WC_BUTTONW, u"OK", BS_PUSHBUTTON, 10, 60, 120, 32);
    // The plain button's own count is the base: the shield must add more than 20 pixels, and
    // removing it must bring back exactly this number.
    const int before = ShieldPixels(Shot(ok));
    EXPECT_EQ(1, SendMessageW(ok, BCM_SETSHIELD, 0, TRUE));
    EXPECT_GT(ShieldPixels(Shot(ok)), before + 20);
    SendMessageW(ok, BCM_SETSHIELD, 0, FALSE);
    EXPECT_EQ(before, ShieldPixels(Shot(ok)));
    DestroyIcon(icon);
}

TEST(ControlFaces, ImageStaticsTakeTheirKindOfImageAndItsSize)
{
    CParent parent;
    const HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TEST));   // 32 x 32
    const HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_COLOUR));
    // Made 5 x 5 on purpose: the 32 x 32 found below can come only from the icon.
    const HWND iconStatic = parent.Child(WC_STATICW, u"", SS_ICON, 10, 10, 5, 5);
    EXPECT_EQ(0, SendMessageW(iconStatic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));   // not its kind
    EXPECT_EQ(0, SendMessageW(iconStatic, STM_GETIMAGE, IMAGE_BITMAP, 0));
    // Returns the previous image, so the zero also shows that the refused bitmap was not kept.
    EXPECT_EQ(0, SendMessageW(iconStatic, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(iconStatic, STM_GETIMAGE, IMAGE_ICON, 0));
    RECT r{};
    GetClientRect(iconStatic, &r);
    // A client area starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(32, r.right);
    EXPECT_EQ(32, r.bottom);
    EXPECT_TRUE(Shows(Shot(iconStatic), tvx_ui::IconImage(icon)));
    // From a template title: the static loads the resource itself.
    const HWND own = CreateWindowExW(0, WC_STATICW, MAKEINTRESOURCEW(IDB_COLOUR), WS_CHILD | WS_VISIBLE | SS_BITMAP, 60, 10, 5,
                                     5, parent.hwnd, nullptr, nullptr, nullptr);
    const auto ownBitmap = reinterpret_cast<HBITMAP>(SendMessageW(own, STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_TRUE(ownBitmap);
    BITMAP bm{};
    // The expected size is read from the bitmap itself, so the test holds if the resource changes
    // size.
    GetObjectW(ownBitmap, sizeof bm, &bm);
    GetClientRect(own, &r);
    EXPECT_EQ(bm.bmWidth, r.right);
    EXPECT_EQ(bm.bmHeight, r.bottom);
    DestroyIcon(icon);
    DeleteObject(bitmap);
}

// A static's text takes the colour its parent sets on WM_CTLCOLORSTATIC
// (a warning in red), wrapped or not; others keep the standard ink, and it
// goes back once the parent stops.
TEST(ControlFaces, StaticsTakeTheTextColourOfTheirParent)
{
    CParent parent;
    auto redPixels = [](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                // Pure red counts but a pale blend such as (255, 128, 128) does not, so the
                // smoothed edges of letters are mostly left out.
                n += qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
            }
        return n;
    };
    for (const DWORD style : {DWORD(SS_LEFT), DWORD(SS_LEFTNOWORDWRAP)}) {
        g_redStatic = true;
        // The two statics share text, style and size. Only the ids differ, and ParentProc colours
        // just number 7.
        const HWND warning = parent.Child(WC_STATICW, u"Warning: files may be lost", style, 10, 10, 300, 20, 7);
        const HWND plain = parent.Child(WC_STATICW, u"Warning: files may be lost", style, 10, 40, 300, 20, 8);
        EXPECT_GT(redPixels(Shot(warning)), 20) << style;
        EXPECT_EQ(0, redPixels(Shot(plain))) << style;
        g_redStatic = false;
        // Clearing the flag repaints nothing; the static has to be made to ask its parent for the
        // colour again.
        InvalidateRect(warning, nullptr, TRUE);
        // One picture is thrown away to let the repaint take effect, and the next one is measured.
        Shot(warning);
        EXPECT_EQ(0, redPixels(Shot(warning))) << style;
        DestroyWindow(warning);
        DestroyWindow(plain);
    }
}

// An edit's text takes the colour its parent sets on WM_CTLCOLOREDIT.
TEST(ControlFaces, EditsTakeTheTextColourOfTheirParent)
{
    CParent parent;
    auto bluePixels = [](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                n += qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90;
            }
        return n;
    };
    // Despite its name, this flag also makes ParentProc answer for edit 9, in blue; edit 10 is
    // there for comparison.
    g_redStatic = true;
    const HWND id = parent.Child(WC_EDITW, u"12345", WS_BORDER | ES_AUTOHSCROLL, 10, 10, 200, 24, 9);
    const HWND other = parent.Child(WC_EDITW, u"12345", WS_BORDER | ES_AUTOHSCROLL, 10, 40, 200, 24, 10);
    EXPECT_GT(bluePixels(Shot(id)), 10);
    EXPECT_EQ(0, bluePixels(Shot(other)));
    g_redStatic = false;
    InvalidateRect(id, nullptr, TRUE);
    Shot(id);
    EXPECT_EQ(0, bluePixels(Shot(id)));
    DestroyWindow(id);
    DestroyWindow(other);
}

TEST(ControlFaces, EllipsisStaticsShowWhatDrawTextLeaves)
{
    CParent parent;
    const std::u16string path = u"/home/ann/a/b/c/file.txt";
    // A negative height asks for 12 pixel characters rather than 12 pixel cells. Label and DC must
    // use the same font, as the place where the text is cut depends on its widths.
    const HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    const struct {
        DWORD style;
        UINT format;
        const char* ends;
    } cases[] = {{SS_PATHELLIPSIS, DT_PATH_ELLIPSIS, "file.txt"}, {SS_ENDELLIPSIS, DT_END_ELLIPSIS, "..."}};
    for (const auto& c : cases) {
        const HWND label = parent.Child(WC_STATICW, path.c_str(), SS_LEFT | SS_NOPREFIX | c.style, 10, 10, 100, 20);
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        QCoreApplication::processEvents();
        WCHAR drawn[64] = {};
        // 24 units go into a zeroed array of 64, which leaves the closing null and room for the
        // dots.
        std::copy(path.begin(), path.end(), drawn);
        const HDC dc = GetDC(label);
        const HGDIOBJ old = SelectObject(dc, font);
        RECT r{0, 0, 100, 20};
        // DT_MODIFYSTRING writes the shortened text back into drawn, which then serves as the
        // expected result. The rectangle has to match the label's 100 x 20.
        DrawTextW(dc, drawn, -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_MODIFYSTRING | c.format);
        // The old font goes back in before the DC is released, so that font is free to be deleted
        // at the end.
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        // The widget holds the shortened text, while the window's own text, read below, stays
        // whole.
        const QString shown = qobject_cast<QLabel*>(WidgetOf(label))->text();
        EXPECT_TRUE(shown.endsWith(QString::fromLatin1(c.ends))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("..."))) << shown.toStdString();
        EXPECT_EQ(shown.toStdU16String(), std::u16string(drawn));
        WCHAR text[64] = {};
        GetWindowTextW(label, text, 64);
        EXPECT_EQ(path, text);   // the window keeps the whole text
        // Wide enough, the whole path shows again.
        SetWindowPos(label, nullptr, 0, 0, 400, 20, SWP_NOMOVE | SWP_NOZORDER);
        // No events are run in between, so the text must already be renewed when SetWindowPos
        // returns.
        EXPECT_EQ(QString::fromStdU16String(path), qobject_cast<QLabel*>(WidgetOf(label))->text());
        DestroyWindow(label);
    }
    DeleteObject(font);
}

TEST(ControlFaces, EditsTellUpdateBeforeChangeAndKeepTheModifyFlag)
{
    CParent parent;
    for (DWORD style : {DWORD(ES_AUTOHSCROLL), DWORD(ES_MULTILINE)}) {
        const HWND edit = parent.Child(WC_EDITW, u"abc", WS_BORDER | style, 10, 10, 200, 60, 7);
        // Drops anything sent while the edit was being created, so that just the typed letter is
        // measured.
        g_codes.clear();
        EXPECT_EQ(FALSE, SendMessageW(edit, EM_GETMODIFY, 0, 0));
        SendMessageW(edit, WM_CHAR, u'x', 0);
        // The whole list is compared, so a repeated or additional code fails as well as a wrong
        // order.
        EXPECT_EQ((std::vector<WORD>{EN_UPDATE, EN_CHANGE}), g_codes) << style;
        EXPECT_EQ(TRUE, SendMessageW(edit, EM_GETMODIFY, 0, 0)) << style;
        SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
        EXPECT_EQ(FALSE, SendMessageW(edit, EM_GETMODIFY, 0, 0));
        SendMessageW(edit, EM_SETMODIFY, TRUE, 0);
        EXPECT_EQ(TRUE, SendMessageW(edit, EM_GETMODIFY, 0, 0));
        // The flag was set just above, so finding it clear shows that setting the text resets it.
        SetWindowTextW(edit, u"new");
        EXPECT_EQ(FALSE, SendMessageW(edit, EM_GETMODIFY, 0, 0)) << style;
        DestroyWindow(edit);
    }
}

TEST(ControlFaces, AHorizontalExtentGivesTheComboListABar)
{
    CParent parent;
    const HWND combo = parent.Child(WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 100, 120);
    for (const char16_t* s : {u"one", u"two", u"three"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // The list has to be open for the checks below: a scroll bar in a hidden list is never
    // visible, and the first check would pass without proving anything.
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    QCoreApplication::processEvents();
    auto* view = qobject_cast<QListView*>(qobject_cast<QComboBox*>(WidgetOf(combo))->view());
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    SendMessageW(combo, CB_SETHORIZONTALEXTENT, 400, 0);
    // Handling one round of events can post more, such as a layout that then shows the bar, so
    // several rounds are run.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(400, SendMessageW(combo, CB_GETHORIZONTALEXTENT, 0, 0));
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    // The furthest scroll position plus the visible width is the full extent: a viewport of 96
    // would need a maximum of 304.
    EXPECT_EQ(400, view->horizontalScrollBar()->maximum() + view->viewport()->width());
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    DestroyWindow(combo);
}
