// A memory DC over a 32-bit bitmap for the kit's pixel probes.
#pragma once

#include <cstdio>
#include <string>

#include "platform/wingdi.h"

namespace uikit_test {

// Construction selects a fresh bitmap into the DC and fills it, so drawing through dc lands on a
// known background that At reads back.
struct CCanvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    int width, height;
    CCanvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : width(w), height(h)
    {
        bitmap = CreateCompatibleBitmap(dc, w, h);
        old = SelectObject(dc, bitmap);
        Fill(fill);
    }
    ~CCanvas()
    {
        // The bitmap must leave the DC before it can be deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    CCanvas(const CCanvas&) = delete;
    CCanvas& operator=(const CCanvas&) = delete;
    void Fill(COLORREF c, RECT r = {0, 0, 0, 0})
    {
        // A rectangle whose right and bottom are both 0, as by default, means the whole canvas.
        if (r.right == 0 && r.bottom == 0) r = RECT{0, 0, width, height};
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
};

// COLORREF keeps red in the low byte, so RGB(255, 0, 0) gives "0000FF".
inline std::string Hex(COLORREF c)
{
    char s[16];
    std::snprintf(s, sizeof s, "%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return s;
}

} // namespace uikit_test
