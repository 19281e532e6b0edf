// Progress bars inside list rows and status windows: a rounded bar filled
// to a fraction, its percentage (or a counter text) centred on it in
// shadowed text, drawn with GDI shapes in four colours or with a bitmap
// skin; and a bar filled by several ranges (the parts of a file already
// transferred) with their summed share. One object per kind of bar, kept
// for the life of its window; painting thread only.
#pragma once

#include <cstdint>

#include "platform/wingdi.h"

// A part of a multi-range bar, in 1/10000 of its width.
struct tagPERCENT_RANGE {
    uint16_t start;
    uint16_t end;
};

class CDrawPercentage {
public:
    CDrawPercentage() = default;
    virtual ~CDrawPercentage();
    CDrawPercentage(const CDrawPercentage&) = delete;
    CDrawPercentage& operator=(const CDrawPercentage&) = delete;

    // The skin from bitmap resources of the program module: a strip of
    // seven cells (0 left end of an empty bar, 2 its right end, 3 left end
    // of a filled bar, 5 right end of a full one, 6 the rounded end of the
    // fill), and the two pictures stretched over the filled and the empty
    // middle. A bitmap that does not load leaves its slot empty; without a
    // strip the bar is drawn with shapes.
    void SetSkin(UINT stripId, UINT fillId, UINT emptyId);
    // A cached pen or brush whose colour changes is made again at the next
    // paint.
    void SetColors(COLORREF textColor, COLORREF frameColor, COLORREF backColor, COLORREF fillColor);
    // One bar filled to value / total ("25.00%"). total 0: value mod 10000
    // is the fraction in 1/10000; total -1: the caption (or the plain
    // number) formatted with value. captionId names a string of the
    // language module with up to two integer conversions ("Detecting...
    // [%d/%d]"), formatted with value and total; a translation with other
    // conversions is not used as a format: the program module's text is.
    void Draw(HDC hdc, const RECT& rect, UINT captionId, int value, int total);
    // A bar filled by count ranges; the text is their summed share, after
    // prefix when one is given, else marked by kind (0 none, 7 "V-", other
    // kinds their number and '-').
    void DrawRanges(HDC hdc, const RECT& rect, UINT kind, int count, const tagPERCENT_RANGE* ranges,
                    const WCHAR* prefix);

    int m_cellHeight = 0, m_cellWidth = 0;
    HBITMAP m_skinStrip = nullptr;
    int m_fillWidth = 0, m_fillHeight = 0, m_emptyWidth = 0, m_emptyHeight = 0;
    HBITMAP m_fillBitmap = nullptr, m_emptyBitmap = nullptr;
    HBRUSH m_backBrush = nullptr, m_fillBrush = nullptr;
    HPEN m_framePen = nullptr;
    HFONT m_font = nullptr;   // not owned; null keeps the DC's font
    COLORREF m_textColor = RGB(255, 64, 0);
    COLORREF m_frameColor = RGB(255, 192, 0);
    COLORREF m_backColor = RGB(128, 232, 255);
    COLORREF m_fillColor = RGB(128, 128, 255);
    WCHAR m_caption[128] = {};
    UINT m_captionId = 0;

private:
    void LoadCaption(UINT captionId);
    void DrawSkin(HDC hdc, const RECT& rect, int fraction);
    void PaintText(HDC hdc, const RECT& rect, const WCHAR* text);
    HPEN FramePen();
    HBRUSH Brush(HBRUSH& cached, COLORREF color);
};
