// Rules for names crossing between file systems, paths relative to a base
// folder, and wildcard patterns with captures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CBuf;

// Invalid name characters: / \ : * ? " < > | and TAB.
int HasInvalidNameCharsA(const char* name);
int HasInvalidNameCharsW(const WCHAR* name);
void ReplaceInvalidNameCharsA(char* name);   // each becomes '_'

constexpr DWORD kEscapeSlashes = 0x02;       // / and \ too: the whole text is one part
constexpr DWORD kEscapeInvalid = 0x10;       // the invalid characters other than / and \.
constexpr DWORD kEscapeLeadingDot = 0x20;    // a leading '.' of a part
constexpr DWORD kEscapeControls = 0x40;      // control characters (below 0x20, and 0x7F)
constexpr DWORD kEscapePercent = 0x80;       // '%' itself (25): unescaping then gives back any name

// "%%" before the first escape of a part, '%' before each later one, two
// upper-case hex digits. Without kEscapePercent a '%' of the name stays as
// it is, so a name that already reads like an escape ("%%2A") does not come
// back from unescaping: callers that need the way back check it. The output
// ends with a wide NUL and two more zero bytes. Returns 1 (0 when out of
// memory).
int PercentEscapeName(const WCHAR* name, CBuf& output, DWORD flags);
// In place; the length of the result.
int PercentUnescapeName(WCHAR* text, DWORD flags);

// Removes trailing spaces and dots; returns the new end.
WCHAR* TrimTrailingDotSpace(WCHAR* name);

// 1 written; 2 the path is not absolute and is copied; 0 the roots differ
// and the output holds the path's file-name part (also 0 with last error
// 206 when the result does not fit outputSize characters).
int MakeRelativePath(const WCHAR* path, int pathIsFolder, const WCHAR* base, int outputSize, WCHAR* output);
// 1 resolved; 2 the path is absolute and is copied; 0 it climbs above the
// base's root (or 206: it does not fit).
int ResolveRelativePath(const WCHAR* relative, const WCHAR* base, int outputSize, WCHAR* output);

// Receives capture number n (text of length characters, not terminated).
using WildcardCaptureSink = void (*)(void* context, int number, const WCHAR* text, int length);
// '*' any run, '?' one character, '#' one digit, others case-insensitive.
// Left to right, no backtracking. With a sink, *number is the first
// capture number and is advanced past all of the pattern's captures.
int MatchWildcardWith(const WCHAR* pattern, const WCHAR* name, int* number, WildcardCaptureSink sink,
                      void* context);
inline int IsWildcardMatch(const WCHAR* pattern, const WCHAR* name)
{
    return MatchWildcardWith(pattern, name, nullptr, nullptr, nullptr);
}
// Captures into a CVarArray: capture n becomes the terminated variable data
// of element n (elements that do not exist are left out).
template <class T>
int MatchWildcard(const WCHAR* pattern, const WCHAR* name, int* number, CVarArray<T>* captures)
{
    if (!captures) return MatchWildcardWith(pattern, name, number, nullptr, nullptr);
    auto sink = [](void* context, int n, const WCHAR* text, int length) {
        auto* array = static_cast<CVarArray<T>*>(context);
        if (n < 0 || n >= array->GetCount()) return;
        auto* copy = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(WCHAR)));
        if (!copy) return;
        if (length) std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(WCHAR));
        copy[length] = 0;
        array->SetItemData(n, copy, static_cast<uint32_t>((length + 1) * sizeof(WCHAR)));
        std::free(copy);
    };
    int local = 0;
    return MatchWildcardWith(pattern, name, number ? number : &local, sink, captures);
}
