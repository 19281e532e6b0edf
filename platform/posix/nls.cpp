/*
 * Answers Windows-style locale queries from two constant tables, one of locales and one of
 * code-page bits. LocaleNameToLCID and the environment lookup both turn a tag into an identifier
 * through FromTag, while GetLocaleInfoW and IsValidLocale go from identifier to table record
 * through Find. The user's default is worked out once from environment variables and then kept, so
 * Find and the default lookups share one answer. Text results leave through Put, which holds the
 * size-query and short-buffer rules in one place. Date pictures and day names come from the date
 * formatting code rather than from the tables.
 */
#include "platform/nls.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/errors.h"
#include "platform/time.h"

namespace {

struct LocaleRecord {
    LCID lcid;
    const char* name;        // RFC 1766 form
    const char* display;     // English display name
    const char* language;    // English language name
    UINT ansi;               // 0: Unicode only
    UINT oem;
};

// Order matters here: FromTag falls back to the first row of a language, so "en-AU" becomes en-US
// because 0x0409 stands before 0x0809. Keep the preferred country first when adding rows.
constexpr LocaleRecord kLocales[] = {
    {0x0401, "ar-SA", "Arabic (Saudi Arabia)", "Arabic", 1256, 720},
    {0x0402, "bg-BG", "Bulgarian (Bulgaria)", "Bulgarian", 1251, 866},
    {0x0403, "ca-ES", "Catalan (Catalan)", "Catalan", 1252, 850},
    {0x0404, "zh-TW", "Chinese (Traditional, Taiwan)", "Chinese", 950, 950},
    {0x0405, "cs-CZ", "Czech (Czech Republic)", "Czech", 1250, 852},
    {0x0406, "da-DK", "Danish (Denmark)", "Danish", 1252, 850},
    {0x0407, "de-DE", "German (Germany)", "German", 1252, 850},
    {0x0408, "el-GR", "Greek (Greece)", "Greek", 1253, 737},
    {0x0409, "en-US", "English (United States)", "English", 1252, 437},
    {0x040B, "fi-FI", "Finnish (Finland)", "Finnish", 1252, 850},
    {0x040C, "fr-FR", "French (France)", "French", 1252, 850},
    {0x040D, "he-IL", "Hebrew (Israel)", "Hebrew", 1255, 862},
    {0x040E, "hu-HU", "Hungarian (Hungary)", "Hungarian", 1250, 852},
    {0x0410, "it-IT", "Italian (Italy)", "Italian", 1252, 850},
    {0x0411, "ja-JP", "Japanese (Japan)", "Japanese", 932, 932},
    {0x0412, "ko-KR", "Korean (Korea)", "Korean", 949, 949},
    {0x0413, "nl-NL", "Dutch (Netherlands)", "Dutch", 1252, 850},
    {0x0414, "nb-NO", "Norwegian, Bokmal (Norway)", "Norwegian (Bokmal)", 1252, 850},
    {0x0415, "pl-PL", "Polish (Poland)", "Polish", 1250, 852},
    {0x0416, "pt-BR", "Portuguese (Brazil)", "Portuguese", 1252, 850},
    {0x0418, "ro-RO", "Romanian (Romania)", "Romanian", 1250, 852},
    {0x0419, "ru-RU", "Russian (Russia)", "Russian", 1251, 866},
    {0x041A, "hr-HR", "Croatian (Croatia)", "Croatian", 1250, 852},
    {0x041B, "sk-SK", "Slovak (Slovakia)", "Slovak", 1250, 852},
    {0x041D, "sv-SE", "Swedish (Sweden)", "Swedish", 1252, 850},
    {0x041E, "th-TH", "Thai (Thailand)", "Thai", 874, 874},
    {0x041F, "tr-TR", "Turkish (Turkey)", "Turkish", 1254, 857},
    {0x0422, "uk-UA", "Ukrainian (Ukraine)", "Ukrainian", 1251, 866},
    {0x0424, "sl-SI", "Slovenian (Slovenia)", "Slovenian", 1250, 852},
    {0x0425, "et-EE", "Estonian (Estonia)", "Estonian", 1257, 775},
    {0x0426, "lv-LV", "Latvian (Latvia)", "Latvian", 1257, 775},
    {0x0427, "lt-LT", "Lithuanian (Lithuania)", "Lithuanian", 1257, 775},
    {0x042A, "vi-VN", "Vietnamese (Vietnam)", "Vietnamese", 1258, 1258},
    {0x0439, "hi-IN", "Hindi (India)", "Hindi", 0, 1},
    {0x0804, "zh-CN", "Chinese (Simplified, PRC)", "Chinese", 936, 936},
    {0x0809, "en-GB", "English (United Kingdom)", "English", 1252, 850},
    {0x0816, "pt-PT", "Portuguese (Portugal)", "Portuguese", 1252, 850},
    {0x0C04, "zh-HK", "Chinese (Traditional, Hong Kong S.A.R.)", "Chinese", 950, 950},
    {0x0C0A, "es-ES", "Spanish (Spain)", "Spanish", 1252, 850},
};

// Code-page bits of a font signature: ANSI pages in the first word, OEM
// pages from bit 48 of the second half on.
constexpr struct {
    // Counted across both 32-bit words, so 32 and above belong to the second word. Code page 1258
    // has two rows, 8 as an ANSI page and 47 as an OEM page.
    int bit;
    UINT cp;
} kSignatureBits[] = {
    {0, 1252},  {1, 1250},  {2, 1251},  {3, 1253},  {4, 1254},  {5, 1255},  {6, 1256},  {7, 1257},
    {8, 1258},  {16, 874},  {17, 932},  {18, 936},  {19, 949},  {20, 950},  {21, 1361}, {47, 1258}, {48, 869},
    {49, 866},  {50, 865},  {51, 864},  {52, 863},  {53, 862},  {54, 861},  {55, 860},  {56, 857},
    {57, 855},  {58, 852},  {59, 775},  {60, 737},  {61, 708},  {62, 850},  {63, 437},
};

// The oem flag picks the half to search, which is what tells the two rows of 1258 apart. A page
// with no bit in that half gives -1: 932 is found as ANSI (17) but not as OEM.
int SignatureBit(UINT cp, bool oem)
{
    for (const auto& e : kSignatureBits)
        if (e.cp == cp && (e.bit >= 32) == oem) return e.bit;
    return -1;
}

const LocaleRecord* Find(LCID lcid)
{
    // The default identifiers are replaced before the table search because they have no row of
    // their own. The replacement does have one, since FromEnvironment returns either a table value
    // or 0x0409.
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == 0) lcid = GetUserDefaultLCID();
    // Drops the sort order held above the low 16 bits, so 0x10407 finds the row of 0x0407.
    lcid &= 0xFFFF;
    for (const auto& e : kLocales)
        if (e.lcid == lcid) return &e;
    return nullptr;
}

// A locale tag ("ja_JP.UTF-8", "ja-JP", "ja") to its identifier, the
// language's first locale when the country is unknown; 0 when unknown.
LCID FromTag(std::string tag)
{
    // Cuts the encoding and modifier: "ca_ES@valencia" becomes "ca_ES", then "ca-ES".
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (char& c : tag)
        if (c == '_') c = '-';
    for (const auto& e : kLocales)
        if (strcasecmp(e.name, tag.c_str()) == 0) return e.lcid;
    // No exact match, so the language alone decides: "de-AT" gives 0x0407. "C" and "POSIX" match
    // no row and end in 0.
    const std::string language = tag.substr(0, tag.find('-'));
    for (const auto& e : kLocales)
        if (strncasecmp(e.name, language.c_str(), language.size()) == 0 && e.name[language.size()] == '-' &&
            language.size() == 2)
            return e.lcid;
    return 0;
}

LCID FromEnvironment()
{
    const char* value = nullptr;
    // The first non-empty variable wins even if its tag is unknown: LC_ALL=C with LANG=de_DE gives
    // 0x0409, not German.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value && *value) break;
    }
    if (!value || !*value) return 0x0409;
    const LCID found = FromTag(value);
    return found ? found : 0x0409;
}

// Sizes count WCHARs with the terminator. "de-DE" needs 6: size 0 returns 6 without looking at
// data, size 5 fails and leaves the buffer untouched.
int Put(const std::u16string& text, LPWSTR data, int size)
{
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}

// Widens char by char, so it is right for ASCII text only, which is what the table holds.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

} // namespace

LCID GetUserDefaultLCID()
{
    // Initialized on the first call, so later changes to the environment are not seen by this
    // process.
    static const LCID id = FromEnvironment();
    return id;
}

LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }

BOOL IsValidLocale(LCID locale, DWORD) { return Find(locale) != nullptr; }

LCID LocaleNameToLCID(LPCWSTR name, DWORD)
{
    std::string tag;
    for (const WCHAR* p = name; p && *p; ++p) {
        // Without this test the cast would cut U+0164 down to 0x64, a plain "d", and a wrong name
        // could match.
        if (*p > 0x7F) return 0;
        tag += static_cast<char>(*p);
    }
    // A null name and an empty one both mean the user's default.
    if (tag.empty()) return GetUserDefaultLCID();
    const LCID found = FromTag(tag);
    if (!found) SetLastError(ERROR_INVALID_PARAMETER);
    return found;
}

// The reverse of SignatureBit, with the same 0 to 63 numbering; 0 means that no page is listed for
// the bit.
UINT CodePageOfSignatureBit(int bit)
{
    for (const auto& e : kSignatureBits)
        if (e.bit == bit) return e.cp;
    return 0;
}

// In timeformat.cpp: the pictures its formats use.
std::u16string LocaleFormatPicture(LCID locale, bool shortDate);

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    const LocaleRecord* r = Find(locale);
    if (!r || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string name = r->name;
    // Modifier flags sit in the high bits of type and are ignored. Labels whose constants may
    // carry such bits are masked the same way, so that both sides compare equal.
    switch (type & 0xFFFF) {
    case LOCALE_SLANGUAGE: return Put(Ascii(r->display), data, size);
    case LOCALE_SENGLANGUAGE & 0xFFFF: return Put(Ascii(r->language), data, size);
    case LOCALE_SISO639LANGNAME: return Put(Ascii(name.substr(0, name.find('-'))), data, size);
    case LOCALE_SISO3166CTRYNAME: return Put(Ascii(name.substr(name.find('-') + 1)), data, size);
    case LOCALE_SNAME: return Put(Ascii(name), data, size);
    case LOCALE_SSHORTDATE: return Put(LocaleFormatPicture(locale, true), data, size);
    case LOCALE_STIMEFORMAT & 0xFFFF: return Put(LocaleFormatPicture(locale, false), data, size);
    // The default code page is the OEM column, the next case the ANSI one. Both are returned as
    // decimal text, so 850 takes 4 WCHARs.
    case LOCALE_IDEFAULTCODEPAGE: return Put(Ascii(std::to_string(r->oem)), data, size);
    case LOCALE_IDEFAULTANSICODEPAGE & 0xFFFF: return Put(Ascii(std::to_string(r->ansi)), data, size);
    case LOCALE_FONTSIGNATURE: {
        LOCALESIGNATURE sig{};
        const int a = SignatureBit(r->ansi, false);
        const int o = SignatureBit(r->oem, true);
        // For ru-RU, 1251 is bit 2 and gives 0x4 in the first word; 866 is bit 49, less 32 is 17,
        // and gives 0x20000 in the second. A result of -1 must not reach the shift, so its word
        // stays zero.
        if (a >= 0) sig.lsCsbDefault[0] = 1u << a;
        if (o >= 0) sig.lsCsbDefault[1] = 1u << (o - 32);
        sig.lsCsbSupported[0] = sig.lsCsbDefault[0];
        sig.lsCsbSupported[1] = sig.lsCsbDefault[1];
        // The structure is copied as raw bytes, so Put cannot serve: the size is in WCHARs but
        // there is no terminator to count.
        const int units = sizeof(sig) / sizeof(WCHAR);
        if (size == 0) return units;
        if (!data || size < units) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(data, &sig, sizeof sig);
        return units;
    }
    case LOCALE_SDAYNAME1: case LOCALE_SDAYNAME2: case LOCALE_SDAYNAME3: case LOCALE_SDAYNAME4:
    case LOCALE_SDAYNAME5: case LOCALE_SDAYNAME6: case LOCALE_SDAYNAME7: {
        // The one source of day names: 2023-01-02 was a Monday.
        SYSTEMTIME day{};
        day.wYear = 2023;
        day.wMonth = 1;
        // The seven constants are consecutive, so the first gives day 2, a Monday, and the seventh
        // gives day 8, a Sunday.
        day.wDay = static_cast<WORD>(2 + (type & 0xFFFF) - LOCALE_SDAYNAME1);
        WCHAR text[80] = {};
        if (!GetDateFormatW(locale, 0, &day, u"dddd", text, 80)) return 0;
        return Put(std::u16string(text), data, size);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}
