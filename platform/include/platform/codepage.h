// Code-page conversions between the system's UTF-16 text and narrow text.
// UTF-8 and UTF-16 are converted here directly; other code pages go through
// iconv.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_COMPOSITE = 0x2;
constexpr DWORD MB_USEGLYPHCHARS = 0x4;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// The ANSI code page of the process, read once: the environment variable
// TARVENIX_ACP when it names a valid code page, else the locale's charset
// (UTF-8 gives 65001; the C locale gives 1252). SetProcessACP overrides it,
// for the program-wide setting.
UINT GetACP();
UINT GetOEMCP();
void SetProcessACP(UINT cp);
BOOL IsValidCodePage(UINT cp);

// As the Win32 functions: a source length of -1 takes the text with its
// terminator; an output size of 0 measures. Fails (0) with
// ERROR_INSUFFICIENT_BUFFER when the output is too small (what fits is
// written), ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or
// ERROR_NO_UNICODE_TRANSLATION (with MB_ERR_INVALID_CHARS or
// WC_ERR_INVALID_CHARS). Characters a code page lacks become the default
// character ('?' unless given) and set *usedDefault.
int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT cp, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefault);

// Appends the UTF-8 form of one code point (no checks: callers pass valid
// scalar values or U+FFFD).
void AppendUtf8CodePoint(char32_t cp, std::string& out);

// Whole-text conversions for the edges (paths to the kernel, HTTP, JSON).
std::string Utf8FromWide(std::u16string_view text);
std::u16string WideFromUtf8(std::string_view text);
std::string NarrowFromWide(UINT cp, std::u16string_view text);
std::u16string WideFromNarrow(UINT cp, std::string_view text);

// Charset names (IANA names and those pages and mail use; any case) and
// their code pages. family is the code page family of the script: the
// Windows ANSI code page, or 1200 for the Unicode forms. codePage is the
// code page that converts the charset (28591 for "iso-8859-1").
struct CharsetInfo {
    const char* name;   // as the table spells it
    UINT family;
    UINT codePage;
};
bool LookUpCharset(std::u16string_view name, CharsetInfo* info);
// The preferred charset name of a code page ("windows-1252" for 1252,
// "shift_jis" for 932), or null.
const char* PreferredCharsetName(UINT cp);
