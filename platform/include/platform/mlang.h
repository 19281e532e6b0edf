// The multi-language service in the MLang shape: charset and code-page
// look-ups, locale names and conversions between code pages, over the
// layer's code-page tables and iconv. One object is created by
// CreateMultiLanguage and reference counted.
#pragma once

#include "platform/charsets.h"
#include "platform/nls.h"
#include "platform/wintypes.h"

constexpr int MAX_MIMECP_NAME = 64;
constexpr int MAX_MIMECSET_NAME = 50;
constexpr int MAX_MIMEFACE_NAME = 32;
constexpr int MAX_RFC1766_NAME = 6;
constexpr int MAX_LOCALE_NAME = 32;

constexpr DWORD MIMECONTF_MAILNEWS = 0x1;
constexpr DWORD MIMECONTF_BROWSER = 0x2;
constexpr DWORD MIMECONTF_MINIMAL = 0x4;
constexpr DWORD MIMECONTF_IMPORT = 0x8;
constexpr DWORD MIMECONTF_SAVABLE_MAILNEWS = 0x100;
constexpr DWORD MIMECONTF_SAVABLE_BROWSER = 0x200;
constexpr DWORD MIMECONTF_EXPORT = 0x400;
constexpr DWORD MIMECONTF_VALID_NLS = 0x40000;
constexpr DWORD MIMECONTF_VALID = 0x20000;

struct MIMECPINFO {
    DWORD dwFlags;
    UINT uiCodePage;
    UINT uiFamilyCodePage;
    WCHAR wszDescription[MAX_MIMECP_NAME];
    WCHAR wszWebCharset[MAX_MIMECSET_NAME];
    WCHAR wszHeaderCharset[MAX_MIMECSET_NAME];
    WCHAR wszBodyCharset[MAX_MIMECSET_NAME];
    WCHAR wszFixedWidthFont[MAX_MIMEFACE_NAME];
    WCHAR wszProportionalFont[MAX_MIMEFACE_NAME];
    BYTE bGDICharset;
};

struct MIMECSETINFO {
    UINT uiCodePage;           // code page family
    UINT uiInternetEncoding;   // the code page that converts the charset
    WCHAR wszCharset[MAX_MIMECSET_NAME];
};

struct RFC1766INFO {
    LCID lcid;
    WCHAR wszRfc1766[MAX_RFC1766_NAME];    // "en-us"
    WCHAR wszLocaleName[MAX_LOCALE_NAME];  // "English (United States)"
};

class IEnumCodePage {
public:
    ULONG AddRef();
    ULONG Release();
    // S_OK when count records were fetched, S_FALSE when fewer.
    HRESULT Next(ULONG count, MIMECPINFO* out, ULONG* fetched);
    HRESULT Reset();
    HRESULT Skip(ULONG count);

private:
    friend class IMultiLanguage2;
    IEnumCodePage(DWORD flags);
    ~IEnumCodePage() = default;
    ULONG m_refs = 1;
    DWORD m_flags;
    unsigned m_next = 0;
};

class IMultiLanguage2 {
public:
    ULONG AddRef();
    ULONG Release();

    // S_OK for a known charset name (any case), else E_FAIL.
    HRESULT GetCharsetInfo(LPCWSTR charset, MIMECSETINFO* info);
    // S_OK for a code page of the table that iconv can convert, else E_FAIL.
    // Font names are the generic font families of this system.
    HRESULT GetCodePageInfo(UINT codePage, LANGID language, MIMECPINFO* info);
    HRESULT GetNumberOfCodePageInfo(UINT* count);
    // Code pages with any of flags (all with 0).
    HRESULT EnumCodePages(DWORD flags, LANGID language, IEnumCodePage** out);
    // S_OK for a known locale, else E_FAIL.
    HRESULT GetRfc1766Info(LCID locale, LANGID language, RFC1766INFO* info);
    // S_OK when text converts between the two code pages, else S_FALSE.
    HRESULT IsConvertible(DWORD source, DWORD target);

    // Sizes count bytes of narrow text and units of wide text; a null or
    // -1 source size takes a terminated source (without its terminator). A
    // null target measures. When the target is too small, what fits of
    // whole characters is written and the source size reports how much of
    // the source that was. S_FALSE for a code page without converter,
    // E_FAIL for bad arguments. mode carries no state here: every call
    // converts complete text.
    HRESULT ConvertString(DWORD* mode, DWORD source, DWORD target, BYTE* sourceText, UINT* sourceSize,
                          BYTE* targetText, UINT* targetSize);
    HRESULT ConvertStringToUnicode(DWORD* mode, DWORD encoding, CHAR* sourceText, UINT* sourceSize,
                                   WCHAR* targetText, UINT* targetSize);
    HRESULT ConvertStringFromUnicode(DWORD* mode, DWORD encoding, WCHAR* sourceText, UINT* sourceSize,
                                     CHAR* targetText, UINT* targetSize);

private:
    friend HRESULT CreateMultiLanguage(IMultiLanguage2** out);
    IMultiLanguage2() = default;
    ~IMultiLanguage2() = default;
    ULONG m_refs = 1;
};

// A new object holding one reference; E_POINTER for a null out.
HRESULT CreateMultiLanguage(IMultiLanguage2** out);
using IMultiLanguage = IMultiLanguage2;   // the older interface offers a subset
