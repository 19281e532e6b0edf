// Name escaping, relative paths and wildcard matching.
#include "foundation/NameRules.h"

#include <string>
#include <vector>

#include "foundation/Buffers.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsInvalidOther(WCHAR c)
{
    return c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'\t';
}
template <class C> bool IsInvalidChar(C c) { return c == '/' || c == '\\' || IsInvalidOther(static_cast<WCHAR>(c)); }

const char16_t kHex[] = u"0123456789ABCDEF";

int HexDigit(WCHAR c, bool lowerAllowed)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (lowerAllowed && c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The character an escape code stands for, or 0.
WCHAR Decode(const WCHAR* digits, DWORD flags, bool partStart)
{
    const int hi = HexDigit(digits[0], false);
    if (hi < 0) return 0;
    const int lo = HexDigit(digits[1], true);
    if (lo < 0) return 0;
    switch (hi * 16 + lo) {
    case 0x3A: return u':';
    case 0x2A: return u'*';
    case 0x3F: return u'?';
    case 0x22: return u'"';
    case 0x7C: return u'|';
    case 0x3E: return u'>';
    case 0x3C: return u'<';
    case 0x09: return u'\t';   // the escaper wrote a TAB: give back a TAB
    case 0x25: return (flags & kEscapePercent) ? u'%' : 0;
    case 0x2F: return (flags & kEscapeSlashes) ? u'/' : 0;
    case 0x5C: return (flags & kEscapeSlashes) ? u'\\' : 0;
    case 0x2E: return (flags & kEscapeLeadingDot) && partStart ? u'.' : 0;
    default:
        if ((flags & kEscapeControls) && (hi * 16 + lo < 0x20 || hi * 16 + lo == 0x7F) && hi * 16 + lo != 0)
            return static_cast<WCHAR>(hi * 16 + lo);
        return 0;
    }
}

bool IsAbsolute(const WCHAR* p) { return IsSep(p[0]) || (p[0] && p[1] == u':'); }

std::vector<std::u16string> Components(const WCHAR* text)
{
    std::vector<std::u16string> parts;
    std::u16string current;
    for (const WCHAR* p = text; *p; ++p) {
        if (IsSep(*p)) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

int Output(const std::u16string& text, int size, WCHAR* out, int result)
{
    if (static_cast<int>(text.size()) + 1 > size) {
        if (size > 0) out[0] = 0;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return result;
}

const WCHAR* NamePart(const WCHAR* path)
{
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (IsSep(*p)) name = p + 1;
    return name;
}

// Wildcard matching state: the caller's running capture number.
struct Captures {
    int* number;
    WildcardCaptureSink sink;
    void* context;
    void Skip()
    {
        if (number) ++*number;
    }
    void Store(const WCHAR* text, int length)
    {
        if (!number) return;
        if (sink) sink(context, *number, text, length);
        ++*number;
    }
};

bool SegmentCharMatches(WCHAR p, WCHAR n)
{
    if (p == u'?') return true;
    if (p == u'#') return n >= u'0' && n <= u'9';
    return WcsToUpperChar(p) == WcsToUpperChar(n);
}

bool SegmentMatchesAt(const WCHAR* pat, int s, int e, const WCHAR* name, int pos, int nameLen)
{
    if (pos < 0 || pos + (e - s) > nameLen) return false;
    for (int k = s; k < e; ++k)
        if (!SegmentCharMatches(pat[k], name[pos + k - s])) return false;
    return true;
}

void EmitSegment(Captures& c, const WCHAR* pat, int s, int e, const WCHAR* name, int pos)
{
    int k = s;
    while (k < e) {
        if (pat[k] == u'?' || pat[k] == u'#') {
            c.Store(name + pos + (k - s), 1);
            ++k;
        } else {
            while (k < e && pat[k] != u'?' && pat[k] != u'#') ++k;
            c.Skip();
        }
    }
}

// The first '*' of a run covers [from, to); each further wildcard of the
// run takes one character after it.
void EmitRun(Captures& c, const WCHAR* pat, int runFrom, int runTo, const WCHAR* name, int from, int to)
{
    c.Store(name + from, to - from);
    int pos = to;
    for (int k = runFrom + 1; k < runTo; ++k, ++pos) {
        if (pat[k] == u'?') c.Store(name + pos, 1);
        else c.Skip();
    }
}

} // namespace

int HasInvalidNameCharsA(const char* name)
{
    if (!name) return 0;
    for (const char* p = name; *p; ++p)
        if (IsInvalidChar(*p)) return 1;
    return 0;
}

int HasInvalidNameCharsW(const WCHAR* name)
{
    if (!name) return 0;
    for (const WCHAR* p = name; *p; ++p)
        if (IsInvalidChar(*p)) return 1;
    return 0;
}

void ReplaceInvalidNameCharsA(char* name)
{
    if (!name) return;
    for (char* p = name; *p; ++p)
        if (IsInvalidChar(*p)) *p = '_';
}

int PercentEscapeName(const WCHAR* name, CBuf& output, DWORD flags)
{
    std::u16string out;
    bool partStart = true, escaping = false;
    const bool slashesAreText = (flags & kEscapeSlashes) != 0;
    auto escape = [&](WCHAR c) {
        out += escaping ? u"%" : u"%%";
        out.push_back(kHex[(c >> 4) & 0xF]);
        out.push_back(kHex[c & 0xF]);
        escaping = true;
    };
    for (const WCHAR* p = name ? name : u""; *p; ++p) {
        const WCHAR c = *p;
        if (IsSep(c) && !slashesAreText) {
            out.push_back(c);
            partStart = true;
            escaping = false;
            continue;
        }
        if (partStart && c == u'.' && (flags & kEscapeLeadingDot)) {
            bool secondDot = false;
            for (const WCHAR* q = p + 1; *q && !(IsSep(*q) && !slashesAreText); ++q)
                if (*q == u'.') secondDot = true;
            partStart = false;
            if (secondDot) out.push_back(c);
            else escape(c);
            continue;
        }
        partStart = false;
        const bool toEscape = (c == u'%' && (flags & kEscapePercent)) || ((flags & kEscapeInvalid) && IsInvalidOther(c)) ||
                              (slashesAreText && IsSep(c)) || ((flags & kEscapeControls) && (c < 0x20 || c == 0x7F));
        if (toEscape) escape(c);
        else out.push_back(c);
    }
    const uint32_t bytes = static_cast<uint32_t>(out.size() * sizeof(WCHAR));
    static const uint8_t kEnd[4] = {0, 0, 0, 0};
    if (bytes && output.Append(out.data(), bytes) != bytes) return 0;
    return output.Append(kEnd, 4) == 4 ? 1 : 0;
}

int PercentUnescapeName(WCHAR* text, DWORD flags)
{
    if (!text) return 0;
    const bool slashesAreText = (flags & kEscapeSlashes) != 0;
    bool partStart = true, escaping = false;
    size_t i = 0, o = 0;
    while (text[i]) {
        const WCHAR c = text[i];
        if (IsSep(c) && !slashesAreText) {
            text[o++] = c;
            ++i;
            partStart = true;
            escaping = false;
            continue;
        }
        if (c == u'%') {
            if (text[i + 1] == u'%' && !escaping) {
                escaping = true;
                const WCHAR d = text[i + 2] && text[i + 3] ? Decode(text + i + 2, flags, partStart) : 0;
                if (d) {
                    text[o++] = d;
                    i += 4;
                } else {
                    text[o++] = u'%';
                    text[o++] = u'%';
                    i += 2;
                }
                partStart = false;
                continue;
            }
            if (text[i + 1] == u'%') {   // a doubled sign inside an escaped part stays
                text[o++] = u'%';
                text[o++] = u'%';
                i += 2;
                partStart = false;
                continue;
            }
            if (text[i + 1] && text[i + 2]) {
                const WCHAR d = escaping || (partStart && (flags & kEscapeLeadingDot)) ? Decode(text + i + 1, flags, partStart) : 0;
                if (d && (escaping || d == u'.')) {
                    text[o++] = d;
                    i += 3;
                    partStart = false;
                    continue;
                }
            }
        }
        text[o++] = c;
        ++i;
        partStart = false;
    }
    text[o] = 0;
    return static_cast<int>(o);
}

WCHAR* TrimTrailingDotSpace(WCHAR* name)
{
    if (!name) return nullptr;
    size_t n = WcsLen(name);
    while (n && (name[n - 1] == u'.' || name[n - 1] == u' ')) name[--n] = 0;
    return name + n;
}

int MakeRelativePath(const WCHAR* path, int pathIsFolder, const WCHAR* base, int outputSize, WCHAR* output)
{
    if (!path || !base || !output || outputSize <= 0) return 0;
    if (!IsAbsolute(path)) return Output(path, outputSize, output, 2);
    const bool pathShare = IsSep(path[0]) && IsSep(path[1]);
    const bool baseShare = IsSep(base[0]) && IsSep(base[1]);
    if (pathShare != baseShare) return Output(NamePart(path), outputSize, output, 0);
    std::vector<std::u16string> p = Components(path + (pathShare ? 2 : 0));
    std::vector<std::u16string> b = Components(base + (baseShare ? 2 : 0));
    if (p.empty() || b.empty() || WcsICmp(p[0].c_str(), b[0].c_str()) != 0)
        return Output(NamePart(path), outputSize, output, 0);
    const WCHAR sep = path[0] == u'/' ? u'/' : u'\\';
    const size_t walkable = pathIsFolder ? p.size() : p.size() - 1;
    size_t common = 0;
    while (common < b.size() && common < walkable && WcsICmp(p[common].c_str(), b[common].c_str()) == 0) ++common;
    std::u16string out;
    for (size_t k = common; k < b.size(); ++k) {
        out += u"..";
        out.push_back(sep);
    }
    for (size_t k = common; k < p.size(); ++k) {
        out += p[k];
        if (k + 1 < p.size() || pathIsFolder) out.push_back(sep);
    }
    return Output(out, outputSize, output, 1);
}

int ResolveRelativePath(const WCHAR* relative, const WCHAR* base, int outputSize, WCHAR* output)
{
    if (!relative || !base || !output || outputSize <= 0) return 0;
    if (IsAbsolute(relative)) return Output(relative, outputSize, output, 2);
    const WCHAR* rest = relative;
    int ups = 0;
    while (rest[0] == u'.' && rest[1] == u'.' && IsSep(rest[2])) {
        ++ups;
        rest += 3;
    }
    std::u16string b(base, WcsLen(base) > 520 ? 520 : WcsLen(base));
    if (!b.empty() && IsSep(b.back())) b.pop_back();
    for (int k = 0; k < ups; ++k) {
        const size_t cut = b.find_last_of(u"\\/");
        if (cut == std::u16string::npos) {
            output[0] = 0;
            return 0;
        }
        b.resize(cut);
    }
    b.push_back(base[0] == u'/' ? u'/' : u'\\');
    b += rest;
    return Output(b, outputSize, output, 1);
}

int MatchWildcardWith(const WCHAR* pattern, const WCHAR* name, int* number, WildcardCaptureSink sink, void* context)
{
    Captures c{number, sink, context};
    if (!pattern || !*pattern) return !name || !*name;
    const int nameLen = name ? static_cast<int>(WcsLen(name)) : 0;
    if (pattern[0] == u'*' && pattern[1] == 0) {
        c.Store(name ? name : u"", nameLen);
        return 1;
    }
    if (!nameLen) return 0;
    const int patLen = static_cast<int>(WcsLen(pattern));
    int p = 0, i = 0;
    for (;;) {
        if (p == patLen) return i == nameLen;
        if (pattern[p] != u'*') {
            int e = p;
            while (e < patLen && pattern[e] != u'*') ++e;
            if (!SegmentMatchesAt(pattern, p, e, name, i, nameLen)) return 0;
            EmitSegment(c, pattern, p, e, name, i);
            i += e - p;
            p = e;
            continue;
        }
        int q = p + 1;
        while (q < patLen && (pattern[q] == u'*' || pattern[q] == u'?')) ++q;
        const int extras = q - p - 1;
        if (q == patLen) {
            if (nameLen - i < extras) return 0;
            EmitRun(c, pattern, p, q, name, i, nameLen - extras);
            return 1;
        }
        int e = q;
        while (e < patLen && pattern[e] != u'*') ++e;
        const int segLen = e - q;
        const int minStart = i + extras;
        if (e == patLen) {
            const int start = nameLen - segLen;
            if (start < minStart || !SegmentMatchesAt(pattern, q, e, name, start, nameLen)) return 0;
            EmitRun(c, pattern, p, q, name, i, start - extras);
            EmitSegment(c, pattern, q, e, name, start);
            return 1;
        }
        if (e == patLen - 1) {
            // A segment and a final '*': its last occurrence.
            for (int start = nameLen - segLen; start >= minStart; --start) {
                if (!SegmentMatchesAt(pattern, q, e, name, start, nameLen)) continue;
                EmitRun(c, pattern, p, q, name, i, start - extras);
                EmitSegment(c, pattern, q, e, name, start);
                c.Store(name + start + segLen, nameLen - start - segLen);
                return 1;
            }
            return 0;
        }
        int start = minStart;
        while (start + segLen <= nameLen && !SegmentMatchesAt(pattern, q, e, name, start, nameLen)) ++start;
        if (start + segLen > nameLen) return 0;
        EmitRun(c, pattern, p, q, name, i, start - extras);
        EmitSegment(c, pattern, q, e, name, start);
        i = start + segLen;
        p = e;
    }
}
