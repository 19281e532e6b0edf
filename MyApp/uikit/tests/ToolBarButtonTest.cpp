// The tool-bar look and the button painter: fonts and standard sizes, the
// geometry as tables (text measured by a fixed rule), and painting probed
// pixel by pixel on memory DCs and a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ToolButtonTestSupport.h"
#include "uikit/CVykAnimation.h"
#include "uikit/CVykToolBarBaseData.h"
#include "uikit/CVykToolBarButton.h"
#include "uikit/CVykToolButtonData.h"
#include "uikit/Dib24.h"
#include "uikit/DwmLoader.h"
#include "uikit/VykThemeDef.h"

using namespace tbtest;

namespace {

// Checks CVykToolBarBaseData, the look shared by a bar's buttons, and CVykToolBarButton, the
// painter that joins a look to one CVykToolButtonData record. Bind comes first. The painter then
// follows later changes to both objects, which several tests use by editing a field and asking
// again. Expected geometry is built from the program-wide theme's margins instead of fixed totals,
// and FixedMeasure takes the font out of the sums. The painting tests share a fixture with an
// image strip and probe pixels on a canvas or a window.
struct CMargins {
    int l = 0, t = 0, r = 0, b = 0;
};

CMargins StateMargins()
{
    CMargins m;
    GetAppTheme()->GetStateMargins(m.l, m.t, m.r, m.b);
    return m;
}

CMargins BandWidths()
{
    CMargins m;
    GetAppTheme()->GetFrameBandWidths(m.l, m.t, m.r, m.b);
    return m;
}

CMargins BarMargins()
{
    CMargins m;
    GetAppTheme()->GetBarMargins(m.l, m.t, m.r, m.b);
    return m;
}

// 7 pixels a character, 13 high.
SIZE FixedMeasure(HDC, LPCWSTR, int length) { return {7 * length, 13}; }

// Reads the description back from the handle, so a test compares what the font was really created
// with.
LOGFONTW FontOf(HFONT font)
{
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    return lf;
}

// Compares the fields these tests vary or rely on. Width, underline and quality are left out, so
// fonts differing only there count as the same.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b)
{
    return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfCharSet == b.lfCharSet && a.lfEscapement == b.lfEscapement &&
           std::u16string(a.lfFaceName) == std::u16string(b.lfFaceName);
}

} // namespace

TEST(ToolBarLook, FontFollowsTheMenuFontAtTheWindowsDpi)
{
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    // Taken at 96 dpi to match a look that has no window to ask for its dpi.
    ASSERT_TRUE(GetNonClientMetricsSafe(ncm, 96));

    CVykToolBarBaseData look;   // no window: 96 dpi
    HFONT font = look.GetFont();
    ASSERT_NE(nullptr, font);
    EXPECT_TRUE(SameFont(ncm.lfMenuFont, FontOf(font)));
    EXPECT_EQ(font, look.GetFont());          // kept
    EXPECT_NE(nullptr, look.GetFont(true));   // rebuilt on request

    // Only the character set of a given font is taken.
    LOGFONTW other = ncm.lfMenuFont;
    // Three fields are changed but only this one may come through. Height and weight are made
    // plainly different so that taking them over would fail the comparison.
    other.lfCharSet = 128;
    other.lfHeight = ncm.lfMenuFont.lfHeight * 3;
    other.lfWeight = FW_BOLD;
    HFONT given = CreateFontIndirectW(&other);
    look.SetFont(given);
    // Deleted before the look builds its next font, so the look has to manage without the caller's
    // handle.
    DeleteObject(given);
    LOGFONTW expected = ncm.lfMenuFont;
    expected.lfCharSet = 128;
    EXPECT_TRUE(SameFont(expected, FontOf(look.GetFont())));

    // A copy has no font until asked, then one of its own for the window
    // copied.
    CTestWindow window;
    look.m_hWnd = window.hwnd;
    look.m_kind = VTB_KIND_MENU_BAR;
    CVykToolBarBaseData copy;
    // Gives the copy a font before CopyFrom. Without this call the null check below would pass
    // even if CopyFrom left an old font in place.
    copy.GetFont();
    copy.CopyFrom(look);
    EXPECT_EQ(nullptr, copy.m_hFont);
    EXPECT_EQ(window.hwnd, copy.m_hWnd);
    EXPECT_EQ(VTB_KIND_MENU_BAR, copy.m_kind);
    EXPECT_EQ(128, copy.m_charSet);
    HFONT copied = copy.GetFont();
    ASSERT_NE(nullptr, copied);
    // Two handles for equal fonts: the copy does not share the one held by the source.
    EXPECT_NE(look.GetFont(), copied);
    EXPECT_TRUE(SameFont(expected, FontOf(copied)));

    // A vertical list turns its text by 270 degrees.
    CVykToolBarBaseData vertical;
    // Set before the first GetFont, because the font is kept once built.
    vertical.m_flags = VTBL_VERTICAL;
    // lfEscapement counts tenths of a degree, so 270 degrees reads 2700.
    EXPECT_EQ(2700, FontOf(vertical.GetFont()).lfEscapement);
}

TEST(ToolBarLook, ButtonSizeAndBarThicknessAreTheMarginsAndTheIcons)
{
    const CMargins m = StateMargins(), bar = BarMargins();
    struct Case {
        int mode;
        UINT flags;
        int textHeight;
        SIZE button;
        int thickness;
    };
    // The rows show when text height matters. In the first, 40 is ignored and the button keeps the
    // 20 of its icon; in the last, 50 exceeds the large icon's 36 and sets the button's height,
    // while the bar's thickness stays at 36 plus margins. The vertical row takes its thickness
    // from the icon's width and the left and right margins.
    const Case cases[] = {
        {VTB_IMAGES_NONE, 0, 40, {16 + m.l + m.r, 20 + m.t + m.b}, 20 + m.t + m.b + bar.t + bar.b},
        {VTB_IMAGES_NORMAL, VTBL_VERTICAL, 0, {16 + m.l + m.r, 20 + m.t + m.b}, 16 + m.l + m.r + bar.l + bar.r},
        {VTB_IMAGES_LARGE, 0, 0, {32 + m.l + m.r, 36 + m.t + m.b}, 36 + m.t + m.b + bar.t + bar.b},
        {VTB_IMAGES_LARGE, 0, 50, {32 + m.l + m.r, 50 + m.t + m.b}, 36 + m.t + m.b + bar.t + bar.b},
    };
    for (const Case& c : cases) {
        CVykToolBarBaseData look;
        look.m_imageMode = c.mode;
        look.m_flags = c.flags;
        look.m_iconSize = {16, 20};
        look.m_largeIconSize = {32, 36};
        const SIZE size = look.GetButtonSize(c.textHeight);
        EXPECT_EQ(c.button.cx, size.cx) << c.mode << " " << c.textHeight;
        EXPECT_EQ(c.button.cy, size.cy) << c.mode << " " << c.textHeight;
        EXPECT_EQ(c.thickness, look.GetBarThickness()) << c.mode << " " << c.flags;
    }
}

TEST(ToolBarButton, MeasureTable)
{
    const CMargins m = StateMargins(), band = BandWidths();
    struct Case {
        const char* what;
        int kind;
        UINT flags, style, state;
        int image;
        const char16_t* text;
        bool withoutText;
        SIZE expected;
    };
    // With top and bottom margins of 3 this is 16 + 3 + 3 = 22.
    const int h = 16 + m.t + m.b;   // standard height with 16-pixel icons
    // Widths add up from left to right at 7 a character. With side margins of 5, image and text
    // give 5 + 16 + 5 + 35 + 5 = 66, and the shortcut row gives 5 + 28 + 8 + 42 + 5 = 88, the tab
    // becoming the gap of 8. A checked item without an image still gets the 16-pixel column. In
    // the vertical row the text's 14 runs down the button, so it adds to the height.
    const Case cases[] = {
        {"separator in a tool bar", VTB_KIND_TOOL_BAR, 0, VTBS_IMAGE, 0, -1, nullptr, false, {band.l + 8 + band.r, h}},
        {"separator in a menu bar", VTB_KIND_MENU_BAR, 0, VTBS_IMAGE, 0, -1, nullptr, false, {band.l, h}},
        {"image only", VTB_KIND_TOOL_BAR, 0, 0x0021, 0, 3, nullptr, false, {m.l + 16 + m.r, h}},
        {"split", VTB_KIND_TOOL_BAR, 0, 0x0031, 0, 3, nullptr, false, {m.l + 16 + 10 + m.r, h}},
        {"image and text", VTB_KIND_TOOL_BAR, 0, 0x0061, 0, 3, u"Hello", false, {m.l + 16 + m.l + 35 + m.r, h}},
        {"without text", VTB_KIND_TOOL_BAR, 0, 0x0061, 0, 3, u"Hello", true, {m.l + 16 + m.r, h}},
        {"compact", VTB_KIND_TOOL_BAR, 0, 0x0061, VTBST_COMPACT, 3, u"Hello", false, {m.l + 16 + m.r, h}},
        {"text in a menu bar", VTB_KIND_MENU_BAR, 0, 0x0041, 0, -1, u"File", false, {m.l + 28 + m.r, h}},
        {"checked in a menu bar", VTB_KIND_MENU_BAR, 0, 0x0041, VTBST_CHECKED, -1, u"File",
         false, {m.l + 16 + m.l + 28 + m.r, h}},
        {"drop-down with a shortcut", VTB_KIND_DROP_DOWN, 0, 0x0041, 0, -1, u"Open\tCtrl+O",
         false, {m.l + 28 + 8 + 42 + m.r, h}},
        {"vertical", VTB_KIND_TOOL_BAR, VTBL_VERTICAL, 0x0071, 0, 3, u"Go",
         false, {16 + m.l + m.r, m.t + 16 + m.t + 14 + 10 + m.b}},
    };
    for (const Case& c : cases) {
        CVykToolBarBaseData look;
        look.m_kind = c.kind;
        look.m_flags = c.flags;
        look.m_iconSize = {16, 16};
        CVykToolButtonData button;
        button.m_style = c.style;
        button.m_state = c.state;
        button.m_image = c.image;
        button.SetText(c.text);
        CVykToolBarButton painter;
        painter.Bind(&look, &button);
        // With the fixed rule in place no font is needed, which is why Measure can be given a null
        // DC.
        painter.SetTextMeasure(FixedMeasure);
        SIZE size;
        painter.Measure(nullptr, &size, c.withoutText);
        EXPECT_EQ(c.expected.cx, size.cx) << c.what;
        EXPECT_EQ(c.expected.cy, size.cy) << c.what;
    }

    // A fixed size replaces the measure along the bar only.
    CVykToolBarBaseData look;
    look.m_iconSize = {16, 16};
    CVykToolButtonData fixed;
    fixed.m_style = VTBS_PUSH | VTBS_TEXT;
    fixed.SetText(u"Much longer text");
    // Only the 31 along the bar is used. The height stays at the standard h, so the second 31 must
    // not show up in the result.
    fixed.SetFixedSize(31, 31);
    CVykToolBarButton painter;
    painter.Bind(&look, &fixed);
    painter.SetTextMeasure(FixedMeasure);
    SIZE size;
    painter.Measure(nullptr, &size, false);
    EXPECT_EQ(31, size.cx);
    EXPECT_EQ(h, size.cy);
    // Unbound: nothing.
    CVykToolBarButton unbound;
    // The size still holds 31 from the measure above, so the zero proves that an unbound painter
    // writes its result.
    unbound.Measure(nullptr, &size, false);
    EXPECT_EQ(0, size.cx);
}

TEST(ToolBarButton, PartRectsAndArrowHitTable)
{
    const CMargins m = StateMargins();
    CVykToolBarBaseData look;
    look.m_iconSize = {16, 16};
    CVykToolButtonData button;
    button.m_style = 0x0071;   // image, text, split
    button.m_image = 0;
    button.SetText(u"Go");
    // Made exactly as wide as its parts. With side margins of 5 that is 5 + 16 + 5 + 14 + 10 + 5 =
    // 55, so the right edge is 155, the image covers 105 to 121, the text 126 to 140 and the arrow
    // 140 to 150.
    button.m_rect = {100, 0, 100 + m.l + 16 + m.l + 14 + 10 + m.r, 24};
    CVykToolBarButton painter;
    painter.Bind(&look, &button);
    painter.SetTextMeasure(FixedMeasure);
    RECT image, text, arrow;
    painter.GetPartRects(nullptr, &image, &text, &arrow);
    const LONG right = button.m_rect.right;
    EXPECT_EQ(100 + m.l, image.left);
    EXPECT_EQ(100 + m.l + 16, image.right);
    EXPECT_EQ(4, image.top);   // (0 - 16 + 24) / 2
    EXPECT_EQ(image.right + m.r, text.left);
    EXPECT_EQ(arrow.left, text.right);
    EXPECT_EQ(right - m.r - 10, arrow.left);
    EXPECT_EQ(right - m.r, arrow.right);
    EXPECT_EQ(5, text.top);   // (24 - 13) / 2, 13 high
    EXPECT_EQ(18, text.bottom);

    // The image on the far side, before the arrow.
    button.m_style |= VTBS_IMAGE_FAR;
    painter.GetPartRects(nullptr, &image, &text, &arrow);
    EXPECT_EQ(arrow.left, image.right);
    EXPECT_EQ(arrow.left - 16, image.left);
    EXPECT_EQ(100 + m.l, text.left);
    EXPECT_EQ(image.left - m.l, text.right);

    struct Hit {
        POINT pt;
        bool hit;
    };
    // The clickable zone is not the drawn arrow: it is the last 8 pixels up to the button's edge,
    // 147 to 155 for a right edge of 155. Both ends count, as do y = 0 and y = 24, unlike
    // PtInRect, which leaves out the right and bottom edges.
    const Hit hits[] = {
        {{right - 8, 0}, true},   {{right - 9, 10}, false}, {{right, 24}, true},
        {{right + 1, 10}, false}, {{right - 4, 25}, false}, {{right - 4, -1}, false},
    };
    for (const Hit& hit : hits) EXPECT_EQ(hit.hit, painter.HitArrowPart(hit.pt)) << hit.pt.x << "," << hit.pt.y;
    button.m_style &= ~VTBS_SPLIT;
    // The point lies inside the zone tested above, so the refusal comes from the missing split
    // style alone.
    EXPECT_FALSE(painter.HitArrowPart({right, 10}));

    // Vertical: the mirror image, the arrow zone at the lower end.
    look.m_flags = VTBL_VERTICAL;
    // Puts the split bit back and clears the far-image bit, both changed above.
    button.m_style = 0x0071;
    button.m_rect = {0, 100, 24, 160};
    painter.GetPartRects(nullptr, &image, &text, &arrow);
    EXPECT_EQ(100 + m.t, image.top);
    EXPECT_EQ(100 + m.t + 16, image.bottom);
    EXPECT_EQ(4, image.left);   // (0 - 16 + 24) / 2
    EXPECT_EQ(image.bottom + m.b, text.top);
    EXPECT_EQ(arrow.top, text.bottom);
    EXPECT_EQ(160 - m.b - 10, arrow.top);
    EXPECT_EQ(160 - m.b, arrow.bottom);
    EXPECT_EQ(13, text.right - text.left);   // the line height across
    // The same 8-pixel zone, now measured from the bottom: 152 to 160 hits and 151 does not, with
    // both side edges included.
    EXPECT_TRUE(painter.HitArrowPart({0, 152}));
    EXPECT_FALSE(painter.HitArrowPart({12, 151}));
    EXPECT_TRUE(painter.HitArrowPart({24, 160}));
}

TEST(ToolBarButton, TitleButtonTakesItsWindowsText)
{
    CTestWindow titled, other;
    SetWindowTextW(titled.hwnd, u"Report of Monday");
    SetWindowTextW(other.hwnd, u"Other window");
    CVykToolBarBaseData look;
    look.m_hTitleWnd = titled.hwnd;
    CVykToolButtonData button;
    button.m_id = VTB_ID_TITLE;
    CVykToolBarButton painter;
    painter.Bind(&look, &button);
    EXPECT_EQ(std::u16string(u"Report of Monday"), painter.GetText());
    // The first GetText has already stored the title in the record, so a later change of the
    // window's title is not seen.
    SetWindowTextW(titled.hwnd, u"Changed");
    EXPECT_EQ(std::u16string(u"Report of Monday"), painter.GetText());   // kept as the record's text

    CVykToolButtonData named;
    named.m_id = VTB_ID_TITLE;
    // A window given in the item data wins over the look's title window, which is still set to the
    // other one.
    named.m_itemData = reinterpret_cast<ULONG_PTR>(other.hwnd);
    painter.Bind(&look, &named);
    EXPECT_EQ(std::u16string(u"Other window"), painter.GetText());
}

// Prepares a look with 16-pixel icons and a test strip loaded from the test module's resources.
// SetUp uses ASSERT, so a strip that fails to load stops the test before its body runs.
class CPaintTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, module.module);
        ASSERT_TRUE(strip.Load(module.module, nullptr, u"TestStrip"));
        look.m_images = &strip;
        look.m_imageMode = VTB_IMAGES_NORMAL;
        look.m_iconSize = {16, 16};
    }
    // Paints the button on the canvas with the look's font.
    void Paint(CCanvas& canvas, CVykToolButtonData& button)
    {
        CVykToolBarButton painter;
        painter.Bind(&look, &button);
        // The text is drawn with the font selected in the DC. The old one goes back afterwards, so
        // the look's font is not left selected when either object is destroyed.
        HGDIOBJ old = SelectObject(canvas.dc, look.GetFont());
        // In the default opaque mode each piece of text would also fill its own box and cover the
        // frame beneath.
        SetBkMode(canvas.dc, TRANSPARENT);
        painter.Draw(canvas.dc);
        SelectObject(canvas.dc, old);
    }
    // Members are destroyed in reverse order, so the look, which points at the strip, goes first,
    // then the strip, then the module it was loaded from.
    CTestModule module;
    CResourceImage strip;
    CVykToolBarBaseData look;
};

TEST_F(CPaintTest, ShortcutIsRightAlignedOnTheNamesRow)
{
    look.m_kind = VTB_KIND_DROP_DOWN;
    CCanvas canvas(220, 24);
    CVykToolButtonData item;
    item.m_style = VTBS_PUSH | VTBS_TEXT;
    // Black text, so that counting dark pixels finds the letters.
    item.m_textColor = RGB(0, 0, 0);
    item.SetText(u"Open\tCtrl+O");
    item.m_rect = {0, 0, 220, 24};
    Paint(canvas, item);
    CVykToolBarButton painter;
    painter.Bind(&look, &item);
    RECT image, text, arrow;
    painter.GetPartRects(canvas.dc, &image, &text, &arrow);
    // GetTextExtentPoint32W measures with the selected font, so it has to be the one Paint used.
    HGDIOBJ old = SelectObject(canvas.dc, look.GetFont());
    SIZE name, shortcut;
    GetTextExtentPoint32W(canvas.dc, u"Open", 4, &name);
    GetTextExtentPoint32W(canvas.dc, u"Ctrl+O", 6, &shortcut);
    SelectObject(canvas.dc, old);
    // The name at the text's start, the shortcut ending at its end, both
    // on the same rows, nothing in between.
    EXPECT_GT(canvas.Dark(text.left, 0, text.left + name.cx, 24), 10);
    EXPECT_GT(canvas.Dark(text.right - shortcut.cx, 0, text.right, 24), 10);
    // Two pixels are left out at either end for strokes that reach past the measured width.
    EXPECT_EQ(0, canvas.Dark(text.left + name.cx + 2, 0, text.right - shortcut.cx - 2, 24));
    // The "O" that starts the name and the one that ends the shortcut
    // take the same rows.
    HGDIOBJ font = SelectObject(canvas.dc, look.GetFont());
    SIZE o;
    GetTextExtentPoint32W(canvas.dc, u"O", 1, &o);
    SelectObject(canvas.dc, font);
    // One character a pixel row, '#' where the letter has ink. Both strings describe an "O" in the
    // same font, so they match only if the two stand at the same height.
    std::string nameRows, shortcutRows;
    for (int y = 0; y < 24; ++y) {
        nameRows += canvas.Dark(text.left, y, text.left + o.cx, y + 1) ? '#' : '.';
        shortcutRows += canvas.Dark(text.right - o.cx, y, text.right, y + 1) ? '#' : '.';
    }
    EXPECT_NE(std::string::npos, nameRows.find('#'));
    EXPECT_EQ(nameRows, shortcutRows);
    EXPECT_EQ(0, canvas.Dark(text.right + 1, 0, 220, 24));   // the tab itself is not drawn
}

TEST_F(CPaintTest, CheckedButtonWithoutImageShowsTheCheckCell)
{
    ASSERT_NE(nullptr, GetBuiltInToolStrip(1));
    ASSERT_NE(nullptr, GetBuiltInToolStrip(2));
    look.m_kind = VTB_KIND_DROP_DOWN;
    CCanvas canvas(120, 24);
    CVykToolButtonData item;
    item.m_style = VTBS_PUSH | VTBS_TEXT;
    item.SetText(u"Wrap");
    item.m_rect = {0, 0, 120, 24};
    CVykToolBarButton painter;
    painter.Bind(&look, &item);
    RECT image, text, arrow;
    painter.GetPartRects(canvas.dc, &image, &text, &arrow);
    Paint(canvas, item);
    // The reference for the check below: unchecked, the image column stays empty, so ink found
    // there later must be the check mark.
    EXPECT_EQ(0, canvas.Dark(image.left, image.top, image.right, image.bottom));
    canvas.Fill(RGB(255, 255, 255));
    item.m_state = VTBST_CHECKED;
    Paint(canvas, item);
    EXPECT_GT(canvas.Dark(image.left, image.top, image.right, image.bottom), 8);
}

TEST_F(CPaintTest, LookCellsAreCutAtTheirDpiAndScaledToTheIconSize)
{
    // 144 dpi, 24-pixel icons: cells of 16 x 16 in the strip.
    look.m_imageDpi = 144;
    look.m_iconSize = {24, 24};
    CCanvas canvas(40, 40);
    CVykToolButtonData button;
    button.m_style = 0x0021;
    CVykToolBarButton painter;
    painter.Bind(&look, &button);
    const RECT cell{8, 8, 32, 32};
    painter.DrawImage(canvas.dc, &cell, false, 1, VTB_STATE_FROM_BUTTON);
    int green = 0;
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 32; ++x) green += canvas.At(x, y) == RGB(0, 255, 0);
    EXPECT_EQ(24 * 24, green);   // cell 1 whole, none of cell 2's blue
    EXPECT_EQ(RGB(255, 255, 255), canvas.At(32, 20));
    EXPECT_EQ(RGB(255, 255, 255), canvas.At(7, 20));

    // Greyed when disabled.
    button.m_state = VTBST_DISABLED;
    painter.DrawImage(canvas.dc, &cell, false, 0, VTB_STATE_FROM_BUTTON);
    const COLORREF grey = canvas.At(20, 20);
    EXPECT_EQ(GetRValue(grey), GetGValue(grey));
    EXPECT_EQ(GetGValue(grey), GetBValue(grey));

    // A look without strips draws nothing, built-in cells included.
    look.m_images = nullptr;
    canvas.Fill(RGB(255, 255, 255));
    painter.DrawImage(canvas.dc, &cell, true, VTB_CELL_CHECK, VTB_STATE_FROM_BUTTON);
    EXPECT_EQ(0, canvas.Dark(0, 0, 40, 40));
}

TEST_F(CPaintTest, HotAndPressedRepaintAtOnce)
{
    CTestWindow window(RGB(255, 255, 255));
    // The painter needs the window to repaint by itself; the test calls no Draw and pumps no
    // messages between a state change and its pixel check.
    look.m_hWnd = window.hwnd;
    CVykToolButtonData button;
    button.m_style = VTBS_PUSH | VTBS_TEXT;
    button.SetText(u"Sync");
    button.m_rect = {10, 10, 70, 34};
    CVykToolBarButton painter;
    painter.Bind(&look, &button);
    // Supplies what lies beneath the button. The return to white after release depends on it,
    // since the normal state has to cover the pressed frame.
    painter.SetBackground([](HDC dc, const RECT* rect) {
        FillRect(dc, rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    });
    const POINT inside{20, 22};   // in the empty image column
    ASSERT_EQ(RGB(255, 255, 255), window.At(inside.x, inside.y));
    painter.SetHot(true);
    EXPECT_EQ(VTBST_HOT, button.m_state);
    const COLORREF hot = window.At(inside.x, inside.y);
    EXPECT_NE(RGB(255, 255, 255), hot);
    EXPECT_EQ(RGB(255, 255, 255), window.At(5, 5));   // outside the button nothing changed

    painter.SetPressed(true);
    // An exact comparison: pressing replaces the hot state and does not add to it.
    EXPECT_EQ(VTBST_PRESSED, button.m_state);
    const COLORREF pressed = window.At(inside.x, inside.y);
    EXPECT_NE(RGB(255, 255, 255), pressed);
    EXPECT_NE(hot, pressed);
    painter.SetHot(true);   // ignored while pressed
    EXPECT_EQ(VTBST_PRESSED, button.m_state);

    painter.SetPressed(false);
    // Release goes back to the plain state, not to hot, even though the button was hot before the
    // press.
    EXPECT_EQ(0u, button.m_state);
    EXPECT_EQ(RGB(255, 255, 255), window.At(inside.x, inside.y));   // the background again
}

// A drop-down list and a tool bar painted for looking at: set
// TVX_UIKIT_SHOTS to a folder to get the PNGs.
TEST_F(CPaintTest, ListAndBarForTheEye)
{
    // Null when the variable is not set. The drawing and its checks still run and only the saving
    // is skipped.
    const char* folder = std::getenv("TVX_UIKIT_SHOTS");
    look.m_kind = VTB_KIND_DROP_DOWN;
    // Six rows of 24 for the list, then 40 more for the bar and the animation frames, 184 in all.
    CCanvas canvas(240, 6 * 24 + 40, GetAppTheme()->GetBackgroundColor());
    struct Item {
        UINT style, state;
        int image;
        const char16_t* text;
    };
    const Item items[] = {
        {0x0041, 0, 0, u"Open\tCtrl+O"},
        {0x0041, VTBST_HOT, 1, u"Save\tCtrl+S"},
        {0x0000, 0, -1, u"View"},
        {0x0041, VTBST_CHECKED, -1, u"Word wrap"},
        {0x0051, 0, 2, u"Recent files"},
        {0x0041, VTBST_DISABLED, 3, u"Print\tCtrl+P"},
    };
    const COLORREF background = GetAppTheme()->GetBackgroundColor();
    // One pixel that differs from the background is enough, so this tells whether a row was
    // painted, not whether it is right.
    auto painted = [&](int top) {
        for (int y = top; y < top + 24; ++y)
            for (int x = 0; x < 240; ++x)
                if (canvas.At(x, y) != background) return true;
        return false;
    };
    int y = 0, rows = 0;
    for (const Item& item : items) {
        CVykToolButtonData button;
        button.m_style = item.style;
        button.m_state = item.state;
        button.m_image = item.image;
        button.SetText(item.text);
        button.m_rect = {0, y, 240, y + 24};
        Paint(canvas, button);
        rows += painted(y);
        y += 24;
    }
    EXPECT_EQ(6, rows);   // every row shows something
    look.m_kind = VTB_KIND_TOOL_BAR;
    int x = 0;
    // An image button with text, a separator and a split button. The separator is the 0x0020 style
    // without an image, as in the measure table.
    for (const Item& item : {Item{0x0061, 0, 0, u"Sync"}, Item{0x0020, 0, -1, nullptr}, Item{0x0031, VTBST_HOT_ARROW | VTBST_HOT, 1, nullptr}}) {
        CVykToolButtonData button;
        button.m_style = item.style;
        button.m_state = item.state;
        button.m_image = item.image;
        button.SetText(item.text);
        CVykToolBarButton painter;
        painter.Bind(&look, &button);
        SIZE size;
        // No fixed rule is set on this painter, so Measure works with the DC and needs the look's
        // font selected, just as Paint does.
        HGDIOBJ old = SelectObject(canvas.dc, look.GetFont());
        painter.Measure(canvas.dc, &size, false);
        SelectObject(canvas.dc, old);
        button.m_rect = {x, y + 6, x + size.cx, y + 6 + size.cy};
        Paint(canvas, button);
        x += size.cx;
    }
    // The turning page's first, middle and last frames in the theme's colour.
    CVykAnimation page;
    ASSERT_TRUE(page.LoadStrips(AfxGetInstanceHandle(), u"TurnPage", u"TurnPen", 31, 31, true));
    page.SetTint(background);
    // Read before any frame is drawn and to the right of the buttons, so this is the untouched
    // background.
    const COLORREF before = canvas.At(x + 40, y + 10);
    for (int frame : {0, 5, 9}) {
        // Frames are 31 wide and start 36 apart, which leaves 5 pixels between them.
        page.DrawFrame(canvas.dc, x + 10, y + 3, frame);
        x += 36;
    }
    // The loop has already moved x past the last frame, so 36 is taken off again; the probe is 10
    // across and 20 down inside that frame.
    EXPECT_NE(before, canvas.At(x - 36 + 10 + 10, y + 3 + 20));   // the last frame's turned flap
    if (folder) {
        const std::string path = std::string(folder) + "/list.png";
        EXPECT_TRUE(canvas.Save(std::u16string(path.begin(), path.end())));
    }
}
