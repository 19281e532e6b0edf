#include "desktop/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/monitors.h"

namespace {

struct Rgb {
    int r, g, b;
};

int Channel(int c, int percent) { return std::min(c * percent / 100, 255); }

int Lighten(int c, int percent) { return std::min(c + (255 - c) * (percent - 100) / 100, 255); }

void FromHsl(double h, double s, double l, int& r, int& g, int& b)
{
    auto hue = [](double p, double q, double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    double rr = l, gg = l, bb = l;
    if (s > 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        rr = hue(p, q, h + 1.0 / 3);
        gg = hue(p, q, h);
        bb = hue(p, q, h - 1.0 / 3);
    }
    // Truncated, as the kit's HSL conversion does, so both give one shade.
    r = static_cast<int>(rr * 255);
    g = static_cast<int>(gg * 255);
    b = static_cast<int>(bb * 255);
}

// A memory DC with the bitmap selected, released on every path.
class CBitmapDC {
public:
    CBitmapDC(HDC dc, HBITMAP bitmap) : m_dc(CreateCompatibleDC(dc))
    {
        if (m_dc) m_old = SelectObject(m_dc, bitmap);
    }
    ~CBitmapDC()
    {
        if (!m_dc) return;
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    CBitmapDC(const CBitmapDC&) = delete;
    CBitmapDC& operator=(const CBitmapDC&) = delete;
    HDC Get() const { return m_old ? m_dc : nullptr; }

private:
    HDC m_dc;
    HGDIOBJ m_old = nullptr;
};

bool BitmapSize(HBITMAP bitmap, int& width, int& height)
{
    BITMAP bm = {};
    if (GetObjectW(bitmap, sizeof bm, &bm) == 0) return false;
    width = bm.bmWidth;
    height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    return true;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

COLORREF ScaleColorBrightness(COLORREF color, int percent)
{
    Rgb c{GetRValue(color), GetGValue(color), GetBValue(color)};
    if (c.r == 0 && c.g == 0 && c.b == 0) c = {64, 64, 64};
    while (std::max({c.r, c.g, c.b}) < 48) c = {c.r * 2, c.g * 2, c.b * 2};
    const int darkest = std::max({c.r * percent / 100, c.g * percent / 100, c.b * percent / 100});
    if (percent <= 100) {
        if (darkest >= 48)
            return RGB(BYTE(Channel(c.r, percent)), BYTE(Channel(c.g, percent)), BYTE(Channel(c.b, percent)));
        percent = percent / 2 + 100;
    } else if (darkest > 250) {
        percent -= 100;
        return RGB(BYTE(Channel(c.r, percent)), BYTE(Channel(c.g, percent)), BYTE(Channel(c.b, percent)));
    }
    return RGB(BYTE(Lighten(c.r, percent)), BYTE(Lighten(c.g, percent)), BYTE(Lighten(c.b, percent)));
}

void GetLightAndDarkShades(COLORREF color, COLORREF* light, COLORREF* dark)
{
    if (light) *light = ScaleColorBrightness(color, 170);
    if (dark) *dark = ScaleColorBrightness(color, 50);
}

COLORREF ScaleColorLightness(COLORREF color, double factor, BOOL limit)
{
    const double r = GetRValue(color) / 255.0, g = GetGValue(color) / 255.0, b = GetBValue(color) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double h = 0, s = 0, l = (mx + mn) / 2;
    if (mx > mn) {
        const double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
        h /= 6;
    }
    l = std::max(l, 0.1);
    double scaled = l * factor;
    // Only brightening turns round: a colour too light to brighten darkens.
    if (factor > 1 && limit && scaled > 0.99) scaled = l / factor;
    l = std::min(scaled, 1.0);
    int rr, gg, bb;
    FromHsl(h, s, l, rr, gg, bb);
    return RGB(BYTE(std::clamp(rr, 0, 255)), BYTE(std::clamp(gg, 0, 255)), BYTE(std::clamp(bb, 0, 255)));
}

void BlitBitmap(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int srcX, int srcY)
{
    CBitmapDC mem(dc, bitmap);
    if (mem.Get()) BitBlt(dc, x, y, width, height, mem.Get(), srcX, srcY, SRCCOPY);
}

void DrawBitmapInRect(HDC dc, const RECT* rect, HBITMAP bitmap)
{
    int bw = 0, bh = 0;
    if (!rect || !BitmapSize(bitmap, bw, bh)) return;
    CBitmapDC mem(dc, bitmap);
    if (!mem.Get()) return;
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w == bw && h == bh) BitBlt(dc, rect->left, rect->top, w, h, mem.Get(), 0, 0, SRCCOPY);
    else StretchBlt(dc, rect->left, rect->top, w, h, mem.Get(), 0, 0, bw, bh, SRCCOPY);
}

void DrawIconStretched(HDC dc, HICON icon, const RECT* rect)
{
    // The layer's icons carry their mask as alpha: one stretched draw does
    // what the mask and colour passes do.
    if (rect) DrawIconEx(dc, rect->left, rect->top, icon, rect->right - rect->left, rect->bottom - rect->top, 0, nullptr, DI_NORMAL);
}

void DrawEmbossedText(HDC dc, LPCWSTR text, int length, const RECT* rect, UINT format, COLORREF color)
{
    if (!rect || !text) return;
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(dc);
    if (color == CLR_INVALID) color = oldColor;
    struct Pass {
        int dx, dy;
        double factor;
    };
    static constexpr Pass kPasses[] = {{-1, -1, 1.4}, {-1, 0, 1.35}, {0, -1, 1.35}, {1, 1, 0.7}, {1, 0, 0.6}, {0, 1, 0.6}};
    for (const Pass& p : kPasses) {
        RECT r = *rect;
        r.left += p.dx, r.right += p.dx, r.top += p.dy, r.bottom += p.dy;
        SetTextColor(dc, ScaleColorLightness(color, p.factor, TRUE));
        DrawTextW(dc, text, length, &r, format);
    }
    RECT r = *rect;
    SetTextColor(dc, color);
    DrawTextW(dc, text, length, &r, format);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

BOOL DrawTransparentBitmap(HDC dc, const RECT* dest, HBITMAP bitmap, const RECT* source, COLORREF transparent,
                           BOOL stretch)
{
    int bw = 0, bh = 0;
    if (!dest || !BitmapSize(bitmap, bw, bh)) return FALSE;
    CBitmapDC mem(dc, bitmap);
    if (!mem.Get()) return FALSE;
    if (transparent == CLR_INVALID) transparent = GetPixel(mem.Get(), 0, 0);
    int w = dest->right - dest->left, h = dest->bottom - dest->top;
    const int sx = source ? source->left : 0, sy = source ? source->top : 0;
    if (stretch) {
        const int sw = source ? source->right - source->left : bw, sh = source ? source->bottom - source->top : bh;
        return TransparentBlt(dc, dest->left, dest->top, w, h, mem.Get(), sx, sy, sw, sh, transparent);
    }
    w = std::min(w, bw);
    h = std::min(h, bh);
    return TransparentBlt(dc, dest->left, dest->top, w, h, mem.Get(), sx, sy, w, h, transparent);
}

BOOL GetWorkAreaForRect(const RECT* rect, RECT* work)
{
    if (!rect || !work) return FALSE;
    if (HMONITOR m = MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST)) {
        MONITORINFO info = {sizeof info};
        if (GetMonitorInfoW(m, &info)) {
            *work = info.rcWork;
            return TRUE;
        }
    }
    return SystemParametersInfoW(SPI_GETWORKAREA, 0, work, 0);
}

void GetWorkAreaForPoint(POINT pt, RECT* work)
{
    if (!work) return;
    if (HMONITOR m = MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST)) {
        MONITORINFO info = {sizeof info};
        if (GetMonitorInfoW(m, &info)) {
            *work = info.rcWork;
            return;
        }
    }
    SystemParametersInfoW(SPI_GETWORKAREA, 0, work, 0);
}

int KeepRectInWorkArea(RECT* rect)
{
    RECT work;
    if (!rect || !GetWorkAreaForRect(rect, &work)) return 0;
    auto shift = [](LONG& a, LONG& b, LONG by) { a += by, b += by; };
    if (rect->left < work.left) shift(rect->left, rect->right, work.left - rect->left);
    if (rect->right > work.right) shift(rect->left, rect->right, work.right - rect->right);
    if (rect->top < work.top) shift(rect->top, rect->bottom, work.top - rect->top);
    if (rect->bottom > work.bottom) shift(rect->top, rect->bottom, work.bottom - rect->bottom);
    return 1;
}

HBITMAP CreateDibFromBitmapImage(const void* image, size_t length)
{
    constexpr size_t kFileHeader = 14, kInfoHeader = 40;
    const auto* p = static_cast<const uint8_t*>(image);
    if (!p || length < kFileHeader + kInfoHeader || U16(p) != 0x4D42) return nullptr;
    const uint8_t* h = p + kFileHeader;
    if (U32(h) != kInfoHeader || U32(h + 16) != BI_RGB) return nullptr;
    const int32_t width = static_cast<int32_t>(U32(h + 4));
    const int32_t height = static_cast<int32_t>(U32(h + 8));
    const uint16_t bits = U16(h + 14);
    if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    const uint64_t rowBytes = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    const uint64_t pixels = rowBytes * rows;
    const uint64_t declared = U32(h + 20);
    const uint64_t needed = declared ? std::min(declared, pixels) : pixels;
    const uint64_t offset = U32(p + 10);
    if (pixels > (uint64_t(1) << 31) || offset > length || needed > length - offset) return nullptr;

    // The header and its colour table, as the file holds them.
    uint64_t colours = bits <= 8 ? (U32(h + 32) ? U32(h + 32) : uint64_t(1) << bits) : 0;
    if (colours > 256 || kFileHeader + kInfoHeader + colours * 4 > offset) return nullptr;
    std::vector<uint8_t> info(kInfoHeader + 256 * 4, 0);
    std::memcpy(info.data(), h, kInfoHeader + colours * 4);
    void* bitsOut = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bitsOut,
                                   nullptr, 0);
    if (!dib || !bitsOut) {
        if (dib) DeleteObject(dib);
        return nullptr;
    }
    std::memcpy(bitsOut, p + offset, static_cast<size_t>(needed));
    return dib;
}
