// The program-wide theme: four scheme colours (window background, text,
// hot background, hot text) and optional border colours, from which every
// kit control takes its borders, gradients, bands, text colours and
// margins. GUI thread only.
#pragma once

#include "platform/wingdi.h"

// Colours of -1 (CLR_INVALID) mark empty slots: not painted.

// Four solid bands along the edges: left, top, right, bottom.
struct tagTHEMEBANDS {
    int widths[4];
    COLORREF colors[4];
};

// How one kind of surface is painted.
struct tagTHEMESTYLE {
    int borderWidth;             // 0: no border
    COLORREF borderColors[3];    // light, middle, dark of the shaded outline
    int radiusX, radiusY;        // corner diameters; 0: square
    int rounded;                 // the fill clipped to the rounded outline
    COLORREF backColors[4];      // gradient stops
    tagTHEMEBANDS inner;         // just inside the border
};

struct tagTHEMESTATE : tagTHEMESTYLE {
    COLORREF textColor;
};

// Item states: 0 face (raised, tabs and previews), 1 normal (flat), 2 hot,
// 3 disabled, 4 pressed or checked, 5 disabled and checked (as 3).
class CVykTheme {
public:
    virtual HBRUSH GetBackgroundBrush() = 0;   // owned by the theme
    virtual COLORREF GetBackgroundColor() = 0;
    virtual COLORREF GetTextColor() = 0;
    virtual COLORREF GetHotBackgroundColor() = 0;
    virtual COLORREF GetHotTextColor() = 0;
    virtual COLORREF GetBarBorderColor1() = 0;
    virtual COLORREF GetBarBorderColor2() = 0;
    virtual COLORREF GetBarBorderColor3() = 0;
    // Rounded top corners (diameter 12), the panel's border colours.
    virtual void DrawCaptionOutline(HDC dc, const RECT* rect) = 0;
    virtual void DrawBar(HDC dc, const RECT* rect, BOOL drawBorder, UINT flags) = 0;
    // Null rect: nothing.
    virtual void DrawBarFrame(HDC dc, const RECT* rect, int diameter) = 0;
    virtual void GetBarMargins(int& left, int& top, int& right, int& bottom) = 0;
    // A drop-down list's background with its image strip on the left.
    virtual void DrawPopupBackground(HDC dc, const RECT* rect, int stripWidth) = 0;
    virtual void DrawPanelBorder(HDC dc, const RECT* rect) = 0;
    virtual void GetPanelMargins(int& left, int& top, int& right, int& bottom) = 0;
    // True when the state paints no complete background; false above 5.
    virtual bool IsStateTransparent(int state) = 0;
    virtual void DrawStateFrame(HDC dc, const RECT* rect, int state, UINT flags) = 0;
    // color -1: the state's text colour. rotated: a font turned by 270
    // degrees.
    virtual void DrawStateText(HDC dc, const RECT* rect, int state, LPCWSTR text, int length, COLORREF color,
                               BOOL rotated, UINT format) = 0;
    // The room an item frame takes on each side.
    virtual void GetStateMargins(int& left, int& top, int& right, int& bottom) = 0;
    virtual void GetFrameBandWidths(int& left, int& top, int& right, int& bottom) = 0;
    // Two-tone line: light, then dark one pixel down (horizontal) or right.
    virtual void DrawSeparator(HDC dc, int x1, int y1, int x2, int y2) = 0;

protected:
    ~CVykTheme() = default;
};

class CVykThemeDef : public CVykTheme {
public:
    // The built-in scheme: background 0x00F2E8CA, text 0x00800000, hot
    // background 0x0080CAE8, hot text 0x000000CA, no border overrides.
    static constexpr COLORREF kDefaultBackground = 0x00F2E8CA;
    static constexpr COLORREF kDefaultText = 0x00800000;
    static constexpr COLORREF kDefaultHotBackground = 0x0080CAE8;
    static constexpr COLORREF kDefaultHotText = 0x000000CA;

    CVykThemeDef();
    CVykThemeDef(const CVykThemeDef&) = delete;
    CVykThemeDef& operator=(const CVykThemeDef&) = delete;

    // Recomputes everything. border1 -1 derives the bar and face borders
    // (border2 ignored), hotBorder1 -1 the hot one's (hotBorder2 ignored).
    // The brush handed out before the last change stays valid until the
    // change after it.
    void SetColorScheme(COLORREF background, COLORREF text, COLORREF hotBackground, COLORREF hotText,
                        COLORREF border1 = CLR_INVALID, COLORREF border2 = CLR_INVALID,
                        COLORREF hotBorder1 = CLR_INVALID, COLORREF hotBorder2 = CLR_INVALID);

    HBRUSH GetBackgroundBrush() override;
    COLORREF GetBackgroundColor() override;
    COLORREF GetTextColor() override;
    COLORREF GetHotBackgroundColor() override;
    COLORREF GetHotTextColor() override;
    COLORREF GetBarBorderColor1() override;
    COLORREF GetBarBorderColor2() override;
    COLORREF GetBarBorderColor3() override;
    void DrawCaptionOutline(HDC dc, const RECT* rect) override;
    void DrawBar(HDC dc, const RECT* rect, BOOL drawBorder, UINT flags) override;
    void DrawBarFrame(HDC dc, const RECT* rect, int diameter) override;
    void GetBarMargins(int& left, int& top, int& right, int& bottom) override;
    void DrawPopupBackground(HDC dc, const RECT* rect, int stripWidth) override;
    void DrawPanelBorder(HDC dc, const RECT* rect) override;
    void GetPanelMargins(int& left, int& top, int& right, int& bottom) override;
    bool IsStateTransparent(int state) override;
    void DrawStateFrame(HDC dc, const RECT* rect, int state, UINT flags) override;
    void DrawStateText(HDC dc, const RECT* rect, int state, LPCWSTR text, int length, COLORREF color, BOOL rotated,
                       UINT format) override;
    void GetStateMargins(int& left, int& top, int& right, int& bottom) override;
    void GetFrameBandWidths(int& left, int& top, int& right, int& bottom) override;
    void DrawSeparator(HDC dc, int x1, int y1, int x2, int y2) override;
    virtual ~CVykThemeDef();

    // The state's record (state 5 shares state 3's); null above 5.
    const tagTHEMESTATE* GetStateRecord(int state) const;

    tagTHEMESTYLE m_bar;          // tool-bar background
    tagTHEMESTYLE m_panel;        // panels, popup lists, the caption outline
    tagTHEMEBANDS m_frameBands;   // around every item frame
    tagTHEMESTATE m_states[5];    // states 0, 1, 2, 3 (and 5), 4
    COLORREF m_separatorLight, m_separatorDark;
    COLORREF m_background, m_text, m_hotBackground, m_hotText;
    HBRUSH m_brush, m_previousBrush;
};

// The program-wide theme (never null), made with the built-in scheme on
// first use; the main window sets the user's scheme on it.
CVykThemeDef* GetAppTheme();

// Operations on the records. FillStyleBackground flags: 1 horizontal
// layout, 4 one gradient from the first to the fourth colour (then 1
// means top to bottom); other bits ignored.
void FillBands(const tagTHEMEBANDS& bands, HDC dc, const RECT* rect);
void FillStyleBackground(const tagTHEMESTYLE& style, HDC dc, const RECT* rect, UINT flags);
void DrawStyleBorder(const tagTHEMESTYLE& style, HDC dc, const RECT* rect);
void DrawStyle(const tagTHEMESTYLE& style, HDC dc, const RECT* rect, BOOL drawBorder, UINT flags);
// What DrawStyle moves the content in by on each side.
void GetStyleMargins(const tagTHEMESTYLE& style, int& left, int& top, int& right, int& bottom);

// Two-colour gradient from (left, top) to (right, bottom), rows when
// vertical.
void FillGradientRect(HDC dc, const RECT* rect, COLORREF colorA, COLORREF colorB, BOOL vertical);
// Raised shades of the colour in two bands split at one third of the
// height (of the width when horizontal).
void FillGlassGradient(HDC dc, const RECT* rect, BOOL horizontal, COLORREF color);
void FillGlassGradientFan(HDC dc, const RECT* rect, COLORREF color);
// Multi-line DT_VCENTER text measured and centred; rotated text goes
// into the square right of rect.
void DrawTextVCentered(HDC dc, LPCWSTR text, int length, const RECT* rect, BOOL rotated, UINT format);
