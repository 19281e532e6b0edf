#include "platform/wstr.h"

#include <clocale>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "platform/codepage.h"

namespace {

// Lower and upper case of every BMP unit, from the C.UTF-8 locale's Unicode
// tables (made at build time).
#include "CaseTables.inc"

} // namespace

size_t WcsLen(LPCWSTR s)
{
    if (!s) return 0;
    const WCHAR* p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

int WcsCmp(LPCWSTR a, LPCWSTR b)
{
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int WcsNCmp(LPCWSTR a, LPCWSTR b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
    return 0;
}

WCHAR WcsToLowerChar(WCHAR c) { return kLowerCase[c]; }
WCHAR WcsToUpperChar(WCHAR c) { return kUpperCase[c]; }

int WcsICmp(LPCWSTR a, LPCWSTR b)
{
    const WCHAR* lower = kLowerCase;
    for (;; ++a, ++b) {
        const WCHAR x = lower[*a], y = lower[*b];
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int WcsNICmp(LPCWSTR a, LPCWSTR b, size_t n)
{
    const WCHAR* lower = kLowerCase;
    for (; n; --n, ++a, ++b) {
        const WCHAR x = lower[*a], y = lower[*b];
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

LPWSTR WcsLwr(LPWSTR s)
{
    if (!s) return s;
    const WCHAR* lower = kLowerCase;
    for (WCHAR* p = s; *p; ++p) *p = lower[*p];
    return s;
}

LPWSTR WcsUpr(LPWSTR s)
{
    if (!s) return s;
    const WCHAR* upper = kUpperCase;
    for (WCHAR* p = s; *p; ++p) *p = upper[*p];
    return s;
}

LPWSTR WcsChr(LPCWSTR s, WCHAR c)
{
    for (;; ++s) {
        if (*s == c) return const_cast<LPWSTR>(s);
        if (!*s) return nullptr;
    }
}

LPWSTR WcsRChr(LPCWSTR s, WCHAR c)
{
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return const_cast<LPWSTR>(found);
    }
}

LPWSTR WcsStr(LPCWSTR s, LPCWSTR find)
{
    const size_t n = WcsLen(find);
    if (!n) return const_cast<LPWSTR>(s);
    for (; *s; ++s)
        if (*s == *find && WcsNCmp(s, find, n) == 0) return const_cast<LPWSTR>(s);
    return nullptr;
}

LPWSTR WcsIStr(LPCWSTR s, LPCWSTR find)
{
    const size_t n = WcsLen(find);
    if (!n) return const_cast<LPWSTR>(s);
    for (; *s; ++s)
        if (WcsNICmp(s, find, n) == 0) return const_cast<LPWSTR>(s);
    return nullptr;
}

size_t WcsSpn(LPCWSTR s, LPCWSTR set)
{
    size_t n = 0;
    while (s[n] && WcsChr(set, s[n])) ++n;
    return n;
}

size_t WcsCSpn(LPCWSTR s, LPCWSTR set)
{
    size_t n = 0;
    while (s[n] && !WcsChr(set, s[n])) ++n;
    return n;
}

LPWSTR WcsPBrk(LPCWSTR s, LPCWSTR set)
{
    for (; *s; ++s)
        if (WcsChr(set, *s)) return const_cast<LPWSTR>(s);
    return nullptr;
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int n)
{
    if (!dst || n <= 0) return dst;
    int i = 0;
    if (src)
        for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPWSTR WcsDup(LPCWSTR s)
{
    if (!s) return nullptr;
    const size_t n = WcsLen(s) + 1;
    auto* p = static_cast<LPWSTR>(std::malloc(n * sizeof(WCHAR)));
    if (p) std::memcpy(p, s, n * sizeof(WCHAR));
    return p;
}

// ---- number parsing -------------------------------------------------------

namespace {

bool IsSpace16(WCHAR c) { return c == ' ' || (c >= 9 && c <= 13); }

int DigitValue(WCHAR c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Parses magnitude and sign; reports overflow of the unsigned 64-bit range.
bool ParseInteger(LPCWSTR s, LPWSTR* end, int base, bool& negative, unsigned long long& value, bool& overflow)
{
    negative = false;
    overflow = false;
    value = 0;
    if (!s) {
        if (end) *end = nullptr;
        return false;
    }
    const WCHAR* p = s;
    while (IsSpace16(*p)) ++p;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end) *end = const_cast<LPWSTR>(s);
        return false;
    }
    const WCHAR* digits = p;
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        const unsigned long long next = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > (~0ULL - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) overflow = true;
        value = next;
    }
    if (p == digits) {
        if (end) *end = const_cast<LPWSTR>(s);
        value = 0;
        return false;
    }
    if (end) *end = const_cast<LPWSTR>(p);
    return true;
}

} // namespace

long long WcsToI64(LPCWSTR s, LPWSTR* end, int base)
{
    bool neg, ovf;
    unsigned long long v;
    if (!ParseInteger(s, end, base, neg, v, ovf)) return 0;
    if (neg) {
        if (ovf || v > 0x8000000000000000ULL) return INT64_MIN;
        return static_cast<long long>(0 - v);
    }
    if (ovf || v > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
    return static_cast<long long>(v);
}

unsigned long long WcsToUI64(LPCWSTR s, LPWSTR* end, int base)
{
    bool neg, ovf;
    unsigned long long v;
    if (!ParseInteger(s, end, base, neg, v, ovf)) return 0;
    if (ovf) return ~0ULL;
    return neg ? 0 - v : v;
}

// long is 32 bits in the Windows conventions these callers follow.
long WcsToL(LPCWSTR s, LPWSTR* end, int base)
{
    const long long v = WcsToI64(s, end, base);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<long>(v);
}

unsigned long WcsToUL(LPCWSTR s, LPWSTR* end, int base)
{
    bool neg, ovf;
    unsigned long long v;
    if (!ParseInteger(s, end, base, neg, v, ovf)) return 0;
    if (ovf || v > UINT32_MAX) return UINT32_MAX;
    return static_cast<unsigned long>(static_cast<uint32_t>(neg ? 0 - v : v));
}

int WcsToI(LPCWSTR s)
{
    return static_cast<int>(static_cast<int32_t>(WcsToI64(s, nullptr, 10)));
}

double WcsToD(LPCWSTR s, LPWSTR* end)
{
    if (!s) {
        if (end) *end = nullptr;
        return 0;
    }
    // Numbers are ASCII: narrow the leading run that can belong to one.
    std::string narrow;
    const WCHAR* p = s;
    for (; *p && *p < 128; ++p) {
        const char c = static_cast<char>(*p);
        if (!(IsSpace16(*p) || std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            break;
        narrow.push_back(c);
    }
    char* nend = nullptr;
    locale_t c_loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const double v = c_loc ? strtod_l(narrow.c_str(), &nend, c_loc) : std::strtod(narrow.c_str(), &nend);
    if (c_loc) freelocale(c_loc);
    if (end) *end = const_cast<LPWSTR>(s + (nend - narrow.c_str()));
    return v;
}

// ---- formatting -----------------------------------------------------------

namespace {

template <class C>
struct Sink {
    C* buf = nullptr;
    size_t cap = 0;            // units including the terminator
    std::basic_string<C>* str = nullptr;
    size_t n = 0;
    bool cut = false;

    void Put(C c)
    {
        if (str) {
            str->push_back(c);
        } else if (n + 1 < cap) {
            buf[n] = c;
        } else {
            cut = true;
            return;
        }
        ++n;
    }
    void Pad(size_t count, C c)
    {
        while (count--) Put(c);
    }
};

template <class C>
int FormatImpl(Sink<C>& out, const C* fmt, va_list args)
{
    constexpr bool wide = sizeof(C) == 2;
    if (!fmt) return -1;
    for (const C* p = fmt; *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.Put('%');
            continue;
        }
        std::string flags;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') flags.push_back(static_cast<char>(*p++));
        int width = -1;
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
            }
        }
        // Length: 0 default, 'h' short or narrow text, 'H' char, 'l' 32-bit
        // or wide text, 'q' 64-bit, 'z' pointer-sized, 'L' long double.
        char len = 0;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { len = 'q'; p += 3; }
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { p += 3; }
        else if (p[0] == 'I') { len = 'z'; ++p; }
        else if (p[0] == 'l' && p[1] == 'l') { len = 'q'; p += 2; }
        else if (p[0] == 'h' && p[1] == 'h') { len = 'H'; p += 2; }
        else if (*p == 'l' || *p == 'w') { len = 'l'; ++p; }
        else if (*p == 'h') { len = 'h'; ++p; }
        else if (*p == 'z' || *p == 'j' || *p == 't') { len = *p == 'j' ? 'q' : 'z'; ++p; }
        else if (*p == 'L') { len = 'L'; ++p; }
        const C conv = *p;
        if (!conv) return -1;
        const bool left = flags.find('-') != std::string::npos;

        if (conv == 's' || conv == 'S' || conv == 'c' || conv == 'C') {
            const bool isChar = conv == 'c' || conv == 'C';
            // Which width the argument has: the upper-case letter swaps it.
            bool argWide = (conv == 's' || conv == 'c') ? wide : !wide;
            if (len == 'h') argWide = false;
            if (len == 'l') argWide = true;
            std::u16string w;
            std::string a;
            if (isChar) {
                const int ch = va_arg(args, int);
                if (argWide) w.push_back(static_cast<char16_t>(ch));
                else a.push_back(static_cast<char>(ch));
            } else if (argWide) {
                const char16_t* s = va_arg(args, const char16_t*);
                w = s ? std::u16string(s) : std::u16string(u"(null)");
            } else {
                const char* s = va_arg(args, const char*);
                a = s ? std::string(s) : std::string("(null)");
            }
            std::basic_string<C> text;
            if constexpr (wide) {
                text = argWide ? w : WideFromNarrow(CP_ACP, a);
            } else {
                text = argWide ? NarrowFromWide(CP_ACP, w) : a;
            }
            if (!isChar && precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(precision);
            const size_t pad = width > 0 && text.size() < static_cast<size_t>(width) ? width - text.size() : 0;
            if (!left) out.Pad(pad, ' ');
            for (C c : text) out.Put(c);
            if (left) out.Pad(pad, ' ');
            continue;
        }

        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        char tmp[512];
        int written = 0;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const char c = static_cast<char>(conv);
            const bool isSigned = c == 'd' || c == 'i';
            if (len == 'q' || len == 'z') {
                spec += "ll";
                spec += c;
                long long v = len == 'q' ? va_arg(args, long long) : static_cast<long long>(va_arg(args, ptrdiff_t));
                written = std::snprintf(tmp, sizeof tmp, spec.c_str(), v);
            } else {
                int v = va_arg(args, int);
                if (len == 'h') v = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
                if (len == 'H') v = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
                spec += c;
                written = std::snprintf(tmp, sizeof tmp, spec.c_str(), v);
            }
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (len == 'L') {
                spec += 'L';
                spec += static_cast<char>(conv);
                written = std::snprintf(tmp, sizeof tmp, spec.c_str(), va_arg(args, long double));
            } else {
                spec += static_cast<char>(conv);
                written = std::snprintf(tmp, sizeof tmp, spec.c_str(), va_arg(args, double));
            }
            break;
        }
        case 'p':
            written = std::snprintf(tmp, sizeof tmp, "%016llX",
                                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            break;
        default:
            return -1;   // %n and unknown conversions are refused
        }
        if (written < 0) return -1;
        for (int i = 0; i < written && i < static_cast<int>(sizeof tmp) - 1; ++i) out.Put(static_cast<C>(tmp[i]));
    }
    return 0;
}

template <class C>
int BoundedFormat(C* buf, size_t count, const C* fmt, va_list args)
{
    if (!buf || count == 0) return -1;
    Sink<C> out;
    out.buf = buf;
    out.cap = count;
    const int rc = FormatImpl(out, fmt, args);
    buf[out.n] = 0;
    if (rc < 0 || out.cut) return -1;
    return static_cast<int>(out.n);
}

template <class C>
std::basic_string<C> StringFormat(const C* fmt, va_list args)
{
    std::basic_string<C> s;
    Sink<C> out;
    out.str = &s;
    FormatImpl(out, fmt, args);
    return s;
}

} // namespace

int WcsVPrintf(LPWSTR buf, size_t count, LPCWSTR fmt, va_list args) { return BoundedFormat(buf, count, fmt, args); }

int WcsPrintf(LPWSTR buf, size_t count, LPCWSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = WcsVPrintf(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

std::u16string WcsVFormat(LPCWSTR fmt, va_list args) { return StringFormat(fmt, args); }

std::u16string WcsFormat(LPCWSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = WcsVFormat(fmt, ap);
    va_end(ap);
    return s;
}

int StrVPrintf(LPSTR buf, size_t count, LPCSTR fmt, va_list args) { return BoundedFormat(buf, count, fmt, args); }

int StrPrintf(LPSTR buf, size_t count, LPCSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = StrVPrintf(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

std::string StrVFormat(LPCSTR fmt, va_list args) { return StringFormat(fmt, args); }

std::string StrFormat(LPCSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = StrVFormat(fmt, ap);
    va_end(ap);
    return s;
}
