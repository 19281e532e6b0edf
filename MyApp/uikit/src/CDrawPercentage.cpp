/*
 * Draws progress bars with a centred text, either from a bitmap skin or as rounded rectangles.
 * Draw turns value and total into a fill on a scale where 10000 is the full width, while
 * DrawRanges fills several separate stretches on that scale and does not use the skin. Pens and
 * brushes are made when first needed and kept until SetColors changes their colour. The caption is
 * cached by its id and serves as a format only when IsIntegerFormat accepts it.
 */
#include "uikit/CDrawPercentage.h"

#include <algorithm>
#include <string>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "uikit/Dib24.h"

namespace {

constexpr UINT kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_CENTER;

// Whether a caption may be a format of up to two int arguments: "%%" and
// d, i, u conversions with flags, width and precision only (no '*', no
// length, no text or pointer conversions).
bool IsIntegerFormat(const WCHAR* text)
{
    // Draw passes two ints, so a third conversion or one of another type would read a wrong
    // argument: "%d of %d" and "%d%%" pass, "%s" and "%ld" do not.
    int conversions = 0;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p != u'%') continue;
        if (*++p == u'%') continue;
        while (*p && WcsChr(u"-+ 0#", *p)) ++p;
        while (*p >= u'0' && *p <= u'9') ++p;
        if (*p == u'.')
            for (++p; *p >= u'0' && *p <= u'9';) ++p;
        if (!*p || !WcsChr(u"diu", *p) || ++conversions > 2) return false;
    }
    return true;
}

template <class Object>
void DeleteGdi(Object& object)
{
    if (object) DeleteObject(object);
    // The cleared handle makes the next use build the object anew.
    object = nullptr;
}

HBITMAP LoadProgramBitmap(UINT id, int& width, int& height)
{
    width = height = 0;
    HBITMAP b = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id)));
    BITMAP info{};
    if (b && GetObjectW(b, sizeof info, &info)) {
        width = info.bmWidth;
        height = info.bmHeight;
    }
    return b;
}

}   // namespace

CDrawPercentage::~CDrawPercentage()
{
    DeleteGdi(m_skinStrip);
    DeleteGdi(m_fillBitmap);
    DeleteGdi(m_emptyBitmap);
    DeleteGdi(m_backBrush);
    DeleteGdi(m_fillBrush);
    DeleteGdi(m_framePen);
}

void CDrawPercentage::SetSkin(UINT stripId, UINT fillId, UINT emptyId)
{
    DeleteGdi(m_skinStrip);
    DeleteGdi(m_fillBitmap);
    DeleteGdi(m_emptyBitmap);
    int width = 0;
    m_skinStrip = LoadProgramBitmap(stripId, width, m_cellHeight);
    // The strip holds seven equal cells, so a width of 112 gives cells of 16. Without a strip Draw
    // falls back to rounded rectangles.
    m_cellWidth = width / 7;
    m_fillBitmap = LoadProgramBitmap(fillId, m_fillWidth, m_fillHeight);
    m_emptyBitmap = LoadProgramBitmap(emptyId, m_emptyWidth, m_emptyHeight);
}

void CDrawPercentage::SetColors(COLORREF textColor, COLORREF frameColor, COLORREF backColor, COLORREF fillColor)
{
    // The old colours are compared before they are overwritten, and only an object whose colour
    // changes is dropped.
    if (frameColor != m_frameColor) DeleteGdi(m_framePen);
    if (backColor != m_backColor) DeleteGdi(m_backBrush);
    if (fillColor != m_fillColor) DeleteGdi(m_fillBrush);
    m_textColor = textColor;
    m_frameColor = frameColor;
    m_backColor = backColor;
    m_fillColor = fillColor;
}

HPEN CDrawPercentage::FramePen()
{
    if (!m_framePen) m_framePen = CreatePen(PS_SOLID, 1, m_frameColor);
    return m_framePen;
}

// color counts only while cached is empty, so each cached brush has to be requested with its own
// colour.
HBRUSH CDrawPercentage::Brush(HBRUSH& cached, COLORREF color)
{
    if (!cached) cached = CreateSolidBrush(color);
    return cached;
}

void CDrawPercentage::LoadCaption(UINT captionId)
{
    if (captionId == m_captionId) return;
    m_captionId = captionId;
    m_caption[0] = 0;
    if (!captionId) return;
    // A translation is a format only with the conversions the bar passes.
    if (AfxLoadString(captionId, m_caption, 128) > 0 && IsIntegerFormat(m_caption)) return;
    // The program's own string is the second choice; if it fails too, the caption stays empty and
    // Draw uses its built-in formats.
    if (LoadStringW(AfxGetInstanceHandle(), captionId, m_caption, 128) <= 0 || !IsIntegerFormat(m_caption))
        m_caption[0] = 0;
}

// The end cells and the moving edge keep their own size and only the parts between them are
// stretched; the height is the strip's, not the rectangle's.
void CDrawPercentage::DrawSkin(HDC hdc, const RECT& rect, int f)
{
    const int cw = m_cellWidth, ch = m_cellHeight, l = rect.left, t = rect.top, r = rect.right;
    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(memory, m_skinStrip);
    const auto cell = [&](int index, int x) { BitBlt(hdc, x, t, cw, ch, memory, index * cw, 0, SRCCOPY); };
    const auto stretch = [&](HBITMAP b, int w, int h, int from, int to) {
        if (!b || to <= from) return;
        HGDIOBJ was = SelectObject(memory, b);
        StretchBlt(hdc, from, t, to - from, ch, memory, 0, 0, w, h, SRCCOPY);
        // cell copies from whatever bitmap is selected, so the strip has to be put back.
        SelectObject(memory, was);
    };
    cell(f > 0 ? 3 : 0, l);
    // The left side of the moving edge. For a bar from 0 to 200, cells of 16 and f 5000 it is 168
    // * 5000 / 10000 + 16 = 100: the fill covers 16 to 100, the edge 100 to 116 and the empty part
    // 116 to 184.
    const int x = l + (r - 2 * cw - l) * f / 10000 + cw;
    if (f > 0) stretch(m_fillBitmap, m_fillWidth, m_fillHeight, l + cw, std::min(r - cw, x));
    if (f < 10000) {
        stretch(m_emptyBitmap, m_emptyWidth, m_emptyHeight, f > 0 ? x + cw : x, r - cw);
        if (f > 0) cell(6, x);
        cell(2, r - cw);
    }
    // Drawn last, because from 99 percent up to just below 100 it has to cover cell 2.
    if (f > 9899) cell(5, r - cw);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void CDrawPercentage::PaintText(HDC hdc, const RECT& rect, const WCHAR* text)
{
    HGDIOBJ oldFont = m_font ? SelectObject(hdc, m_font) : nullptr;
    DrawShadowText(hdc, text, -1, &rect, kTextFormat, m_textColor);
    if (m_font) SelectObject(hdc, oldFont);
}

void CDrawPercentage::Draw(HDC hdc, const RECT& rect, UINT captionId, int value, int total)
{
    // 3 of 8 gives 3750; the product is a double and so cannot overflow an int. With total 0 or -1
    // value itself is the fill, modulo 10000, so a count of 12500 draws as 2500.
    const int f = total != 0 && total != -1 ? static_cast<int>(value * 10000.0 / total) : value % 10000;
    LoadCaption(captionId);
    HGDIOBJ oldPen = SelectObject(hdc, FramePen());
    HGDIOBJ oldBrush = SelectObject(hdc, Brush(m_backBrush, m_backColor));
    if (m_skinStrip) {
        DrawSkin(hdc, rect, f);
    } else {
        RoundRect(hdc, rect.left, rect.top, rect.right, rect.bottom, 5, 5);
        if (f > 0) {
            SelectObject(hdc, Brush(m_fillBrush, m_fillColor));
            // Stops one pixel short, so a full bar leaves the frame's right edge visible.
            RoundRect(hdc, rect.left, rect.top, std::min<int>(rect.right - 1, rect.left + (rect.right - rect.left) * f / 10000),
                      rect.bottom, 5, 5);
        }
    }
    // A caption with total 0 gets whole percent and 100, so a fill of 3750 prints 37 and 100;
    // without a caption it reads 37.50%.
    std::u16string text;
    if (total == -1)
        text = WcsFormat(m_caption[0] ? m_caption : u"%d", value, total);
    else if (m_caption[0])
        text = total == 0 ? WcsFormat(m_caption, f / 100, 100) : WcsFormat(m_caption, value, total);
    else
        text = WcsFormat(u"%4.2f%%", f / 100.0);
    PaintText(hdc, rect, text.c_str());
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
}

void CDrawPercentage::DrawRanges(HDC hdc, const RECT& rect, UINT kind, int count, const tagPERCENT_RANGE* ranges,
                                 const WCHAR* prefix)
{
    // Ranges 0 to 2500 and 5000 to 7500 add up to 5000, shown as 50.00%. Overlaps count twice,
    // hence the cap. Null ranges leave s at 0, which also keeps the drawing loop from reading
    // them.
    int s = 0;
    for (int i = 0; ranges && i < count; ++i) s += std::max(0, ranges[i].end - ranges[i].start);
    s = std::min(s, 10000);
    const int l = rect.left, r = rect.right;
    HGDIOBJ oldPen = SelectObject(hdc, FramePen());
    HGDIOBJ oldBrush = SelectObject(hdc, Brush(m_backBrush, m_backColor));
    RoundRect(hdc, l, rect.top, r, rect.bottom, 5, 5);
    if (s > 0) {
        SelectObject(hdc, Brush(m_fillBrush, m_fillColor));
        for (int i = 0; i < count; ++i) {
            const int x1 = l + ranges[i].start * (r - l) / 10000, x2 = l + ranges[i].end * (r - l) / 10000;
            // A range starting at 0 or ending at 10000 is held one pixel inside, so the frame's
            // side edges stay visible.
            RoundRect(hdc, std::max(l + 1, std::min(x1, r - 1)), rect.top, std::min(r - 1, x2), rect.bottom, 2, 2);
        }
    }
    const double share = s / 100.0;
    std::u16string text = prefix ? WcsFormat(u"%s%4.2f%%", prefix, share)
                          : kind == 0 ? WcsFormat(u"%4.2f%%", share)
                          : kind == 7 ? WcsFormat(u"V-%4.2f%%", share)
                                      : WcsFormat(u"%u-%4.2f%%", kind, share);
    if (text.size() > 127) text.resize(127);
    PaintText(hdc, rect, text.c_str());
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
}
