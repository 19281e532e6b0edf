/*
 * Holds a 24-bit image in a DIB section that can be filled, bevelled and drawn, loads pictures
 * from resources through GDI+, and offers GDI helpers for transparent blits, size grips and
 * shadowed text. CDib24 works directly on its pixel rows, which run bottom-up, and lends out a
 * counted memory DC when GDI needs the bitmap selected. CResourceImage keeps the stream or bitmap
 * behind its GDI+ image for as long as that image lives. Its drawing methods all end in DrawWith,
 * which applies the key colour and the greying.
 */
#include "uikit/Dib24.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/winuser.h"
#include "platform/wstr.h"

namespace {

constexpr double kPi = 3.1415926;

COLORREF KeyOf(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// A resource type can be a small integer in place of a pointer, so that is ruled out before the
// string is read.
bool EqualsPng(LPCWSTR type) { return type && !IS_INTRESOURCE(type) && WcsICmp(type, u"PNG") == 0; }

// A memory DC over a bitmap of its own, both deleted with it.
struct CScratch {
    // The order of these members matters: they are initialised as declared, and old needs both the
    // DC and the bitmap.
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    // The colour bitmap is made to match like and not the new DC, because a fresh memory DC holds
    // a monochrome bitmap and would yield another one.
    CScratch(HDC like, int w, int h, bool mono)
        : dc(CreateCompatibleDC(like)),
          bitmap(mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(like, w, h)),
          old(SelectObject(dc, bitmap))
    {
    }
    ~CScratch()
    {
        // A bitmap cannot be deleted while it is selected, so the old one goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
};

} // namespace

CDib24::CDib24()
{
    std::memset(&m_header, 0, sizeof m_header);
    // A reserved byte of 0xFF marks that there is no key colour.
    std::memset(&m_keyColor, 0xFF, sizeof m_keyColor);
}

CDib24::~CDib24() { Free(); }

// A bitmap of the same size is kept with its pixels and resolution, so a caller that needs a blank
// image must clear it. Any other size frees the old bitmap first, even if the new size is then
// refused.
bool CDib24::Create(int width, int height, HDC hdc)
{
    if (m_bits && width == m_header.biWidth && height == m_header.biHeight) return true;
    Free();
    if (width <= 0 || height <= 0) return false;
    // Rows are padded to whole groups of 4 bytes: 5 pixels take 15 bytes, and (120 + 31) / 32 * 4
    // gives 16.
    m_stride = static_cast<UINT>((width * 24 + 31) / 32 * 4);
    m_header.biSize = sizeof(BITMAPINFOHEADER);
    m_header.biWidth = width;
    // A positive height makes the rows bottom-up, so row 0 in memory is the lowest line of the
    // image.
    m_header.biHeight = height;
    m_header.biPlanes = 1;
    m_header.biBitCount = 24;
    m_header.biCompression = BI_RGB;
    m_header.biSizeImage = static_cast<DWORD>(height) * m_stride;
    HDC screen = nullptr;
    if (hdc) {
        m_dpiX = GetDeviceCaps(hdc, LOGPIXELSX);
        m_dpiY = GetDeviceCaps(hdc, LOGPIXELSY);
    } else {
        m_dpiX = m_dpiY = 72;
        hdc = screen = GetDC(nullptr);
    }
    // Converts dots per inch to pixels per metre, rounded to nearest: 96 gives 3779.5 and is
    // stored as 3780.
    m_header.biXPelsPerMeter = static_cast<LONG>(std::floor(m_dpiX * 10000 / 254.0 + 0.5));
    m_header.biYPelsPerMeter = static_cast<LONG>(std::floor(m_dpiY * 10000 / 254.0 + 0.5));
    BITMAPINFO info{};
    info.bmiHeader = m_header;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(hdc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<BYTE*>(bits);
    // Either part missing counts as failure, and Free brings the object back to its empty state.
    if (!m_bitmap || !m_bits) Free();
    if (screen) ReleaseDC(nullptr, screen);
    return m_bits != nullptr;
}

// Drops the memory DC whatever its count, so a DC obtained from GetMemDC must not be used after
// this. The bitmap has to leave the DC before it can be deleted. The key colour survives.
void CDib24::Free()
{
    if (m_memDC) {
        SelectObject(m_memDC, m_oldBitmap);
        DeleteDC(m_memDC);
        m_memDC = nullptr;
        m_oldBitmap = nullptr;
    }
    m_memDCRefs = 0;
    if (m_bitmap) DeleteObject(m_bitmap);
    m_bitmap = nullptr;
    m_bits = nullptr;
    m_header.biWidth = m_header.biHeight = 0;
    m_header.biSizeImage = 0;
    m_stride = 0;
}

void CDib24::SetKeyColor(COLORREF key)
{
    if (key == CLR_INVALID) {
        std::memset(&m_keyColor, 0xFF, sizeof m_keyColor);
        return;
    }
    // The reserved byte of 0 keeps a white key distinct from the state without a key.
    m_keyColor = RGBQUAD{GetBValue(key), GetGValue(key), GetRValue(key), 0};
}

COLORREF CDib24::GetKeyColor() const { return m_keyColor.rgbReserved == 0xFF ? CLR_INVALID : KeyOf(m_keyColor); }

// Each successful call needs one ReleaseMemDC. The hdc matters just for the first call, which
// creates the DC; later ones get the same DC and raise the count.
HDC CDib24::GetMemDC(HDC hdc)
{
    if (!m_bitmap) return nullptr;
    if (m_memDC) {
        ++m_memDCRefs;
        return m_memDC;
    }
    m_memDC = CreateCompatibleDC(hdc);
    if (!m_memDC) return nullptr;
    m_oldBitmap = SelectObject(m_memDC, m_bitmap);
    m_memDCRefs = 1;
    return m_memDC;
}

void CDib24::ReleaseMemDC()
{
    if (!m_memDC || --m_memDCRefs > 0) return;
    SelectObject(m_memDC, m_oldBitmap);
    DeleteDC(m_memDC);
    m_memDC = nullptr;
    m_oldBitmap = nullptr;
    m_memDCRefs = 0;
}

// Without a key colour the pixels are copied straight across; with one, TransparentBlt leaves out
// the matching pixels. The source rectangle is given from the top of the image in both cases. A
// result of true says that the arguments were usable, not that something was painted.
bool CDib24::StretchDraw(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc)
{
    if (!m_bits || !hdc || wDest == 0 || hDest == 0) return false;
    if (m_keyColor.rgbReserved == 0xFF) {
        const int oldMode = SetStretchBltMode(hdc, COLORONCOLOR);
        // While the bitmap is selected in the memory DC, that DC serves as the source.
        if (m_memDC) {
            StretchBlt(hdc, xDest, yDest, wDest, hDest, m_memDC, xSrc, ySrc, wSrc, hSrc, SRCCOPY);
        } else {
            BITMAPINFO info{};
            info.bmiHeader = m_header;
            // The DIB's rows are bottom-up: the source's top counts from the bottom.
            StretchDIBits(hdc, xDest, yDest, wDest, hDest, xSrc, m_header.biHeight - ySrc - hSrc, wSrc, hSrc, m_bits,
                          &info, DIB_RGB_COLORS, SRCCOPY);
        }
        SetStretchBltMode(hdc, oldMode);
        return true;
    }
    const RECT dest{xDest, yDest, xDest + wDest, yDest + hDest};
    if (RectVisible(hdc, &dest)) {
        // If a caller already holds the DC, this only raises the count, and the release below
        // leaves it alive.
        if (HDC mem = GetMemDC(hdc)) {
            SetStretchBltMode(mem, COLORONCOLOR);
            TransparentBlt(hdc, xDest, yDest, wDest, hDest, mem, xSrc, ySrc, wSrc, hSrc, KeyOf(m_keyColor));
            ReleaseMemDC();
        }
    }
    return true;
}

// A negative width or height stands for the image's own size, whereas 0 makes StretchDraw refuse.
bool CDib24::Draw(HDC hdc, int x, int y, int w, int h)
{
    const int width = m_header.biWidth, height = m_header.biHeight;
    return StretchDraw(hdc, x, y, w < 0 ? width : w, h < 0 ? height : h, 0, 0, width, height);
}

// Mode 0 runs from the bottom row up, mode 1 from left to right, and mode 2 from the edge inwards
// in nested frames.
bool CDib24::GradientFill(COLORREF startColor, COLORREF endColor, int mode, bool sine)
{
    if (!m_bits || mode < 0 || mode > 2) return false;
    const int width = m_header.biWidth, height = m_header.biHeight;
    // The channels are in blue, green, red order, as the pixels lie in memory.
    const int start[3] = {GetBValue(startColor), GetGValue(startColor), GetRValue(startColor)};
    const int diff[3] = {GetBValue(endColor) - start[0], GetGValue(endColor) - start[1], GetRValue(endColor) - start[2]};
    auto step = [&](int k, int n, BYTE (&out)[3]) {
        for (int c = 0; c < 3; ++c) {
            // Since k stays below n, the end colour is approached but not reached: from 0 to 255
            // in 10 steps, the last linear value is 9 * 255 / 10 = 229. The sine rises faster at
            // first: step 5 gives 180 in place of 127.
            const int v = sine ? start[c] + static_cast<int>(diff[c] * std::sin(k * kPi / n * 0.5)) : start[c] + k * diff[c] / n;
            out[c] = static_cast<BYTE>(std::clamp(v, 0, 255));
        }
    };
    auto put = [&](int col, int row, const BYTE (&c)[3]) { std::memcpy(m_bits + row * m_stride + col * 3, c, 3); };
    BYTE c[3];
    if (mode == 0) {
        for (int row = 0; row < height; ++row) {
            step(row, height, c);
            for (int col = 0; col < width; ++col) put(col, row, c);
        }
    } else if (mode == 1) {
        for (int col = 0; col < width; ++col) {
            step(col, width, c);
            put(col, 0, c);
        }
        // All rows are alike in this mode, so the finished row 0 is copied without its padding.
        for (int row = 1; row < height; ++row) std::memcpy(m_bits + row * m_stride, m_bits, static_cast<size_t>(width) * 3);
    } else {
        // Rounding up includes the middle line of an odd size: 5 pixels need 3 frames.
        const int n = (std::min(width, height) + 1) / 2;
        for (int k = 0; k < n; ++k) {
            step(k, n, c);
            for (int col = k; col <= width - 1 - k; ++col) {
                put(col, k, c);
                put(col, height - 1 - k, c);
            }
            for (int row = k; row <= height - 1 - k; ++row) {
                put(k, row, c);
                put(width - 1 - k, row, c);
            }
        }
    }
    return true;
}

// Scales the existing pixels by a percentage instead of painting fixed colours, so the picture
// stays visible under the bevel. Frames run from the edge inwards and stop when they would cross.
// A count of 1 or less draws one frame with fixed strengths.
bool CDib24::DrawBevel(int count, bool sunken)
{
    if (!m_bits) return false;
    const int width = m_header.biWidth, height = m_header.biHeight;
    // One line of pixels in image coordinates (y down), from (x, y) on
    // `length` steps of (dx, dy), clipped to the bitmap.
    auto line = [&](int x, int y, int dx, int dy, int length, int percent) {
        bool decided = false;
        for (int i = 0; i < length; ++i, x += dx, y += dy) {
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            // Here y counts from the top, so the row is turned round for the bottom-up bits.
            BYTE* p = m_bits + (height - 1 - y) * m_stride + x * 3;
            if (!decided) {
                // The first pixel decides for the line: near white darkens,
                // near black lightens, so the bevel stays visible.
                decided = true;
                // A light edge of 135 on near white becomes 10000 / 135 = 74, and a dark edge of
                // 60 on near black becomes 160. The parameter is a copy, so each line decides for
                // itself.
                if (p[2] > 220 && p[1] > 220 && p[0] > 220 && percent > 100) percent = 10000 / percent;
                else if (p[2] < 30 && p[1] < 30 && p[0] < 30 && percent < 100) percent += 100;
            }
            for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>(std::min(255, p[c] * percent / 100));
        }
    };
    int l = 0, t = 0, r = width - 1, b = height - 1;
    const int frames = std::max(count, 1);
    for (int i = 0; i < frames; ++i, ++l, ++t, --r, --b) {
        int light = 135, dark = 60;
        if (count > 1) {
            // The strength swells and then fades out: the first frame gets 135 and 64, the peak a
            // third of the way in is about 150 and 50, and the innermost frame hardly changes the
            // pixels.
            const double s = std::sin((i * 0.75 / (count - 1) + 0.25) * kPi);
            light = static_cast<int>((1 + s / 2) * 100);
            dark = static_cast<int>((1 - s / 2) * 100);
        }
        if (sunken) std::swap(light, dark);
        if (r < l || b < t) break;
        // The four lengths are chosen so that, in a frame at least two pixels wide and high, no
        // corner is scaled twice.
        line(l, t, 1, 0, r - l, light);          // top, without its right end
        line(l, t + 1, 0, 1, b - t - 1, light);  // left, between top and bottom
        line(l, b, 1, 0, r - l + 1, dark);       // bottom, whole
        line(r, t, 0, 1, b - t, dark);           // right, down to the bottom
    }
    return true;
}

// On success the caller owns the stream and must release it. An empty resource counts as missing.
bool LoadResourceStream(HMODULE module, LPCWSTR type, LPCWSTR name, IStream** stream)
{
    if (!stream) return false;
    *stream = nullptr;
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return false;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return false;
    // A stream over a copy of the bytes, released with the stream.
    *stream = SHCreateMemStream(static_cast<const BYTE*>(data), size);
    return *stream != nullptr;
}

// The image goes first because GDI+ may still read from the stream or bitmap it was built on.
void CResourceImage::Free()
{
    delete m_image;
    m_image = nullptr;
    if (m_stream) m_stream->Release();
    m_stream = nullptr;
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
    m_isPng = 0;
}

// A null type means PNG first and then a bitmap resource of the same name, and so does an explicit
// "PNG". Any other type is looked up only as itself. Whatever was loaded before is gone even if
// this fails.
bool CResourceImage::Load(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    Free();
    if (!type || EqualsPng(type)) {
        if (LoadResourceStream(module, u"PNG", name, &m_stream)) m_isPng = 1;
        else type = RT_BITMAP;
    }
    if (!m_stream) {
        if (type == RT_BITMAP) {
            m_hBitmap = LoadBitmapW(module, name);
            if (!m_hBitmap) return false;
            m_image = new Gdiplus::Bitmap(m_hBitmap, nullptr);
        } else if (!LoadResourceStream(module, type, name, &m_stream)) {
            return false;
        }
    }
    if (m_stream) {
        m_image = new Gdiplus::Bitmap(m_stream);
        if (EqualsPng(type)) m_isPng = 1;
    }
    // A picture that does not decode is refused, not kept broken.
    if (m_image->GetLastStatus() != Gdiplus::Ok) {
        Free();
        return false;
    }
    return true;
}

int CResourceImage::GetWidth() const { return m_image ? static_cast<int>(m_image->GetWidth()) : 0; }
int CResourceImage::GetHeight() const { return m_image ? static_cast<int>(m_image->GetHeight()) : 0; }

void CResourceImage::DrawWith(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest, int xSrc,
                              int ySrc, int wSrc, int hSrc, COLORREF keyColor, bool grey)
{
    if (!m_image || !graphics) return;
    const Gdiplus::Rect dest(xDest, yDest, wDest, hDest);
    // The key is ignored for PNG pictures, which can carry their own transparency.
    const bool keyed = keyColor != CLR_INVALID && !m_isPng;
    if (!keyed && !grey) {
        graphics->DrawImage(m_image, dest, xSrc, ySrc, wSrc, hSrc, Gdiplus::UnitPixel, nullptr);
        return;
    }
    Gdiplus::ImageAttributes attributes;
    if (keyed) {
        const Gdiplus::Color key(255, GetRValue(keyColor), GetGValue(keyColor), GetBValue(keyColor));
        // With the same colour as lower and upper bound, only exact matches become transparent.
        attributes.SetColorKey(key, key);
    }
    if (grey) {
        // Weights 0.299 / 0.588 / 0.111, as the kit has always greyed.
        const Gdiplus::ColorMatrix matrix = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                              {0.588f, 0.588f, 0.588f, 0, 0},
                                              {0.111f, 0.111f, 0.111f, 0, 0},
                                              {0, 0, 0, 1, 0},
                                              {0, 0, 0, 0, 1}}};
        attributes.SetColorMatrix(&matrix);
    }
    graphics->DrawImage(m_image, dest, xSrc, ySrc, wSrc, hSrc, Gdiplus::UnitPixel, &attributes);
}

void CResourceImage::Draw(Gdiplus::Graphics* graphics, int xDest, int yDest, int xSrc, int ySrc, int width, int height,
                          COLORREF keyColor)
{
    DrawWith(graphics, xDest, yDest, width, height, xSrc, ySrc, width, height, keyColor, false);
}

void CResourceImage::DrawStretched(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest, int xSrc,
                                   int ySrc, int wSrc, int hSrc, COLORREF keyColor)
{
    DrawWith(graphics, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, keyColor, false);
}

void CResourceImage::DrawGrayStretched(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest,
                                       int xSrc, int ySrc, int wSrc, int hSrc, COLORREF keyColor)
{
    DrawWith(graphics, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, keyColor, true);
}

BOOL TransparentBltSafe(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                        int wSrc, int hSrc, COLORREF keyColor)
{
    // The layer's TransparentBlt is always there: no library to load.
    return TransparentBlt(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, keyColor);
}

// Builds the result in a scratch copy of the target and blits it back in one go, so no
// half-finished state shows. It relies on two GDI rules: colour to monochrome gives 1 where a
// pixel equals the source DC's background colour, and monochrome to colour turns 1 into the target
// DC's background colour and 0 into its text colour. The destination size is not used.
BOOL TransparentBltMasked(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                          int wSrc, int hSrc, COLORREF keyColor)
{
    // One mapping mode (pixels) everywhere: the source size needs no
    // conversion. Nothing is stretched.
    const int w = wSrc, h = hSrc;
    if (w <= 0 || h <= 0) return FALSE;
    CScratch work(hdcDest, w, h, false), mask(hdcDest, w, h, true);
    BitBlt(work.dc, 0, 0, w, h, hdcDest, xDest, yDest, SRCCOPY);
    if (keyColor == 0) {
        // Black source pixels give mask 1: the target shows through them.
        const COLORREF oldBk = SetBkColor(hdcSrc, 0);
        BitBlt(mask.dc, 0, 0, w, h, hdcSrc, xSrc, ySrc, SRCCOPY);
        SetBkColor(hdcSrc, oldBk);
        BitBlt(work.dc, 0, 0, w, h, mask.dc, 0, 0, SRCAND);
        // Black source pixels add nothing in the OR, and the others land on pixels the mask has
        // made black.
        BitBlt(work.dc, 0, 0, w, h, hdcSrc, xSrc, ySrc, SRCPAINT);
    } else {
        // The copy is needed because the source's key pixels are blanked below, which must not
        // happen in the caller's DC.
        CScratch copy(hdcDest, w, h, false), inverse(hdcDest, w, h, true);
        BitBlt(copy.dc, 0, 0, w, h, hdcSrc, xSrc, ySrc, SRCCOPY);
        SetBkColor(copy.dc, keyColor);
        BitBlt(mask.dc, 0, 0, w, h, copy.dc, 0, 0, SRCCOPY);   // key pixels 1
        // The copy is the target of a monochrome blit further down, where a 1 must become white so
        // that the AND keeps the pixel.
        SetBkColor(copy.dc, RGB(255, 255, 255));
        BitBlt(inverse.dc, 0, 0, w, h, mask.dc, 0, 0, NOTSRCCOPY);
        BitBlt(work.dc, 0, 0, w, h, mask.dc, 0, 0, SRCAND);      // the target where the key was
        BitBlt(copy.dc, 0, 0, w, h, inverse.dc, 0, 0, SRCAND);   // the source elsewhere
        // A key pixel is now the target OR 0, and any other is 0 OR the source.
        BitBlt(work.dc, 0, 0, w, h, copy.dc, 0, 0, SRCPAINT);
    }
    BitBlt(hdcDest, xDest, yDest, w, h, work.dc, 0, 0, SRCCOPY);
    return TRUE;
}

// Without stretching, the bitmap keeps its size and is cut off at the rectangle. The bitmap must
// not be selected into another DC, since it has to be selected here.
BOOL DrawTransparentBitmap(HDC hdc, const RECT* rect, HBITMAP bitmap, COLORREF keyColor, BOOL stretch)
{
    BITMAP bm{};
    if (!rect || !GetObjectW(bitmap, sizeof bm, &bm)) return FALSE;
    const int bw = bm.bmWidth, bh = std::abs(bm.bmHeight);
    HDC mem = CreateCompatibleDC(hdc);
    const HGDIOBJ old = SelectObject(mem, bitmap);
    // Without a given key, the top left pixel is taken as the background.
    if (keyColor == CLR_INVALID) keyColor = GetPixel(mem, 0, 0);
    BOOL done;
    if (stretch) {
        done = TransparentBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, mem, 0, 0,
                              bw, bh, keyColor);
    } else {
        const int w = std::min<int>(rect->right - rect->left, bw), h = std::min<int>(rect->bottom - rect->top, bh);
        done = TransparentBlt(hdc, rect->left, rect->top, w, h, mem, 0, 0, w, h, keyColor);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    return done;
}

// Draws three pairs of diagonals across the lower right corner. Each line in color2 lies one pixel
// further from the corner than its partner in color1, as with 4 and 5.
void DrawSizeGrip(HDC hdc, const RECT* rect, COLORREF color1, COLORREF color2)
{
    const COLORREF colors[2] = {color1, color2};
    const int steps[2][3] = {{4, 8, 12}, {5, 9, 13}};
    for (int pass = 0; pass < 2; ++pass) {
        HPEN pen = CreatePen(PS_SOLID, 1, colors[pass]);
        const HGDIOBJ old = SelectObject(hdc, pen);
        for (int k : steps[pass]) {
            MoveToEx(hdc, rect->right, rect->bottom - k, nullptr);
            LineTo(hdc, rect->right - k, rect->bottom);
        }
        SelectObject(hdc, old);
        DeleteObject(pen);
    }
}

// Draws the text three times in derived shadow colours, shifted right and down, and then once
// unshifted on top. The order matters because the last draw must cover the others. A negative
// length means that the text is terminated.
void DrawShadowText(HDC hdc, LPCWSTR text, int length, const RECT* rect, UINT format, COLORREF color)
{
    if (!text) return;
    if (length < 0) length = static_cast<int>(WcsLen(text));
    constexpr UINT kEllipsis = DT_WORD_ELLIPSIS | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS;
    std::vector<WCHAR> copy;
    const bool ellipsis = (format & kEllipsis) != 0;
    if (ellipsis) {
        try {
            // DT_MODIFYSTRING writes the shortened text back, so it needs a writable copy with
            // spare room. If there is no memory, nothing is drawn.
            copy.assign(static_cast<size_t>(2 * length + 2), 0);
        } catch (const std::bad_alloc&) {
            return;
        }
        std::copy(text, text + length, copy.begin());
    }
    const int oldMode = SetBkMode(hdc, TRANSPARENT);
    const COLORREF oldColor = ::GetTextColor(hdc);
    if (color == CLR_INVALID) color = oldColor;
    auto draw = [&](int dx, int dy, COLORREF c, LPCWSTR s, int n, UINT f) {
        // Every draw gets its own shifted rectangle, so the caller's stays as it was.
        RECT r{rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
        SetTextColor(hdc, c);
        DrawTextW(hdc, s, n, &r, f);
    };
    LPCWSTR shown = text;
    int shownLength = length;
    UINT rest = format;
    if (ellipsis) {
        // The first draw cuts the text; the others draw what it left.
        draw(1, 1, ScaleColorBrightness(color, 70), copy.data(), length, format | DT_MODIFYSTRING);
        shown = copy.data();
        // The cut text may have a new length, so it is read up to its terminator from here on.
        // Dropping the ellipsis flags keeps it from being cut again, which could make the layers
        // differ.
        shownLength = -1;
        rest = format & ~kEllipsis;
    } else {
        draw(1, 1, ScaleColorBrightness(color, 70), shown, shownLength, rest);
    }
    draw(1, 0, ScaleColorBrightness(color, 60), shown, shownLength, rest);
    draw(0, 1, ScaleColorBrightness(color, 60), shown, shownLength, rest);
    draw(0, 0, color, shown, shownLength, rest);
    SetTextColor(hdc, oldColor);
    SetBkMode(hdc, oldMode);
}

// FillRect leaves out the right and bottom edges of the rectangle.
void FillRectSolid(HDC hdc, const RECT* rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, rect, brush);
    DeleteObject(brush);
}
