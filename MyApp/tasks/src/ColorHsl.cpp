#include "ColorHsl.h"

#include <algorithm>
#include <cmath>

namespace {

int Red(DWORD c) { return static_cast<int>(c & 255); }
int Green(DWORD c) { return static_cast<int>((c >> 8) & 255); }
int Blue(DWORD c) { return static_cast<int>((c >> 16) & 255); }

double HueToChannel(double p, double q, double t)
{
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

DWORD Channel(double v) { return static_cast<DWORD>(static_cast<int>(std::trunc(v * 255))) & 255; }

double ScaledLightness(const HslColor& c, double x)
{
    return c.lightness < 0.1 ? 0.1 * x : std::min(1.0, c.lightness * x);
}

} // namespace

int GreyLevel(DWORD color)
{
    const double v = (0.3 * Red(color) + 0.6 * Green(color)) + 0.1 * Blue(color);
    return v > 255 ? 255 : static_cast<int>(v);
}

HslColor MakeHsl(DWORD color)
{
    HslColor h{color, 0, 0, 0, GreyLevel(color)};
    const double r = Red(color) / 255.0, g = Green(color) / 255.0, b = Blue(color) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    h.lightness = (mx + mn) * 0.5;
    if (mx == mn) return h;
    const double d = mx - mn;
    h.saturation = h.lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double x;
    if (r == mx) x = (g - b) / d;
    else if (g == mx) x = (b - r) / d + 2;
    else x = (r - g) / d + 4;
    h.hue = x / 6;
    if (h.hue < 0) h.hue += 1;
    return h;
}

DWORD HslToColor(double hue, double lightness, double saturation)
{
    if (saturation == 0) {
        const DWORD v = Channel(lightness);
        return v | (v << 8) | (v << 16);
    }
    const double q = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    return Channel(HueToChannel(p, q, hue + 1.0 / 3)) | (Channel(HueToChannel(p, q, hue)) << 8) |
           (Channel(HueToChannel(p, q, hue - 1.0 / 3)) << 16);
}

DWORD HslWithLightness(const HslColor& c, double x)
{
    return HslToColor(c.hue, std::min(x, 1.0), c.saturation);
}

DWORD HslScaleLightness(const HslColor& c, double f)
{
    return HslWithLightness(c, ScaledLightness(c, f));
}

void HslShades(const HslColor& c, DWORD* c1, DWORD* c2, DWORD* c3)
{
    if (c.lightness > 0.7) {
        *c1 = HslScaleLightness(c, 0.8);
        *c2 = HslScaleLightness(c, 0.7);
        *c3 = HslScaleLightness(c, 0.6);
    } else if (c.lightness > 0.2) {
        *c1 = HslScaleLightness(c, 1.3);
        *c2 = HslScaleLightness(c, 1.2);
        *c3 = HslScaleLightness(c, 1.1);
    } else {
        *c1 = HslWithLightness(c, 0.5);
        *c2 = HslWithLightness(c, 0.4);
        *c3 = HslWithLightness(c, 0.3);
    }
}

DWORD HslTextColor(const HslColor& c)
{
    const double l = c.lightness > 0.5 ? std::min(0.3, c.lightness * 0.5)
                                       : std::min(0.8, std::max(0.3, c.lightness * 2));
    return HslToColor(c.hue, l, std::min(c.saturation * 0.5, 0.15));
}
