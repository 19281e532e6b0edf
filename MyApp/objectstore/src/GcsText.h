// Small text, time and transfer helpers of the GCS side and the listing
// reader.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/RateLimiter.h"
#include "foundation/Xml.h"
#include "net/HttpHeaders.h"
#include "net/HttpText.h"
#include "net/RemotePath.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wintypes.h"

namespace gcstext {

constexpr const WCHAR* kBadPath = u"Bad path.";

// Frees a listing buffer that a failed listing leaves behind.
struct FreeList {
    BYTE*& list;
    ~FreeList() { std::free(list); }
};

// text percent-encoded with the encoder flags given.
inline std::u16string EncodedWith(DWORD flags, const std::u16string& text)
{
    RemotePathEncoder e;
    RemotePathEncoder_Init(&e, 65001, flags);
    const WCHAR* m = RemotePathEncoder_Encode(&e, text.c_str(), false);
    std::u16string out = m ? m : u"";
    RemotePathEncoder_Free(&e);
    return out;
}

// The text after an XML declaration (and the blanks before it).
inline const char* SkipDeclaration(const char* text)
{
    while (*text == ' ' || *text == '\r' || *text == '\n' || *text == '\t') ++text;
    if (std::strncmp(text, "<?xml", 5) == 0) {
        const char* end = std::strstr(text, "?>");
        return end ? end + 2 : text;
    }
    return text;
}

// The listing document with the blanks at either end of each one-line
// text (an object name ending in ' ') written as references: the XML
// reader trims them from element texts, the name's decoding gives them
// back.
inline std::string KeepEdgeBlanks(const char* text)
{
    std::string out;
    if (!text) return out;
    const size_t length = std::strlen(text);
    out.reserve(length + 64);
    size_t i = 0;
    while (i < length) {
        const char* open = static_cast<const char*>(std::memchr(text + i, '>', length - i));
        const size_t runStart = open ? size_t(open - text) + 1 : length;
        out.append(text + i, runStart - i);
        if (runStart >= length) break;
        const char* close = static_cast<const char*>(std::memchr(text + runStart, '<', length - runStart));
        const size_t runEnd = close ? size_t(close - text) : length;
        size_t first = runStart, last = runEnd;
        while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
        while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
        // Blanks only, or a text on lines of its own (an indented document):
        // left to the reader's trimming.
        const std::string_view run(text + runStart, runEnd - runStart);
        const bool asIs = first == last || run.find_first_of("\r\n") != std::string_view::npos;
        if (asIs) {
            out.append(text + runStart, runEnd - runStart);
        } else {
            for (size_t k = runStart; k < first; ++k) out += text[k] == ' ' ? "&#32;" : "&#9;";
            out.append(text + first, last - first);
            for (size_t k = last; k < runEnd; ++k) out += text[k] == ' ' ? "&#32;" : "&#9;";
        }
        i = runEnd;
    }
    return out;
}

// The RFC 1123 date of a file time, as the "lastmodified" metadata holds it.
inline std::u16string HttpDate(const FILETIME& time)
{
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    char text[64] = {};
    FormatHttpDateA(&st, text, sizeof text);
    return WideFromUtf8(text);
}

inline std::u16string LowerAscii(std::u16string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c += 32;
    return s;
}

inline bool SameNoCase(const std::u16string& a, const std::u16string& b) { return LowerAscii(a) == LowerAscii(b); }

inline int IntOf(const WCHAR* text)
{
    int value = 0;
    bool negative = false;
    if (text && *text == u'-') negative = true, ++text;
    for (; text && *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
    return negative ? -value : value;
}

// The values of a header joined by commas, as the signatures take them.
inline std::string Joined(const CHttpHdrValue* h)
{
    std::string out;
    for (int i = 0; h && i < h->GetCount(); ++i) {
        if (i) out += ',';
        out += Utf8FromWide(h->GetValue(i));
    }
    return out;
}

// The root folder's path with '/' separators, without a leading one.
inline std::u16string RootPath(std::u16string root)
{
    for (auto& c : root)
        if (c == u'\\') c = u'/';
    if (!root.empty() && root[0] == u'/') root.erase(0, 1);
    return root;
}

inline std::u16string Number(uint64_t n) { return WideFromUtf8(std::to_string(n)); }

inline void StripTrailingSlash(std::u16string& s)
{
    while (!s.empty() && (s.back() == u'/' || s.back() == u'\\')) s.pop_back();
}

inline const char* ChildText(const CXmlTag* tag, const char* name)
{
    const CXmlTag* c = tag->FindElement(name, 0, true);
    return c && c->text ? c->text : nullptr;
}

inline FILETIME ToFileTime(const SYSTEMTIME& t)
{
    FILETIME f{};
    SystemTimeToFileTime(&t, &f);
    return f;
}

inline ULONGLONG TicksOf(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The time a cancelled download leaves on its partial file.
inline FILETIME MinusTwoMinutes(FILETIME t)
{
    const ULONGLONG v = TicksOf(t) - 1200000000ull;
    return FILETIME{DWORD(v), DWORD(v >> 32)};
}

// The quota of one block: waits while the limiter gives none.
inline uint32_t Quota(CRateLimiterObject* limiter, int channel, uint32_t block, const std::atomic<bool>& cancel)
{
    if (!limiter) return block;
    for (;;) {
        const LONG allow = limiter->Wait(channel, 1);
        if (allow < 0) return block;
        if (allow > 0) return std::min<uint32_t>(block, uint32_t(allow));
        if (cancel) return block;
    }
}

} // namespace gcstext
