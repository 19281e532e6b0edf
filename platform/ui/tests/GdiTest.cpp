// Device contexts follow the pixel rules of the Windows drawing functions.
#include <gtest/gtest.h>

#include <vector>

#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace {

// The tests draw through GDI calls into a bitmap in memory and read single pixels back, so edges,
// clips, raster operations and text extents are checked without a window. CCanvas gives a drawing
// test a fresh white surface with its own DC, and Row turns part of a pixel row into a string, so
// an expected shape can be written out literally. What a test selects into a DC has to be swapped
// out again before it can be deleted, and the canvas destructor follows the same order for its
// bitmap.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A memory DC over a white 32-bit bitmap.
struct CCanvas {
    // The initialiser runs before the constructor body, so the DC exists by the time a bitmap is
    // selected into it.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    explicit CCanvas(int w = 32, int h = 32)
    {
        bitmap = CreateCompatibleBitmap(dc, w, h);
        // The DC hands back the bitmap it held before; it is kept because the destructor has to
        // put it back.
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~CCanvas()
    {
        // The order matters: a bitmap still selected into a DC cannot be deleted, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // A row of pixels as a string: '#' black, '.' white, '?' other.
    std::string Row(int y, int from, int to) const
    {
        std::string s;
        // The end is exclusive, so the string has to - from characters: Row(2, 1, 9) reads x = 1
        // to 8.
        for (int x = from; x < to; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            // Red shows as 'r'. A pixel outside the clip reads as CLR_INVALID and so becomes '?'.
            s += c == kBlack ? '#' : c == kWhite ? '.' : c == kRed ? 'r' : '?';
        }
        return s;
    }
};

} // namespace

TEST(Gdi, RectangleOutlinesWithThePenAndLeavesOutTheRightAndBottomEdge)
{
    CCanvas c;
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ oldBrush = SelectObject(c.dc, red);
    // The new DC still has its default black pen, which draws the outline, while the selected
    // brush fills the inside. The corners (2, 2) and (8, 6) cover x 2 to 7 and y 2 to 5.
    ASSERT_TRUE(Rectangle(c.dc, 2, 2, 8, 6));
    EXPECT_EQ(".######.", c.Row(2, 1, 9));
    EXPECT_EQ(".#rrrr#.", c.Row(3, 1, 9));
    EXPECT_EQ(".######.", c.Row(5, 1, 9));
    EXPECT_EQ("........", c.Row(6, 1, 9));
    // With the null pen the filled area is one pixel smaller.
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    // Without an outline only x 10 to 12 and y 2 to 4 are filled, so column 13 and row 5 stay
    // white.
    Rectangle(c.dc, 10, 2, 14, 6);
    EXPECT_EQ(".rrr..", c.Row(2, 9, 15));
    EXPECT_EQ("......", c.Row(5, 9, 15));
    // The red brush has to leave the DC here, or the DeleteObject at the end would not return
    // TRUE.
    SelectObject(c.dc, oldBrush);
    EXPECT_FALSE(GetObjectW(nullptr, 0, nullptr));
    EXPECT_TRUE(DeleteObject(red));
}

TEST(Gdi, LineToLeavesOutItsEndPoint)
{
    CCanvas c;
    MoveToEx(c.dc, 2, 4, nullptr);
    ASSERT_TRUE(LineTo(c.dc, 7, 4));
    EXPECT_EQ(".#####..", c.Row(4, 1, 9));
    POINT pos;
    // MoveToEx reports the position it replaces, which is how the test learns where LineTo
    // stopped: at x = 7, although the last pixel drawn is x = 6.
    MoveToEx(c.dc, 0, 0, &pos);
    EXPECT_EQ(7, pos.x);   // the current position moved to the end
    // A vertical line: rows 1 to 3, not 4.
    MoveToEx(c.dc, 10, 1, nullptr);
    LineTo(c.dc, 10, 4);
    std::string column;
    for (int y = 0; y < 6; ++y) column += GetPixel(c.dc, 10, y) == kBlack ? '#' : '.';
    EXPECT_EQ(".###..", column);
    // R2_XORPEN drawn twice leaves the canvas as it was.
    SetROP2(c.dc, R2_XORPEN);
    // A white pen inverts under XOR: white ^ white gives black on the first pass, and black ^
    // white gives white again on the second. A black pen would XOR with zero and change nothing.
    SelectObject(c.dc, GetStockObject(WHITE_PEN));
    MoveToEx(c.dc, 2, 8, nullptr);
    LineTo(c.dc, 6, 8);
    EXPECT_EQ("####", c.Row(8, 2, 6));
    // LineTo moved the position to (6, 8), so the second pass has to go back to the same start to
    // hit the same pixels.
    MoveToEx(c.dc, 2, 8, nullptr);
    LineTo(c.dc, 6, 8);
    EXPECT_EQ("....", c.Row(8, 2, 6));
}

TEST(Gdi, FillRectAndClipsAreRightAndBottomExclusive)
{
    CCanvas c;
    RECT r{1, 1, 4, 3};
    ASSERT_TRUE(FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(".###.", c.Row(1, 0, 5));
    EXPECT_EQ(".###.", c.Row(2, 0, 5));
    EXPECT_EQ(".....", c.Row(3, 0, 5));
    // A clip rectangle limits the fill to its own area.
    IntersectClipRect(c.dc, 10, 10, 12, 12);
    // The fill asks for x 8 to 15 on row 10 and the clip lets through x 10 and 11, so two black
    // pixels remain.
    RECT big{8, 10, 16, 11};
    FillRect(c.dc, &big, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(CLR_INVALID, GetPixel(c.dc, 9, 10));   // outside the clip, as on Windows
    // The clip has to go before Row reads the pixels, since GetPixel fails outside it.
    SelectClipRgn(c.dc, nullptr);
    EXPECT_EQ("..##....", c.Row(10, 8, 16));
    // The viewport origin moves logical coordinates.
    SetViewportOrgEx(c.dc, 20, 20, nullptr);
    RECT one{0, 0, 1, 1};
    FillRect(c.dc, &one, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // GetPixel takes logical coordinates too, so the origin returns to zero before (20, 20) is
    // read as a device position.
    SetViewportOrgEx(c.dc, 0, 0, nullptr);
    EXPECT_EQ(kBlack, GetPixel(c.dc, 20, 20));
    EXPECT_EQ(kWhite, GetPixel(c.dc, 21, 20));
}

TEST(Gdi, SrcInvertTwiceRestoresTheDestination)
{
    CCanvas dst, src;
    for (int x = 0; x < 32; ++x) {
        // x * 8 reaches 248 at most, but 13 * x in the source passes 255 from x = 20 on; RGB keeps
        // the low byte, so 260 is stored as 4.
        SetPixel(dst.dc, x, 0, RGB(x * 8, 255 - x * 8, 77));
        SetPixel(src.dc, x, 0, RGB(200, x, 13 * x));
    }
    std::vector<COLORREF> before;
    // The colours are read back, not computed again, so the later comparison is with what the
    // bitmap really held.
    for (int x = 0; x < 32; ++x) before.push_back(GetPixel(dst.dc, x, 0));
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 32, 1, src.dc, 0, 0, SRCINVERT));
    EXPECT_NE(before[5], GetPixel(dst.dc, 5, 0));
    // At x = 5 the destination is (40, 215, 77) and the source (200, 5, 65), which XOR to (224,
    // 210, 12). The mask keeps the comparison to the three colour bytes.
    EXPECT_EQ((before[5] ^ GetPixel(src.dc, 5, 0)) & 0xFFFFFF, GetPixel(dst.dc, 5, 0));
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 32, 1, src.dc, 0, 0, SRCINVERT));
    for (int x = 0; x < 32; ++x) EXPECT_EQ(before[x], GetPixel(dst.dc, x, 0)) << x;
    // A raster operation the layer does not know is refused.
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 0x00123456));
}

TEST(Gdi, TransparentBltKeepsTheKeyColourOut)
{
    CCanvas dst, src(4, 1);
    SetPixel(src.dc, 0, 0, kRed);
    SetPixel(src.dc, 1, 0, kBlack);
    SetPixel(src.dc, 2, 0, kRed);
    SetPixel(src.dc, 3, 0, kBlack);
    // Source and target have the same size, so nothing is stretched. The red pixels 0 and 2 are
    // skipped and the white canvas stays there.
    ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 4, 1, kRed));
    EXPECT_EQ(".#.#", dst.Row(0, 0, 4));
}

TEST(Gdi, HorizontalGradientOf256PixelsStepsOnePerColumn)
{
    CCanvas c(256, 2);
    // Vertex colours are 16-bit with the visible byte on top, so 0xFF00 means 255. Column x gets
    // about 255 * x / 256, for example 127.5 at x = 128, hence the tolerance of one below.
    TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {256, 2, 0xFF00, 0xFF00, 0xFF00, 0}};
    GRADIENT_RECT r{0, 1};
    ASSERT_TRUE(GradientFill(c.dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H));
    for (int x = 0; x < 256; ++x) {
        const COLORREF p = GetPixel(c.dc, x, 1);
        EXPECT_NEAR(x, GetRValue(p), 1) << x;
        EXPECT_EQ(GetRValue(p), GetBValue(p));
    }
}

TEST(Gdi, BottomUpDibHasRowZeroAtTheBottom)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 3;   // positive: bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // The pixel memory behind bits belongs to the bitmap and is valid only until the bitmap is
    // deleted.
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(dib);
    ASSERT_TRUE(bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    SetPixel(dc, 1, 2, RGB(0x11, 0x22, 0x33));   // the bottom row on screen
    const auto* px = static_cast<const uint8_t*>(bits);
    // First row in memory, second pixel: B, G, R.
    EXPECT_EQ(0x33, px[4]);
    EXPECT_EQ(0x22, px[5]);
    EXPECT_EQ(0x11, px[6]);
    // Written through the bits, read through the DC.
    auto* row2 = static_cast<uint8_t*>(bits) + 2 * 16;   // the top row on screen
    // Bytes lie in the order B, G, R, so 0xFF in the first one reads back as pure blue.
    row2[0] = 0xFF;
    row2[1] = row2[2] = 0;
    EXPECT_EQ(RGB(0, 0, 0xFF), GetPixel(dc, 0, 0));
    BITMAP bm{};
    // GetObjectW returns the number of bytes it wrote; with room for a BITMAP only, it fills just
    // that part of the DIB section's data.
    ASSERT_EQ(static_cast<int>(sizeof bm), GetObjectW(dib, sizeof bm, &bm));
    EXPECT_EQ(4, bm.bmWidth);
    EXPECT_EQ(16, bm.bmWidthBytes);
    EXPECT_EQ(32, bm.bmBitsPixel);
    // Selected bitmaps stay until they are deselected.
    EXPECT_FALSE(DeleteObject(dib));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(dib));
    DeleteDC(dc);
}

TEST(Gdi, DrawTextCalcRectIsTheTextExtent)
{
    CCanvas c(200, 40);
    LOGFONTW lf{};
    // A negative height asks for a character height of 13 and not for a cell height.
    lf.lfHeight = -13;
    // The twelve characters are copied without a terminator; the zeroed structure supplies it.
    std::copy_n(u"MS Shell Dlg", 12, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    const std::u16string text = u"Synchronising folders";
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc, text.c_str(), static_cast<int>(text.size()), &extent));
    // The rectangle starts empty and away from the origin, so the checks show that the extent is
    // added to left and top.
    RECT r{5, 7, 5, 7};
    const int h = DrawTextW(c.dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(extent.cx, r.right - r.left);
    EXPECT_EQ(extent.cy, r.bottom - r.top);
    EXPECT_EQ(extent.cy, h);
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(tm.tmHeight, extent.cy);
    // "&&" counts as one "&", "&x" as x.
    SIZE plain{};
    GetTextExtentPoint32W(c.dc, u"Save & go", 9, &plain);
    RECT p{0, 0, 0, 0};
    DrawTextW(c.dc, u"&Save && go", -1, &p, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(plain.cx, p.right);
    // Drawing puts dark pixels only inside the measured rectangle.
    SetBkMode(c.dc, TRANSPARENT);
    // This rectangle is larger than the measured one, so its clipping cannot hide pixels that
    // stray outside the measured extent.
    RECT draw{5, 7, 195, 39};
    DrawTextW(c.dc, text.c_str(), -1, &draw, DT_SINGLELINE | DT_NOPREFIX);
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            if (GetRValue(GetPixel(c.dc, x, y)) > 128) continue;
            (x >= 5 && x < 5 + extent.cx && y >= 7 && y < 7 + extent.cy) ? ++inside : ++outside;
        }
    // A blank canvas would also have no pixels outside, so a minimum inside proves that text was
    // drawn.
    EXPECT_GT(inside, 50);
    EXPECT_EQ(0, outside);
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
}

TEST(Gdi, PartialExtentsEndWhereEachStartOfTheTextEnds)
{
    CCanvas c(200, 40);
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::copy_n(u"MS Shell Dlg", 12, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    const std::u16string text = u"Wide iii";
    const int n = static_cast<int>(text.size());
    std::vector<int> dx(n);
    int fit = -1;
    SIZE all{};
    // The limit is 30 units: fit receives how many characters stay within it. The test also
    // expects dx to be filled beyond fit, up to the last character.
    ASSERT_TRUE(GetTextExtentExPointW(c.dc, text.c_str(), n, 30, &fit, dx.data(), &all));
    for (int i = 0; i < n; ++i) {
        SIZE start{};
        GetTextExtentPoint32W(c.dc, text.c_str(), i + 1, &start);
        EXPECT_NEAR(start.cx, dx[i], 1) << i;
        if (i) EXPECT_GE(dx[i], dx[i - 1]);
    }
    EXPECT_EQ(dx[n - 1], all.cx);
    EXPECT_GT(fit, 0);
    EXPECT_LT(fit, n);
    // The last character that fits ends at 30 or before and the next one ends past it, so fit is
    // the largest count possible.
    EXPECT_LE(dx[fit - 1], 30);
    EXPECT_GT(dx[fit], 30);
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
}

TEST(Gdi, AFixedPitchAskedOfAProportionalFaceGivesEqualWidths)
{
    CCanvas c;
    LOGFONTW lf{};
    lf.lfHeight = -13;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    std::copy_n(u"MS Shell Dlg", 12, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(c.dc, font);
    SIZE narrow{}, wide{};
    GetTextExtentPoint32W(c.dc, u"iiii", 4, &narrow);
    GetTextExtentPoint32W(c.dc, u"WWWW", 4, &wide);
    EXPECT_EQ(narrow.cx, wide.cx);
    SelectObject(c.dc, oldFont);
    DeleteObject(font);
}

TEST(Gdi, RegionsCombineAndClip)
{
    // CombineRgn writes into an existing region and does not create one, so out has to be made
    // first, even if empty.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
    // Two overlapping squares joined are no rectangle, hence COMPLEXREGION, while their overlap
    // from (5, 5) to (10, 10) is one, hence SIMPLEREGION.
    EXPECT_EQ(COMPLEXREGION, CombineRgn(out, a, b, RGN_OR));
    EXPECT_TRUE(PtInRegion(out, 12, 12));
    EXPECT_FALSE(PtInRegion(out, 12, 2));
    EXPECT_EQ(SIMPLEREGION, CombineRgn(out, a, b, RGN_AND));
    RECT box;
    GetRgnBox(out, &box);
    EXPECT_EQ(5, box.left);
    EXPECT_EQ(10, box.right);   // right and bottom exclusive
    EXPECT_FALSE(PtInRegion(out, 10, 7));
    EXPECT_EQ(NULLREGION, CombineRgn(out, a, a, RGN_DIFF));
    CCanvas c;
    // The DC works with a copy of the region, so b still belongs to the test and is deleted at the
    // end.
    SelectClipRgn(c.dc, b);
    RECT all{0, 0, 32, 32};
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectClipRgn(c.dc, nullptr);
    EXPECT_EQ("....#####", c.Row(5, 1, 10));
    for (HRGN r : {a, b, out}) EXPECT_TRUE(DeleteObject(r));
}

TEST(Gdi, MulDivRoundsAsWindowsDoes)
{
    // 8 * 96 / 72 is 10.67 and rounds to 11. An exact half goes away from zero, so 3 / 2 gives 2,
    // and a zero divisor gives -1.
    EXPECT_EQ(11, MulDiv(8, 96, 72));
    EXPECT_EQ(-11, MulDiv(-8, 96, 72));
    EXPECT_EQ(2, MulDiv(3, 1, 2));
    EXPECT_EQ(-1, MulDiv(1, 1, 0));
}
