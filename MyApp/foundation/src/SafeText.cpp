#include "foundation/SafeText.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Buffers.h"
#include "platform/wstr.h"

namespace {

template <class C>
size_t Len(const C* s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Length of a text that must end within size units; size when it does not.
template <class C>
size_t BoundedLen(const C* s, size_t size)
{
    size_t n = 0;
    while (n < size && s[n]) ++n;
    return n;
}

template <class C>
int SafeCopy(C* destination, const C* source, int size)
{
    if (!destination || size <= 0) return 0;
    if (!source) {
        destination[0] = 0;
        return 0;
    }
    size_t n = BoundedLen(source, static_cast<size_t>(size) - 1);
    std::memmove(destination, source, n * sizeof(C));
    destination[n] = 0;
    return static_cast<int>(n);
}

template <class C>
bool SafeCatN(C* destination, const C* source, int size, int n)
{
    if (!destination || !source || size < 1) return false;
    const size_t have = BoundedLen(destination, static_cast<size_t>(size));
    if (have >= static_cast<size_t>(size)) return false;   // not terminated within size
    const size_t room = static_cast<size_t>(size) - have - 1;
    size_t take = BoundedLen(source, room);
    if (n >= 1 && static_cast<size_t>(n) < take) take = static_cast<size_t>(n);
    std::memmove(destination + have, source, take * sizeof(C));
    destination[have + take] = 0;
    return true;
}

template <class C>
const C* ReverseFind(const C* text, const C* pattern, int start)
{
    if (!text || !pattern || !*text || !*pattern || start < 0) return nullptr;
    const size_t tl = Len(text), pl = Len(pattern);
    if (pl > tl) return nullptr;
    size_t pos = static_cast<size_t>(start);
    if (pos > tl - pl) pos = tl - pl;
    for (size_t i = pos + 1; i-- > 0;)
        if (std::memcmp(text + i, pattern, pl * sizeof(C)) == 0) return text + i;
    return nullptr;
}

template <class C>
bool InSet(C c, const C* set)
{
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

// The shared trim: isTrim tells which characters count, filler stands for
// an inner run in mode 3. Writes into out; returns whether any character
// was dropped (a collapsed run that kept its one character counts only for
// the characters beyond it).
template <class C, class Pred>
bool TrimInto(const C* src, int mode, C* out, Pred isTrim, C filler)
{
    const size_t n = Len(src);
    size_t begin = 0, end = n;
    if (mode == 1 || mode == 3 || mode == 4)
        while (begin < end && isTrim(src[begin])) ++begin;
    if (mode == 2 || mode == 3 || mode == 4)
        while (end > begin && isTrim(src[end - 1])) --end;
    size_t w = 0;
    bool removed = begin > 0 || end < n;
    for (size_t i = begin; i < end; ++i) {
        const C c = src[i];
        if (mode == 5 && isTrim(c)) {
            removed = true;
            continue;
        }
        if (mode == 3 && isTrim(c)) {
            size_t j = i;
            while (j < end && isTrim(src[j])) ++j;
            if (j - i > 1) removed = true;
            out[w++] = filler;
            i = j - 1;
            continue;
        }
        out[w++] = c;
    }
    out[w] = 0;
    return removed;
}

template <class C>
int TrimChars(C* text, int mode, const C* set)
{
    if (!text || !set || !*set || mode < 1 || mode > 5) return 0;
    const size_t n = Len(text);
    std::basic_string<C> out(n + 1, C(0));
    const bool removed = TrimInto(text, mode, out.data(), [set](C c) { return InSet(c, set); }, set[0]);
    std::memcpy(text, out.data(), (Len(out.data()) + 1) * sizeof(C));
    return removed ? 1 : 0;
}

bool IsWordDelimiter(WCHAR c)
{
    static const WCHAR delimiters[] = u" :;.,?!+-*/%=<>()[]{}&|#\\\"'\t\r\n";
    return InSet(c, delimiters);
}

bool Equal(const WCHAR* a, const WCHAR* b, size_t n, int caseSensitive)
{
    return caseSensitive ? WcsNCmp(a, b, n) == 0 : WcsNICmp(a, b, n) == 0;
}

void AppendUnits(CBuf& out, const WCHAR* p, size_t n)
{
    if (n) out.Append(p, static_cast<uint32_t>(n * sizeof(WCHAR)));
}

} // namespace

int SafeCopyA(char* destination, const char* source, int size) { return SafeCopy(destination, source, size); }
int SafeCopyW(WCHAR* destination, const WCHAR* source, int size) { return SafeCopy(destination, source, size); }

int SafeCopyCheckedW(WCHAR* destination, int size, const WCHAR* source)
{
    if (!destination || size <= 0) return 0;
    if (!source) {
        destination[0] = 0;
        return 1;
    }
    const int copied = SafeCopy(destination, source, size);
    return source[copied] == 0 ? 1 : 0;
}

bool SafeCatA(char* destination, const char* source, int size) { return SafeCatN(destination, source, size, 0); }
bool SafeCatW(WCHAR* destination, const WCHAR* source, int size) { return SafeCatN(destination, source, size, 0); }
bool SafeCatNA(char* destination, const char* source, int size, int n) { return SafeCatN(destination, source, size, n); }
bool SafeCatNW(WCHAR* destination, const WCHAR* source, int size, int n) { return SafeCatN(destination, source, size, n); }

const char* ReverseFindA(const char* text, const char* pattern, int start) { return ReverseFind(text, pattern, start); }
const WCHAR* ReverseFindW(const WCHAR* text, const WCHAR* pattern, int start) { return ReverseFind(text, pattern, start); }

void TrimSpacesW(const WCHAR* source, int mode, WCHAR* destination)
{
    if (!source || !destination || mode < 1 || mode > 5) return;
    TrimInto(source, mode, destination, [](WCHAR c) { return c == u' '; }, u' ');
}

int TrimCharsA(char* text, int mode, const char* set) { return TrimChars(text, mode, set); }
int TrimCharsW(WCHAR* text, int mode, const WCHAR* set) { return TrimChars(text, mode, set); }

WCHAR* ReplaceSubstringAllocW(const WCHAR* text, const WCHAR* find, const WCHAR* replacement, int maximum,
                              int caseSensitive, int wholeWords)
{
    if (!text || !find) return nullptr;
    const size_t findLen = WcsLen(find);
    const size_t replLen = WcsLen(replacement);
    CBuf out(0, true);
    out.throwOnFailure = true;
    try {
        const WCHAR* p = text;
        if (wholeWords) {
            while (*p) {
                if (IsWordDelimiter(*p)) {
                    AppendUnits(out, p, 1);
                    ++p;
                    continue;
                }
                const WCHAR* tokenEnd = p;
                while (*tokenEnd && !IsWordDelimiter(*tokenEnd)) ++tokenEnd;
                const size_t tokenLen = static_cast<size_t>(tokenEnd - p);
                if (maximum != 0 && findLen && tokenLen == findLen && Equal(p, find, findLen, caseSensitive)) {
                    AppendUnits(out, replacement, replLen);
                    if (maximum > 0) --maximum;
                } else {
                    AppendUnits(out, p, tokenLen);
                }
                p = tokenEnd;
            }
        } else {
            const WCHAR* copied = p;
            while (*p) {
                if (maximum != 0 && findLen && Equal(p, find, findLen, caseSensitive)) {
                    AppendUnits(out, copied, static_cast<size_t>(p - copied));
                    AppendUnits(out, replacement, replLen);
                    p += findLen;
                    copied = p;
                    if (maximum > 0) --maximum;
                } else {
                    ++p;
                }
            }
            AppendUnits(out, copied, static_cast<size_t>(p - copied));
        }
        const WCHAR terminator = 0;
        AppendUnits(out, &terminator, 1);
    } catch (int) {
        return nullptr;
    }
    out.ownsData = false;   // the block goes to the caller
    return reinterpret_cast<WCHAR*>(out.Data());
}

void ReplaceSubstringW(WCHAR* buffer, int bufferSize, const WCHAR* find, const WCHAR* replacement, int maximum,
                       int caseSensitive, int wholeWords)
{
    if (!buffer || bufferSize <= 0) return;
    WCHAR* result = ReplaceSubstringAllocW(buffer, find, replacement, maximum, caseSensitive, wholeWords);
    if (!result) return;
    SafeCopyW(buffer, result, bufferSize);
    std::free(result);
}

bool ReplaceStringA(char** pointer, const char* text, int length)
{
    if (!pointer) return false;
    if (text == *pointer) return true;
    // The new text may lie inside the old one: copy before freeing.
    char* copy = nullptr;
    if (text) {
        const size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
        copy = static_cast<char*>(std::malloc(n + 1));
        if (copy) {
            std::memcpy(copy, text, n);
            copy[n] = 0;
        }
    }
    std::free(*pointer);
    *pointer = copy;
    return !text || copy;
}

int FormatShortText(WCHAR* buffer32, int maximumCount, const WCHAR* format, ...)
{
    constexpr int kSize = 32;
    if (!buffer32 || !format) return -1;
    va_list ap;
    va_start(ap, format);
    const std::u16string text = WcsVFormat(format, ap);
    va_end(ap);
    const int len = static_cast<int>(text.size());
    int take;
    int result;
    if (maximumCount < 0) {
        take = len < kSize - 1 ? len : kSize - 1;
        result = len < kSize ? len : -1;
    } else if (len <= maximumCount && len < kSize) {
        take = len;
        result = len;
    } else if (maximumCount < kSize) {
        take = maximumCount;
        result = -1;
    } else {
        // Neither the count nor the buffer can hold it: an error, empty text.
        take = 0;
        result = -1;
    }
    std::memcpy(buffer32, text.data(), static_cast<size_t>(take) * sizeof(WCHAR));
    buffer32[take] = 0;
    return result;
}

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void CopyTrimmed(const WCHAR* begin, const WCHAR* end, WCHAR* out, int size)
{
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    int n = static_cast<int>(end - begin);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, begin, static_cast<size_t>(n) * sizeof(WCHAR));
    out[n] = 0;
}

} // namespace

void SplitLabeledPath(const WCHAR* text, WCHAR* label, WCHAR* path)
{
    constexpr int kLabelSize = 260, kPathSize = 520;
    if (label) label[0] = 0;
    if (path) path[0] = 0;
    if (!text) return;
    const WCHAR* end = text + BoundedLen(text, 519);
    const WCHAR* bar = text;
    while (bar < end && *bar != u'|') ++bar;
    if (bar < end) {
        if (label) CopyTrimmed(text, bar, label, kLabelSize);
        if (path) CopyTrimmed(bar + 1, end, path, kPathSize);
    } else if (path) {
        CopyTrimmed(text, end, path, kPathSize);
    }
}

int SetStringRangeW(WCHAR** owned, const WCHAR* start, const WCHAR* end)
{
    if (!owned) return 0;
    std::free(*owned);
    *owned = nullptr;
    if (!start) return 1;
    if (!end) end = start + WcsLen(start);
    if (end < start) return 0;
    const size_t n = static_cast<size_t>(end - start);
    if (n == 0) return 1;
    auto* copy = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
    if (!copy) return 0;
    std::memcpy(copy, start, n * sizeof(WCHAR));
    copy[n] = 0;
    *owned = copy;
    return 1;
}
