// Colour arithmetic of the kit: RGB and HSL, grey levels, channel means
// and the shade families every control derives from a few base colours.
// Pure functions; any thread.
#pragma once

#include "desktop/Drawing.h"   // ScaleColorLightness (the lightness scaling of these colours)
#include "platform/wingdi.h"

// One colour analysed once, then asked for shades.
struct tagHSLCOLOR {
    COLORREF color;
    double hue;          // 0 ... 1, a full turn
    double saturation;   // 0 ... 1
    double lightness;    // 0 ... 1
    int grey;            // GetGreyLevel of the channels
    COLORREF bright;     // lightness max(lightness, min(0.93, scaled by 1.6))
    COLORREF pale;       // lightness max(lightness, 0.9)
};

void RgbToHsl(COLORREF color, double& hue, double& saturation, double& lightness);
// Note the order: hue, lightness, saturation. Channels are truncated.
COLORREF HslToRgb(double hue, double lightness, double saturation);
double HueToChannel(double p, double q, double t);
// Weights 0.3 / 0.6 / 0.1, truncated, at most 255.
int GetGreyLevel(int red, int green, int blue);
double GetRgbLightness(int red, int green, int blue);
// The per-channel mean, rounded down.
COLORREF AverageColor(COLORREF a, COLORREF b);

tagHSLCOLOR& MakeHslColor(tagHSLCOLOR& hsl, COLORREF color);
// lightness * x (0.1 * x below lightness 0.1), at most 1.
double GetHslScaledLightness(const tagHSLCOLOR& hsl, double x);
// The record's hue and saturation at lightness min(x, 1).
COLORREF HslColorWithLightness(const tagHSLCOLOR& hsl, double x);
COLORREF HslColorScaleLightness(const tagHSLCOLOR& hsl, double x);
// Light, middle and dark border shades.
void GetHslShades(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3);
// Four background stops, first to last.
void GetHslGradientColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4);
void GetHslRaisedColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4);
void GetHslPressedColors(const tagHSLCOLOR& hsl, COLORREF& c1, COLORREF& c2, COLORREF& c3, COLORREF& c4);
COLORREF GetHslMutedTextColor(const tagHSLCOLOR& hsl);
COLORREF GetHslContrastColor(const tagHSLCOLOR& hsl);
