// The per-user colour scheme of the task list, previews and logs: the
// theme colours of the owner-drawn frame and one colour per kind of list
// entry and progress element. Colours are Windows colour values
// (0x00BBGGRR). Each stored field is a per-user registry value of its name.
#pragma once

#include "platform/wintypes.h"

struct tagCOLOR_SCHEME {
    DWORD bDraw3D;
    DWORD bDraw3DTxt;
    DWORD bFontBold;
    DWORD bFontLarge;
    DWORD clrThemeBk;
    DWORD clrThemeText;
    DWORD clrThemeHotBk;
    DWORD clrThemeHotText;
    DWORD clrThemeShade1;   // the four shades are derived, not stored
    DWORD clrThemeShade2;
    DWORD clrHotShade1;
    DWORD clrHotShade2;
    DWORD colorEmphasis1;
    DWORD colorItem1;
    DWORD colorText1;
    DWORD colorSelBK;
    DWORD colorSelText;
    DWORD colorSelEmphasis;
    DWORD colorRemainTime;
    DWORD colorPrgressTxt;
    DWORD colorPrgressFrm;
    DWORD colorPrgressBk1;
    DWORD colorPrgressBk2;
    DWORD colorPreviewBK;
    DWORD colorTextSelP;
    DWORD colorSelBkP;
    DWORD colorSelBkMP;
    DWORD colorResume;
    DWORD colorCopy12;
    DWORD colorCopy21;
    DWORD colorDel;
    DWORD colorNoAction;
    DWORD colorError;
    DWORD colorConflict;
    DWORD colorPrgressTxtP;
    DWORD colorPrgressFrmP;
    DWORD colorPrgressBk1P;
    DWORD colorPrgressBk2P;
};
static_assert(sizeof(tagCOLOR_SCHEME) == 38 * 4);

// The stored fields in order: their registry value names and members.
struct ColorSchemeValue {
    const WCHAR* name;
    DWORD tagCOLOR_SCHEME::*field;
};
constexpr int kColorSchemeStoredCount = 34;
const ColorSchemeValue* GetColorSchemeValues();

// The live scheme, read and written with the per-user values.
tagCOLOR_SCHEME& ColorScheme();

// Flags 1, 0, 0, 0 and the default colours.
tagCOLOR_SCHEME* InitColorScheme(tagCOLOR_SCHEME* scheme);
// The default colours; the four flags are left as they are.
void ResetColorScheme(tagCOLOR_SCHEME* scheme);
// Copies every field; 1 when any differed.
int ApplyColorScheme(tagCOLOR_SCHEME* target, const tagCOLOR_SCHEME* source);
// Fills every colour from one theme colour (the flags are left).
void DeriveColorScheme(tagCOLOR_SCHEME* scheme, DWORD themeColor);
