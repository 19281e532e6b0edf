// The colour arithmetic's edge cases.
#include <gtest/gtest.h>

#include "uikit/HslColor.h"

namespace {

int Diff(BYTE a, BYTE b) { return a > b ? a - b : b - a; }

// A grey record with an exact lightness.
tagHSLCOLOR GreyAt(double lightness)
{
    // Hue and saturation stay 0. Setting the lightness directly allows values no 8-bit grey has:
    // 0.7 would need level 178.5.
    tagHSLCOLOR h{};
    h.lightness = lightness;
    return h;
}

} // namespace

TEST(HslColor, GreysHaveNoHueOrSaturationAndComeBackTruncated)
{
    for (int v : {0, 1, 77, 128, 200, 255}) {
        // Starting at -1, outside the range of results, shows that each output is really written.
        double h = -1, s = -1, l = -1;
        RgbToHsl(RGB(BYTE(v), BYTE(v), BYTE(v)), h, s, l);
        EXPECT_EQ(0, h) << v;
        EXPECT_EQ(0, s) << v;
        // l * 255 can land just below v in floating point, and the cast then gives v - 1, so the
        // expected grey is cut the same way.
        const BYTE back = static_cast<BYTE>(static_cast<int>(l * 255));
        // Mind the order: RgbToHsl hands out h, s, l, but HslToRgb takes h, l, s.
        EXPECT_EQ(RGB(back, back, back), HslToRgb(h, l, s)) << v;
    }
}

TEST(HslColor, RoundTripLosesAtMostOneUnitPerChannel)
{
    int lost = 0;
    // Steps of 15 and 17 divide 255, so red and green reach both ends, while blue stops at 247: 18
    // * 16 * 20 = 5760 colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13) {
                const COLORREF c = RGB(BYTE(r), BYTE(g), BYTE(b));
                double h, s, l;
                RgbToHsl(c, h, s, l);
                const COLORREF back = HslToRgb(h, l, s);
                ASSERT_LE(Diff(GetRValue(c), GetRValue(back)), 1) << r << "," << g << "," << b;
                ASSERT_LE(Diff(GetGValue(c), GetGValue(back)), 1) << r << "," << g << "," << b;
                ASSERT_LE(Diff(GetBValue(c), GetBValue(back)), 1) << r << "," << g << "," << b;
                lost += back != c;
            }
    EXPECT_GT(lost, 0);   // truncation does lose a unit now and then
}

TEST(HslColor, ScaleLightnessTurnsWhiteGreyOnlyWhenAllowedAndMovesBlack)
{
    const COLORREF grey = ScaleColorLightness(RGB(255, 255, 255), 1.35, TRUE);
    EXPECT_EQ(GetRValue(grey), GetGValue(grey));
    EXPECT_EQ(GetRValue(grey), GetBValue(grey));
    EXPECT_EQ(188, GetRValue(grey));   // lightness 1 / 1.35, truncated
    EXPECT_EQ(RGB(255, 255, 255), ScaleColorLightness(RGB(255, 255, 255), 1.35, FALSE));
    // Black is taken at lightness 0.1: times 0.6 gives 0.06.
    const COLORREF dark = ScaleColorLightness(RGB(0, 0, 0), 0.6, TRUE);
    double h, s, l;
    RgbToHsl(dark, h, s, l);
    // 0.06 * 255 = 15.3 is cut to 15, which reads back as 0.0588. That is within half a channel
    // unit of 0.06.
    EXPECT_NEAR(0.06, l, 0.5 / 255);
    EXPECT_EQ(RGB(15, 15, 15), dark);
    // A factor below 1 never turns round, even on white.
    EXPECT_EQ(RGB(253, 253, 253), ScaleColorLightness(RGB(255, 255, 255), 0.995, TRUE));
}

TEST(HslColor, GreyLevelAndAverage)
{
    struct {
        // The level is truncated, so 128 gives 127 and 1 gives 0. Full red gives 76 and full blue
        // 25, about 0.3 and 0.1 of 255.
        int r, g, b, grey;
    } cases[] = {{255, 255, 255, 255}, {128, 128, 128, 127}, {1, 1, 1, 0}, {0, 0, 255, 25}, {255, 0, 0, 76}};
    for (const auto& c : cases) EXPECT_EQ(c.grey, GetGreyLevel(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    // Each channel is halved separately and rounded down: (255 + 1) / 2 = 128 and (255 + 0) / 2 =
    // 127.
    EXPECT_EQ(RGB(128, 0, 127), AverageColor(RGB(255, 0, 255), RGB(1, 0, 0)));
    // The top byte must come out as 0 and not as the mean of 0xFF and 0.
    EXPECT_EQ(0u, AverageColor(0xFF000000u | RGB(2, 2, 2), RGB(0, 0, 0)) >> 24);
    EXPECT_DOUBLE_EQ(0.5, GetRgbLightness(255, 0, 0));
}

TEST(HslColor, ShadesPickTheirRowAtTheBoundaries)
{
    // Above 0.7 the lightness is multiplied by 0.8, 0.7 and 0.6, so 0.8 gives 0.64, 0.56 and 0.48.
    // The middle row multiplies by more than 1: 0.5 * 1.3 = 0.65. At 0.2 and below, multiplying
    // would leave the shades nearly black, and 0.5, 0.4 and 0.3 are used as they are. The BYTE
    // casts truncate: 0.64 * 255 = 163.2 gives 163.
    struct {
        double lightness;
        BYTE c1, c2, c3;   // grey levels of the three shades
    } cases[] = {
        {0.8, BYTE(0.64 * 255), BYTE(0.56 * 255), BYTE(0.48 * 255)},   // above 0.7: darker
        {0.7, BYTE(0.91 * 255), BYTE(0.84 * 255), BYTE(0.77 * 255)},   // exactly 0.7: the 1.3 / 1.2 / 1.1 row
        {0.5, BYTE(0.65 * 255), BYTE(0.6 * 255), BYTE(0.55 * 255)},
        {0.2, BYTE(0.5 * 255), BYTE(0.4 * 255), BYTE(0.3 * 255)},      // exactly 0.2: fixed lightnesses
        {0.0, BYTE(0.5 * 255), BYTE(0.4 * 255), BYTE(0.3 * 255)},
    };
    for (const auto& c : cases) {
        COLORREF a, b, d;
        GetHslShades(GreyAt(c.lightness), a, b, d);
        EXPECT_EQ(RGB(c.c1, c.c1, c.c1), a) << c.lightness;
        EXPECT_EQ(RGB(c.c2, c.c2, c.c2), b) << c.lightness;
        EXPECT_EQ(RGB(c.c3, c.c3, c.c3), d) << c.lightness;
    }
}

TEST(HslColor, RecordAndItsShadeFamilies)
{
    tagHSLCOLOR h;
    MakeHslColor(h, RGB(202, 232, 242));
    EXPECT_EQ(RGB(202, 232, 242), h.color);
    EXPECT_EQ(GetGreyLevel(202, 232, 242), h.grey);
    // Hue runs from 0 to 1. Blue is the largest channel and the spread is 242 - 202 = 40, so the
    // hue is (4 + (202 - 232) / 40) / 6 = 3.25 / 6, or 195 degrees.
    EXPECT_NEAR(195.0 / 360, h.hue, 1e-9);
    EXPECT_NEAR((242 + 202) / 510.0, h.lightness, 1e-9);
    EXPECT_EQ(HslToRgb(h.hue, 0.9, h.saturation), h.pale);
    EXPECT_EQ(HslToRgb(h.hue, 0.93, h.saturation), h.bright);
    // Gradient stops never get lighter from first to last.
    COLORREF g[4];
    GetHslGradientColors(h, g[0], g[1], g[2], g[3]);
    for (int i = 1; i < 4; ++i) EXPECT_LE(GetGreyLevel(GetRValue(g[i]), GetGValue(g[i]), GetBValue(g[i])),
                                          GetGreyLevel(GetRValue(g[i - 1]), GetGValue(g[i - 1]), GetBValue(g[i - 1])));
    COLORREF p[4];
    GetHslPressedColors(h, p[0], p[1], p[2], p[3]);
    EXPECT_EQ(HslColorScaleLightness(h, 0.7), p[2]);
    // Muted text of a dark blue stays in its hue, greyer; contrast flips the hue.
    tagHSLCOLOR navy;
    // Hue 2/3, saturation 1, lightness 128 / 510 = 0.251. The tolerances of 0.01 below absorb this
    // and the rounding to 8-bit channels.
    MakeHslColor(navy, RGB(0, 0, 128));
    double mh, ms, ml;
    RgbToHsl(GetHslMutedTextColor(navy), mh, ms, ml);
    EXPECT_NEAR(2.0 / 3, mh, 0.01);
    EXPECT_LE(ms, 0.16);
    EXPECT_NEAR(0.5, ml, 0.01);   // min(0.8, max(0.3, 0.25 * 2))
    double ch, cs, cl;
    RgbToHsl(GetHslContrastColor(navy), ch, cs, cl);
    // Half a turn from 2/3 is 7/6, which wraps round to 1/6.
    EXPECT_NEAR(1.0 / 6, ch, 0.01);
    EXPECT_NEAR(0.75, cl, 0.01);
}
