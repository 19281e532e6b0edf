// Drawing and window-placement helpers of the owner-drawn controls, the
// notification windows and the option pages. None keeps state: every
// memory DC and bitmap selection made here is released before returning.
#pragma once

#include <cstddef>

#include "platform/wingdi.h"
#include "platform/winuser.h"

// A lighter or darker shade of one theme colour (percent below 100
// darkens, above 100 lightens); a shade that would end too dark lightens
// instead and one near white darkens instead.
COLORREF ScaleColorBrightness(COLORREF color, int percent);
// light = 170 %, dark = 50 %; each written only when not null.
void GetLightAndDarkShades(COLORREF color, COLORREF* light, COLORREF* dark);
// The colour with its HSL lightness times factor (the lightness taken as
// at least 0.1, capped at 1); with limit and a factor above 1, divided
// instead when the product would pass 0.99. Channels are truncated.
COLORREF ScaleColorLightness(COLORREF color, double factor, BOOL limit);

void BlitBitmap(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int srcX, int srcY);
// Copied when the sizes match, stretched over the rectangle otherwise.
void DrawBitmapInRect(HDC dc, const RECT* rect, HBITMAP bitmap);
void DrawIconStretched(HDC dc, HICON icon, const RECT* rect);
// Seven passes of shifted lighter and darker copies, then the text in its
// colour (-1: the DC's text colour); the DC's colour and mode are restored.
void DrawEmbossedText(HDC dc, LPCWSTR text, int length, const RECT* rect, UINT format, COLORREF color);
// transparent -1: the colour of the bitmap's top-left pixel. Without
// stretch the bitmap is drawn at most at its own size from the source's
// top-left corner (or 0, 0).
BOOL DrawTransparentBitmap(HDC dc, const RECT* dest, HBITMAP bitmap, const RECT* source, COLORREF transparent,
                           BOOL stretch);
// The same under the name the UI kit's callers use (the kit's own
// five-argument DrawTransparentBitmap draws a whole bitmap).
inline BOOL DrawTransparentBitmapPart(HDC dc, const RECT* dest, HBITMAP bitmap, const RECT* source,
                                      COLORREF transparent, BOOL stretch)
{
    return DrawTransparentBitmap(dc, dest, bitmap, source, transparent, stretch);
}

// The work area of the monitor nearest to the rectangle or point, else the
// primary one's. Nonzero on success.
BOOL GetWorkAreaForRect(const RECT* rect, RECT* work);
void GetWorkAreaForPoint(POINT pt, RECT* work);
// Moves (never resizes) the rectangle into the work area: left edge first,
// then right, then top, then bottom. 1, or 0 without a work area.
int KeepRectInWorkArea(RECT* rect);

// A DIB section from a bitmap file held in memory: "BM", a 40-byte info
// header, no compression, pixel data inside the length given (the size of
// a top-down image from its height's magnitude). Null otherwise.
HBITMAP CreateDibFromBitmapImage(const void* image, size_t length);
