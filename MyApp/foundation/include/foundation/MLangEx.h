// Charset, code-page and locale look-ups and conversions between code
// pages for texts from pages, servers and the user's locale: an object for
// callers that keep their own, and process-wide functions over one shared
// object.
#pragma once

#include "platform/mlang.h"
#include "platform/wintypes.h"

struct tagLANGUAGE_INFO {
    DWORD dwLanguage;
    WCHAR szLocalName[64];
    WCHAR szEnglishName[64];
    WCHAR szIso639[4];
    UINT uiCodePage;          // ANSI code page from the locale's font signature
    UINT uiGdiCharset;
    WCHAR szBodyCharset[64];
    WCHAR szFixedWidthFont[32];
    WCHAR szProportionalFont[32];
    DWORD dwFilled;           // 1 after every call
};

class CMLangEx {
public:
    CMLangEx();
    virtual ~CMLangEx();
    CMLangEx(const CMLangEx&) = delete;
    CMLangEx& operator=(const CMLangEx&) = delete;

    // Creates the service object when needed. A failed creation is not
    // retried until Close.
    bool Open();
    void Close();

    // The code page that converts the charset; false for an unknown one
    // (the out value is left alone).
    bool CharsetToCodePage(const WCHAR* charset, UINT* codePage);
    // Cut to capacity - 1 characters and terminated; true when at least one
    // character was copied.
    bool GetBodyCharset(UINT codePage, WCHAR* buffer, int capacity);
    bool GetWebCharset(UINT codePage, WCHAR* buffer, int capacity);
    bool GetLocaleName(DWORD locale, WCHAR* buffer, int capacity);
    bool GetLanguageInfo(DWORD language, tagLANGUAGE_INFO* info);
    bool IsConvertible(UINT sourceCodePage, UINT targetCodePage);
    // E_NOINTERFACE without a service object.
    HRESULT ConvertString(UINT sourceCodePage, UINT targetCodePage, BYTE* source, UINT* sourceSize, BYTE* target,
                          UINT* targetSize);
    HRESULT ToUnicode(UINT codePage, CHAR* source, UINT* sourceSize, WCHAR* target, UINT* targetSize);
    HRESULT FromUnicode(UINT codePage, WCHAR* source, UINT* sourceSize, CHAR* target, UINT* targetSize);

    // Callers may use the service object directly (to enumerate code pages).
    IMultiLanguage2* m_pMLang = nullptr;

private:
    bool Ready();

    HRESULT m_comStart;
    DWORD m_convertMode = 0;
    DWORD m_toUnicodeMode = 0;
    DWORD m_fromUnicodeMode = 0;
};

// The ANSI code page that the default code-page words of a font signature
// name: the lowest set bit of the first word (bits 0-31), else of the second
// (bits 32-63). False when no bit is set or the bit names no code page.
bool CodePageFromFontSignature(DWORD first, DWORD second, UINT* codePage);

// Process-wide: one object, counted by MLangInit and MLangRelease, used on
// the thread that initialised it. Every function is false without it.
bool MLangInit();
void MLangRelease();
// The code page family of a charset (1252 for "iso-8859-1").
bool MLangCharsetToCodePage(const char* charset, UINT* codePage);
bool MLangGetBodyCharset(UINT codePage, char* buffer64);
bool MLangGetWebCharset(UINT codePage, char* buffer64);
bool MLangGetLocaleName(DWORD locale, WCHAR* buffer32);
// Terminated text in, terminated text out; *capacity in: the buffer size,
// out: the units written without the terminator.
bool MLangFromUnicode(UINT codePage, const WCHAR* text, char* out, UINT* capacity);
bool MLangToUnicode(UINT codePage, const char* text, WCHAR* out, UINT* capacity);
