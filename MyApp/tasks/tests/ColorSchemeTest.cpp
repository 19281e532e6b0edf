#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/wstr.h"

#include "tasks/ColorScheme.h"

namespace {

std::set<int> Channels(DWORD c) { return {int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255)}; }

bool ChannelsIn(DWORD c, const std::set<int>& allowed)
{
    for (int v : Channels(c))
        if (!allowed.count(v)) return false;
    return true;
}

TEST(ColorScheme, DefaultsAndTheStoredValueNames)
{
    tagCOLOR_SCHEME s;
    std::memset(&s, 0x33, sizeof s);
    InitColorScheme(&s);
    EXPECT_EQ(1u, s.bDraw3D);
    EXPECT_EQ(0u, s.bFontLarge);
    EXPECT_EQ(0xE2CD8Bu, s.clrThemeBk);
    EXPECT_EQ(0xD3B350u, s.clrThemeShade1);
    EXPECT_EQ(0x2B4CAFu, s.clrHotShade2);
    EXPECT_EQ(0x2020E8u, s.colorRemainTime);
    EXPECT_EQ(0xE82020u, s.colorPrgressTxt);
    EXPECT_EQ(0xEC81F1u, s.colorConflict);
    EXPECT_EQ(0x8AA0E2u, s.colorPrgressBk2P);

    s.bFontBold = 1;
    s.colorDel = 1;
    ResetColorScheme(&s);
    EXPECT_EQ(1u, s.bFontBold);   // flags stay
    EXPECT_EQ(0xE82020u, s.colorDel);

    const ColorSchemeValue* v = GetColorSchemeValues();
    EXPECT_EQ(0, WcsCmp(v[0].name, u"bDraw3D"));
    EXPECT_EQ(0, WcsCmp(v[8].name, u"colorEmphasis1"));
    EXPECT_EQ(0, WcsCmp(v[kColorSchemeStoredCount - 1].name, u"colorPrgressBk2P"));
    EXPECT_EQ(0x8AA0E2u, s.*(v[kColorSchemeStoredCount - 1].field));
}

TEST(ColorScheme, ApplyReportsChanges)
{
    tagCOLOR_SCHEME a, b;
    InitColorScheme(&a);
    InitColorScheme(&b);
    EXPECT_EQ(0, ApplyColorScheme(&a, &b));
    b.colorError = 0x123456;
    EXPECT_EQ(1, ApplyColorScheme(&a, &b));
    EXPECT_EQ(0x123456u, a.colorError);
    EXPECT_EQ(0, ApplyColorScheme(&a, &b));
    b.clrThemeShade2 = 1;   // an unstored field counts too
    EXPECT_EQ(1, ApplyColorScheme(&a, &b));
}

TEST(ColorScheme, DeriveFromTheDefaultThemeColour)
{
    tagCOLOR_SCHEME s;
    InitColorScheme(&s);
    DeriveColorScheme(&s, 0xE2CD8B);
    EXPECT_EQ(0xE2CD8Bu, s.clrThemeBk);
    EXPECT_EQ(0xE2CD8Bu, s.colorItem1);
    EXPECT_EQ(0xE2CD8Bu, s.colorPreviewBK);
    EXPECT_EQ(s.clrThemeHotBk, s.colorSelBK);
    EXPECT_EQ(s.clrThemeHotBk, s.colorSelBkP);
    EXPECT_EQ(s.colorDel, s.colorPrgressTxt);
    EXPECT_EQ(s.colorPrgressTxt, s.colorPrgressTxtP);
    EXPECT_EQ(s.colorPrgressFrm, s.colorPrgressFrmP);
    EXPECT_EQ(s.colorPrgressBk1, s.colorPrgressBk1P);
    EXPECT_EQ(s.colorPrgressBk2, s.colorPrgressBk2P);
    EXPECT_NE(s.clrThemeBk, s.clrThemeHotBk);
    // Text on the theme colour stands out from it.
    EXPECT_NE(s.clrThemeText, s.clrThemeBk);
    EXPECT_EQ(1u, s.bDraw3D);
}

// Light and dark theme colours take palette colours on the step 85 raised
// by 42; middle ones on the step 127.
TEST(ColorScheme, PaletteStepsFollowTheLightness)
{
    struct Row {
        DWORD theme;
        std::set<int> channels;
    } rows[] = {
        {0xF0F0F0, {42, 127, 212}},
        {0x101010, {42, 127, 212}},
        {0x808080, {0, 127, 254}},
        {0x3060A0, {0, 127, 254}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.theme);
        tagCOLOR_SCHEME s;
        InitColorScheme(&s);
        DeriveColorScheme(&s, r.theme);
        EXPECT_TRUE(ChannelsIn(s.colorText1, r.channels)) << std::hex << s.colorText1;
        EXPECT_TRUE(ChannelsIn(s.colorDel, r.channels)) << std::hex << s.colorDel;
        EXPECT_TRUE(ChannelsIn(s.colorResume, r.channels)) << std::hex << s.colorResume;
        EXPECT_EQ(r.theme, s.clrThemeBk);
    }
}

} // namespace
