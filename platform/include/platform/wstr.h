// UTF-16 C-string functions. wchar_t is 32 bits here, so the system's wide
// text (char16_t) gets its own length, copy, compare, search, number and
// formatting routines. Lengths count UTF-16 units: a surrogate pair is two.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

size_t WcsLen(LPCWSTR s);                                   // null gives 0
int WcsCmp(LPCWSTR a, LPCWSTR b);                           // ordinal
int WcsNCmp(LPCWSTR a, LPCWSTR b, size_t n);
// Case-insensitive compares fold both sides to lower case unit by unit, as
// the Windows C runtime does: "_a" sorts before "A" ('_' < 'a').
int WcsICmp(LPCWSTR a, LPCWSTR b);
int WcsNICmp(LPCWSTR a, LPCWSTR b, size_t n);
WCHAR WcsToLowerChar(WCHAR c);
WCHAR WcsToUpperChar(WCHAR c);
LPWSTR WcsLwr(LPWSTR s);                                    // in place
LPWSTR WcsUpr(LPWSTR s);

LPWSTR WcsChr(LPCWSTR s, WCHAR c);                          // null when absent
LPWSTR WcsRChr(LPCWSTR s, WCHAR c);
LPWSTR WcsStr(LPCWSTR s, LPCWSTR find);                     // empty find gives s
LPWSTR WcsIStr(LPCWSTR s, LPCWSTR find);
size_t WcsSpn(LPCWSTR s, LPCWSTR set);
size_t WcsCSpn(LPCWSTR s, LPCWSTR set);
LPWSTR WcsPBrk(LPCWSTR s, LPCWSTR set);

// Copies at most n - 1 units and always terminates (n > 0); returns dst.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int n);
LPWSTR WcsDup(LPCWSTR s);                                   // malloc; null for null

// Number parsing with the C runtime's rules (leading white space, sign,
// base 0 = prefix decides). end may be null.
long WcsToL(LPCWSTR s, LPWSTR* end, int base);
unsigned long WcsToUL(LPCWSTR s, LPWSTR* end, int base);
long long WcsToI64(LPCWSTR s, LPWSTR* end, int base);
unsigned long long WcsToUI64(LPCWSTR s, LPWSTR* end, int base);
double WcsToD(LPCWSTR s, LPWSTR* end);
int WcsToI(LPCWSTR s);                                      // atoi: 0 for null

// Formatting with the Windows printf conventions: in wide formats %s and %c
// take wide text, %S and %C narrow; %hs and %ls force the width; I64, I32,
// ll, l, h, z length prefixes. count is in units and includes the
// terminator. Returns the units written, or -1 when the text was cut (the
// output is still terminated) or the format is bad.
int WcsPrintf(LPWSTR buf, size_t count, LPCWSTR fmt, ...);
int WcsVPrintf(LPWSTR buf, size_t count, LPCWSTR fmt, va_list args);
std::u16string WcsFormat(LPCWSTR fmt, ...);
std::u16string WcsVFormat(LPCWSTR fmt, va_list args);

// The narrow twins, with the narrow conventions: %s and %c narrow, %S and
// %C wide.
int StrPrintf(LPSTR buf, size_t count, LPCSTR fmt, ...);
int StrVPrintf(LPSTR buf, size_t count, LPCSTR fmt, va_list args);
std::string StrFormat(LPCSTR fmt, ...);
std::string StrVFormat(LPCSTR fmt, va_list args);
