/*
 * Wraps the IMultiLanguage interface for charset names, code pages, language details and text
 * conversion, in two forms that share no state. The CMLangEx methods create their own object on
 * first use through Ready, while the MLang functions work on one process-wide object and fail
 * until MLangInit has made it. Close or the destructor releases the first object, the last
 * matching MLangRelease the second.
 */
#include "foundation/MLangEx.h"

#include <cstring>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/nls.h"
#include "platform/wstr.h"

namespace {

// Cut to capacity - 1 and terminated; true when a character was copied.
bool CopyCut(WCHAR* buffer, int capacity, const WCHAR* text)
{
    if (!buffer || capacity <= 0) return false;
    SafeCopyW(buffer, text, capacity);
    // An empty source name therefore counts as a failure, though the buffer is still terminated.
    // So does a capacity of 1, which has room for the terminator alone.
    return buffer[0] != 0;
}

} // namespace

CMLangEx::CMLangEx() : m_comStart(E_INVALIDARG) {}

CMLangEx::~CMLangEx() { Close(); }

bool CMLangEx::Open()
{
    if (m_pMLang || SUCCEEDED(m_comStart)) return true;
    // The apartment start has no counterpart here; it always succeeds.
    m_comStart = S_OK;
    return SUCCEEDED(CreateMultiLanguage(&m_pMLang)) && m_pMLang;
}

void CMLangEx::Close()
{
    if (m_pMLang) {
        m_pMLang->Release();
        m_pMLang = nullptr;
    }
    // Open returns early while this holds a success code, so it must go back to a failure for a
    // later Open to create the object again.
    m_comStart = E_INVALIDARG;
}

bool CMLangEx::Ready()
{
    if (!m_pMLang) Open();
    return m_pMLang != nullptr;
}

// Takes the Internet encoding of the charset, whereas MLangCharsetToCodePage takes the record's
// uiCodePage; the two fields can differ for one name, so the functions are not interchangeable.
bool CMLangEx::CharsetToCodePage(const WCHAR* charset, UINT* codePage)
{
    if (!Ready() || !codePage) return false;
    MIMECSETINFO info;
    // Compared with S_OK, not tested with FAILED, so that S_FALSE is refused too and info is not
    // read after it.
    if (m_pMLang->GetCharsetInfo(charset, &info) != S_OK) return false;
    *codePage = info.uiInternetEncoding;
    return true;
}

bool CMLangEx::GetBodyCharset(UINT codePage, WCHAR* buffer, int capacity)
{
    if (!Ready()) return false;
    MIMECPINFO info;
    if (m_pMLang->GetCodePageInfo(codePage, GetUserDefaultLangID(), &info) != S_OK) return false;
    return CopyCut(buffer, capacity, info.wszBodyCharset);
}

bool CMLangEx::GetWebCharset(UINT codePage, WCHAR* buffer, int capacity)
{
    if (!Ready()) return false;
    MIMECPINFO info;
    if (m_pMLang->GetCodePageInfo(codePage, GetUserDefaultLangID(), &info) != S_OK) return false;
    return CopyCut(buffer, capacity, info.wszWebCharset);
}

bool CMLangEx::GetLocaleName(DWORD locale, WCHAR* buffer, int capacity)
{
    if (!Ready()) return false;
    RFC1766INFO info;
    if (FAILED(m_pMLang->GetRfc1766Info(locale, GetUserDefaultLangID(), &info))) return false;
    return CopyCut(buffer, capacity, info.wszLocaleName);
}

// Picks the code page of the lowest set bit, counting the second word's bits from 32. With first =
// 6 the bit is 1; with first = 0 and second = 4 it is 34. The output pointer may be null when only
// the answer matters.
bool CodePageFromFontSignature(DWORD first, DWORD second, UINT* codePage)
{
    int bit = -1;
    // __builtin_ctz is undefined for zero, so each word is tested before its bits are counted.
    if (first) bit = __builtin_ctz(first);
    else if (second) bit = 32 + __builtin_ctz(second);
    if (bit < 0) return false;
    const UINT cp = CodePageOfSignatureBit(bit);
    if (!cp) return false;
    if (codePage) *codePage = cp;
    return true;
}

// Fills the record step by step, so after a false result it may hold the language and some names
// but no code page or fonts. The English and ISO names are optional; the local name, the font
// signature and the code page record are required.
bool CMLangEx::GetLanguageInfo(DWORD language, tagLANGUAGE_INFO* info)
{
    if (!info || !Ready()) return false;
    std::memset(info, 0, sizeof *info);
    info->dwFilled = 1;
    info->dwLanguage = language;
    GetLocaleInfoW(language, LOCALE_SENGLANGUAGE, info->szEnglishName, 64);
    GetLocaleInfoW(language, LOCALE_SISO639LANGNAME, info->szIso639, 4);
    LOCALESIGNATURE signature{};
    // The signature is binary data fetched through a text call, so its size is passed in WCHAR
    // units, not in bytes.
    if (!GetLocaleInfoW(language, LOCALE_SLANGUAGE, info->szLocalName, 64) ||
        !GetLocaleInfoW(language, LOCALE_FONTSIGNATURE, reinterpret_cast<WCHAR*>(&signature),
                        sizeof(signature) / sizeof(WCHAR)))
        return false;
    UINT cp = 0;
    if (!CodePageFromFontSignature(signature.lsCsbDefault[0], signature.lsCsbDefault[1], &cp)) return false;
    info->uiCodePage = cp;
    MIMECPINFO cpInfo;
    // The cast keeps the low 16 bits, the language identifier, and drops the sort order above
    // them: 0x00010407 becomes 0x0407.
    if (FAILED(m_pMLang->GetCodePageInfo(cp, static_cast<LANGID>(language), &cpInfo))) return false;
    info->uiGdiCharset = cpInfo.bGDICharset;
    SafeCopyW(info->szBodyCharset, cpInfo.wszBodyCharset, 64);
    SafeCopyW(info->szFixedWidthFont, cpInfo.wszFixedWidthFont, 32);
    SafeCopyW(info->szProportionalFont, cpInfo.wszProportionalFont, 32);
    return true;
}

bool CMLangEx::IsConvertible(UINT sourceCodePage, UINT targetCodePage)
{
    return Ready() && m_pMLang->IsConvertible(sourceCodePage, targetCodePage) == S_OK;
}

// The mode is a member, so converter state can carry over from one call to the next when a text
// arrives in pieces. Each of the three directions has its own mode and does not disturb the
// others.
HRESULT CMLangEx::ConvertString(UINT sourceCodePage, UINT targetCodePage, BYTE* source, UINT* sourceSize,
                                BYTE* target, UINT* targetSize)
{
    if (!Ready()) return E_NOINTERFACE;
    return m_pMLang->ConvertString(&m_convertMode, sourceCodePage, targetCodePage, source, sourceSize, target,
                                   targetSize);
}

HRESULT CMLangEx::ToUnicode(UINT codePage, CHAR* source, UINT* sourceSize, WCHAR* target, UINT* targetSize)
{
    if (!Ready()) return E_NOINTERFACE;
    return m_pMLang->ConvertStringToUnicode(&m_toUnicodeMode, codePage, source, sourceSize, target, targetSize);
}

HRESULT CMLangEx::FromUnicode(UINT codePage, WCHAR* source, UINT* sourceSize, CHAR* target, UINT* targetSize)
{
    if (!Ready()) return E_NOINTERFACE;
    return m_pMLang->ConvertStringFromUnicode(&m_fromUnicodeMode, codePage, source, sourceSize, target, targetSize);
}

// The process-wide object; its use count is not guarded, as its callers
// stay on one thread.
namespace {
IMultiLanguage* g_mlang = nullptr;
int g_mlangUses = 0;

// Shared by the two narrow getters below, with body choosing the field. The buffer must hold 64
// characters, as that size is assumed and not passed in.
bool CharsetNarrow(UINT codePage, char* buffer64, bool body)
{
    if (!g_mlang || !buffer64) return false;
    MIMECPINFO info;
    if (g_mlang->GetCodePageInfo(codePage, GetUserDefaultLangID(), &info) != S_OK) return false;
    const std::string narrow = NarrowFromWide(CP_ACP, body ? info.wszBodyCharset : info.wszWebCharset);
    SafeCopyA(buffer64, narrow.c_str(), 64);
    return true;
}
} // namespace

// Each successful call must be paired with one MLangRelease. The count becomes 1 only after the
// object exists, so a failed start can be tried again.
bool MLangInit()
{
    if (g_mlangUses != 0) {
        ++g_mlangUses;
        return true;
    }
    if (FAILED(CreateMultiLanguage(&g_mlang)) || !g_mlang) return false;
    g_mlangUses = 1;
    return true;
}

void MLangRelease()
{
    // With two uses the count drops to 1 and the object stays; with one it drops to 0 and the code
    // below releases it. A surplus call finds a null pointer, and the count is put back to 0
    // instead of staying negative.
    if (g_mlangUses-- >= 2) return;
    if (g_mlang) g_mlang->Release();
    g_mlang = nullptr;
    g_mlangUses = 0;
}

bool MLangCharsetToCodePage(const char* charset, UINT* codePage)
{
    if (!g_mlang || !charset || !codePage) return false;
    WCHAR wide[65];
    const std::u16string w = WideFromNarrow(CP_ACP, charset);
    // A longer name is refused, not cut, because a cut name would ask about a different charset.
    if (w.size() > 64) return false;
    SafeCopyW(wide, w.c_str(), 65);
    MIMECSETINFO info;
    if (FAILED(g_mlang->GetCharsetInfo(wide, &info))) return false;
    *codePage = info.uiCodePage;
    return true;
}

bool MLangGetBodyCharset(UINT codePage, char* buffer64) { return CharsetNarrow(codePage, buffer64, true); }
bool MLangGetWebCharset(UINT codePage, char* buffer64) { return CharsetNarrow(codePage, buffer64, false); }

bool MLangGetLocaleName(DWORD locale, WCHAR* buffer32)
{
    if (!g_mlang || !buffer32) return false;
    RFC1766INFO info;
    if (FAILED(g_mlang->GetRfc1766Info(locale, GetUserDefaultLangID(), &info))) return false;
    SafeCopyW(buffer32, info.wszLocaleName, 32);
    return true;
}

// On entry capacity counts the whole buffer with its terminator; on success it becomes the length
// written without it. A capacity of 10 offers the converter 9 bytes, and a 5-byte result sets
// out[5] to zero and capacity to 5. On a failed conversion the output is empty and capacity is
// unchanged.
bool MLangFromUnicode(UINT codePage, const WCHAR* text, char* out, UINT* capacity)
{
    if (!g_mlang || !text || !out || !capacity || *capacity == 0) return false;
    // A fresh mode for each call: the text is converted as a whole, with no state kept from
    // earlier calls.
    DWORD mode = 0;
    UINT sourceSize = static_cast<UINT>(WcsLen(text));
    UINT size = *capacity - 1;
    if (g_mlang->ConvertStringFromUnicode(&mode, codePage, const_cast<WCHAR*>(text), &sourceSize, out, &size) !=
        S_OK) {
        out[0] = 0;
        return false;
    }
    // The smaller of the two indexes is used, so the terminator stays inside the buffer whatever
    // size the converter reports.
    out[size < *capacity - 1 ? size : *capacity - 1] = 0;
    *capacity = size;
    return true;
}

// The counterpart of MLangFromUnicode with the same contract, except that capacity counts WCHARs
// here.
bool MLangToUnicode(UINT codePage, const char* text, WCHAR* out, UINT* capacity)
{
    if (!g_mlang || !text || !out || !capacity || *capacity == 0) return false;
    DWORD mode = 0;
    UINT sourceSize = static_cast<UINT>(std::strlen(text));
    UINT size = *capacity - 1;
    if (g_mlang->ConvertStringToUnicode(&mode, codePage, const_cast<char*>(text), &sourceSize, out, &size) != S_OK) {
        out[0] = 0;
        return false;
    }
    out[size < *capacity - 1 ? size : *capacity - 1] = 0;
    *capacity = size;
    return true;
}
