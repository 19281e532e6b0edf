#include "uikit/VykThemeDef.h"

#include <algorithm>

#include "uikit/HslColor.h"
#include "uikit/ShapeGeometry.h"

namespace {

constexpr COLORREF kNone = CLR_INVALID;
constexpr int kLightAngle = 135;

tagTHEMEBANDS Bands(int l, int t, int r, int b, COLORREF bottomColor = kNone)
{
    return tagTHEMEBANDS{{l, t, r, b}, {kNone, kNone, kNone, bottomColor}};
}

void SetEmpty(tagTHEMESTYLE& s)
{
    s.borderWidth = 0;
    std::fill(std::begin(s.borderColors), std::end(s.borderColors), kNone);
    s.radiusX = s.radiusY = 0;
    s.rounded = 0;
    std::fill(std::begin(s.backColors), std::end(s.backColors), kNone);
    s.inner = Bands(0, 0, 0, 0);
}

void Shades(const tagHSLCOLOR& hsl, COLORREF (&c)[3]) { GetHslShades(hsl, c[0], c[1], c[2]); }

// Border colours given by the user: p, the mean of p and q, q.
void Override(COLORREF p, COLORREF q, COLORREF (&c)[3])
{
    c[0] = p;
    c[1] = AverageColor(p, q);
    c[2] = q;
}

using FourStops = void (*)(const tagHSLCOLOR&, COLORREF&, COLORREF&, COLORREF&, COLORREF&);
void Stops(FourStops family, const tagHSLCOLOR& hsl, COLORREF (&c)[4]) { family(hsl, c[0], c[1], c[2], c[3]); }

// A rounded item record: border width 1, corner diameters 4.
void RoundedItem(tagTHEMESTATE& s, const tagTHEMEBANDS& inner, COLORREF text)
{
    SetEmpty(s);
    s.borderWidth = 1;
    s.radiusX = s.radiusY = 4;
    s.rounded = 1;
    s.inner = inner;
    s.textColor = text;
}

void FlatItem(tagTHEMESTATE& s, COLORREF text)
{
    SetEmpty(s);
    s.inner = Bands(1, 1, 1, 1);
    s.textColor = text;
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color)
{
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    const HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    SelectObject(dc, old);
    DeleteObject(pen);
}

TRIVERTEX Vertex(LONG x, LONG y, COLORREF c, bool withAlpha)
{
    return TRIVERTEX{x,
                     y,
                     static_cast<WORD>(GetRValue(c) << 8),
                     static_cast<WORD>(GetGValue(c) << 8),
                     static_cast<WORD>(GetBValue(c) << 8),
                     static_cast<WORD>(withAlpha ? (c >> 24) << 8 : 0)};
}

void RaisedOf(COLORREF color, COLORREF (&k)[4])
{
    tagHSLCOLOR hsl;
    MakeHslColor(hsl, color);
    GetHslRaisedColors(hsl, k[0], k[1], k[2], k[3]);
}

} // namespace

CVykThemeDef::CVykThemeDef() : m_brush(nullptr), m_previousBrush(nullptr)
{
    SetEmpty(m_bar);
    SetEmpty(m_panel);
    m_frameBands = Bands(0, 0, 0, 0);
    for (tagTHEMESTATE& s : m_states) {
        SetEmpty(s);
        s.textColor = kNone;
    }
    m_separatorLight = m_separatorDark = kNone;
    m_background = m_text = m_hotBackground = m_hotText = kNone;
    SetColorScheme(kDefaultBackground, kDefaultText, kDefaultHotBackground, kDefaultHotText);
}

CVykThemeDef::~CVykThemeDef()
{
    if (m_brush) DeleteObject(m_brush);
    if (m_previousBrush) DeleteObject(m_previousBrush);
}

void CVykThemeDef::SetColorScheme(COLORREF background, COLORREF text, COLORREF hotBackground, COLORREF hotText,
                                  COLORREF border1, COLORREF border2, COLORREF hotBorder1, COLORREF hotBorder2)
{
    tagHSLCOLOR a, b, c;
    MakeHslColor(a, background);
    MakeHslColor(b, text);
    MakeHslColor(c, hotBackground);
    m_background = background;
    m_text = text;
    m_hotBackground = hotBackground;
    m_hotText = hotText;

    // The bar's and the panel's square corners are the constructor's.
    m_bar.borderWidth = 1;
    if (border1 == kNone) Shades(a, m_bar.borderColors);
    else Override(border1, border2, m_bar.borderColors);
    m_bar.rounded = 0;
    Stops(GetHslGradientColors, a, m_bar.backColors);
    m_bar.inner = Bands(1, 1, 1, 1);

    m_panel.borderWidth = 1;
    Shades(a, m_panel.borderColors);
    m_panel.rounded = 0;
    Stops(GetHslRaisedColors, a, m_panel.backColors);
    m_panel.inner = Bands(2, 2, 2, 2);

    tagTHEMESTATE& face = m_states[0];
    RoundedItem(face, Bands(1, 1, 1, 1), text);
    if (border1 == kNone) Shades(a, face.borderColors);
    else Override(border1, border2, face.borderColors);
    Stops(GetHslRaisedColors, a, face.backColors);

    FlatItem(m_states[1], text);

    tagTHEMESTATE& hot = m_states[2];
    RoundedItem(hot, Bands(0, 0, 0, 1, HslColorScaleLightness(c, 1.25)), hotText);
    if (hotBorder1 == kNone) Shades(c, hot.borderColors);
    else Override(hotBorder1, hotBorder2, hot.borderColors);
    Stops(GetHslGradientColors, c, hot.backColors);

    FlatItem(m_states[3], GetHslMutedTextColor(b));

    tagTHEMESTATE& pressed = m_states[4];
    RoundedItem(pressed, Bands(1, 1, 1, 1, HslColorScaleLightness(a, 1.0)), text);
    Shades(b, pressed.borderColors);
    Stops(GetHslPressedColors, a, pressed.backColors);

    m_frameBands = Bands(1, 1, 1, 1);

    m_separatorLight = std::max(ScaleColorLightness(background, 1.35, TRUE), HslColorWithLightness(a, 0.85));
    m_separatorDark = std::min(HslColorWithLightness(a, 0.5), ScaleColorLightness(background, 0.6, TRUE));

    if (m_previousBrush) DeleteObject(m_previousBrush);
    m_previousBrush = m_brush;
    m_brush = CreateSolidBrush(background);
}

HBRUSH CVykThemeDef::GetBackgroundBrush() { return m_brush; }
COLORREF CVykThemeDef::GetBackgroundColor() { return m_background; }
COLORREF CVykThemeDef::GetTextColor() { return m_text; }
COLORREF CVykThemeDef::GetHotBackgroundColor() { return m_hotBackground; }
COLORREF CVykThemeDef::GetHotTextColor() { return m_hotText; }
COLORREF CVykThemeDef::GetBarBorderColor1() { return m_bar.borderColors[0]; }
COLORREF CVykThemeDef::GetBarBorderColor2() { return m_bar.borderColors[1]; }
COLORREF CVykThemeDef::GetBarBorderColor3() { return m_bar.borderColors[2]; }

const tagTHEMESTATE* CVykThemeDef::GetStateRecord(int state) const
{
    static constexpr int kRecord[6] = {0, 1, 2, 3, 4, 3};
    return state >= 0 && state <= 5 ? &m_states[kRecord[state]] : nullptr;
}

void CVykThemeDef::DrawCaptionOutline(HDC dc, const RECT* rect)
{
    const COLORREF* c = m_panel.borderColors;
    DrawTabShaded(dc, rect->left, rect->top, rect->right, rect->bottom, 12, 12, 1, c[0], c[1], c[2], kLightAngle);
}

void CVykThemeDef::DrawBar(HDC dc, const RECT* rect, BOOL drawBorder, UINT flags)
{
    DrawStyle(m_bar, dc, rect, drawBorder, flags);
}

void CVykThemeDef::DrawBarFrame(HDC dc, const RECT* rect, int diameter)
{
    if (!rect) return;
    const COLORREF* c = m_bar.borderColors;
    DrawRoundRectShaded(dc, rect->left, rect->top, rect->right, rect->bottom, diameter, diameter, 1, c[0], c[1], c[2],
                        kLightAngle);
}

void CVykThemeDef::GetBarMargins(int& left, int& top, int& right, int& bottom)
{
    GetStyleMargins(m_bar, left, top, right, bottom);
}

void CVykThemeDef::DrawPopupBackground(HDC dc, const RECT* rect, int stripWidth)
{
    const COLORREF* c = m_panel.backColors;
    FillGradientRect(dc, rect, c[0], c[3], TRUE);
    int widest = 0;
    for (int state : {0, 2, 3, 4}) {
        int l, t, r, b;
        GetStyleMargins(*GetStateRecord(state), l, t, r, b);
        widest = std::max(widest, l);
    }
    const int x = rect->left + stripWidth + m_panel.borderWidth + m_panel.inner.widths[0] + (m_panel.radiusX + 1) / 2 +
                  widest + m_frameBands.widths[0] + 2;
    // The image strip on the left, shaded the other way.
    const RECT strip{rect->left, rect->top, x, rect->bottom};
    FillGradientRect(dc, &strip, c[3], c[0], FALSE);
    DrawStyleBorder(m_panel, dc, rect);
}

void CVykThemeDef::DrawPanelBorder(HDC dc, const RECT* rect) { DrawStyleBorder(m_panel, dc, rect); }

void CVykThemeDef::GetPanelMargins(int& left, int& top, int& right, int& bottom)
{
    GetStyleMargins(m_panel, left, top, right, bottom);
}

bool CVykThemeDef::IsStateTransparent(int state)
{
    const tagTHEMESTATE* s = GetStateRecord(state);
    return s && (s->backColors[0] == kNone || s->backColors[1] == kNone || s->backColors[3] == kNone);
}

void CVykThemeDef::DrawStateFrame(HDC dc, const RECT* rect, int state, UINT flags)
{
    FillBands(m_frameBands, dc, rect);
    const tagTHEMESTATE* s = GetStateRecord(state);
    if (!s) return;
    const int* w = m_frameBands.widths;
    const RECT inside{rect->left + w[0], rect->top + w[1], rect->right - w[2], rect->bottom - w[3]};
    DrawStyle(*s, dc, &inside, TRUE, flags);
}

void CVykThemeDef::DrawStateText(HDC dc, const RECT* rect, int state, LPCWSTR text, int length, COLORREF color,
                                 BOOL rotated, UINT format)
{
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = ::GetTextColor(dc);
    const tagTHEMESTATE* s = GetStateRecord(state);
    if (color != kNone) SetTextColor(dc, color);
    else if (s) SetTextColor(dc, s->textColor);
    DrawTextVCentered(dc, text, length, rect, rotated, format);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

void CVykThemeDef::GetStateMargins(int& left, int& top, int& right, int& bottom)
{
    int m[4] = {0, 0, 0, 0};
    for (int state : {0, 2, 3, 4}) {
        int s[4];
        GetStyleMargins(*GetStateRecord(state), s[0], s[1], s[2], s[3]);
        for (int i = 0; i < 4; ++i) m[i] = std::max(m[i], s[i]);
    }
    left = m_frameBands.widths[0] + m[0];
    top = m_frameBands.widths[1] + m[1];
    right = m_frameBands.widths[2] + m[2];
    bottom = m_frameBands.widths[3] + m[3];
}

void CVykThemeDef::GetFrameBandWidths(int& left, int& top, int& right, int& bottom)
{
    left = m_frameBands.widths[0];
    top = m_frameBands.widths[1];
    right = m_frameBands.widths[2];
    bottom = m_frameBands.widths[3];
}

void CVykThemeDef::DrawSeparator(HDC dc, int x1, int y1, int x2, int y2)
{
    Line(dc, x1, y1, x2, y2, m_separatorLight);
    const int dx = y1 == y2 ? 0 : 1, dy = y1 == y2 ? 1 : 0;
    Line(dc, x1 + dx, y1 + dy, x2 + dx, y2 + dy, m_separatorDark);
}

CVykThemeDef* GetAppTheme()
{
    static CVykThemeDef theme;
    return &theme;
}

void FillBands(const tagTHEMEBANDS& bands, HDC dc, const RECT* rect)
{
    const RECT& r = *rect;
    const int* w = bands.widths;
    // Left, right, top, bottom.
    const RECT parts[4] = {{r.left, r.top, r.left + w[0], r.bottom},
                           {r.right - w[2], r.top, r.right, r.bottom},
                           {r.left, r.top, r.right, r.top + w[1]},
                           {r.left, r.bottom - w[3], r.right, r.bottom}};
    const int side[4] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) {
        const int s = side[i];
        if (w[s] == 0 || bands.colors[s] == kNone) continue;
        HBRUSH brush = CreateSolidBrush(bands.colors[s]);
        FillRect(dc, &parts[i], brush);
        DeleteObject(brush);
    }
}

void FillStyleBackground(const tagTHEMESTYLE& style, HDC dc, const RECT* rect, UINT flags)
{
    const COLORREF* c = style.backColors;
    const bool one = (flags & 4) != 0, horizontal = (flags & 1) != 0;
    if (one ? c[0] == kNone && c[3] == kNone : std::all_of(c, c + 4, [](COLORREF x) { return x == kNone; })) return;
    HRGN rounded = nullptr, saved = nullptr;
    bool hadClip = false;
    if (style.rounded) {
        rounded = CreateRoundRectRegion(rect->left, rect->top, rect->right, rect->bottom, style.radiusX, style.radiusY);
        saved = CreateRectRgn(0, 0, 0, 0);
        hadClip = GetClipRgn(dc, saved) == 1;
        if (hadClip) CombineRgn(rounded, rounded, saved, RGN_AND);
        SelectClipRgn(dc, rounded);
    }
    const RECT& r = *rect;
    if (one) {
        // One gradient; here bit 0 means top to bottom.
        FillGradientRect(dc, rect, c[0], c[3], horizontal);
    } else if (horizontal) {
        const int split = r.left + (r.right - r.left) / 3;
        const RECT first{r.left, r.top, split, r.bottom}, rest{split, r.top, r.right, r.bottom};
        FillGradientRect(dc, &first, c[0], c[1], FALSE);
        FillGradientRect(dc, &rest, c[2], c[3], FALSE);
    } else {
        const int split = r.top + (r.bottom - r.top) / 3;
        const RECT first{r.left, r.top, r.right, split}, rest{r.left, split, r.right, r.bottom};
        FillGradientRect(dc, &first, c[0], c[1], TRUE);
        FillGradientRect(dc, &rest, c[2], c[3], TRUE);
    }
    if (style.rounded) {
        SelectClipRgn(dc, hadClip ? saved : nullptr);
        if (rounded) DeleteObject(rounded);
        DeleteObject(saved);
    }
}

void DrawStyleBorder(const tagTHEMESTYLE& style, HDC dc, const RECT* rect)
{
    if (!style.borderWidth) return;
    const COLORREF* c = style.borderColors;
    DrawRoundRectShaded(dc, rect->left, rect->top, rect->right, rect->bottom, style.radiusX, style.radiusY,
                        style.borderWidth, c[0], c[1], c[2], kLightAngle);
}

void DrawStyle(const tagTHEMESTYLE& style, HDC dc, const RECT* rect, BOOL drawBorder, UINT flags)
{
    FillStyleBackground(style, dc, rect, flags);
    if (drawBorder) DrawStyleBorder(style, dc, rect);
    const int across = style.borderWidth + (style.radiusX + 1) / 2;
    const RECT content{rect->left + across, rect->top + style.borderWidth, rect->right - across,
                       rect->bottom - style.borderWidth};
    FillBands(style.inner, dc, &content);
}

void GetStyleMargins(const tagTHEMESTYLE& style, int& left, int& top, int& right, int& bottom)
{
    const int across = style.borderWidth + (style.radiusX + 1) / 2;
    left = across + style.inner.widths[0];
    top = style.borderWidth + style.inner.widths[1];
    right = across + style.inner.widths[2];
    bottom = style.borderWidth + style.inner.widths[3];
}

void FillGradientRect(HDC dc, const RECT* rect, COLORREF colorA, COLORREF colorB, BOOL vertical)
{
    TRIVERTEX v[2] = {Vertex(rect->left, rect->top, colorA, true), Vertex(rect->right, rect->bottom, colorB, true)};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, v, 2, &mesh, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

void FillGlassGradient(HDC dc, const RECT* rect, BOOL horizontal, COLORREF color)
{
    COLORREF k[4];
    RaisedOf(color, k);
    const RECT& r = *rect;
    const GRADIENT_TRIANGLE mesh[2] = {{0, 1, 2}, {0, 2, 3}};
    if (!horizontal) {
        const LONG s = r.top + (r.bottom - r.top) / 3;
        const TRIVERTEX first[4] = {Vertex(r.left, r.top, k[0], false), Vertex(r.right, r.top, AverageColor(k[0], k[1]), false),
                                    Vertex(r.right, s, AverageColor(k[1], k[2]), false), Vertex(r.left, s, k[1], false)};
        const TRIVERTEX second[4] = {Vertex(r.left, s, k[2], false), Vertex(r.right, s, AverageColor(k[2], k[3]), false),
                                     Vertex(r.right, r.bottom, k[3], false),
                                     Vertex(r.left, r.bottom, AverageColor(k[2], k[3]), false)};
        GradientFill(dc, first, 4, mesh, 2, GRADIENT_FILL_TRIANGLE);
        GradientFill(dc, second, 4, mesh, 2, GRADIENT_FILL_TRIANGLE);
        return;
    }
    const LONG s = r.left + (r.right - r.left) / 3;
    const TRIVERTEX first[4] = {Vertex(r.left, r.top, k[0], false), Vertex(r.left, r.bottom, AverageColor(k[0], k[1]), false),
                                Vertex(s, r.bottom, AverageColor(k[1], k[2]), false), Vertex(s, r.top, k[1], false)};
    const TRIVERTEX second[4] = {Vertex(s, r.top, k[2], false), Vertex(s, r.bottom, AverageColor(k[2], k[3]), false),
                                 Vertex(r.right, r.bottom, k[3], false),
                                 Vertex(r.right, r.top, AverageColor(k[2], k[3]), false)};
    GradientFill(dc, first, 4, mesh, 2, GRADIENT_FILL_TRIANGLE);
    GradientFill(dc, second, 4, mesh, 2, GRADIENT_FILL_TRIANGLE);
}

void FillGlassGradientFan(HDC dc, const RECT* rect, COLORREF color)
{
    COLORREF k[4];
    RaisedOf(color, k);
    const RECT& r = *rect;
    const TRIVERTEX v[5] = {Vertex(r.left, r.top, k[0], false), Vertex(r.right, r.top, k[3], false),
                            Vertex(r.left, r.top + (r.bottom - r.top) / 3, AverageColor(k[0], k[1]), false),
                            Vertex(r.right, r.bottom, k[3], false),
                            Vertex(r.left, r.bottom, AverageColor(k[3], k[2]), false)};
    const GRADIENT_TRIANGLE mesh[3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}};
    GradientFill(dc, v, 5, mesh, 3, GRADIENT_FILL_TRIANGLE);
}

void DrawTextVCentered(HDC dc, LPCWSTR text, int length, const RECT* rect, BOOL rotated, UINT format)
{
    if (rotated) {
        RECT r{rect->right, rect->top, rect->right + (rect->bottom - rect->top), rect->bottom};
        DrawTextW(dc, text, length, &r, format);
        return;
    }
    if ((format & DT_VCENTER) && !(format & DT_SINGLELINE)) {
        // The system centres single lines only.
        RECT m = *rect;
        DrawTextW(dc, text, length, &m, format | DT_CALCRECT);
        const int h = m.bottom - m.top;
        m.top = (rect->top + rect->bottom) / 2 - h / 2;
        m.bottom = m.top + h;
        DrawTextW(dc, text, length, &m, format);
        return;
    }
    RECT r = *rect;
    DrawTextW(dc, text, length, &r, format);
}
