// Writes the lower- and upper-case tables of every BMP unit, from the
// C.UTF-8 locale's Unicode tables, as C++ source. Made once at build time,
// so no program builds them (65536 locale calls and 256 KiB of fresh
// memory) at every start.
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

int main()
{
    static unsigned short lower[65536], upper[65536];
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (unsigned c = 0; c < 65536; ++c) {
        unsigned short lo = static_cast<unsigned short>(c), up = static_cast<unsigned short>(c);
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (!surrogate) {
            if (loc) {
                const wint_t l = towlower_l(static_cast<wint_t>(c), loc);
                const wint_t u = towupper_l(static_cast<wint_t>(c), loc);
                if (l < 0x10000) lo = static_cast<unsigned short>(l);
                if (u < 0x10000) up = static_cast<unsigned short>(u);
            } else if (c < 128) {
                lo = static_cast<unsigned short>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                up = static_cast<unsigned short>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
        }
        lower[c] = lo;
        upper[c] = up;
    }
    if (loc) freelocale(loc);
    std::printf("// Made by CaseTablesGen at build time.\n");
    for (int t = 0; t < 2; ++t) {
        const unsigned short* table = t ? upper : lower;
        std::printf("alignas(64) const char16_t %s[65536] = {\n", t ? "kUpperCase" : "kLowerCase");
        for (unsigned c = 0; c < 65536; ++c) std::printf("%u,%s", table[c], c % 16 == 15 ? "\n" : "");
        std::printf("};\n");
    }
    return std::ferror(stdout) ? 1 : 0;
}
