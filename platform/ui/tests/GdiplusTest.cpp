// The GDI+ subset: ARGB bitmaps, pictures decoded from resource streams,
// drawing with a colour key and a colour matrix, PNG written for other
// tools to read.
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/gdiplus.h"
#include "platform/resources.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace Gdiplus;

namespace {

// A 32-bit DC of w by h, filled with one colour.
struct CCanvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    CCanvas(int w, int h, COLORREF fill)
    {
        bitmap = CreateCompatibleBitmap(nullptr, w, h);
        old = SelectObject(dc, bitmap);
        const RECT all{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(fill);
        FillRect(dc, &all, b);
        // FillRect takes the brush as an argument and it is never selected into the DC, so it can
        // be deleted at once.
        DeleteObject(b);
    }
    ~CCanvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// Finds, loads and locks a resource of the running module and copies its bytes into a memory
// stream. The result is null if the resource does not exist; otherwise the caller owns one
// reference and has to Release it.
IStream* ResourceStream(WORD id, LPCWSTR type)
{
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (!r) return nullptr;
    return SHCreateMemStream(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r));
}

// Looks up the encoder whose MIME type equals the argument. ASSERT macros cannot be used in a
// function that returns a value, so a missing encoder is recorded with ADD_FAILURE and the test
// goes on with an empty CLSID.
CLSID EncoderFor(const std::u16string& mime)
{
    UINT count = 0, size = 0;
    GetImageEncodersSize(&count, &size);
    std::vector<ImageCodecInfo> codecs(count);
    GetImageEncoders(count, size, codecs.data());
    for (const ImageCodecInfo& c : codecs)
        if (mime == c.MimeType) return c.Clsid;
    ADD_FAILURE() << "no encoder";
    return CLSID{};
}

} // namespace

TEST(Gdiplus, PngFromAResourceStreamKeepsItsAlpha)
{
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    ASSERT_EQ(Ok, GdiplusStartup(&token, &input, nullptr));
    IStream* s = ResourceStream(IDR_STRIP, u"PNG");
    ASSERT_TRUE(s);
    Bitmap strip(s);
    // The test gives up its reference before it reads size and pixels, so the bitmap may not
    // depend on it.
    s->Release();
    // A constructor cannot return a status, so the result of decoding is asked for here.
    ASSERT_EQ(Ok, strip.GetLastStatus());
    EXPECT_EQ(4u, strip.GetWidth());
    EXPECT_EQ(1u, strip.GetHeight());
    EXPECT_EQ(PixelFormat32bppARGB, strip.GetPixelFormat());
    Color c;
    strip.GetPixel(1, 0, &c);
    EXPECT_EQ(Color::MakeARGB(255, 0, 255, 0), c.GetValue());
    strip.GetPixel(3, 0, &c);
    EXPECT_EQ(0, c.GetA());

    // Drawn on a grey DC: the transparent cell leaves the grey.
    CCanvas canvas(4, 1, RGB(128, 128, 128));
    Graphics g(canvas.dc);
    ASSERT_EQ(Ok, g.DrawImage(&strip, Rect(0, 0, 4, 1), 0, 0, 4, 1, UnitPixel));
    // Cell 0 is opaque and replaces the grey, while cell 3 with alpha 0 leaves it.
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(canvas.dc, 0, 0));
    EXPECT_EQ(RGB(128, 128, 128), GetPixel(canvas.dc, 3, 0));

    // Bytes that are no picture are refused.
    const BYTE junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    // The bytes begin like a PNG signature but differ from the fifth byte on, so a check of the
    // first four alone would not refuse them.
    IStream* bad = SHCreateMemStream(junk, sizeof junk);
    Bitmap broken(bad);
    bad->Release();
    EXPECT_EQ(UnknownImageFormat, broken.GetLastStatus());
    Bitmap missing(u"/nonexistent/strip.png");
    EXPECT_EQ(FileNotFound, missing.GetLastStatus());
    GdiplusShutdown(token);
}

TEST(Gdiplus, ColourKeyAndColourMatrixApplyToTheSourceRectangle)
{
    // A GDI bitmap turned into a GDI+ one: row 0 (10, 20, 30), row 1
    // (200, 100, 50).
    HBITMAP bmp = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_COLOUR));
    ASSERT_TRUE(bmp);
    Bitmap picture(bmp, nullptr);
    // The picture is measured and drawn after this, so it needs pixels of its own.
    DeleteObject(bmp);
    ASSERT_EQ(Ok, picture.GetLastStatus());
    ASSERT_EQ(5u, picture.GetWidth());

    // The flags choose which attributes are set; row0 and row1 are the colours expected on the
    // canvas for the two picture rows.
    struct Case {
        const char* name;
        bool key;
        bool grey;
        COLORREF row0, row1;
    };
    // The grey weights of the program's greyed pictures: 0.299, 0.588, 0.111.
    const BYTE grey1 = static_cast<BYTE>(std::lround(200 * 0.299 + 100 * 0.588 + 50 * 0.111));
    // The last case also fixes the order: the key is compared with the original colour. Were the
    // matrix applied first, (10, 20, 30) would already be grey 18 and no longer match the key.
    const Case cases[] = {
        {"plain", false, false, RGB(10, 20, 30), RGB(200, 100, 50)},
        {"key", true, false, RGB(255, 255, 255), RGB(200, 100, 50)},
        {"key and grey", true, true, RGB(255, 255, 255), RGB(grey1, grey1, grey1)},
    };
    // Rows stand for the input channels and columns for the output, so red, green and blue all
    // receive the same weighted sum. The fourth row passes alpha through unchanged.
    ColorMatrix greyed{{{0.299f, 0.299f, 0.299f, 0, 0},
                        {0.588f, 0.588f, 0.588f, 0, 0},
                        {0.111f, 0.111f, 0.111f, 0, 0},
                        {0, 0, 0, 1, 0},
                        {0, 0, 0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCanvas canvas(10, 4, RGB(255, 255, 255));
        ImageAttributes a;
        // The lower and upper bounds are equal, so exactly one colour drops out.
        if (c.key) a.SetColorKey(Color(10, 20, 30), Color(10, 20, 30));
        if (c.grey) a.SetColorMatrix(&greyed);
        Graphics g(canvas.dc);
        // Columns 1-2 of the picture stretched to 4 by 4 at (2, 0).
        ASSERT_EQ(Ok, g.DrawImage(&picture, Rect(2, 0, 4, 4), 1, 0, 2, 2, UnitPixel, &a));
        // Each source pixel becomes a 2 by 2 block: picture row 0 fills canvas rows 0 and 1, row 1
        // fills rows 2 and 3. The samples at y = 0 and y = 3 stay away from the seam, where
        // scaling could mix the two colours.
        EXPECT_EQ(c.row0, GetPixel(canvas.dc, 3, 0));
        EXPECT_EQ(c.row1, GetPixel(canvas.dc, 3, 3));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(canvas.dc, 1, 3));   // left of the target
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(canvas.dc, 6, 3));   // right of it
    }
}

TEST(Gdiplus, ArgbBitmapsDrawIntoEachOtherAndSaveAsPng)
{
    Bitmap frame(3, 2, PixelFormat32bppARGB);
    ASSERT_EQ(Ok, frame.GetLastStatus());
    Color c;
    frame.GetPixel(0, 0, &c);
    EXPECT_EQ(0u, c.GetValue());   // starts transparent
    Bitmap dot(1, 1);
    dot.SetPixel(0, 0, Color(128, 0, 0, 255));
    Graphics g(&frame);
    // Blue with alpha 128 over a fully transparent pixel keeps both its colour and its alpha,
    // which is why the text dump shows (0,0,255,128) at 1,1.
    ASSERT_EQ(Ok, g.DrawImage(&dot, 1, 1));
    frame.SetPixel(2, 0, Color(255, 255, 0, 0));

    TempDir dir;
    const std::string path = dir.Join("frame.png");
    // Widening byte by byte is right for ASCII paths only.
    const std::u16string wide(path.begin(), path.end());
    const CLSID png = EncoderFor(u"image/png");
    ASSERT_EQ(Ok, frame.Save(wide.c_str(), &png));
    std::string txt;
    // The txt output lists each pixel as "x,y: (r,g,b,a)", so the file is judged by another
    // program's PNG reader and not just by the one under test.
    ASSERT_EQ(0, RunTool("convert '" + path + "' txt:-", &txt));
    EXPECT_NE(std::string::npos, txt.find("2,0: (255,0,0,255)")) << txt;
    EXPECT_NE(std::string::npos, txt.find("1,1: (0,0,255,128)")) << txt;
    EXPECT_NE(std::string::npos, txt.find("0,0: (0,0,0,0)")) << txt;

    // An unknown encoder is refused and the file stays as it was.
    const CLSID none{};
    EXPECT_EQ(InvalidParameter, frame.Save(wide.c_str(), &none));
    Bitmap back(wide.c_str());
    ASSERT_EQ(Ok, back.GetLastStatus());
    back.GetPixel(2, 0, &c);
    EXPECT_EQ(Color::MakeARGB(255, 255, 0, 0), c.GetValue());
}
