#include "tasks/ColorScheme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ColorHsl.h"
#include "foundation/BinArray.h"

namespace {

using S = tagCOLOR_SCHEME;

constexpr ColorSchemeValue kValues[kColorSchemeStoredCount] = {
    {u"bDraw3D", &S::bDraw3D},
    {u"bDraw3DTxt", &S::bDraw3DTxt},
    {u"bFontBold", &S::bFontBold},
    {u"bFontLarge", &S::bFontLarge},
    {u"clrThemeBk", &S::clrThemeBk},
    {u"clrThemeText", &S::clrThemeText},
    {u"clrThemeHotBk", &S::clrThemeHotBk},
    {u"clrThemeHotText", &S::clrThemeHotText},
    {u"colorEmphasis1", &S::colorEmphasis1},
    {u"colorItem1", &S::colorItem1},
    {u"colorText1", &S::colorText1},
    {u"colorSelBK", &S::colorSelBK},
    {u"colorSelText", &S::colorSelText},
    {u"colorSelEmphasis", &S::colorSelEmphasis},
    {u"colorRemainTime", &S::colorRemainTime},
    {u"colorPrgressTxt", &S::colorPrgressTxt},
    {u"colorPrgressFrm", &S::colorPrgressFrm},
    {u"colorPrgressBk1", &S::colorPrgressBk1},
    {u"colorPrgressBk2", &S::colorPrgressBk2},
    {u"colorPreviewBK", &S::colorPreviewBK},
    {u"colorTextSelP", &S::colorTextSelP},
    {u"colorSelBkP", &S::colorSelBkP},
    {u"colorSelBkMP", &S::colorSelBkMP},
    {u"colorResume", &S::colorResume},
    {u"colorCopy12", &S::colorCopy12},
    {u"colorCopy21", &S::colorCopy21},
    {u"colorDel", &S::colorDel},
    {u"colorNoAction", &S::colorNoAction},
    {u"colorError", &S::colorError},
    {u"colorConflict", &S::colorConflict},
    {u"colorPrgressTxtP", &S::colorPrgressTxtP},
    {u"colorPrgressFrmP", &S::colorPrgressFrmP},
    {u"colorPrgressBk1P", &S::colorPrgressBk1P},
    {u"colorPrgressBk2P", &S::colorPrgressBk2P},
};

// One candidate of a palette and the numbers it is ordered by.
struct PaletteRecord {
    DWORD color;
    double meanDifference;        // mean channel difference from the theme colour / 255
    double lightnessDifference;
    double greyDifference;        // 0 to 255
};

int Red(DWORD c) { return static_cast<int>(c & 255); }
int Green(DWORD c) { return static_cast<int>((c >> 8) & 255); }
int Blue(DWORD c) { return static_cast<int>((c >> 16) & 255); }
DWORD Rgb(int r, int g, int b) { return static_cast<DWORD>(r) | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(b) << 16); }

// Most contrast first; candidates whose keys truncate to the same number
// count as equal and replace each other.
int CompareByContrast(const void* key, const void* stored)
{
    const auto* a = static_cast<const PaletteRecord*>(key);
    const auto* b = static_cast<const PaletteRecord*>(stored);
    const double ka = 2 * a->greyDifference / 255 + a->meanDifference;
    const double kb = 2 * b->greyDifference / 255 + b->meanDifference;
    return static_cast<int>(255 * (kb - ka));
}

void BuildColorPalette(DWORD theme, CBinArray& palette)
{
    const HslColor t = MakeHsl(theme);
    palette.Init(CompareByContrast, sizeof(PaletteRecord));
    const int d = t.lightness > 0.7 || t.lightness < 0.3 ? 85 : 127;
    for (int i = 0; i < 27; ++i) {
        int r = d * (i % 3), g = d * ((i / 3) % 3), b = d * ((i / 9) % 3);
        if (d == 85) {
            r = std::min(r + 42, 255);
            g = std::min(g + 42, 255);
            b = std::min(b + 42, 255);
        }
        PaletteRecord rec{};
        rec.color = Rgb(r, g, b);
        rec.meanDifference =
            (std::abs(r - Red(theme)) + std::abs(g - Green(theme)) + std::abs(b - Blue(theme))) / 3.0 / 255;
        rec.lightnessDifference = std::fabs(MakeHsl(rec.color).lightness - t.lightness);
        rec.greyDifference = std::abs(GreyLevel(rec.color) - t.grey);
        palette.Insert(&rec, false, 0, nullptr);
    }
}

// The record nearest to the target is taken out of the palette.
DWORD TakeNearestColor(DWORD target, CBinArray& palette)
{
    int best = -1;
    long bestDistance = 0xA0000;
    for (uint32_t i = 0; i < palette.Count(); ++i) {
        const DWORD c = static_cast<const PaletteRecord*>(palette.At(i))->color;
        const long dr = Red(c) - Red(target), dg = Green(c) - Green(target), db = Blue(c) - Blue(target);
        const long distance = (dr * dr + dg * dg + db * db) / 3;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    if (best < 0) return 0;
    const DWORD c = static_cast<const PaletteRecord*>(palette.At(static_cast<uint32_t>(best)))->color;
    palette.RemoveAt(static_cast<uint32_t>(best));
    return c;
}

DWORD ColorAt(const CBinArray& palette, uint32_t i, DWORD fallback)
{
    return i < palette.Count() ? static_cast<const PaletteRecord*>(palette.At(i))->color : fallback;
}

} // namespace

const ColorSchemeValue* GetColorSchemeValues() { return kValues; }

tagCOLOR_SCHEME& ColorScheme()
{
    static auto* scheme = [] {
        auto* s = new tagCOLOR_SCHEME;
        InitColorScheme(s);
        return s;
    }();
    return *scheme;
}

tagCOLOR_SCHEME* InitColorScheme(tagCOLOR_SCHEME* s)
{
    s->bDraw3D = 1;
    s->bDraw3DTxt = 0;
    s->bFontBold = 0;
    s->bFontLarge = 0;
    ResetColorScheme(s);
    return s;
}

void ResetColorScheme(tagCOLOR_SCHEME* s)
{
    s->clrThemeBk = 0xE2CD8B;
    s->clrThemeText = 0x202020;
    s->clrThemeHotBk = 0x8AA0E2;
    s->clrThemeHotText = 0x202020;
    s->clrThemeShade1 = 0xD3B350;
    s->clrThemeShade2 = 0xAF8F2B;
    s->clrHotShade1 = 0x4F70D3;
    s->clrHotShade2 = 0x2B4CAF;
    s->colorEmphasis1 = 0x2020E8;
    s->colorItem1 = 0xE2CD8B;
    s->colorText1 = 0x202020;
    s->colorSelBK = 0x8AA0E2;
    s->colorSelText = 0x202020;
    s->colorSelEmphasis = 0xE82020;
    s->colorRemainTime = 0x2020E8;
    s->colorPrgressTxt = 0xE82020;
    s->colorPrgressFrm = 0x202020;
    s->colorPrgressBk1 = 0xEADBAD;
    s->colorPrgressBk2 = 0x8AA0E2;
    s->colorPreviewBK = 0xE2CD8B;
    s->colorTextSelP = 0x202020;
    s->colorSelBkP = 0x8AA0E2;
    s->colorSelBkMP = 0x5E7CD7;
    s->colorResume = 0xB02CB8;
    s->colorCopy12 = 0x202020;
    s->colorCopy21 = 0x008200;
    s->colorDel = 0xE82020;
    s->colorNoAction = 0x666666;
    s->colorError = 0xE820E8;
    s->colorConflict = 0xEC81F1;
    s->colorPrgressTxtP = 0xE82020;
    s->colorPrgressFrmP = 0x202020;
    s->colorPrgressBk1P = 0xEADBAD;
    s->colorPrgressBk2P = 0x8AA0E2;
}

int ApplyColorScheme(tagCOLOR_SCHEME* target, const tagCOLOR_SCHEME* source)
{
    if (!target || !source || target == source) return 0;
    const int changed = std::memcmp(target, source, sizeof *target) != 0 ? 1 : 0;
    std::memcpy(target, source, sizeof *target);
    return changed;
}

void DeriveColorScheme(tagCOLOR_SCHEME* s, DWORD theme)
{
    const HslColor h = MakeHsl(theme);
    CBinArray p1;
    BuildColorPalette(theme, p1);
    DWORD unused = 0;
    s->clrThemeBk = theme;
    HslShades(h, &s->clrThemeShade1, &unused, &s->clrThemeShade2);

    const double l = h.lightness;
    const double hot = l > 0.5 ? 0.7 * l : (l < 0.2 ? l + 0.2 : 1.3 * l);
    s->clrThemeHotBk = HslWithLightness(h, hot);
    const HslColor h2 = MakeHsl(s->clrThemeHotBk);
    HslShades(h2, &s->clrHotShade1, &unused, &s->clrHotShade2);
    CBinArray p2;
    BuildColorPalette(s->clrThemeHotBk, p2);

    const DWORD red = TakeNearestColor(0x0000B4, p1);
    const DWORD green = TakeNearestColor(0x00B400, p1);
    const DWORD magenta = TakeNearestColor(0xB400B4, p1);

    s->colorItem1 = theme;
    s->colorPreviewBK = theme;
    s->colorSelBkP = s->clrThemeHotBk;
    s->colorSelBkMP = HslScaleLightness(h2, h2.lightness > 0.5 ? 0.7 : 1.3);

    const DWORD e = ColorAt(p1, 3, s->clrThemeText);
    s->clrThemeText = e;
    s->colorText1 = e;
    s->colorCopy12 = e;
    const DWORD f = ColorAt(p2, 1, e);
    s->clrThemeHotText = f;
    s->colorSelText = f;
    s->colorTextSelP = f;
    s->colorPrgressFrm = f;
    const DWORD i = ColorAt(p2, 2, f);
    s->colorEmphasis1 = i;
    s->colorRemainTime = i;

    s->colorSelEmphasis = red;
    s->colorPrgressTxt = red;
    s->colorDel = red;
    s->colorSelBK = s->clrThemeHotBk;
    s->colorPrgressBk1 = HslScaleLightness(h, 0.7);
    s->colorPrgressBk2 = s->clrThemeHotBk;

    s->colorCopy21 = ColorAt(p1, 4, i);
    s->colorNoAction = HslTextColor(MakeHsl(s->clrThemeText));
    s->colorResume = green;
    s->colorError = ColorAt(p1, 5, s->colorError);
    s->colorConflict = magenta;

    s->colorPrgressTxtP = s->colorPrgressTxt;
    s->colorPrgressFrmP = s->colorPrgressFrm;
    s->colorPrgressBk1P = s->colorPrgressBk1;
    s->colorPrgressBk2P = s->colorPrgressBk2;
}
