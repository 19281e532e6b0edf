// The theme from its built-in scheme (the constructor's: background
// 0x00F2E8CA, text 0x00800000, hot background 0x0080CAE8, hot text
// 0x000000CA), and shaded frames checked by pixel on a memory DC.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>

#include "UikitCanvas.h"
#include "uikit/HslColor.h"
#include "uikit/ShapeGeometry.h"
#include "uikit/VykThemeDef.h"

using uikit_test::CCanvas;
using uikit_test::Hex;

namespace {

constexpr COLORREF kLight = RGB(250, 250, 0), kBase = RGB(0, 128, 0), kDark = RGB(0, 0, 140);
constexpr COLORREF kPaper = RGB(255, 255, 255);

// Four distinct stops.
tagTHEMESTYLE Stops()
{
    tagTHEMESTYLE s{};
    s.borderWidth = 0;
    const COLORREF c[4] = {RGB(0, 0, 0), RGB(100, 0, 0), RGB(0, 100, 0), RGB(0, 0, 200)};
    std::copy(c, c + 4, s.backColors);
    for (int i = 0; i < 4; ++i) s.inner.colors[i] = CLR_INVALID;
    return s;
}

} // namespace

TEST(ShadedOutline, SquareCornersLightTopLeftDarkBottomRight)
{
    CCanvas c(40, 30);
    EXPECT_EQ(1, DrawRoundRectShaded(c.dc, 5, 5, 35, 25, 0, 0, 1, kLight, kBase, kDark, 135));
    // Right and bottom exclude the rectangle's edge: the outline runs
    // through x = 34 and y = 24.
    EXPECT_EQ(kLight, c.At(20, 5));
    EXPECT_EQ(kLight, c.At(5, 15));
    EXPECT_EQ(kDark, c.At(34, 15));
    EXPECT_EQ(kDark, c.At(20, 24));
    EXPECT_EQ(kDark, c.At(34, 5));   // the dark right edge starts at the top
    EXPECT_EQ(kLight, c.At(5, 24));  // the light left edge starts at the bottom
    EXPECT_EQ(kPaper, c.At(35, 15));
    EXPECT_EQ(kPaper, c.At(20, 25));
    EXPECT_EQ(kPaper, c.At(20, 15));
}

TEST(ShadedOutline, RoundedEdgesBlendByDirectionAndRegionCutsCorners)
{
    CCanvas c(60, 40);
    ASSERT_EQ(1, DrawRoundRectShaded(c.dc, 0, 0, 60, 40, 12, 12, 1, RGB(255, 255, 255), RGB(0, 0, 0),
                                     RGB(200, 200, 200), 135));
    // The top edge (normal up, 45 degrees from the light): 0.707 of light.
    EXPECT_NEAR(std::sqrt(0.5) * 255, GetRValue(c.At(30, 0)), 2);
    EXPECT_EQ(GetRValue(c.At(30, 0)), GetBValue(c.At(30, 0)));
    // The right edge's normal points right, 135 degrees from the light:
    // the dark colour at 0.707.
    EXPECT_NEAR(std::sqrt(0.5) * 200, GetRValue(c.At(59, 20)), 2);
    EXPECT_EQ(kPaper, c.At(59, 0));
    EXPECT_EQ(kPaper, c.At(0, 0));   // the corner is rounded off
    // A degenerate rectangle (one corner size 0) still strokes four edges.
    CArrayT<tagPOINTD> square;
    RoundRectPointsD(2, 2, 10, 10, 0, 8, square);
    CCanvas d(14, 14);
    EXPECT_EQ(1, DrawShadedOutline(d.dc, square.GetCount(), square.GetData(), 1, kLight, kBase, kDark, 135));
    EXPECT_NE(kPaper, d.At(6, 2));
    EXPECT_NE(kPaper, d.At(10, 6));
    EXPECT_EQ(0, DrawShadedOutline(d.dc, 1, square.GetData(), 1, kLight, kBase, kDark, 135));
    // The region follows the same outline: corners out, the middle in.
    HRGN r = CreateRoundRectRegion(0, 0, 40, 20, 12, 12);
    ASSERT_TRUE(r);
    EXPECT_FALSE(PtInRegion(r, 0, 0));
    EXPECT_TRUE(PtInRegion(r, 20, 10));
    EXPECT_TRUE(PtInRegion(r, 20, 1));
    DeleteObject(r);
}

TEST(Theme, BuiltInSchemeMarginsAndTransparentStates)
{
    CVykThemeDef theme;   // the constructor's built-in scheme
    EXPECT_EQ(CVykThemeDef::kDefaultBackground, theme.GetBackgroundColor());
    EXPECT_EQ(RGB(202, 232, 242), theme.GetBackgroundColor());
    EXPECT_EQ(RGB(0, 0, 128), theme.GetTextColor());
    EXPECT_EQ(RGB(232, 202, 128), theme.GetHotBackgroundColor());
    EXPECT_EQ(RGB(202, 0, 0), theme.GetHotTextColor());
    int l, t, r, b;
    theme.GetStateMargins(l, t, r, b);
    EXPECT_EQ(5, l);
    EXPECT_EQ(3, t);
    EXPECT_EQ(5, r);
    EXPECT_EQ(3, b);
    theme.GetFrameBandWidths(l, t, r, b);
    EXPECT_EQ(4, (l == 1) + (t == 1) + (r == 1) + (b == 1));
    theme.GetBarMargins(l, t, r, b);
    EXPECT_EQ(2, l);
    EXPECT_EQ(2, b);
    theme.GetPanelMargins(l, t, r, b);
    EXPECT_EQ(3, l);
    const bool transparent[] = {false, true, false, true, false, true, false, false};
    for (int state = 0; state < 8; ++state) EXPECT_EQ(transparent[state], theme.IsStateTransparent(state)) << state;
    EXPECT_FALSE(theme.IsStateTransparent(-1));
    // The program-wide theme starts from the same scheme.
    EXPECT_EQ(CVykThemeDef::kDefaultHotText, GetAppTheme()->GetHotTextColor());
    EXPECT_EQ(GetAppTheme(), GetAppTheme());
}

TEST(Theme, BordersFollowOverridesAndTheOldBrushGoesAfterTwoChanges)
{
    CVykThemeDef theme;
    const HBRUSH first = theme.GetBackgroundBrush();
    EXPECT_EQ(OBJ_BRUSH, GetObjectType(first));
    theme.SetColorScheme(RGB(10, 20, 30), RGB(255, 255, 255), RGB(40, 50, 60), RGB(0, 0, 0), RGB(200, 0, 0),
                         RGB(0, 0, 200));
    EXPECT_EQ(OBJ_BRUSH, GetObjectType(first));   // still valid after one change
    EXPECT_EQ(RGB(200, 0, 0), theme.GetBarBorderColor1());
    EXPECT_EQ(RGB(100, 0, 100), theme.GetBarBorderColor2());
    EXPECT_EQ(RGB(0, 0, 200), theme.GetBarBorderColor3());
    EXPECT_EQ(RGB(200, 0, 0), theme.m_states[0].borderColors[0]);
    // hotBorder1 -1 derives the hot border and ignores hotBorder2.
    tagHSLCOLOR hot;
    MakeHslColor(hot, RGB(40, 50, 60));
    COLORREF s1, s2, s3;
    GetHslShades(hot, s1, s2, s3);
    EXPECT_EQ(s1, theme.m_states[2].borderColors[0]);
    const DWORD objects = GetGuiResources(nullptr, GR_GDIOBJECTS);
    theme.SetColorScheme(RGB(10, 20, 30), RGB(255, 255, 255), RGB(40, 50, 60), RGB(0, 0, 0), CLR_INVALID,
                         RGB(0, 0, 200), CLR_INVALID, RGB(1, 2, 3));
    // Deleted by the second change: gone from the handle table, unless the
    // new brush took over its handle; one brush went, one came.
    EXPECT_TRUE(GetObjectType(first) == 0 || first == theme.GetBackgroundBrush());
    EXPECT_EQ(objects, GetGuiResources(nullptr, GR_GDIOBJECTS));
    EXPECT_EQ(s1, theme.m_states[2].borderColors[0]);
    EXPECT_NE(RGB(200, 0, 0), theme.GetBarBorderColor1());
    EXPECT_EQ(OBJ_BRUSH, GetObjectType(theme.GetBackgroundBrush()));
}

TEST(Theme, StyleBackgroundFlagsGiveTheirGradients)
{
    const tagTHEMESTYLE s = Stops();
    const COLORREF* c = s.backColors;
    struct {
        UINT flags;
        int x0, y0, x1, y1;   // probes that take c[0] and c[3]
        bool splitRows, splitColumns;
    } cases[] = {
        {4, 0, 15, 59, 15, false, false},   // one gradient left to right
        {5, 30, 0, 30, 29, false, false},   // one gradient top to bottom
        {0, 30, 0, 30, 29, true, false},    // a third, then the rest, downwards
        {2, 30, 0, 30, 29, true, false},
        {1, 0, 15, 59, 15, false, true},    // a third, then the rest, rightwards
        {3, 0, 15, 59, 15, false, true},
    };
    for (const auto& k : cases) {
        CCanvas cv(60, 30, kPaper);
        const RECT r{0, 0, 60, 30};
        FillStyleBackground(s, cv.dc, &r, k.flags);
        EXPECT_EQ(Hex(c[0]), Hex(cv.At(k.x0, k.y0))) << k.flags;
        EXPECT_EQ(Hex(c[3]), Hex(cv.At(k.x1, k.y1))) << k.flags;
        if (k.splitRows) {
            EXPECT_EQ(Hex(c[1]), Hex(cv.At(30, 9))) << k.flags;    // last row of the top third
            EXPECT_EQ(Hex(c[2]), Hex(cv.At(30, 10))) << k.flags;
            EXPECT_EQ(cv.At(0, 20), cv.At(59, 20)) << k.flags;     // rows are even
        } else if (k.splitColumns) {
            EXPECT_EQ(Hex(c[1]), Hex(cv.At(19, 15))) << k.flags;
            EXPECT_EQ(Hex(c[2]), Hex(cv.At(20, 15))) << k.flags;
            EXPECT_EQ(cv.At(40, 0), cv.At(40, 29)) << k.flags;     // columns are even
        } else {
            // One gradient: halfway is halfway between first and fourth.
            const bool across = k.y0 == k.y1;
            EXPECT_NEAR(100, GetBValue(cv.At(30, 15)), 4) << k.flags;
            EXPECT_EQ(across ? cv.At(30, 0) : cv.At(0, 15), across ? cv.At(30, 29) : cv.At(59, 15)) << k.flags;
        }
    }
    // Nothing at all when every colour is empty.
    tagTHEMESTYLE none = s;
    std::fill(std::begin(none.backColors), std::end(none.backColors), CLR_INVALID);
    CCanvas cv(10, 10, kPaper);
    const RECT r{0, 0, 10, 10};
    FillStyleBackground(none, cv.dc, &r, 0);
    EXPECT_EQ(kPaper, cv.At(5, 5));
}

TEST(Theme, RoundedFillKeepsTheCallersClip)
{
    tagTHEMESTYLE s = Stops();
    s.rounded = 1;
    s.radiusX = s.radiusY = 12;
    std::fill(std::begin(s.backColors), std::end(s.backColors), RGB(0, 0, 0));
    CCanvas cv(40, 30, kPaper);
    const RECT r{0, 0, 40, 30};
    // Without a clip: corners left alone, clipping removed afterwards.
    FillStyleBackground(s, cv.dc, &r, 0);
    EXPECT_EQ(kPaper, cv.At(0, 0));
    EXPECT_EQ(RGB(0, 0, 0), cv.At(20, 15));
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(0, GetClipRgn(cv.dc, probe));
    // With one: the fill is cut by both, and the caller's clip stays.
    cv.Fill(kPaper);
    IntersectClipRect(cv.dc, 0, 0, 20, 30);
    FillStyleBackground(s, cv.dc, &r, 0);
    ASSERT_EQ(1, GetClipRgn(cv.dc, probe));
    RECT box;
    GetRgnBox(probe, &box);
    EXPECT_EQ(20, box.right);
    DeleteObject(probe);
    SelectClipRgn(cv.dc, nullptr);
    EXPECT_EQ(RGB(0, 0, 0), cv.At(10, 15));
    EXPECT_EQ(kPaper, cv.At(30, 15));
}

TEST(Theme, StateFramesTextAndSeparators)
{
    CVykThemeDef theme;
    CCanvas cv(80, 24, kPaper);
    const RECT r{0, 0, 80, 24};
    // A state above 5 draws only the frame bands, which paint nothing.
    theme.DrawStateFrame(cv.dc, &r, 6, 0);
    EXPECT_EQ(kPaper, cv.At(40, 12));
    // The hot frame: its rounded border inside the one-pixel band, its
    // gradient inside that.
    theme.DrawStateFrame(cv.dc, &r, 2, 0);
    EXPECT_EQ(kPaper, cv.At(0, 12));   // the band reserves, paints nothing
    EXPECT_EQ(kPaper, cv.At(1, 1));    // the chamfered corner
    EXPECT_NE(kPaper, cv.At(40, 12));
    // The border's top edge: lit from 135 degrees, its normal at 315.
    const COLORREF* bc = theme.m_states[2].borderColors;
    const double g = 315 * 3.1415926 / 180;
    EXPECT_EQ(Hex(ShadeColor(bc[0], bc[1], std::cos(g), std::sin(g))), Hex(cv.At(40, 1)));
    // The text colour: -1 takes the state's (disabled for 5); restored after.
    SetTextColor(cv.dc, RGB(1, 2, 3));
    cv.Fill(kPaper);
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    const HGDIOBJ oldFont = SelectObject(cv.dc, font);
    theme.DrawStateText(cv.dc, &r, 5, u"IIII", -1, CLR_INVALID, FALSE, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    EXPECT_EQ(RGB(1, 2, 3), GetTextColor(cv.dc));
    const COLORREF muted = theme.m_states[3].textColor;
    int exact = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) exact += cv.At(x, y) == muted;
    EXPECT_GT(exact, 10) << Hex(muted);
    SelectObject(cv.dc, oldFont);
    DeleteObject(font);
    // The separator: light, then dark one pixel below.
    cv.Fill(kPaper);
    theme.DrawSeparator(cv.dc, 10, 5, 70, 5);
    EXPECT_EQ(theme.m_separatorLight, cv.At(40, 5));
    EXPECT_EQ(theme.m_separatorDark, cv.At(40, 6));
    theme.DrawSeparator(cv.dc, 5, 8, 5, 20);
    EXPECT_EQ(theme.m_separatorDark, cv.At(6, 12));
}

TEST(Theme, PaintedFramesScreenshot)
{
    // Every state on a bar and a popup, kept as a picture to look at.
    CVykThemeDef theme;
    CCanvas cv(300, 120, kPaper);
    const RECT bar{0, 0, 300, 40};
    theme.DrawBar(cv.dc, &bar, TRUE, 0);
    for (int state = 0; state <= 5; ++state) {
        const RECT item{4 + state * 48, 6, 48 + state * 48, 34};
        theme.DrawStateFrame(cv.dc, &item, state, 0);
        const char16_t text[2] = {char16_t(u'0' + state), 0};
        theme.DrawStateText(cv.dc, &item, state, text, 1, CLR_INVALID, FALSE, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    const RECT popup{0, 44, 150, 120};
    theme.DrawPopupBackground(cv.dc, &popup, 16);
    const RECT caption{160, 50, 290, 80};
    theme.DrawCaptionOutline(cv.dc, &caption);
    const RECT glass{160, 84, 225, 116}, fan{230, 84, 295, 116};
    FillGlassGradient(cv.dc, &glass, FALSE, theme.GetHotBackgroundColor());
    FillGlassGradientFan(cv.dc, &fan, theme.GetBackgroundColor());
    // Bars: border light at the top, the gradient below it.
    EXPECT_EQ(Hex(theme.m_bar.borderColors[0]), Hex(cv.At(150, 0)));
    EXPECT_EQ(Hex(theme.m_bar.borderColors[2]), Hex(cv.At(150, 39)));
    // The glass gradient jumps at its split line.
    const int split = 84 + 32 / 3;
    EXPECT_NE(cv.At(190, split - 1), cv.At(190, split));
    if (const char* dir = std::getenv("TVX_UIKIT_SHOTS")) {
        const HBITMAP shot = cv.bitmap;
        BITMAP bm{};
        GetObjectW(shot, sizeof bm, &bm);
        QImage img(bm.bmWidth, bm.bmHeight, QImage::Format_RGB32);
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x) {
                const COLORREF c = cv.At(x, y);
                img.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
            }
        img.scaled(img.width() * 3, img.height() * 3).save(QString::fromUtf8(dir) + "/theme-frames.png");
    }
}

TEST(Theme, MultiLineTextIsCentredAndRotatedTextGoesBesideTheRect)
{
    CCanvas cv(100, 100, kPaper);
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
    const HGDIOBJ old = SelectObject(cv.dc, font);
    // The rows holding ink, from the top and from the bottom.
    auto inkRows = [&](int& first, int& last) {
        first = last = -1;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (GetRValue(cv.At(x, y)) < 128) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
    };
    const RECT r{0, 0, 100, 100};
    DrawTextVCentered(cv.dc, u"AB\nCD", -1, &r, FALSE, DT_VCENTER | DT_CENTER);
    int first, last;
    inkRows(first, last);
    ASSERT_GE(first, 0);
    EXPECT_GT(first, 25);
    EXPECT_NEAR(50, (first + last) / 2, 5);
    // The system centres single lines itself.
    cv.Fill(kPaper);
    DrawTextVCentered(cv.dc, u"AB", -1, &r, FALSE, DT_VCENTER | DT_SINGLELINE | DT_CENTER);
    inkRows(first, last);
    EXPECT_NEAR(50, (first + last) / 2, 5);
    // Rotated: drawn into the square right of the rectangle.
    cv.Fill(kPaper);
    const RECT slim{0, 0, 20, 40};
    DrawTextVCentered(cv.dc, u"AB", -1, &slim, TRUE, DT_SINGLELINE);
    int left = 100;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (GetRValue(cv.At(x, y)) < 128) left = std::min(left, x);
    EXPECT_GE(left, 20);
    EXPECT_LT(left, 60);
    SelectObject(cv.dc, old);
    DeleteObject(font);
}
