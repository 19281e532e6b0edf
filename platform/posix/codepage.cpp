/*
 * Converts text between UTF-16 and code pages behind the Windows conversion calls. UTF-8 is coded
 * by hand, while the other code pages go through iconv descriptors that each thread keeps open.
 * Both conversion calls first replace the symbolic code pages with real numbers, convert the whole
 * input into a temporary string, and only then apply strict checking and the size of the caller's
 * buffer. The process code page is worked out from the environment on first use unless it was set
 * before. A charset table links names to code page numbers.
 */
#include "platform/codepage.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <strings.h>
#include <vector>

#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

struct CodePageName {
    UINT cp;
    const char* iconvName;
};

struct CharsetName {
    const char* name;
    UINT family;
    UINT cp;
};

// Code pages the system converts through iconv, with glibc's names.
constexpr CodePageName kCodePages[] = {
    {37, "IBM037"},        {437, "IBM437"},        {850, "IBM850"},        {852, "IBM852"},
    {866, "IBM866"},       {874, "CP874"},         {932, "CP932"},         {936, "CP936"},
    {949, "CP949"},        {950, "CP950"},         {1200, "UTF-16LE"},     {1201, "UTF-16BE"},
    {1250, "CP1250"},      {1251, "CP1251"},       {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},      {1255, "CP1255"},       {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},      {10000, "MACINTOSH"},   {12000, "UTF-32LE"},    {20127, "ASCII"},
    {20866, "KOI8-R"},     {20932, "EUC-JP"},      {21866, "KOI8-U"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"}, {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},{855, "IBM855"},        {857, "IBM857"},        {862, "IBM862"},
    {737, "CP737"},        {775, "CP775"},         {869, "IBM869"},
    {50220, "ISO-2022-JP"},{51932, "EUC-JP"},      {51936, "GB2312"},      {51949, "EUC-KR"},
    {52936, "HZ"},         {54936, "GB18030"},     {65000, "UTF-7"},
};

const char* IconvName(UINT cp)
{
    // UTF-8 is not in the table, so callers must deal with CP_UTF8 before they come here; null
    // means that the number is not listed.
    for (const auto& e : kCodePages)
        if (e.cp == cp) return e.iconvName;
    return nullptr;
}

// Charset names of pages, mail and locales (compared ignoring case), with
// the code page family of their script (the Windows ANSI code page; 1200
// for the Unicode forms) and the code page that converts them. The first
// name of each code page is its preferred name.
constexpr CharsetName kCharsetNames[] = {
    {"us-ascii", 1252, 20127},         {"ascii", 1252, 20127},           {"ANSI_X3.4-1968", 1252, 20127},
    {"iso-8859-1", 1252, 28591},       {"latin1", 1252, 28591},          {"iso_8859-1", 1252, 28591},
    {"iso8859-1", 1252, 28591},        {"l1", 1252, 28591},              {"cp819", 1252, 28591},
    {"windows-1252", 1252, 1252},      {"cp1252", 1252, 1252},           {"x-ansi", 1252, 1252},
    {"iso-8859-15", 1252, 28605},      {"latin9", 1252, 28605},          {"latin-9", 1252, 28605},
    {"macintosh", 1252, 10000},        {"ibm437", 1252, 437},            {"cp437", 1252, 437},
    {"ibm850", 1252, 850},             {"cp850", 1252, 850},
    {"iso-8859-2", 1250, 28592},       {"latin2", 1250, 28592},          {"iso_8859-2", 1250, 28592},
    {"windows-1250", 1250, 1250},      {"cp1250", 1250, 1250},           {"x-cp1250", 1250, 1250},
    {"ibm852", 1250, 852},             {"cp852", 1250, 852},
    {"windows-1251", 1251, 1251},      {"cp1251", 1251, 1251},           {"x-cp1251", 1251, 1251},
    {"koi8-r", 1251, 20866},           {"koi8", 1251, 20866},            {"koi8-u", 1251, 21866},
    {"iso-8859-5", 1251, 28595},       {"iso_8859-5", 1251, 28595},      {"cyrillic", 1251, 28595},
    {"cp866", 1251, 866},              {"ibm866", 1251, 866},
    {"windows-1253", 1253, 1253},      {"iso-8859-7", 1253, 28597},      {"greek", 1253, 28597},
    {"windows-1254", 1254, 1254},      {"iso-8859-9", 1254, 28599},      {"latin5", 1254, 28599},
    {"windows-1255", 1255, 1255},      {"iso-8859-8", 1255, 28598},      {"hebrew", 1255, 28598},
    {"iso-8859-8-i", 1255, 28598},
    {"windows-1256", 1256, 1256},      {"iso-8859-6", 1256, 28596},      {"arabic", 1256, 28596},
    {"windows-1257", 1257, 1257},      {"iso-8859-4", 1257, 28594},      {"iso-8859-13", 1257, 28603},
    {"windows-1258", 1258, 1258},
    {"windows-874", 874, 874},         {"tis-620", 874, 874},            {"cp874", 874, 874},
    {"shift_jis", 932, 932},           {"sjis", 932, 932},               {"x-sjis", 932, 932},
    {"ms_kanji", 932, 932},            {"csshiftjis", 932, 932},         {"windows-31j", 932, 932},
    {"cp932", 932, 932},               {"euc-jp", 932, 51932},           {"x-euc-jp", 932, 51932},
    {"iso-2022-jp", 932, 50220},       {"csiso2022jp", 932, 50220},
    {"gb2312", 936, 936},              {"gbk", 936, 936},                {"cp936", 936, 936},
    {"x-gbk", 936, 936},               {"csgb2312", 936, 936},           {"chinese", 936, 936},
    {"gb18030", 936, 54936},           {"hz-gb-2312", 936, 52936},
    {"ks_c_5601-1987", 949, 949},      {"ks_c_5601", 949, 949},          {"korean", 949, 949},
    {"cp949", 949, 949},               {"csksc56011987", 949, 949},      {"euc-kr", 949, 51949},
    {"big5", 950, 950},                {"cn-big5", 950, 950},            {"csbig5", 950, 950},
    {"x-x-big5", 950, 950},            {"big5-hkscs", 950, 950},         {"cp950", 950, 950},
    {"utf-8", 1200, 65001},            {"utf8", 1200, 65001},            {"unicode-1-1-utf-8", 1200, 65001},
    {"unicode-2-0-utf-8", 1200, 65001},{"x-unicode20utf8", 1200, 65001}, {"utf-7", 1200, 65000},
    {"utf-16", 1200, 1200},            {"utf-16le", 1200, 1200},         {"unicode", 1200, 1200},
    {"ucs-2", 1200, 1200},             {"utf-16be", 1200, 1201},         {"unicodefffe", 1200, 1201},
};

// Zero means not determined yet. GetACP fills it in, and SetProcessACP may set it earlier or
// replace it later.
std::atomic<UINT> g_acp{0};

UINT AcpFromEnvironment()
{
    if (const char* v = std::getenv("TARVENIX_ACP")) {
        // Text that is not a number gives 0, and a code page iconv cannot open fails the check; in
        // both cases the locale decides.
        const UINT cp = static_cast<UINT>(std::strtoul(v, nullptr, 10));
        if (cp && IsValidCodePage(cp)) return cp;
    }
    // The charset of the user's locale, not of the "C" locale a program
    // starts in.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    const char* charset = loc ? nl_langinfo_l(CODESET, loc) : "ANSI_X3.4-1968";
    UINT cp = 1252;
    for (const auto& e : kCharsetNames)
        if (strcasecmp(e.name, charset) == 0) {
            // Unicode locales keep UTF-8 as their ANSI code page.
            cp = e.family == 1200 ? CP_UTF8 : e.family;
            break;
        }
    if (loc) freelocale(loc);
    return cp;
}

UINT Resolve(UINT cp)
{
    // Numbers other than the symbolic ones pass through unchecked; one that is not supported fails
    // later, when no iconv name is found for it.
    if (cp == CP_ACP || cp == CP_THREAD_ACP) return GetACP();
    if (cp == CP_OEMCP) return GetOEMCP();
    return cp;
}

// One iconv descriptor per thread and direction, kept open.
struct IconvCache {
    struct Entry {
        UINT cp;
        bool toWide;
        iconv_t cd;
    };
    // The list belongs to one thread, so it needs no lock. The descriptors are closed when the
    // thread ends.
    std::vector<Entry> entries;
    ~IconvCache()
    {
        for (auto& e : entries) iconv_close(e.cd);
    }
    iconv_t Get(UINT cp, bool toWide)
    {
        for (auto& e : entries)
            if (e.cp == cp && e.toWide == toWide) {
                // The last user may have stopped in the middle of a sequence or in a shifted
                // state. This call puts the descriptor back to its initial state, so nothing
                // carries over into the next text.
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        const char* name = IconvName(cp);
        if (!name) return reinterpret_cast<iconv_t>(-1);
        iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        // A failed open is not remembered, so the next request tries again. Callers compare the
        // result with -1, the value iconv_open itself uses for failure.
        if (cd != reinterpret_cast<iconv_t>(-1)) entries.push_back({cp, toWide, cd});
        return cd;
    }
};

thread_local IconvCache t_iconv;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-8 decoding with the Windows rules: every malformed or overlong
// sequence, surrogate or value above U+10FFFF becomes U+FFFD.
bool DecodeUtf8(const unsigned char* s, size_t n, std::u16string& out)
{
    bool clean = true;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0, min = 0;
        // The lead byte tells how many bytes follow and supplies the top bits. C0 and C1 could
        // only start overlong forms, and F5 and above would pass U+10FFFF, so they fall to the
        // last branch. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else {
            out.push_back(0xFFFD);
            clean = false;
            ++i;
            continue;
        }
        // j counts the bytes accepted so far, the lead byte included, so a whole sequence ends
        // with j equal to extra + 1.
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra) && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) {
            cp = (cp << 6) | (s[i + j] & 0x3F);
            // Stop at the first byte that makes the sequence invalid.
            if (j == 1 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F) ||
                           (c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F))) {
                // Leaving before j is raised keeps the second byte out of the count, so it is
                // looked at again by itself: E0 80 80 gives three U+FFFD, one for each byte.
                break;
            }
        }
        // This also catches input that ends too early. E2 82 41 stops with j at 2, which gives one
        // U+FFFD, and decoding goes on at 41, so the "A" is kept.
        if (j != static_cast<size_t>(extra) + 1 || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            clean = false;
            // A complete but disallowed sequence is consumed whole; a broken
            // one up to the byte that broke it.
            i += j;
            continue;
        }
        if (cp >= 0x10000) {
            // Values above U+FFFF become a pair: U+1F600 leaves 0xF600, whose upper ten bits give
            // D83D and whose lower ten give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += j;
    }
    return clean;
}

bool EncodeUtf8(const char16_t* s, size_t n, std::string& out)
{
    bool clean = true;
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as unpaired. An unpaired one is written as U+FFFD, which takes three bytes.
        if (IsHigh(s[i]) && i + 1 < n && IsLow(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(s[i]) || IsLow(s[i])) {
            cp = 0xFFFD;
            clean = false;
        }
        AppendUtf8CodePoint(cp, out);
    }
    return clean;
}

// The Unicode character a code page's undecodable byte becomes.
char16_t UndecodableChar(UINT cp)
{
    return cp == 932 ? u'\u30FB' : u'?';
}

// Single bytes iconv refuses that Windows maps, both ways: the five
// unassigned bytes of 1252 keep their value, the others are private-use
// characters, so old ANSI data round-trips.
struct ExtraByte {
    UINT cp;
    unsigned char byte;
    char16_t ch;
};
constexpr ExtraByte kExtraBytes[] = {
    {1252, 0x81, 0x81},   {1252, 0x8D, 0x8D},   {1252, 0x8F, 0x8F},   {1252, 0x90, 0x90},
    {1252, 0x9D, 0x9D},   {932, 0xA0, 0xF8F0},  {932, 0xFD, 0xF8F1},  {932, 0xFE, 0xF8F2},
    {932, 0xFF, 0xF8F3},  {936, 0xFF, 0xF8F5},  {949, 0xFF, 0xF8F7},  {950, 0xFF, 0xF8F8},
};

// The two lookups are each other's reverse: byte 0xFF in 932 decodes to U+F8F3, and U+F8F3 encodes
// to 0xFF again. The code page must match too, since the same byte has other values elsewhere.
const ExtraByte* ExtraForByte(UINT cp, unsigned char byte)
{
    for (const auto& e : kExtraBytes)
        if (e.cp == cp && e.byte == byte) return &e;
    return nullptr;
}

const ExtraByte* ExtraForChar(UINT cp, char16_t ch)
{
    for (const auto& e : kExtraBytes)
        if (e.cp == cp && e.ch == ch) return &e;
    return nullptr;
}

// Narrow to UTF-16 through iconv; an undecodable byte becomes one
// replacement character unless Windows maps it (kExtraBytes). False when a
// byte was undecodable.
bool DecodeIconv(UINT cp, const char* s, size_t n, std::u16string& out, bool& failed)
{
    // failed means there is no converter at all, while the return value speaks only of undecodable
    // bytes. Callers that report errors need both.
    failed = false;
    iconv_t cd = t_iconv.Get(cp, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        failed = true;
        return false;
    }
    bool clean = true;
    char* in = const_cast<char*>(s);
    size_t inLeft = n;
    // The size is only a starting point: when iconv reports E2BIG, the loop has already saved the
    // output and runs again with the buffer empty.
    std::vector<char> buf(n * 4 + 16);
    while (true) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        // iconv moves in and inLeft past what it converted, even when it stops at an error. The
        // output made so far is therefore appended before the result is looked at.
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        const size_t produced = (buf.size() - oLeft) / 2;
        for (size_t k = 0; k < produced; ++k)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[2 * k]) |
                                                (static_cast<unsigned char>(buf[2 * k + 1]) << 8)));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (inLeft == 0) break;
        // EILSEQ, or EINVAL for a sequence cut at the end of the input.
        const ExtraByte* extra = ExtraForByte(cp, static_cast<unsigned char>(*in));
        out.push_back(extra ? extra->ch : UndecodableChar(cp));
        if (!extra) clean = false;
        // Only one byte is skipped, even if it began a longer sequence, so the byte after it gets
        // its own chance to decode.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return clean;
}

// UTF-16 to narrow through iconv; a unit (or pair) the code page lacks
// becomes the default character. With ends, one character at a time, and
// where each character's bytes end in ends (for cutting at a whole one).
bool EncodeIconv(UINT cp, const char16_t* s, size_t n, std::string& out, const std::string& defaultChar,
                 bool& usedDefault, bool& failed, std::vector<size_t>* ends = nullptr)
{
    failed = false;
    iconv_t cd = t_iconv.Get(cp, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        failed = true;
        return false;
    }
    std::vector<char> in16(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // The bytes are laid out low first by hand, to match the UTF-16LE the descriptor was
        // opened with whatever the byte order of the machine.
        in16[2 * i] = static_cast<char>(s[i] & 0xFF);
        in16[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    bool clean = true;
    std::vector<char> buf(n * 8 + 16);
    // in must point into in16, because the place of a refused character is worked out from its
    // distance to the start of that buffer.
    auto convert = [&](char* in, size_t inLeft) {
        while (true) {
            char* o = buf.data();
            size_t oLeft = buf.size();
            const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
            out.append(buf.data(), buf.size() - oLeft);
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            if (inLeft < 2) break;
            // Two bytes make one unit, so a stop at byte offset 6 means that s[3] was refused.
            const size_t pos = static_cast<size_t>(in - in16.data()) / 2;
            const char16_t c = s[pos];
            size_t skip = 1;
            // A surrogate pair is stepped over as a whole, so it leaves one default character and
            // not two.
            if (IsHigh(c) && pos + 1 < n && IsLow(s[pos + 1])) skip = 2;
            // Characters from the extra table get their old byte back and do not count as a use of
            // the default character.
            if (const ExtraByte* extra = ExtraForChar(cp, c)) {
                out.push_back(static_cast<char>(extra->byte));
            } else {
                out += defaultChar;
                usedDefault = true;
                clean = false;
            }
            if (inLeft < 2 * skip) break;
            in += 2 * skip;
            inLeft -= 2 * skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    };
    if (!ends) {
        convert(in16.data(), in16.size());
    } else {
        for (size_t i = 0; i < n;) {
            const size_t units = IsHigh(s[i]) && i + 1 < n && IsLow(s[i + 1]) ? 2 : 1;
            convert(in16.data() + 2 * i, 2 * units);
            // Each entry is the total length after one character. In 932, a one-byte, a two-byte
            // and a one-byte character give 1, 3 and 4.
            ends->push_back(out.size());
            i += units;
        }
    }
    // Flush a shift state (ISO-2022, UTF-7).
    char* o = buf.data();
    size_t oLeft = buf.size();
    // Without input, iconv writes the bytes that lead back to the initial state. ISO-2022-JP text
    // that ends in Japanese needs them, or whatever follows it would be read in the wrong
    // character set.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    return clean;
}

} // namespace

void AppendUtf8CodePoint(char32_t cp, std::string& out)
{
    // The value is not checked: surrogates and numbers above U+10FFFF must be replaced by the
    // caller, as EncodeUtf8 does for unpaired surrogates. U+20AC takes the three-byte branch and
    // gives E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

UINT GetACP()
{
    UINT cp = g_acp.load();
    if (!cp) {
        static std::once_flag once;
        std::call_once(once, [] {
            UINT expected = 0;
            // The value is stored only if it is still zero, so a SetProcessACP that comes in while
            // the environment is being read wins.
            g_acp.compare_exchange_strong(expected, AcpFromEnvironment());
        });
        cp = g_acp.load();
    }
    return cp;
}

UINT GetOEMCP()
{
    const UINT acp = GetACP();
    // The East Asian code pages and UTF-8 serve as their own OEM code page. Those without a case
    // of their own, such as 1252 and 1253, get 437.
    switch (acp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 65001: return acp;
    case 1251: return 866;
    case 1250: return 852;
    default: return 437;
    }
}

void SetProcessACP(UINT cp)
{
    // A number that cannot be used is dropped without an error. Zero is among them, so g_acp does
    // not go back to its undetermined state.
    if (IsValidCodePage(cp)) g_acp.store(cp);
}

BOOL IsValidCodePage(UINT cp)
{
    if (cp == CP_UTF8) return TRUE;
    if (!IconvName(cp)) return FALSE;
    // Being listed is not enough, as iconv may lack the converter on this system; a trial open
    // settles it. Symbolic values such as CP_ACP are not resolved here and count as invalid.
    iconv_t cd = iconv_open("UTF-16LE", IconvName(cp));
    if (cd == reinterpret_cast<iconv_t>(-1)) return FALSE;
    iconv_close(cd);
    return TRUE;
}

int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen)
{
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
        (dst && reinterpret_cast<const void*>(src) == reinterpret_cast<const void*>(dst))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cp = Resolve(cp);
    // Flags are checked for the two UTF code pages only; for the others, unknown flags are
    // ignored.
    if ((cp == CP_UTF8 || cp == CP_UTF7) && (flags & ~MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminating zero is converted and counted too: "ab" returns 3. With an explicit
    // length no zero is added, so the caller must terminate the result.
    const size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    std::u16string out;
    out.reserve(n);
    bool clean;
    if (cp == CP_UTF8) {
        clean = DecodeUtf8(reinterpret_cast<const unsigned char*>(src), n, out);
    } else {
        bool failed;
        clean = DecodeIconv(cp, src, n, out, failed);
        if (failed) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Strict mode is applied before anything is written, so dst is untouched when this fails.
    // Without the flag, the replacement characters stay in the result.
    if (!clean && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A length of 0 asks for the size needed, in units. The whole conversion has run by then, so
    // bad input is reported here as well.
    if (dstLen == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(dstLen)) {
        // Whole characters only: never the first half of a pair.
        size_t fit = static_cast<size_t>(dstLen);
        // Reading out[fit] is within bounds because out is longer than dstLen. A buffer of one
        // unit facing a pair gets nothing.
        if (IsHigh(out[fit - 1]) && IsLow(out[fit])) --fit;
        std::memcpy(dst, out.data(), fit * sizeof(WCHAR));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT cp, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefault)
{
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
        (dst && reinterpret_cast<const void*>(src) == reinterpret_cast<const void*>(dst))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    cp = Resolve(cp);
    if (cp == CP_UTF8 || cp == CP_UTF7) {
        if (flags & ~WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // These two code pages take neither argument, so a caller that passes them for every code
        // page fails here.
        if (defaultChar || usedDefault) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Cleared ahead of the conversion, so the caller gets a definite answer from a size query too.
    if (usedDefault) *usedDefault = FALSE;
    const size_t n = srcLen == -1 ? WcsLen(src) + 1 : static_cast<size_t>(srcLen);
    std::string out;
    out.reserve(n * 2);
    bool clean;
    // Only the first byte of the caller's string is used; null or an empty string means a question
    // mark.
    const std::string def = defaultChar && *defaultChar ? std::string(defaultChar, 1) : std::string("?");
    if (cp == CP_UTF8) {
        clean = EncodeUtf8(src, n, out);
    } else {
        bool used = false, failed = false;
        clean = EncodeIconv(cp, src, n, out, def, used, failed);
        if (failed) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (usedDefault && used) *usedDefault = TRUE;
    }
    if (!clean && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (dstLen == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(dstLen)) {
        // Whole characters only: UTF-8 shows where they begin, other code
        // pages are encoded again one character at a time.
        size_t fit = static_cast<size_t>(dstLen);
        // out[fit] is the first byte left out. While it is a continuation byte, the cut would
        // split a character: 61 E2 82 AC with room for 3 goes back from 3 to 1 and keeps only the
        // 61.
        if (cp == CP_UTF8) {
            while (fit > 0 && (static_cast<unsigned char>(out[fit]) & 0xC0) == 0x80) --fit;
        } else {
            std::vector<size_t> ends;
            std::string again;
            bool used = false, failed = false;
            EncodeIconv(cp, src, n, again, def, used, failed, &ends);
            fit = 0;
            // The ends rise, so the last one that fits is the largest. For two double-byte
            // characters and room for 3, the ends 2 and 4 give 2; if not even the first fits,
            // nothing is copied.
            for (size_t end : ends)
                if (end <= static_cast<size_t>(dstLen)) fit = end;
            // fit was measured on the second encoding, which can differ from the first in its
            // shift sequences, so the copy must come from that one.
            out.swap(again);
        }
        std::memcpy(dst, out.data(), fit);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
}

std::string Utf8FromWide(std::u16string_view text)
{
    std::string out;
    // Three bytes for each unit is the upper limit: a pair takes four bytes for its two units.
    out.reserve(text.size() * 3);
    EncodeUtf8(text.data(), text.size(), out);
    return out;
}

std::u16string WideFromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The result is dropped on purpose here: malformed bytes show up as U+FFFD in the text, and
    // the caller gets no other sign of them.
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

std::string NarrowFromWide(UINT cp, std::u16string_view text)
{
    cp = Resolve(cp);
    if (cp == CP_UTF8) return Utf8FromWide(text);
    std::string out;
    bool used = false, failed = false;
    // Nothing is reported to the caller: characters the code page lacks become question marks, and
    // a code page without a converter gives an empty string.
    EncodeIconv(cp, text.data(), text.size(), out, "?", used, failed);
    return out;
}

std::u16string WideFromNarrow(UINT cp, std::string_view text)
{
    cp = Resolve(cp);
    if (cp == CP_UTF8) return WideFromUtf8(text);
    std::u16string out;
    bool failed = false;
    // As in the other direction, a code page without a converter gives an empty string, which
    // looks the same as empty input.
    DecodeIconv(cp, text.data(), text.size(), out, failed);
    return out;
}

bool LookUpCharset(std::u16string_view name, CharsetInfo* info)
{
    if (name.empty() || name.size() > 63) return false;
    std::string narrow;
    for (char16_t c : name) {
        // Table names are plain ASCII, so anything else can be refused at once, and the cast below
        // loses nothing. Spaces are not trimmed, so a name with one in front is not found.
        if (c > 0x7E || c < 0x20) return false;
        narrow.push_back(static_cast<char>(c));
    }
    for (const auto& e : kCharsetNames)
        if (strcasecmp(e.name, narrow.c_str()) == 0) {
            // info may be null when only the existence of the name matters; it is left as it was
            // when the name is unknown.
            if (info) *info = {e.name, e.family, e.cp};
            return true;
        }
    return false;
}

const char* PreferredCharsetName(UINT cp)
{
    // The order of the table decides: 65001 gives "utf-8" and 949 gives "ks_c_5601-1987". A code
    // page without an entry, such as 737, gives null even though it can be converted.
    for (const auto& e : kCharsetNames)
        if (e.cp == cp) return e.name;
    return nullptr;
}
