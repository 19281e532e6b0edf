/*
 * Describes a fixed table of code pages to callers and converts text between them, with UTF-16 as
 * the middle form. The query methods and the enumerator read the same table and drop pages the
 * platform cannot convert. The conversion methods measure the source, decode it to UTF-16 if it is
 * not already, and encode it for the target. A null output buffer asks for the size alone. When a
 * buffer is too small, the call still succeeds, writes a prefix and reports through the size
 * arguments how much was written and consumed.
 */
#include "platform/mlang.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

// One row per code page. The family is the page the row is grouped under, so 28591 and 850 both
// carry 1252. The three charset names are kept apart because they can differ: 1252 gives
// windows-1252 for web use but iso-8859-1 for headers and bodies.
struct CodePageRecord {
    UINT cp;
    UINT family;
    const char* description;
    const char* web;
    const char* header;
    const char* body;
    BYTE gdi;
};

// Row order is the order in which the enumerator returns pages. The strings must stay plain ASCII,
// because CopyAscii widens them byte by byte without decoding.
constexpr CodePageRecord kCodePageInfo[] = {
    {1252, 1252, "Western European (Windows)", "windows-1252", "iso-8859-1", "iso-8859-1", ANSI_CHARSET},
    {28591, 1252, "Western European (ISO)", "iso-8859-1", "iso-8859-1", "iso-8859-1", ANSI_CHARSET},
    {28605, 1252, "Latin 9 (ISO)", "iso-8859-15", "iso-8859-15", "iso-8859-15", ANSI_CHARSET},
    {20127, 1252, "US-ASCII", "us-ascii", "us-ascii", "us-ascii", ANSI_CHARSET},
    {10000, 1252, "Western European (Mac)", "macintosh", "macintosh", "macintosh", ANSI_CHARSET},
    {437, 1252, "OEM United States", "ibm437", "ibm437", "ibm437", OEM_CHARSET},
    {850, 1252, "Western European (DOS)", "ibm850", "ibm850", "ibm850", OEM_CHARSET},
    {1250, 1250, "Central European (Windows)", "windows-1250", "iso-8859-2", "iso-8859-2", EASTEUROPE_CHARSET},
    {28592, 1250, "Central European (ISO)", "iso-8859-2", "iso-8859-2", "iso-8859-2", EASTEUROPE_CHARSET},
    {852, 1250, "Central European (DOS)", "ibm852", "ibm852", "ibm852", OEM_CHARSET},
    {1251, 1251, "Cyrillic (Windows)", "windows-1251", "koi8-r", "koi8-r", RUSSIAN_CHARSET},
    {20866, 1251, "Cyrillic (KOI8-R)", "koi8-r", "koi8-r", "koi8-r", RUSSIAN_CHARSET},
    {21866, 1251, "Cyrillic (KOI8-U)", "koi8-u", "koi8-u", "koi8-u", RUSSIAN_CHARSET},
    {28595, 1251, "Cyrillic (ISO)", "iso-8859-5", "iso-8859-5", "iso-8859-5", RUSSIAN_CHARSET},
    {866, 1251, "Cyrillic (DOS)", "cp866", "cp866", "cp866", OEM_CHARSET},
    {1253, 1253, "Greek (Windows)", "windows-1253", "iso-8859-7", "iso-8859-7", GREEK_CHARSET},
    {28597, 1253, "Greek (ISO)", "iso-8859-7", "iso-8859-7", "iso-8859-7", GREEK_CHARSET},
    {1254, 1254, "Turkish (Windows)", "windows-1254", "iso-8859-9", "iso-8859-9", TURKISH_CHARSET},
    {28599, 1254, "Turkish (ISO)", "iso-8859-9", "iso-8859-9", "iso-8859-9", TURKISH_CHARSET},
    {1255, 1255, "Hebrew (Windows)", "windows-1255", "windows-1255", "windows-1255", HEBREW_CHARSET},
    {28598, 1255, "Hebrew (ISO-Visual)", "iso-8859-8", "iso-8859-8", "iso-8859-8", HEBREW_CHARSET},
    {1256, 1256, "Arabic (Windows)", "windows-1256", "windows-1256", "windows-1256", ARABIC_CHARSET},
    {28596, 1256, "Arabic (ISO)", "iso-8859-6", "iso-8859-6", "iso-8859-6", ARABIC_CHARSET},
    {1257, 1257, "Baltic (Windows)", "windows-1257", "windows-1257", "windows-1257", BALTIC_CHARSET},
    {28594, 1257, "Baltic (ISO)", "iso-8859-4", "iso-8859-4", "iso-8859-4", BALTIC_CHARSET},
    {28603, 1257, "Estonian (ISO)", "iso-8859-13", "iso-8859-13", "iso-8859-13", BALTIC_CHARSET},
    {1258, 1258, "Vietnamese (Windows)", "windows-1258", "windows-1258", "windows-1258", VIETNAMESE_CHARSET},
    {874, 874, "Thai (Windows)", "windows-874", "windows-874", "windows-874", THAI_CHARSET},
    {932, 932, "Japanese (Shift-JIS)", "shift_jis", "iso-2022-jp", "iso-2022-jp", SHIFTJIS_CHARSET},
    {51932, 932, "Japanese (EUC)", "euc-jp", "euc-jp", "euc-jp", SHIFTJIS_CHARSET},
    {50220, 932, "Japanese (JIS)", "iso-2022-jp", "iso-2022-jp", "iso-2022-jp", SHIFTJIS_CHARSET},
    {936, 936, "Chinese Simplified (GB2312)", "gb2312", "gb2312", "gb2312", GB2312_CHARSET},
    {54936, 936, "Chinese Simplified (GB18030)", "gb18030", "gb18030", "gb18030", GB2312_CHARSET},
    {52936, 936, "Chinese Simplified (HZ)", "hz-gb-2312", "hz-gb-2312", "hz-gb-2312", GB2312_CHARSET},
    {949, 949, "Korean", "ks_c_5601-1987", "ks_c_5601-1987", "ks_c_5601-1987", HANGUL_CHARSET},
    {51949, 949, "Korean (EUC)", "euc-kr", "euc-kr", "euc-kr", HANGUL_CHARSET},
    {950, 950, "Chinese Traditional (Big5)", "big5", "big5", "big5", CHINESEBIG5_CHARSET},
    {65001, 1200, "Unicode (UTF-8)", "utf-8", "utf-8", "utf-8", DEFAULT_CHARSET},
    {65000, 1200, "Unicode (UTF-7)", "utf-7", "utf-7", "utf-7", DEFAULT_CHARSET},
    {1200, 1200, "Unicode", "unicode", "unicode", "utf-8", DEFAULT_CHARSET},
    {1201, 1200, "Unicode (Big-Endian)", "unicodeFFFE", "unicodeFFFE", "unicodeFFFE", DEFAULT_CHARSET},
};

// Generic families that fontconfig resolves for every script.
constexpr char kFixedFont[] = "Monospace";
constexpr char kProportionalFont[] = "Sans Serif";

// Shared by all rows: Fill reports this mask unchanged, and the enumerator tests its filter
// against it, so a filter accepts or rejects the whole table at once.
constexpr DWORD kAllFlags = MIMECONTF_MAILNEWS | MIMECONTF_BROWSER | MIMECONTF_IMPORT | MIMECONTF_EXPORT |
                            MIMECONTF_SAVABLE_MAILNEWS | MIMECONTF_SAVABLE_BROWSER | MIMECONTF_VALID |
                            MIMECONTF_VALID_NLS;

// Truncates to capacity - 1 characters and terminates the result. Capacity must be at least 1,
// since the terminator is written even for empty text.
void CopyAscii(WCHAR* out, size_t capacity, const char* text)
{
    size_t i = 0;
    // The step through unsigned char stops a byte above 0x7F from being sign-extended into a wrong
    // 16-bit value.
    for (; text[i] && i + 1 < capacity; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// UTF-8 is accepted without asking the platform; other pages depend on IsValidCodePage.
bool Convertible(UINT cp) { return cp == CP_UTF8 || IsValidCodePage(cp); }

// A page that is in the table but cannot be converted gives nullptr, just as an unlisted one does,
// so callers need no second check.
const CodePageRecord* FindCodePage(UINT cp)
{
    for (const auto& e : kCodePageInfo)
        if (e.cp == cp) return Convertible(cp) ? &e : nullptr;
    return nullptr;
}

void Fill(const CodePageRecord& r, MIMECPINFO* info)
{
    // Clearing first leaves no stale caller data behind the terminators of the shorter strings.
    std::memset(info, 0, sizeof *info);
    info->dwFlags = kAllFlags;
    info->uiCodePage = r.cp;
    info->uiFamilyCodePage = r.family;
    CopyAscii(info->wszDescription, MAX_MIMECP_NAME, r.description);
    CopyAscii(info->wszWebCharset, MAX_MIMECSET_NAME, r.web);
    CopyAscii(info->wszHeaderCharset, MAX_MIMECSET_NAME, r.header);
    CopyAscii(info->wszBodyCharset, MAX_MIMECSET_NAME, r.body);
    CopyAscii(info->wszFixedWidthFont, MAX_MIMEFACE_NAME, kFixedFont);
    CopyAscii(info->wszProportionalFont, MAX_MIMEFACE_NAME, kProportionalFont);
    info->bGDICharset = r.gdi;
}

// Narrow text of a code page to UTF-16; 1200 and 1201 are read directly.
bool Decode(UINT cp, const BYTE* s, size_t n, std::u16string& out)
{
    out.clear();
    // The Win32 conversion calls fail on a zero length, so empty text has to succeed before
    // reaching them.
    if (n == 0) return true;
    if (cp == 1200 || cp == 1201) {
        // Bytes 41 04 give U+0441 for 1200 (low byte first), and 04 41 give the same for 1201. The
        // i + 1 bound drops an odd last byte instead of reading past the end.
        for (size_t i = 0; i + 1 < n; i += 2)
            out.push_back(cp == 1200 ? static_cast<char16_t>(s[i] | (s[i + 1] << 8))
                                     : static_cast<char16_t>((s[i] << 8) | s[i + 1]));
        return true;
    }
    // The first call only measures; the second must produce exactly that length or the decode
    // counts as failed.
    const int len = MultiByteToWideChar(cp, 0, reinterpret_cast<const char*>(s), static_cast<int>(n), nullptr, 0);
    if (len <= 0) return false;
    out.resize(static_cast<size_t>(len));
    return MultiByteToWideChar(cp, 0, reinterpret_cast<const char*>(s), static_cast<int>(n), out.data(), len) == len;
}

// Inverse of Decode, with the output length in bytes. Each UTF-16 unit becomes two bytes for 1200
// and 1201, so surrogates pass through unchanged.
bool Encode(UINT cp, const char16_t* s, size_t n, std::string& out)
{
    out.clear();
    if (n == 0) return true;
    if (cp == 1200 || cp == 1201) {
        for (size_t i = 0; i < n; ++i) {
            const char lo = static_cast<char>(s[i] & 0xFF), hi = static_cast<char>(s[i] >> 8);
            out.push_back(cp == 1200 ? lo : hi);
            out.push_back(cp == 1200 ? hi : lo);
        }
        return true;
    }
    const int len = WideCharToMultiByte(cp, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len <= 0) return false;
    out.resize(static_cast<size_t>(len));
    return WideCharToMultiByte(cp, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr) == len;
}

// Decode and Encode handle 1200 and 1201 themselves, so these two need no platform support.
bool SupportsConversion(UINT cp) { return cp == 1200 || cp == 1201 || Convertible(cp); }

// The longest prefix of wide text (whole surrogate pairs) whose encoding
// fits capacity bytes.
size_t FittingPrefix(UINT cp, const char16_t* s, size_t n, size_t capacity, std::string& encoded)
{
    // Binary search in which the first lo units are known to fit. For "aéb€" in UTF-8 with
    // capacity 4, it tries 2 units (3 bytes, fits), 3 units (4 bytes, fits), then 4 units (7
    // bytes, too many), and returns 3.
    size_t lo = 0, hi = n;
    std::string best;
    while (lo < hi) {
        // Rounding up keeps mid above lo when only one candidate is left, so that candidate gets
        // tried.
        size_t mid = (lo + hi + 1) / 2;
        if (mid < n && s[mid] >= 0xDC00 && s[mid] <= 0xDFFF) --mid;   // keep a pair whole
        if (mid <= lo) {
            hi = lo;
            break;
        }
        std::string e;
        // A prefix that fails to encode is treated like one that is too long, and the search moves
        // to shorter ones.
        if (Encode(cp, s, mid, e) && e.size() <= capacity) {
            lo = mid;
            best = std::move(e);
        } else {
            hi = mid - 1;
        }
    }
    encoded = std::move(best);
    return lo;
}

// Shared last step of ConvertString and ConvertStringFromUnicode. On entry *outSize is the
// capacity in bytes; on return it is the bytes written, or the bytes needed if out is null. In the
// null case *sourceSize is left alone.
HRESULT FromWide(UINT target, const char16_t* text, UINT* sourceSize, BYTE* out, UINT* outSize, size_t n)
{
    std::string encoded;
    if (!Encode(target, text, n, encoded)) return E_FAIL;
    if (out) {
        if (encoded.size() > *outSize) {
            // This replaces encoded with the shorter version, which is what keeps the memcpy below
            // within the caller's buffer.
            const size_t used = FittingPrefix(target, text, n, *outSize, encoded);
            if (sourceSize) *sourceSize = static_cast<UINT>(used);
        } else if (sourceSize) {
            *sourceSize = static_cast<UINT>(n);
        }
        std::memcpy(out, encoded.data(), encoded.size());
    }
    *outSize = static_cast<UINT>(encoded.size());
    return S_OK;
}

// A null size or a size of -1 means the text is zero-terminated, and the terminator is not
// counted. Otherwise the given size is used as is, so embedded zeros are kept. The result counts
// 16-bit units when wide is set, else bytes.
size_t SourceLength(const BYTE* s, UINT* size, bool wide)
{
    if (size && *size != static_cast<UINT>(-1)) return *size;
    size_t n = 0;
    if (wide) {
        while (reinterpret_cast<const char16_t*>(s)[n]) ++n;
    } else {
        while (s[n]) ++n;
    }
    return n;
}

} // namespace

IEnumCodePage::IEnumCodePage(DWORD flags) : m_flags(flags) {}

ULONG IEnumCodePage::AddRef() { return ++m_refs; }

// The object deletes itself at zero, so it must live on the heap. The count is copied first
// because m_refs is gone after the delete.
ULONG IEnumCodePage::Release()
{
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

// Returns S_FALSE when the table runs out before count entries are filled; the entries already
// filled remain usable, and fetched tells how many there are.
HRESULT IEnumCodePage::Next(ULONG count, MIMECPINFO* out, ULONG* fetched)
{
    if (!out) return E_POINTER;
    ULONG done = 0;
    const unsigned total = sizeof(kCodePageInfo) / sizeof(kCodePageInfo[0]);
    while (done < count && m_next < total) {
        // The cursor moves before the filter runs, so a rejected row is passed for good and does
        // not use up a slot in out.
        const CodePageRecord& r = kCodePageInfo[m_next++];
        if (!Convertible(r.cp) || (m_flags && !(kAllFlags & m_flags))) continue;
        Fill(r, out + done);
        ++done;
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
}

HRESULT IEnumCodePage::Reset()
{
    m_next = 0;
    return S_OK;
}

HRESULT IEnumCodePage::Skip(ULONG count)
{
    // Skipping goes through Next so that it counts only rows the caller would have received. At
    // least one element is allocated because an empty vector may give a null pointer, which Next
    // refuses.
    std::vector<MIMECPINFO> scratch(count ? count : 1);
    ULONG fetched = 0;
    return Next(count, scratch.data(), &fetched);
}

ULONG IMultiLanguage2::AddRef() { return ++m_refs; }

ULONG IMultiLanguage2::Release()
{
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT IMultiLanguage2::GetCharsetInfo(LPCWSTR charset, MIMECSETINFO* info)
{
    if (!charset || !info) return E_INVALIDARG;
    CharsetInfo found;
    if (!LookUpCharset(std::u16string_view(charset), &found)) return E_FAIL;
    // The family goes in uiCodePage and the charset's own page in uiInternetEncoding.
    info->uiCodePage = found.family;
    info->uiInternetEncoding = found.codePage;
    CopyAscii(info->wszCharset, MAX_MIMECSET_NAME, found.name);
    return S_OK;
}

HRESULT IMultiLanguage2::GetCodePageInfo(UINT codePage, LANGID, MIMECPINFO* info)
{
    if (!info) return E_INVALIDARG;
    const CodePageRecord* r = FindCodePage(codePage);
    if (!r) return E_FAIL;
    Fill(*r, info);
    return S_OK;
}

HRESULT IMultiLanguage2::GetNumberOfCodePageInfo(UINT* count)
{
    if (!count) return E_INVALIDARG;
    *count = 0;
    // Applies the same Convertible test as Next, so the total matches what an enumerator created
    // with flags of 0 returns.
    for (const auto& e : kCodePageInfo)
        if (Convertible(e.cp)) ++*count;
    return S_OK;
}

HRESULT IMultiLanguage2::EnumCodePages(DWORD flags, LANGID, IEnumCodePage** out)
{
    if (!out) return E_INVALIDARG;
    *out = new (std::nothrow) IEnumCodePage(flags);
    if (!*out) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT IMultiLanguage2::GetRfc1766Info(LCID locale, LANGID, RFC1766INFO* info)
{
    if (!info) return E_INVALIDARG;
    WCHAR name[16], display[64];
    // Both lookups come before info is touched, so an unknown locale leaves the caller's structure
    // unchanged.
    if (!GetLocaleInfoW(locale, LOCALE_SNAME, name, 16) || !GetLocaleInfoW(locale, LOCALE_SLANGUAGE, display, 64))
        return E_FAIL;
    std::memset(info, 0, sizeof *info);
    info->lcid = locale;
    // The tag is reported in lower case, so en-US becomes en-us.
    WcsLwr(name);
    lstrcpynW(info->wszRfc1766, name, MAX_RFC1766_NAME);
    lstrcpynW(info->wszLocaleName, display, MAX_LOCALE_NAME);
    return S_OK;
}

HRESULT IMultiLanguage2::IsConvertible(DWORD source, DWORD target)
{
    // Either direction between supported pages works, since conversions pass through UTF-16.
    return SupportsConversion(source) && SupportsConversion(target) ? S_OK : S_FALSE;
}

// Source sizes are in 16-bit units when the source is 1200 or 1201 and in bytes otherwise; target
// sizes are always in bytes. An unsupported page gives S_FALSE, not an error code.
HRESULT IMultiLanguage2::ConvertString(DWORD*, DWORD source, DWORD target, BYTE* sourceText, UINT* sourceSize,
                                       BYTE* targetText, UINT* targetSize)
{
    if (!sourceText || !targetSize) return E_FAIL;
    if (!SupportsConversion(source) || !SupportsConversion(target)) return S_FALSE;
    const size_t n = SourceLength(sourceText, sourceSize, source == 1200 || source == 1201);
    const size_t bytes = source == 1200 || source == 1201 ? n * 2 : n;
    std::u16string wide;
    if (!Decode(source, sourceText, bytes, wide)) return E_FAIL;
    // Starts at the full length because FromWide does not set it when there is no target buffer.
    UINT used = static_cast<UINT>(wide.size());
    const HRESULT hr = FromWide(target, wide.data(), &used, targetText, targetSize, wide.size());
    if (hr == S_OK && sourceSize) {
        // Report the source bytes that the written part came from.
        if (used == wide.size()) {
            *sourceSize = static_cast<UINT>(n);
        } else {
            // FromWide reports UTF-16 units, so the used part is encoded back to find its source
            // length. With UTF-8 "é€" (5 bytes) going to 1200 in a 2-byte buffer, one unit is used
            // and the source size becomes 2.
            std::string back;
            Encode(source, wide.data(), used, back);
            *sourceSize = static_cast<UINT>(source == 1200 || source == 1201 ? back.size() / 2 : back.size());
        }
    }
    return hr;
}

// Here the source size is in bytes for every encoding, including 1200 and 1201, while the target
// size counts WCHARs.
HRESULT IMultiLanguage2::ConvertStringToUnicode(DWORD*, DWORD encoding, CHAR* sourceText, UINT* sourceSize,
                                                WCHAR* targetText, UINT* targetSize)
{
    if (!sourceText || !targetSize) return E_FAIL;
    if (!SupportsConversion(encoding)) return S_FALSE;
    const BYTE* s = reinterpret_cast<const BYTE*>(sourceText);
    const size_t n = SourceLength(reinterpret_cast<BYTE*>(sourceText), sourceSize, false);
    std::u16string wide;
    if (!Decode(encoding, s, n, wide)) return E_FAIL;
    size_t count = wide.size();
    if (targetText) {
        if (count > *targetSize) {
            count = *targetSize;
            // If the cut falls between the halves of a surrogate pair, the first half is dropped
            // too. With "a" plus one pair and room for 2, only "a" is written.
            if (count && count < wide.size() && wide[count] >= 0xDC00 && wide[count] <= 0xDFFF) --count;
            if (sourceSize) {
                std::string back;
                Encode(encoding, wide.data(), count, back);
                *sourceSize = static_cast<UINT>(back.size());
            }
        } else if (sourceSize) {
            *sourceSize = static_cast<UINT>(n);
        }
        std::memcpy(targetText, wide.data(), count * sizeof(WCHAR));
    }
    *targetSize = static_cast<UINT>(count);
    return S_OK;
}

HRESULT IMultiLanguage2::ConvertStringFromUnicode(DWORD*, DWORD encoding, WCHAR* sourceText, UINT* sourceSize,
                                                  CHAR* targetText, UINT* targetSize)
{
    if (!sourceText || !targetSize) return E_FAIL;
    if (!SupportsConversion(encoding)) return S_FALSE;
    // The length is read before FromWide, which may overwrite *sourceSize with the number of units
    // consumed.
    const size_t n = SourceLength(reinterpret_cast<BYTE*>(sourceText), sourceSize, true);
    return FromWide(encoding, sourceText, sourceSize, reinterpret_cast<BYTE*>(targetText), targetSize, n);
}

HRESULT CreateMultiLanguage(IMultiLanguage2** out)
{
    if (!out) return E_POINTER;
    *out = new (std::nothrow) IMultiLanguage2();
    // The nothrow form of new turns an allocation failure into an error code, leaving *out null.
    if (!*out) return E_OUTOFMEMORY;
    return S_OK;
}
