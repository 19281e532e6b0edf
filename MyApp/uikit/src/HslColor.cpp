#include "uikit/HslColor.h"

#include <algorithm>
#include <cmath>

namespace {

COLORREF Channels(double r, double g, double b)
{
    auto byte = [](double v) { return static_cast<BYTE>(static_cast<int>(v * 255) & 0xFF); };
    return RGB(byte(r), byte(g), byte(b));
}

} // namespace

void RgbToHsl(COLORREF color, double& hue, double& saturation, double& lightness)
{
    const double r = GetRValue(color) / 255.0, g = GetGValue(color) / 255.0, b = GetBValue(color) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    lightness = (mx + mn) * 0.5;
    if (mx == mn) {
        saturation = 0;
        hue = 0;
        return;
    }
    const double d = mx - mn;
    saturation = lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double h;
    if (r == mx) h = (g - b) / d;
    else if (g == mx) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    hue = h / 6;
    if (hue < 0) hue += 1;
}

double HueToChannel(double p, double q, double t)
{
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

COLORREF HslToRgb(double hue, double lightness, double saturation)
{
    if (saturation == 0) return Channels(lightness, lightness, lightness);
    const double q = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    return Channels(HueToChannel(p, q, hue + 1.0 / 3), HueToChannel(p, q, hue), HueToChannel(p, q, hue - 1.0 / 3));
}

int GetGreyLevel(int red, int green, int blue)
{
    const double sum = (0.3 * red + 0.6 * green) + 0.1 * blue;
    return sum > 255 ? 255 : static_cast<int>(sum);
}

double GetRgbLightness(int red, int green, int blue)
{
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    return (std::min({r, g, b}) + std::max({r, g, b})) * 0.5;
}

COLORREF AverageColor(COLORREF a, COLORREF b)
{
    return RGB(static_cast<BYTE>((GetRValue(a) + GetRValue(b)) >> 1), static_cast<BYTE>((GetGValue(a) + GetGValue(b)) >> 1),
               static_cast<BYTE>((GetBValue(a) + GetBValue(b)) >> 1));
}

tagHSLCOLOR& MakeHslColor(tagHSLCOLOR& hsl, COLORREF color)
{
    hsl.color = color;
    RgbToHsl(color, hsl.hue, hsl.saturation, hsl.lightness);
    hsl.grey = GetGreyLevel(GetRValue(color), GetGValue(color), GetBValue(color));
    hsl.pale = HslToRgb(hsl.hue, std::max(hsl.lightness, 0.9), hsl.saturation);
    hsl.bright = HslToRgb(hsl.hue, std::max(hsl.lightness, std::min(0.93, GetHslScaledLightness(hsl, 1.6))),
                          hsl.saturation);
    return hsl;
}

double GetHslScaledLightness(const tagHSLCOLOR& hsl, double x)
{
    return hsl.lightness < 0.1 ? 0.1 * x : std::min(1.0, hsl.lightness * x);
}

COLORREF HslColorWithLightness(const tagHSLCOLOR& hsl, double x)
{
    return HslToRgb(hsl.hue, std::min(x, 1.0), hsl.saturation);
}

COLORREF HslColorScaleLightness(const tagHSLCOLOR& hsl, double x)
{
    return HslColorWithLightness(hsl, GetHslScaledLightness(hsl, x));
}

void GetHslShades(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3)
{
    if (hsl.lightness > 0.7) {
        c1 = HslColorScaleLightness(hsl, 0.8);
        c2 = HslColorScaleLightness(hsl, 0.7);
        c3 = HslColorScaleLightness(hsl, 0.6);
    } else if (hsl.lightness > 0.2) {
        c1 = HslColorScaleLightness(hsl, 1.3);
        c2 = HslColorScaleLightness(hsl, 1.2);
        c3 = HslColorScaleLightness(hsl, 1.1);
    } else {
        c1 = HslToRgb(hsl.hue, 0.5, hsl.saturation);
        c2 = HslToRgb(hsl.hue, 0.4, hsl.saturation);
        c3 = HslToRgb(hsl.hue, 0.3, hsl.saturation);
    }
}

void GetHslGradientColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4)
{
    double a = std::min(0.93, GetHslScaledLightness(hsl, 1.6));
    c1 = HslColorWithLightness(hsl, a);
    a = std::min(a - 0.1, GetHslScaledLightness(hsl, 1.2));
    c2 = HslColorWithLightness(hsl, a);
    a = std::min(a, GetHslScaledLightness(hsl, 1.0));
    c3 = HslColorWithLightness(hsl, a);
    c4 = HslColorWithLightness(hsl, std::min(a, GetHslScaledLightness(hsl, 0.85)));
}

void GetHslRaisedColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4)
{
    c1 = HslColorScaleLightness(hsl, 1.25);
    c2 = HslColorScaleLightness(hsl, 1.15);
    c3 = HslColorScaleLightness(hsl, 1.0);
    c4 = HslColorScaleLightness(hsl, 1.1);
}

void GetHslPressedColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4)
{
    c1 = HslColorScaleLightness(hsl, 1.0);
    c2 = HslColorScaleLightness(hsl, 0.85);
    c3 = HslColorScaleLightness(hsl, 0.7);
    c4 = HslColorScaleLightness(hsl, 0.8);
}

COLORREF GetHslMutedTextColor(const tagHSLCOLOR& hsl)
{
    const double l = hsl.lightness > 0.5 ? std::min(0.3, hsl.lightness * 0.5)
                                         : std::min(0.8, std::max(0.3, hsl.lightness * 2));
    return HslToRgb(hsl.hue, l, std::min(hsl.saturation * 0.5, 0.15));
}

COLORREF GetHslContrastColor(const tagHSLCOLOR& hsl)
{
    double hue = hsl.hue + 0.5;
    if (hue > 1) hue -= 1;
    const double k = hsl.lightness - 0.5;
    double l;
    if (std::fabs(k) >= 0.15) l = 1 - hsl.lightness;
    else l = hsl.lightness <= 0.55 ? std::min(1.0, hsl.lightness + 0.5) : k;
    return HslToRgb(hue, l, hsl.saturation);
}
