// The few HSL operations the colour scheme derivation needs, on Windows
// colour values (0x00BBGGRR). Channels are truncated, not rounded.
#pragma once

#include "platform/wintypes.h"

struct HslColor {
    DWORD color;
    double hue;          // 0 to 1
    double saturation;   // 0 to 1
    double lightness;    // 0 to 1
    int grey;            // 0 to 255
};

HslColor MakeHsl(DWORD color);
DWORD HslToColor(double hue, double lightness, double saturation);
int GreyLevel(DWORD color);
// The same hue and saturation with lightness min(x, 1).
DWORD HslWithLightness(const HslColor& c, double x);
// With the lightness multiplied by f (0.1 x f below lightness 0.1).
DWORD HslScaleLightness(const HslColor& c, double f);
// The light, middle and dark outline shades.
void HslShades(const HslColor& c, DWORD* c1, DWORD* c2, DWORD* c3);
// A text colour of the same hue readable on the colour.
DWORD HslTextColor(const HslColor& c);
