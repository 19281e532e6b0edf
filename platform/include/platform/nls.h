// Locale identifiers and the locale look-ups the system makes, from a
// built-in table of the locales the language modules use. The user's
// locale comes from LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8").
#pragma once

#include "platform/wintypes.h"

using LCID = DWORD;
using LANGID = WORD;
using LCTYPE = DWORD;

constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID id) { return static_cast<WORD>(id & 0x3FF); }
constexpr WORD SUBLANGID(LANGID id) { return static_cast<WORD>(id >> 10); }
constexpr LCID MAKELCID(LANGID id, WORD sort) { return (static_cast<DWORD>(sort) << 16) | id; }
constexpr LANGID LANGIDFROMLCID(LCID id) { return static_cast<LANGID>(id & 0xFFFF); }

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

constexpr LCTYPE LOCALE_SLANGUAGE = 0x2;            // "German (Germany)"
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;      // "German"
constexpr LCTYPE LOCALE_IDEFAULTCODEPAGE = 0xB;     // OEM code page, decimal text
constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
constexpr LCTYPE LOCALE_FONTSIGNATURE = 0x58;       // LOCALESIGNATURE as 16 units
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x59;     // "de"
constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x5A;    // "DE"
constexpr LCTYPE LOCALE_SNAME = 0x5C;               // "de-DE"
// Day names of the user's time locale (LC_TIME), as GetDateFormatW's "dddd":
// 1 Monday ... 7 Sunday.
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;
constexpr LCTYPE LOCALE_SDAYNAME2 = 0x2B;
constexpr LCTYPE LOCALE_SDAYNAME3 = 0x2C;
constexpr LCTYPE LOCALE_SDAYNAME4 = 0x2D;
constexpr LCTYPE LOCALE_SDAYNAME5 = 0x2E;
constexpr LCTYPE LOCALE_SDAYNAME6 = 0x2F;
constexpr LCTYPE LOCALE_SDAYNAME7 = 0x30;
// The pictures GetDateFormatW and GetTimeFormatW use for the locale
// ("dd.MM.yyyy", "HH:mm:ss").
constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;

struct LOCALESIGNATURE {
    DWORD lsUsb[4];
    DWORD lsCsbDefault[2];     // code-page bits of the default ANSI and OEM code pages
    DWORD lsCsbSupported[2];
};

// The code page of a font signature's code-page bit (0-63), 0 for a bit
// without one.
UINT CodePageOfSignatureBit(int bit);

LANGID GetUserDefaultLangID();
LCID GetUserDefaultLCID();
BOOL IsValidLocale(LCID locale, DWORD flags);
// A locale name ("ja-JP"; "ja" for the language's first locale) to its
// identifier; 0 (ERROR_INVALID_PARAMETER) for one this system does not
// know, the user's default for an empty name.
LCID LocaleNameToLCID(LPCWSTR name, DWORD flags);
// As the Win32 function: the units written with the terminator, or with
// size 0 the units needed; 0 with ERROR_INVALID_PARAMETER for an unknown
// locale or type, ERROR_INSUFFICIENT_BUFFER when it does not fit.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
