// The 24-bit DIB, resource pictures and the transparent blits, checked by
// pixel on memory DCs and by an independent reader of the BMP written.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "UikitCanvas.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "uikit/Dib24.h"

using uikit_test::CCanvas;
using uikit_test::Hex;

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255), kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0),
                   kBlue = RGB(0, 0, 255), kGrey = RGB(50, 50, 50);

// Turns each byte into one UTF-16 unit, which is right for ASCII text only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The image pixel (x, y), y from the top, read through the DIB's DC.
COLORREF Pixel(CDib24& d, int x, int y)
{
    // GetMemDC and ReleaseMemDC go in pairs around each access. The colour is read in between,
    // while the DC is still valid.
    HDC mem = d.GetMemDC(nullptr);
    const COLORREF c = GetPixel(mem, x, y);
    d.ReleaseMemDC();
    return c;
}

// A .res file: the empty leading entry, then each resource.
struct CResFile {
    std::vector<unsigned char> bytes;
    // The leading entry has no data and a header of 32 bytes: 8 for the two sizes, 4 each for type
    // and name given as number 0, and 16 fixed ones.
    CResFile() { Add(nullptr, 0, nullptr, 0, {}); }
    // Writes a type or name in one of two forms: the word 0xFFFF and a number, or UTF-16 text with
    // a closing zero. Words go out low byte first.
    static void Id(std::vector<unsigned char>& out, const char16_t* name, WORD id)
    {
        auto word = [&](WORD w) {
            out.push_back(static_cast<unsigned char>(w));
            out.push_back(static_cast<unsigned char>(w >> 8));
        };
        if (!name) {
            word(0xFFFF);
            word(id);
            return;
        }
        for (const char16_t* p = name; *p; ++p) word(*p);
        word(0);
    }
    void Add(const char16_t* type, WORD typeId, const char16_t* name, WORD nameId, const std::vector<unsigned char>& data)
    {
        // Room for the data size and the header size. The second is known only once the type and
        // name have been added, so both are filled in at the end.
        std::vector<unsigned char> h(8);
        Id(h, type, typeId);
        // Names vary in length, so the header is padded to a multiple of 4 afterwards. Type 2 with
        // "BMP1" takes 8 + 4 + 10 = 22 bytes, padded to 24, and 40 with the fixed part.
        Id(h, name, nameId);
        while (h.size() % 4) h.push_back(0);
        h.resize(h.size() + 16, 0);   // data version, flags, language, version, characteristics
        // The header size includes its padding. The data size leaves out the padding added after
        // the data, so a reader gets the exact length and rounds up to find the next entry.
        const uint32_t size = static_cast<uint32_t>(data.size()), header = static_cast<uint32_t>(h.size());
        std::memcpy(h.data(), &size, 4);
        std::memcpy(h.data() + 4, &header, 4);
        bytes.insert(bytes.end(), h.begin(), h.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

// Four pixels on the top row: magenta, red, green, blue; the second row
// white.
const COLORREF kStrip[2][4] = {{kMagenta, kRed, kGreen, kBlue}, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}};

std::vector<unsigned char> StripPng()
{
    Gdiplus::Bitmap b(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            Gdiplus::Color c;
            c.SetFromCOLORREF(kStrip[y][x]);
            b.SetPixel(x, y, c);
        }
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<Gdiplus::ImageCodecInfo> codecs(count);
    Gdiplus::GetImageEncoders(count, size, codecs.data());
    CLSID png{};
    for (const auto& c : codecs)
        if (std::u16string(c.MimeType) == u"image/png") png = c.Clsid;
    IStream* s = SHCreateMemStream(nullptr, 0);
    EXPECT_EQ(Gdiplus::Ok, b.Save(s, &png));
    LARGE_INTEGER zero{};
    // Save leaves the stream position behind the last byte written. Without going back to the
    // start the loop below would read nothing.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<unsigned char> out;
    unsigned char chunk[4096];
    // Read can return S_OK at the end of the stream too, so the loop also stops when no bytes
    // came.
    ULONG got = 0;
    while (s->Read(chunk, sizeof chunk, &got) == S_OK && got) out.insert(out.end(), chunk, chunk + got);
    s->Release();
    return out;
}

// A bitmap resource is the info header followed directly by the pixels, without the 14-byte header
// of a BMP file.
std::vector<unsigned char> StripDib()
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 4;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    std::vector<unsigned char> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    // A positive biHeight means that the bottom row comes first in memory. Each pixel is stored
    // blue, green, red.
    for (int y = 1; y >= 0; --y) {   // bottom-up
        for (COLORREF c : kStrip[y]) out.insert(out.end(), {GetBValue(c), GetGValue(c), GetRValue(c)});
        out.insert(out.end(), {0, 0, 0, 0});   // a row of 12 bytes is already aligned; keep 4 spare
        out.resize(out.size() - 4);
    }
    return out;
}

} // namespace

TEST(Dib24, StridesRowsAndTheVerticalGradient)
{
    // A row takes three bytes per pixel, rounded up to a multiple of 4: width 1 needs 3 and gets
    // 4, width 3 needs 9 and gets 12, width 5 needs 15 and gets 16.
    struct {
        int width;
        UINT stride;
    } cases[] = {{1, 4}, {3, 12}, {5, 16}};
    for (const auto& c : cases) {
        CDib24 d;
        ASSERT_TRUE(d.Create(c.width, 2));
        EXPECT_EQ(c.stride, d.GetStride()) << c.width;
        EXPECT_EQ(2 * c.stride, d.GetHeader().biSizeImage);
        EXPECT_EQ(2835, d.GetHeader().biXPelsPerMeter);   // 72 dpi without a DC
    }
    // Black to white upwards over two rows: memory row 0 (the bottom one)
    // black, the top row 255 / 2 truncated.
    CDib24 d;
    ASSERT_TRUE(d.Create(3, 2));
    ASSERT_TRUE(d.GradientFill(RGB(0, 0, 0), RGB(255, 255, 255), 0, false));
    const BYTE* bits = d.GetBits();
    // Nine bytes are the three pixels of a row. The three padding bytes up to the stride of 12 are
    // left unchecked.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(0, bits[i]) << i;
        EXPECT_EQ(127, bits[d.GetStride() + i]) << i;
    }
    EXPECT_EQ(RGB(127, 127, 127), Pixel(d, 1, 0));   // the DC sees the same memory
    EXPECT_EQ(RGB(0, 0, 0), Pixel(d, 1, 1));
    // The same size again keeps the pixels.
    ASSERT_TRUE(d.Create(3, 2));
    // The same pointer shows that Create kept the existing bitmap and made no new one.
    EXPECT_EQ(bits, d.GetBits());
    EXPECT_EQ(127, d.GetBits()[d.GetStride()]);
    // Drawn whole and stretched onto a window-like DC.
    CCanvas c(20, 20, kGreen);
    // The 3 x 2 picture covers x 5 to 7 and y 5 to 6, so (7, 6) is its last pixel and (8, 5) lies
    // just outside.
    ASSERT_TRUE(d.Draw(c.dc, 5, 5));
    EXPECT_EQ(RGB(127, 127, 127), c.At(5, 5));
    EXPECT_EQ(RGB(0, 0, 0), c.At(7, 6));
    EXPECT_EQ(kGreen, c.At(8, 5));
    // Doubled both ways: rows 10 and 11 show the top row, 12 and 13 the bottom one. Column 15 is
    // the last one drawn.
    ASSERT_TRUE(d.StretchDraw(c.dc, 10, 10, 6, 4, 0, 0, 3, 2));
    EXPECT_EQ(RGB(127, 127, 127), c.At(15, 11));
    EXPECT_EQ(RGB(0, 0, 0), c.At(15, 12));
    // A destination of width 0 is refused.
    EXPECT_FALSE(d.StretchDraw(c.dc, 0, 0, 0, 4, 0, 0, 3, 2));
    // Horizontal and concentric modes.
    CDib24 h;
    ASSERT_TRUE(h.Create(4, 3) && h.GradientFill(RGB(0, 0, 0), RGB(200, 0, 0), 1, false));
    EXPECT_EQ(RGB(0, 0, 0), Pixel(h, 0, 2));
    // Column x of 4 gets x / 4 of the way, so the last one reaches 200 * 3 / 4 = 150 and not the
    // full end colour.
    EXPECT_EQ(RGB(150, 0, 0), Pixel(h, 3, 0));
    ASSERT_TRUE(h.GradientFill(RGB(0, 0, 0), RGB(0, 0, 90), 2, false));
    EXPECT_EQ(RGB(0, 0, 0), Pixel(h, 0, 1));
    // One ring in from the edge is half of the way: 90 / 2 = 45.
    EXPECT_EQ(RGB(0, 0, 45), Pixel(h, 1, 1));
    // Without Create there are no pixels, and both calls report failure.
    CDib24 empty;
    EXPECT_FALSE(empty.GradientFill(0, 0, 0, false));
    EXPECT_FALSE(empty.Draw(c.dc, 0, 0));
}

TEST(Dib24, BevelsTurnRoundOnWhiteAndFadeInwards)
{
    CDib24 d;
    ASSERT_TRUE(d.Create(10, 8));
    // Equal start and end colours make the gradient a plain fill.
    d.GradientFill(RGB(255, 255, 255), RGB(255, 255, 255), 0, false);
    // White cannot get lighter, so the factor 135 is turned round: 255 * 74 / 100 = 188.7, cut to
    // 188. The dark lines give 255 * 60 / 100 = 153.
    ASSERT_TRUE(d.DrawBevel(1, false));
    // On white the light lines darken to 10000 / 135 = 74 %.
    EXPECT_EQ(Hex(RGB(188, 188, 188)), Hex(Pixel(d, 5, 0)));   // top
    EXPECT_EQ(Hex(RGB(188, 188, 188)), Hex(Pixel(d, 0, 4)));   // left
    EXPECT_EQ(Hex(RGB(153, 153, 153)), Hex(Pixel(d, 5, 7)));   // bottom, 60 %
    EXPECT_EQ(Hex(RGB(153, 153, 153)), Hex(Pixel(d, 9, 4)));   // right
    EXPECT_EQ(Hex(RGB(255, 255, 255)), Hex(Pixel(d, 5, 4)));
    // Four frames on grey 100: 135 / 64 outside, then sin(pi / 2) with pi
    // as 3.1415926 gives 149 / 50; sunken swaps.
    for (bool sunken : {false, true}) {
        // Refills the whole picture, which wipes the frames of the round before. On grey 100 a
        // resulting value reads directly as a percentage.
        d.GradientFill(RGB(100, 100, 100), RGB(100, 100, 100), 0, false);
        ASSERT_TRUE(d.DrawBevel(4, sunken));
        EXPECT_EQ(sunken ? 64 : 135, GetRValue(Pixel(d, 5, 0))) << sunken;
        // Row 1 belongs to the second frame from outside, as does row 6 at the bottom. Column 5
        // keeps clear of the corners, where the sides meet.
        EXPECT_EQ(sunken ? 50 : 149, GetRValue(Pixel(d, 5, 1))) << sunken;
        EXPECT_EQ(sunken ? 135 : 64, GetRValue(Pixel(d, 5, 7))) << sunken;
        EXPECT_EQ(sunken ? 149 : 50, GetRValue(Pixel(d, 5, 6))) << sunken;
    }
}

TEST(Dib24, SavedAsBmpReadsBackWithTheSamePixels)
{
    CDib24 d;
    ASSERT_TRUE(d.Create(5, 3));
    d.GradientFill(RGB(10, 200, 30), RGB(250, 20, 90), 1, true);
    d.DrawBevel(1, false);
    const BITMAPINFOHEADER& h = d.GetHeader();
    // For 5 x 3 the pixels start at 14 + 40 = 54. Three rows of 16 bytes make 48, so the whole
    // file has 102 bytes.
    const uint32_t offset = 14 + sizeof h, size = offset + h.biSizeImage;
    std::vector<unsigned char> file = {'B', 'M'};
    // Appends the value low byte first, as the BMP format wants it.
    auto dword = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    dword(size);
    dword(0);
    dword(offset);
    file.insert(file.end(), reinterpret_cast<const unsigned char*>(&h), reinterpret_cast<const unsigned char*>(&h) + sizeof h);
    // GetBits is already bottom-up with padded rows, just as the file stores them, so the block
    // goes in whole.
    file.insert(file.end(), d.GetBits(), d.GetBits() + h.biSizeImage);
    TempDir dir;
    const std::string path = dir.Join("x.bmp");
    ASSERT_TRUE(WriteFileBytes(path, file.data(), file.size()));
    std::string text;
    ASSERT_EQ(0, RunTool("convert '" + path + "' txt:", &text));
    std::istringstream lines(text);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        int x, y, r, g, b;
        // The tool prints one line per pixel after a header line starting with #. A line counts
        // only if position and three colour values were all read; the rest of it is ignored.
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) != 5) continue;
        EXPECT_EQ(Hex(Pixel(d, x, y)), Hex(RGB(BYTE(r), BYTE(g), BYTE(b)))) << x << "," << y;
        ++seen;
    }
    // 5 * 3 pixels. Without this count the test would pass even if no line could be parsed.
    EXPECT_EQ(15, seen);
}

TEST(Dib24, KeyColourDrawsOnlyWhatIsVisible)
{
    CDib24 d;
    ASSERT_TRUE(d.Create(6, 6));
    d.GradientFill(kMagenta, kMagenta, 0, false);
    d.GradientFill(kMagenta, kMagenta, 0, false);
    HDC mem = d.GetMemDC(nullptr);
    // The DC counts from the top left, so this is image pixel (2, 2), which a draw at (4, 4) puts
    // at (6, 6).
    SetPixel(mem, 2, 2, kRed);
    d.ReleaseMemDC();
    d.SetKeyColor(kMagenta);
    CCanvas c(20, 20, kGreen);
    ASSERT_TRUE(d.Draw(c.dc, 4, 4));
    EXPECT_EQ(kRed, c.At(6, 6));
    EXPECT_EQ(kGreen, c.At(4, 4));
    // A destination entirely clipped away: nothing drawn, still done.
    IntersectClipRect(c.dc, 0, 0, 2, 2);
    // The object count is compared around the draw, so a GDI object left behind on this early way
    // out would show.
    const DWORD objects = GetGuiResources(nullptr, GR_GDIOBJECTS);
    EXPECT_TRUE(d.Draw(c.dc, 10, 10));
    EXPECT_EQ(objects, GetGuiResources(nullptr, GR_GDIOBJECTS));
    // GetPixel gives CLR_INVALID outside the clip region, so the clip is lifted before the pixel
    // at (12, 12) is checked.
    SelectClipRgn(c.dc, nullptr);
    EXPECT_EQ(kGreen, c.At(12, 12));
}

TEST(TransparentBlit, MaskedKeepsTheSourceSizeAndTheKeyedPixels)
{
    // Black is tried as key as well, because black pixels have a special part in blits that
    // combine through a mask.
    for (COLORREF key : {kMagenta, RGB(0, 0, 0)}) {
        CCanvas src(16, 16, kRed);
        // Key squares at source 0 to 3 and 8 to 11. Drawn at (4, 4), the blue pixel at (5, 5) lies
        // under source (1, 1), and (13, 13) lies under source (9, 9).
        src.Fill(key, RECT{0, 0, 4, 4});
        src.Fill(key, RECT{8, 8, 12, 12});
        CCanvas dst(32, 32, kGrey);
        SetPixel(dst.dc, 5, 5, kBlue);   // under a key pixel
        // Asks for 32 x 32 from a 16 x 16 source. The picture keeps its own size, so (19, 19) is
        // the last pixel drawn and (20, 20) stays grey.
        ASSERT_TRUE(TransparentBltMasked(dst.dc, 4, 4, 32, 32, src.dc, 0, 0, 16, 16, key)) << Hex(key);
        EXPECT_EQ(kBlue, dst.At(5, 5)) << Hex(key);
        EXPECT_EQ(kGrey, dst.At(4 + 9, 4 + 9)) << Hex(key);
        EXPECT_EQ(kRed, dst.At(4 + 5, 4 + 5)) << Hex(key);
        EXPECT_EQ(kRed, dst.At(4 + 15, 4 + 15)) << Hex(key);
        EXPECT_EQ(kGrey, dst.At(4 + 16, 4 + 16)) << Hex(key);   // not stretched to 32 x 32
        EXPECT_EQ(kGrey, dst.At(30, 10)) << Hex(key);
        // The system's blit draws the same over the same size.
        CCanvas other(32, 32, kGrey);
        // The same blue pixel as in dst, since the two canvases are compared pixel by pixel below.
        SetPixel(other.dc, 5, 5, kBlue);
        ASSERT_TRUE(TransparentBltSafe(other.dc, 4, 4, 16, 16, src.dc, 0, 0, 16, 16, key));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(dst.At(x, y), other.At(x, y)) << x << "," << y;
    }
}

TEST(TransparentBlit, WholeBitmapUnscaledOrStretchedWithItsCornerAsKey)
{
    HDC screen = GetDC(nullptr);
    // Made for the screen DC: a bitmap compatible with a fresh memory DC would be monochrome and
    // lose the colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
    ReleaseDC(nullptr, screen);
    {
        CCanvas paint(1, 1);
        const HGDIOBJ old = SelectObject(paint.dc, bmp);
        const RECT all{0, 0, 4, 4}, inner{1, 1, 3, 3};
        HBRUSH m = CreateSolidBrush(kMagenta), r = CreateSolidBrush(kRed);
        FillRect(paint.dc, &all, m);
        FillRect(paint.dc, &inner, r);
        DeleteObject(m);
        DeleteObject(r);
        // A bitmap can be selected into only one DC at a time, so it must leave this one before
        // the draw calls below can use it.
        SelectObject(paint.dc, old);
    }
    CCanvas c(20, 20, kGreen);
    const RECT big{2, 2, 18, 18};
    // CLR_INVALID asks for the key to be taken from the bitmap's corner, here magenta. Drawn at
    // (2, 2), the red source pixel (1, 1) lands at (3, 3).
    ASSERT_TRUE(DrawTransparentBitmap(c.dc, &big, bmp, CLR_INVALID, FALSE));
    EXPECT_EQ(kRed, c.At(3, 3));
    EXPECT_EQ(kGreen, c.At(2, 2));   // the corner's colour is the key
    EXPECT_EQ(kGreen, c.At(5, 5));   // drawn once, at its own size
    c.Fill(kGreen);
    // Stretched from 4 to 16 pixels each source pixel covers 4 x 4: (10, 10) comes from the red
    // (2, 2), and (3, 3) from the keyed corner.
    ASSERT_TRUE(DrawTransparentBitmap(c.dc, &big, bmp, CLR_INVALID, TRUE));
    EXPECT_EQ(kRed, c.At(10, 10));
    EXPECT_EQ(kGreen, c.At(3, 3));
    // The part-of-a-bitmap form under its other name.
    c.Fill(kGreen);
    const RECT part{1, 1, 3, 3};
    // Only the red 2 x 2 middle is taken, unscaled. It covers 2 to 3 both ways, and (4, 4) is the
    // first pixel outside.
    ASSERT_TRUE(DrawTransparentBitmapPart(c.dc, &big, bmp, &part, kMagenta, FALSE));
    EXPECT_EQ(kRed, c.At(2, 2));
    EXPECT_EQ(kGreen, c.At(4, 4));
    DeleteObject(bmp);
}

TEST(ResourceImage, PngInAnyCaseKeyOnlyOnBitmapsAndGreyWeights)
{
    CResFile res;
    res.Add(u"PNG", 0, u"PIC", 0, StripPng());
    res.Add(nullptr, 2, u"BMP1", 0, StripDib());
    TempDir dir;
    const std::string path = dir.Join("images.res");
    ASSERT_TRUE(WriteFileBytes(path, res.bytes.data(), res.bytes.size()));
    HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    // The type name is matched in any case. A null type looks for a PNG first and falls back to a
    // bitmap.
    for (const char16_t* type : {u"png", u"Png", u"PNG", static_cast<const char16_t*>(nullptr)}) {
        CResourceImage img;
        ASSERT_TRUE(img.Load(module, type, u"PIC")) << (type ? "typed" : "null");
        EXPECT_TRUE(img.IsPng());
        EXPECT_EQ(4, img.GetWidth());
    }
    CResourceImage missing;
    EXPECT_FALSE(missing.Load(module, u"PNG", u"NOPE"));
    EXPECT_FALSE(missing.IsLoaded());
    CResourceImage png, bmp;
    ASSERT_TRUE(png.Load(module, nullptr, u"PIC"));
    ASSERT_TRUE(bmp.Load(module, nullptr, u"BMP1"));   // no PNG of that name: the bitmap
    EXPECT_FALSE(bmp.IsPng());
    CCanvas c(20, 10, kGrey);
    {
        // The inner scope ends the Graphics object before the canvas is read, so its drawing is
        // finished by then.
        Gdiplus::Graphics g(c.dc);
        png.Draw(&g, 0, 0, 0, 0, 4, 2, kMagenta);
        bmp.Draw(&g, 5, 0, 0, 0, 4, 2, kMagenta);
        // The strip starts at x = 10 with the key colour. Red, green and blue follow at 11, 12 and
        // 13, which are the pixels checked for their grey.
        bmp.DrawGrayStretched(&g, 10, 0, 4, 2, 0, 0, 4, 2, CLR_INVALID);
    }
    EXPECT_EQ(kMagenta, c.At(0, 0));   // a PNG carries its own alpha: no key
    EXPECT_EQ(kRed, c.At(1, 0));
    EXPECT_EQ(kGrey, c.At(5, 0));      // the bitmap's key pixel left out
    EXPECT_EQ(kRed, c.At(6, 0));
    EXPECT_EQ(kBlue, c.At(8, 0));
    // Greyed with 0.299 / 0.588 / 0.111 (blue 28, not 29 of 0.114).
    EXPECT_EQ(Hex(RGB(76, 76, 76)), Hex(c.At(11, 0)));
    // 255 * 0.588 is 149.94 and gives 150, so the grey is rounded and not cut.
    EXPECT_EQ(Hex(RGB(150, 150, 150)), Hex(c.At(12, 0)));
    EXPECT_EQ(Hex(RGB(28, 28, 28)), Hex(c.At(13, 0)));
    png.Free();
    EXPECT_FALSE(png.IsPng());
    FreeLibrary(module);
}

TEST(SmallHelpers, SizeGripShadowTextAndSolidFill)
{
    CCanvas c(40, 30, RGB(255, 255, 255));
    const RECT grip{0, 0, 20, 20};
    FillRectSolid(c.dc, &grip, kGrey);
    EXPECT_EQ(kGrey, c.At(10, 10));
    // The right edge of a rectangle is not part of it: the fill ends at x = 19.
    EXPECT_EQ(RGB(255, 255, 255), c.At(20, 10));
    // The line of step k runs where x + y = 40 - k. So (18, 18) is on k = 4, (18, 17) on 5 and
    // (14, 18) on 8, while (17, 17) falls on 6, which is left undrawn.
    DrawSizeGrip(c.dc, &grip, kRed, kBlue);
    EXPECT_EQ(kRed, c.At(18, 18));    // k = 4 from (20, 16) down to the left
    EXPECT_EQ(kBlue, c.At(18, 17));   // k = 5
    EXPECT_EQ(kRed, c.At(14, 18));    // k = 8
    EXPECT_EQ(kGrey, c.At(17, 17));
    // Shadow text: two shades down and right of the text in its colour.
    CCanvas t(120, 30, RGB(255, 255, 255));
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    const HGDIOBJ old = SelectObject(t.dc, font);
    const COLORREF ink = RGB(0, 0, 200);
    // An unusual colour, so the checks below can tell that DrawShadowText put the DC's text colour
    // back, and that CLR_INVALID draws in it.
    SetTextColor(t.dc, RGB(1, 2, 3));
    // Counts exact matches left of the given column. Smoothed edge pixels have mixed colours and
    // are left out, so the checks ask for a minimum and not a fixed number.
    auto count = [&](COLORREF want, int right) {
        int n = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < right; ++x) n += t.At(x, y) == want;
        return n;
    };
    const RECT r{2, 2, 118, 28};
    DrawShadowText(t.dc, u"IIII", -1, &r, DT_SINGLELINE, ink);
    EXPECT_GT(count(ink, 120), 10);
    EXPECT_GT(count(ScaleColorBrightness(ink, 60), 120), 0);
    EXPECT_EQ(RGB(1, 2, 3), GetTextColor(t.dc));
    // Cut with an ellipsis: every draw shows the same cut text, inside.
    t.Fill(RGB(255, 255, 255));
    const RECT narrow{2, 2, 60, 28};
    DrawShadowText(t.dc, u"IIIIIIIIIIIIIIIIIIII", -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS, CLR_INVALID);
    EXPECT_GT(count(RGB(1, 2, 3), 62), 10);
    // The difference is the number of text pixels from column 62 on. The rectangle ends at 60, so
    // uncut text would show up there.
    EXPECT_EQ(0, count(RGB(1, 2, 3), 120) - count(RGB(1, 2, 3), 62));
    DrawShadowText(t.dc, nullptr, 4, &narrow, 0, ink);   // nothing, no fault
    // The font must leave the DC before it is deleted, since a selected object cannot be deleted
    // properly.
    SelectObject(t.dc, old);
    DeleteObject(font);
}
