/*
 * Converts dates, URLs and HTTP header text between the forms the network code needs. The parsers
 * walk a pointer through zero-terminated text and fill the caller's outputs as they go, so a
 * failed parse can leave earlier fields set. Dates pass through SYSTEMTIME, and the three URL
 * splitters share one body that fills every part. The remaining functions escape paths, pick a
 * file's extension, strip header lines from log text in place and find the data of a multipart
 * range part. Nothing here keeps state between calls.
 */
#include "net/HttpText.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/winhttp.h"

namespace {

// Tests ASCII digits by range, so it works for char and WCHAR alike, does not depend on the locale
// and accepts negative char values, which the C isdigit does not.
template <class C>
bool IsDigit(C c)
{
    return c >= '0' && c <= '9';
}

template <class C>
bool IsAlnum(C c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <class C>
C Lower(C c)
{
    return (c >= 'A' && c <= 'Z') ? C(c + 32) : c;
}

// Up to max digits; false when there is none.
template <class C>
bool ReadNumber(const C*& p, int max, unsigned* out)
{
    // Both p and *out are updated even when no digit is found: p then stays put and *out becomes
    // 0, so callers that ignore the result read an absent field as 0.
    unsigned v = 0;
    int n = 0;
    while (n < max && IsDigit(*p)) v = v * 10 + unsigned(*p++ - '0'), ++n;
    *out = v;
    return n > 0;
}

}  // namespace

// Reads the compact form: "20240309T070501Z" gives 2024, 3, 9 and 7:05:01. Text after the seconds
// is ignored and absent time digits count as 0. Without the T it returns 0, with the date fields
// already filled.
int ParseIso8601Date(const WCHAR* text, SYSTEMTIME* t)
{
    if (!t) return 0;
    *t = SYSTEMTIME{};
    if (!text) return 0;
    const WCHAR* p = text;
    unsigned v;
    ReadNumber(p, 4, &v), t->wYear = WORD(v);
    ReadNumber(p, 2, &v), t->wMonth = WORD(v);
    ReadNumber(p, 2, &v), t->wDay = WORD(v);
    if (*p != 'T' && *p != 't') return 0;
    ++p;
    ReadNumber(p, 2, &v), t->wHour = WORD(v);
    ReadNumber(p, 2, &v), t->wMinute = WORD(v);
    ReadNumber(p, 2, &v), t->wSecond = WORD(v);
    return 1;
}

// Reads the dashed form with optional fraction and needs a Z or an offset at the end. An offset
// with a colon is applied, so the result is UTC: "2024-03-09T01:30:00+02:00" becomes 23:30 on 8
// March.
int ParseIso8601A(const char* text, SYSTEMTIME* t)
{
    if (!t) return 0;
    *t = SYSTEMTIME{};
    if (!text) return 0;
    const char* p = text;
    unsigned v;
    // Each row takes up to that many digits, then requires one of its two separators. The rows
    // must stay in text order because p only moves forward.
    struct Field {
        int digits;
        char sep1, sep2;
        WORD* out;
    } fields[] = {{5, '-', '-', &t->wYear},   {3, '-', '-', &t->wMonth},  {3, 'T', 't', &t->wDay},
                  {3, ':', ':', &t->wHour},   {3, ':', ':', &t->wMinute}};
    for (const Field& f : fields) {
        ReadNumber(p, f.digits, &v);
        *f.out = WORD(v);
        if (*p != f.sep1 && *p != f.sep2) return 0;
        ++p;
    }
    ReadNumber(p, 3, &v), t->wSecond = WORD(v);
    if (*p == '.') {
        // A fraction of a second: ".5" is 500 ms; digits past the third
        // (Graph sends seven) are finer than the field and dropped.
        ++p;
        unsigned ms = 0;
        int digits = 0;
        for (; IsDigit(*p); ++p, ++digits)
            if (digits < 3) ms = ms * 10 + unsigned(*p - '0');
        // Scales short fractions up to milliseconds: ".25" leaves ms at 25 after two digits, and
        // one more factor of ten makes it 250. With three or more digits the loop does not run.
        for (int i = digits; i < 3; ++i) ms *= 10;
        t->wMilliseconds = WORD(ms);
    }
    if (*p == 'Z' || *p == 'z') return 1;
    if (*p != '+' && *p != '-') return 0;
    bool plus = *p++ == '+';
    unsigned hours = 0, minutes = 0;
    ReadNumber(p, 3, &hours);
    if (*p != ':') return 1;
    ++p;
    ReadNumber(p, 3, &minutes);
    FILETIME ft;
    if (!SystemTimeToFileTime(t, &ft)) return 1;
    uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts units of 100 ns, ten million to the second. For +02:00 the shift is 7200
    // seconds, or 72000000000 units.
    uint64_t shift = (uint64_t(hours) * 60 + minutes) * 60 * 10000000ull;
    // Local time east of Greenwich is ahead of UTC, so a plus offset is subtracted and a minus
    // offset added.
    ticks = plus ? ticks - shift : ticks + shift;
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    FileTimeToSystemTime(&ft, t);
    return 1;
}

// Returns the length without the terminator, or -1 when the text was cut or an argument is
// unusable. A four-digit year gives 24 characters, so size must be at least 25.
int FormatIso8601(const SYSTEMTIME* t, WCHAR* buffer, int size)
{
    if (!t || !buffer || size <= 0) return -1;
    char text[64];
    int n = snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t->wYear, t->wMonth, t->wDay, t->wHour,
                     t->wMinute, t->wSecond, t->wMilliseconds);
    // Leaves room for the terminator: with size 24 only 23 characters are copied, and the mismatch
    // with n makes the result -1.
    int copy = n < size ? n : size - 1;
    for (int i = 0; i < copy; ++i) buffer[i] = WCHAR(text[i]);
    buffer[copy] = 0;
    return copy == n ? n : -1;
}

int FormatHttpDateA(const SYSTEMTIME* t, char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // Set before the conversion, so a failure leaves an empty string and not old buffer contents.
    buffer[0] = 0;
    WCHAR wide[64];
    if (!WinHttpTimeFromSystemTime(t, wide)) return 0;
    std::string narrow = NarrowFromWide(CP_ACP, wide);
    if (int(narrow.size()) >= size) return 0;
    memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return 1;
}

int ParseHttpDateA(const char* text, SYSTEMTIME* t)
{
    if (!text || !t) return 0;
    WCHAR wide[256];
    // The length -1 makes the call convert the terminator too. Text that does not fit in 256 units
    // with its terminator yields 0 and is refused.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 256);
    if (n <= 0) return 0;
    return WinHttpTimeToSystemTime(wide, t);
}

int SplitUrlFull(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port, CWString& query,
                 CWString& user, CWString& password, CWString& fragment)
{
    for (CWString* s : {&scheme, &host, &path, &query, &user, &password, &fragment}) s->SetText(u"");
    if (port) *port = 0;
    if (!url) return 0;
    std::u16string_view u(url);
    size_t colon = u.find(u':');
    if (colon == std::u16string_view::npos) return 0;
    scheme.SetText(url, int(colon));
    // Steps over "://". The limit matters for a short input such as "a:", where substr would throw
    // if pos lay past the end.
    size_t pos = std::min(u.size(), colon + 3);
    size_t authorityEnd = u.find_first_of(u"/?#", pos);
    if (authorityEnd == std::u16string_view::npos) authorityEnd = u.size();
    // The search stops at the end of the authority, so an @ in a path or query, as in "/a@b", is
    // not taken for a login. The index found is relative to pos.
    size_t at = u.substr(pos, authorityEnd - pos).find(u'@');
    if (at != std::u16string_view::npos) {
        std::u16string_view info = u.substr(pos, at);
        size_t c = info.find(u':');
        if (c == std::u16string_view::npos) {
            user.SetText(info.data(), int(info.size()));
        } else {
            user.SetText(info.data(), int(c));
            password.SetText(info.data() + c + 1, int(info.size() - c - 1));
        }
        pos += at + 1;
    }
    size_t hostEnd = u.find_first_of(u":/?#", pos);
    if (hostEnd == std::u16string_view::npos) hostEnd = u.size();
    host.SetText(url + pos, int(hostEnd - pos));
    pos = hostEnd;
    bool portGiven = false;
    if (pos < u.size() && u[pos] == ':') {
        int value = 0;
        ++pos;
        while (pos < u.size() && IsDigit(u[pos])) value = value * 10 + (u[pos++] - '0');
        if (port) *port = value;
        // Set even when no digits follow the colon, so such a URL reports port 0 and skips the
        // scheme's default below.
        portGiven = true;
        size_t next = u.find_first_of(u"/?#", pos);
        pos = next == std::u16string_view::npos ? u.size() : next;
    }
    if (pos < u.size() && u[pos] == '/') {
        size_t end = u.find_first_of(u"?#", pos);
        if (end == std::u16string_view::npos) end = u.size();
        path.SetText(url + pos, int(end - pos));
        pos = end;
    }
    if (pos < u.size() && u[pos] == '?') {
        // A # ends the query only if none of & = ; % comes after it. "?a=1#top" splits into "a=1"
        // and "top", while "?a=b#c&d=e" stays one query, "a=b#c&d=e", with no fragment.
        size_t end = u.find(u'#', pos);
        if (end != std::u16string_view::npos &&
            u.substr(end + 1).find_first_of(u"&=;%") != std::u16string_view::npos)
            end = std::u16string_view::npos;
        if (end == std::u16string_view::npos) end = u.size();
        query.SetText(url + pos + 1, int(end - pos - 1));
        pos = end;
    }
    if (pos < u.size() && u[pos] == '#') fragment.SetText(url + pos + 1, int(u.size() - pos - 1));
    if (!path.text || !path.text[0]) path.SetText(u"/");
    if (!portGiven && port) {
        // Defaults apply only when the URL had no port: 443 for https, 21 for ftp in any letter
        // case, and 0 for every other scheme, http included.
        std::u16string_view s(scheme.text ? scheme.text : u"");
        auto is = [&](const char* name) {
            size_t n = strlen(name);
            if (s.size() != n) return false;
            for (size_t i = 0; i < n; ++i)
                if (Lower(s[i]) != char16_t(name[i])) return false;
            return true;
        };
        *port = is("https") ? 443 : is("ftp") ? 21 : 0;
    }
    return 1;
}

int SplitUrlWithLogin(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port,
                      CWString& query, CWString& user, CWString& password)
{
    // Takes the fragment only to drop it; the other outputs are filled directly.
    CWString fragment;
    return SplitUrlFull(url, scheme, host, path, port, query, user, password, fragment);
}

int SplitUrl(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port, CWString& query)
{
    CWString user, password, fragment;
    return SplitUrlFull(url, scheme, host, path, port, query, user, password, fragment);
}

// On entry *size is the capacity in chars with the terminator; it is not written back. Returns 0,
// or E_POINTER when the result does not fit, in which case destination holds the terminated part
// that did.
HRESULT UrlEscapePathA(const char* source, char* destination, DWORD* size, DWORD options)
{
    if (!source || !destination || !size) return E_INVALIDARG;
    const DWORD capacity = *size;
    if (capacity == 0) return E_POINTER;
    DWORD used = 0;
    destination[0] = 0;
    auto put = [&](const char* piece, DWORD n) {
        // A piece goes in whole or not at all, so an escape is never cut. With capacity 5 and 2
        // used, "%2F" needs 2 + 3 + 1 = 6 and is refused.
        if (used + n + 1 > capacity) {
            destination[used] = 0;
            return false;
        }
        memcpy(destination + used, piece, n);
        used += n;
        destination[used] = 0;
        return true;
    };
    const char* p = source;
    size_t length = strlen(source);
    if (!(options & URL_ESCAPE_SEGMENT_ONLY) && length > 4 && Lower(source[0]) == 'h' && Lower(source[1]) == 't' &&
        Lower(source[2]) == 't' && Lower(source[3]) == 'p') {
        const char* q = source + 4;
        if (Lower(*q) == 's') ++q;
        if (*q == ':') ++q;
        for (int i = 0; i < 2 && *q == '/'; ++i) ++q;
        const char* slash = strchr(q, '/');
        if (!slash) return put(source, DWORD(length)) ? 0 : E_POINTER;
        if (!put(source, DWORD(slash - source + 1))) return E_POINTER;
        p = slash + 1;
    }
    const bool escapePercent = options & URL_ESCAPE_PERCENT_SIGN;
    for (; *p; ++p) {
        // The unsigned value keeps bytes from 0x80 up at two hex digits; a negative char would
        // print as eight.
        unsigned char c = static_cast<unsigned char>(*p);
        char hex[4];
        bool ok;
        // Unless the percent flag is set, "%%" and a % with two alphanumerics pass unchanged, so
        // "%41" is not escaped twice; with the flag it becomes "%2541". The second character is
        // looked at only if the first is alphanumeric, which keeps the read within the terminator.
        if (c == '%') {
            if (p[1] == '%' && !escapePercent) {
                ok = put(p, 2);
                ++p;
            } else if (IsAlnum(p[1]) && IsAlnum(p[2]) && !escapePercent) {
                ok = put(p, 3);
                p += 2;
            } else {
                ok = escapePercent ? put("%25", 3) : put(p, 1);
            }
        } else if (c == '/') {
            ok = (options & URL_ESCAPE_SEGMENT_ONLY) ? put("%2F", 3) : put(p, 1);
        } else if (IsAlnum(c) || strchr("-_.!*()'~", c)) {
            ok = put(p, 1);
        } else if (strchr(" $+,&:;=?@", c) && !(options & URL_ESCAPE_RESERVED)) {
            ok = put(p, 1);
        } else {
            // Takes what no rule above lets through, such as a double quote as "%22", non-ASCII
            // bytes, and the reserved set, including the space, when URL_ESCAPE_RESERVED is given.
            snprintf(hex, sizeof hex, "%%%02X", c);
            ok = put(hex, 3);
        }
        if (!ok) return E_POINTER;
    }
    return 0;
}

// "photo.jpg" returns a pointer into name at ".jpg", but "photo.jpg.kv_" returns buffer holding
// "jpg" without the dot, so callers must accept both forms. The result lives only as long as name
// or buffer. Null means no extension, or nothing but the marker.
const WCHAR* GetFileExtensionSkipMarker(const WCHAR* name, WCHAR* buffer, int size)
{
    if (!name || !*name) return nullptr;
    const WCHAR* end = name;
    while (*end) ++end;
    const WCHAR* dot = nullptr;
    for (const WCHAR* p = end; p-- > name;) {
        if (*p == '\\' || *p == '/') return nullptr;
        if (*p == '.') {
            dot = p;
            break;
        }
    }
    if (!dot) return nullptr;
    static const char kMarker[] = ".kv_";
    // The length is tested first, so the loop below reads exactly the four characters that exist.
    bool marker = end - dot == 4;
    for (int i = 0; marker && i < 4; ++i) marker = Lower(dot[i]) == WCHAR(kMarker[i]);
    if (!marker) return dot;
    for (const WCHAR* p = dot; p-- > name;) {
        if (*p == '\\' || *p == '/') return nullptr;
        if (*p == '.') {
            if (!buffer || size <= 0) return nullptr;
            int n = int(dot - p - 1);
            if (n > size - 1) n = size - 1;
            memcpy(buffer, p + 1, size_t(n) * sizeof(WCHAR));
            buffer[n] = 0;
            return buffer;
        }
    }
    return nullptr;
}

// Removes whole lines whose header name is in the list and packs the rest together within text,
// which must be writable. Lines without a colon, such as blank ones, stay.
WCHAR* ScrubLogHeaders(WCHAR* text)
{
    if (!text) return text;
    // Names must be written in lower case, since only the text's side of the comparison is
    // lowered.
    static const char* const kNames[] = {
        "authorization", "proxy-authorization", "cache-control", "connection", "content-md5", "date", "user-agent",
        "x-ms-version", "x-amz-content-sha256", "x-amz-date", "cookie", "set-cookie", "x-amz-security-token",
        "x-auth-token", "x-storage-token"};
    WCHAR* out = text;
    const WCHAR* p = text;
    while (*p) {
        const WCHAR* lineEnd = p;
        while (*lineEnd && *lineEnd != '\n') ++lineEnd;
        const WCHAR* next = *lineEnd ? lineEnd + 1 : lineEnd;
        const WCHAR* colon = p;
        while (colon < lineEnd && *colon != ':') ++colon;
        bool drop = false;
        if (colon < lineEnd) {
            const WCHAR* nameEnd = colon;
            while (nameEnd > p && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
            size_t n = size_t(nameEnd - p);
            for (const char* name : kNames) {
                if (strlen(name) != n) continue;
                size_t i = 0;
                while (i < n && Lower(p[i]) == WCHAR(name[i])) ++i;
                if (i == n) {
                    drop = true;
                    break;
                }
            }
        }
        if (!drop) {
            size_t n = size_t(next - p);
            // The kept lines move towards the front and can overlap their old place, so memcpy
            // would not do.
            memmove(out, p, n * sizeof(WCHAR));
            out += n;
        }
        p = next;
    }
    *out = 0;
    return text;
}

namespace {
// Works on counted bytes, so zero bytes in a binary body do not stop it. An empty pattern finds
// nothing.
const char* Find(const char* from, const char* end, const char* what, size_t n, bool noCase)
{
    if (n == 0 || end - from < ptrdiff_t(n)) return nullptr;
    for (const char* p = from; p + n <= end; ++p) {
        size_t i = 0;
        while (i < n && (noCase ? Lower(p[i]) == Lower(what[i]) : p[i] == what[i])) ++i;
        if (i == n) return p;
    }
    return nullptr;
}
}  // namespace

// Returns the start of the first part's data, just after its blank line, or null. *length is
// written only when the range header parses in full, so the caller should set it beforehand:
// "bytes 0-499/1234" gives 500, while a total of "*" leaves it untouched.
const char* FindMultipartRangePart(const char* body, int64_t bodyLength, const char* boundary,
                                   int64_t boundaryLength, int64_t* length)
{
    if (!body || !boundary || bodyLength < boundaryLength || boundaryLength <= 0) return nullptr;
    const char* end = body + bodyLength;
    const char* b = Find(body, end, boundary, size_t(boundaryLength), false);
    if (!b) return nullptr;
    const char* crlf = Find(b + boundaryLength, end, "\r\n", 2, false);
    if (!crlf) return nullptr;
    const char* range = Find(crlf + 2, end, "Content-range:", 14, true);
    if (!range) return nullptr;
    const char* p = range + 14;
    while (p < end && *p == ' ') ++p;
    if (!Find(p, end, "\r\n", 2, false) || end - p <= 10) return nullptr;
    // The window is at most five bytes long, so the unit can match only right at p.
    if (Find(p, p + std::min<ptrdiff_t>(5, end - p), "bytes", 5, true) == p) p += 5;
    while (p < end && *p == ' ') ++p;
    const char* headEnd = Find(p, end, "\r\n\r\n", 4, false);
    if (!headEnd) return nullptr;
    auto number = [&](uint64_t* v) {
        *v = 0;
        bool any = false;
        while (p < headEnd && IsDigit(*p)) *v = *v * 10 + uint64_t(*p++ - '0'), any = true;
        return any;
    };
    uint64_t first = 0, last = 0, total = 0;
    // The && chain carries the parse: each step runs only if the one before it matched, and each
    // ++p steps over the separator just tested.
    if (number(&first) && p < headEnd && *p == '-' && (++p, number(&last)) && p < headEnd && *p == '/' &&
        (++p, number(&total)) && last >= first && length)
        *length = int64_t(last - first + 1);
    return headEnd + 4;
}
