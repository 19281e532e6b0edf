// The scanning and editing shared by IniFile and WideIniFile, over the
// characters of either width. Private to the two.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/IniFile.h"
#include "foundation/SafeText.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace ini {

constexpr int kMaxNewLine = 4095;   // characters of a new line before its CR LF

template <class C>
size_t Len(const C* s)
{
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

template <class C>
bool IsBlank(C c)
{
    return c == C(' ') || c == C('\t');
}

template <class C>
bool IsBreak(C c)
{
    return c == C('\r') || c == C('\n');
}

// Names that read back as themselves: a section without ']', a key
// without '=', not starting with ';' or '[' and without blanks at its ends
// (the scanner trims them); neither with a line break.
template <class C>
bool SectionNameFits(const C* s)
{
    for (const C* p = s; *p; ++p)
        if (IsBreak(*p) || *p == C(']')) return false;
    return true;
}

template <class C>
bool KeyNameFits(const C* s)
{
    const size_t n = Len(s);
    if (n > 0 && (IsBlank(s[0]) || IsBlank(s[n - 1]) || s[0] == C(';') || s[0] == C('['))) return false;
    for (const C* p = s; *p; ++p)
        if (IsBreak(*p) || *p == C('=')) return false;
    return true;
}

template <class C>
std::basic_string<C> WithoutBreaks(const C* s)
{
    std::basic_string<C> out;
    for (; s && *s; ++s)
        if (!IsBreak(*s)) out += *s;
    return out;
}

template <class C>
std::basic_string<C> Lit(const char* s)
{
    std::basic_string<C> out;
    for (; *s; ++s) out += C(static_cast<unsigned char>(*s));
    return out;
}

// Where the first line begins: after the UTF-8 byte-order mark an editor
// may put before it (kept in the text, so a save writes it back).
template <class R>
int TextStart(const R* ini)
{
    const auto* t = ini->text;
    if constexpr (sizeof(*t) == 1)
        if (ini->length >= 3 && static_cast<unsigned char>(t[0]) == 0xEF && static_cast<unsigned char>(t[1]) == 0xBB &&
            static_cast<unsigned char>(t[2]) == 0xBF)
            return 3;
    return 0;
}

// The position after the line break that ends the line holding pos, or
// the length when the line is the last.
template <class R>
int NextLine(const R* ini, int pos)
{
    const auto* t = ini->text;
    while (pos < ini->length && !IsBreak(t[pos])) ++pos;
    if (pos < ini->length && t[pos] == '\r' && pos + 1 < ini->length && t[pos + 1] == '\n') return pos + 2;
    return pos < ini->length ? pos + 1 : pos;
}

// The '[' of the first header line at or after pos (which starts a line),
// or the length.
template <class R>
int NextHeader(const R* ini, int pos)
{
    const auto* t = ini->text;
    while (pos < ini->length) {
        int p = pos;
        while (p < ini->length && IsBlank(t[p])) ++p;
        if (p < ini->length && t[p] == '[') return p;
        pos = NextLine(ini, pos);
    }
    return ini->length;
}

template <class R, class C>
void Remember(R* ini, const C* name, int start, int end)
{
    size_t n = Len(name);
    if (n >= MAX_PATH) n = MAX_PATH - 1;
    std::memcpy(ini->sectionName, name, n * sizeof(C));
    ini->sectionName[n] = 0;
    ini->sectionStart = start;
    ini->sectionEnd = end;
}

template <class R>
void Forget(R* ini)
{
    ini->sectionName[0] = 0;
    ini->sectionStart = -1;
    ini->sectionEnd = -1;
}

template <class R, class C>
bool FindSection(R* ini, const C* name, bool useRemembered, int* start, int* end)
{
    if (!ini->text || !name || !name[0]) return false;
    const size_t n = Len(name);
    if (useRemembered && ini->sectionStart >= 0 && n < MAX_PATH && Len(ini->sectionName) == n &&
        std::memcmp(ini->sectionName, name, n * sizeof(C)) == 0) {
        *start = ini->sectionStart;
        *end = ini->sectionEnd;
        return true;
    }
    const auto* t = ini->text;
    for (int h = NextHeader(ini, TextStart(ini)); h < ini->length; h = NextHeader(ini, NextLine(ini, h))) {
        int e = h + 1;
        while (e < ini->length && t[e] != ']' && !IsBreak(t[e])) ++e;
        if (static_cast<size_t>(e - h - 1) != n || std::memcmp(t + h + 1, name, n * sizeof(C)) != 0) continue;
        int body = e;
        while (body < ini->length && !IsBreak(t[body])) ++body;
        // Blank lines right after the header belong to it.
        while (body < ini->length && IsBreak(t[body])) ++body;
        *start = body;
        *end = NextHeader(ini, body);
        if (useRemembered) Remember(ini, name, *start, *end);
        return true;
    }
    return false;
}

template <class R, class C>
bool FindKey(R* ini, const C* section, const C* key, int* valueStart, int* valueEnd)
{
    int start, end;
    if (!key || !FindSection(ini, section, true, &start, &end)) return false;
    const size_t n = Len(key);
    const auto* t = ini->text;
    for (int line = start; line < end; line = NextLine(ini, line)) {
        int p = line;
        while (p < ini->length && IsBlank(t[p])) ++p;
        if (p >= ini->length || t[p] == ';' || IsBreak(t[p])) continue;
        if (t[p] == '[') break;
        int eq = p;
        while (eq < ini->length && t[eq] != '=' && !IsBreak(t[eq])) ++eq;
        if (eq >= ini->length || t[eq] != '=') continue;
        int keyEnd = eq;
        while (keyEnd > p && IsBlank(t[keyEnd - 1])) --keyEnd;
        if (static_cast<size_t>(keyEnd - p) != n || std::memcmp(t + p, key, n * sizeof(C)) != 0) continue;
        int v = eq + 1;
        while (v < ini->length && !IsBreak(t[v])) ++v;
        *valueStart = eq + 1;
        *valueEnd = v;
        return true;
    }
    return false;
}

// Replaces [start, end) (-1: the end of the text) by n characters of s.
// 0 for an end before the start or out of memory.
template <class R, class C>
int Replace(R* ini, int start, int end, const C* s, int n, int extraGrowth)
{
    if (!ini->text) return 0;
    if (start < 0) start = ini->length;
    if (end < 0) end = ini->length;
    if (end < start || end > ini->length) return 0;
    const int diff = n - (end - start);
    if (ini->length + diff + 1 > ini->capacity) {
        const int need = ini->length + diff + 1 - ini->capacity;
        const int grown = ini->capacity + (need + 1023) / 1024 * 1024 + extraGrowth;
        auto* text = static_cast<C*>(std::realloc(ini->text, static_cast<size_t>(grown) * sizeof(C)));
        if (!text) return 0;
        std::memset(text + ini->capacity, 0, static_cast<size_t>(grown - ini->capacity) * sizeof(C));
        ini->text = text;
        ini->capacity = grown;
    }
    const bool changed = diff != 0 || std::memcmp(ini->text + start, s, static_cast<size_t>(n) * sizeof(C)) != 0;
    std::memmove(ini->text + start + n, ini->text + end, static_cast<size_t>(ini->length - end) * sizeof(C));
    if (n > 0) std::memcpy(ini->text + start, s, static_cast<size_t>(n) * sizeof(C));
    ini->length += diff;
    ini->text[ini->length] = 0;
    if (ini->sectionStart >= 0) ini->sectionEnd += diff;
    if (changed) ini->modified = 1;
    return 1;
}

template <class R, class C>
int Insert(R* ini, int at, const std::basic_string<C>& s, int extraGrowth)
{
    return Replace(ini, at, at, s.data(), static_cast<int>(s.size()), extraGrowth);
}

// A line the objects write: cut to kMaxNewLine characters, then CR LF.
template <class C>
std::basic_string<C> NewLine(std::basic_string<C> line)
{
    if (line.size() > static_cast<size_t>(kMaxNewLine)) line.resize(kMaxNewLine);
    return line + Lit<C>("\r\n");
}

// A line break first when the text before at does not end one, so that a
// new line never joins the one before it.
template <class R, class C>
std::basic_string<C> BreakBefore(const R* ini, int at)
{
    if (at > TextStart(ini) && !IsBreak(ini->text[at - 1])) return Lit<C>("\r\n");
    return {};
}

template <class R, class C>
int SetString(R* ini, const C* section, const C* key, const C* value, bool blankAfterHeader, int extraGrowth)
{
    if (!ini->text || !ini->loaded || !ini->open || !section || !section[0] || !key) return 0;
    if (!SectionNameFits(section) || !KeyNameFits(key)) return 0;
    const std::basic_string<C> v = WithoutBreaks(value);
    int vs, ve;
    if (FindKey(ini, section, key, &vs, &ve)) return Replace(ini, vs, ve, v.data(), static_cast<int>(v.size()), extraGrowth);
    const std::basic_string<C> line = NewLine(Lit<C>("  ") + key + C('=') + v);
    int start, end;
    if (FindSection(ini, section, true, &start, &end)) return Insert(ini, end, BreakBefore<R, C>(ini, end) + line, extraGrowth);
    std::basic_string<C> header = BreakBefore<R, C>(ini, ini->length) + NewLine(C('[') + std::basic_string<C>(section) + C(']'));
    if (blankAfterHeader) header += Lit<C>("\r\n");
    if (!Insert(ini, ini->length, header, extraGrowth)) return 0;
    Remember(ini, section, ini->length, ini->length);
    return Insert(ini, ini->length, line, extraGrowth);
}

template <class R, class C>
bool GetValue(R* ini, const C* section, const C* key, std::basic_string<C>* out)
{
    int vs, ve;
    if (!FindKey(ini, section, key, &vs, &ve)) return false;
    out->assign(ini->text + vs, ini->text + ve);
    return true;
}

// Copies at most capacity - 1 characters and terminates; the count.
template <class C>
int CopyOut(const C* s, size_t n, C* buffer, int capacity)
{
    if (!buffer || capacity <= 0) return 0;
    if (n > static_cast<size_t>(capacity) - 1) n = static_cast<size_t>(capacity) - 1;
    std::memcpy(buffer, s, n * sizeof(C));
    buffer[n] = 0;
    return static_cast<int>(n);
}

// A fresh empty text of capacity characters, all zero.
template <class R, class C>
bool EmptyText(R* ini, int capacity)
{
    ini->text = static_cast<C*>(std::calloc(static_cast<size_t>(capacity), sizeof(C)));
    if (!ini->text) return false;
    ini->length = 0;
    ini->capacity = capacity;
    return true;
}

template <class R>
void ClearText(R* ini)
{
    std::free(ini->text);
    ini->text = nullptr;
    ini->length = 0;
    ini->capacity = 0;
    ini->modified = 0;
    ini->loaded = 0;
    ini->open = 0;
    Forget(ini);
}

template <class R>
void Init(R* ini)
{
    std::memset(ini, 0, sizeof *ini);
    Forget(ini);
}

// Saves an open object with save, then frees its text; save's result.
template <class R, class Save>
INT Close(R* ini, Save save)
{
    const INT result = ini->open ? save(ini) : 1;
    ClearText(ini);
    return result;
}

enum class FileRead { Missing, Failed, Done };

inline bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Whether the path, links followed, names nothing. A dangling link is
// missing, as for any reader that opens what exists: its save then
// creates the link's target (or fails with the reason).
inline bool NothingAt(LPCWSTR path)
{
    HANDLE probe = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return NotFound(GetLastError());
}

// The whole file. Missing only when nothing is at the path (see
// NothingAt); a file that is there but cannot be opened (a folder in its
// place, no access, locked) or read whole (a read error, a short read,
// over limit bytes) is Failed, with the reason as the last error, so that
// no save replaces what it holds.
inline FileRead ReadWholeFile(LPCWSTR path, DWORD disposition, std::string* bytes, LONGLONG limit)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A create that failed in a folder the user cannot write reports no
        // access for a file that is not there; a create through a dangling
        // link reports that the name exists.
        const bool missing = NotFound(error) || NothingAt(path);
        SetLastError(error);
        return missing ? FileRead::Missing : FileRead::Failed;
    }
    LARGE_INTEGER size{};
    DWORD error = ERROR_SUCCESS;
    if (!GetFileSizeEx(file, &size)) {
        error = GetLastError();
    } else if (size.QuadPart >= limit) {
        error = ERROR_ARITHMETIC_OVERFLOW;   // as the layer reports a file too large
    } else {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD done = 0;
        if (!bytes->empty() && !ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &done, nullptr))
            error = GetLastError();
        else if (!bytes->empty() && done != bytes->size())
            error = ERROR_READ_FAULT;
    }
    CloseHandle(file);
    if (error == ERROR_SUCCESS) return FileRead::Done;
    bytes->clear();
    SetLastError(error);
    return FileRead::Failed;
}

// A text of capacity characters holding the n characters of s; the object
// counts as loaded. False when out of memory.
template <class R, class C>
bool AdoptText(R* ini, const C* s, size_t n, int capacity)
{
    if (!EmptyText<R, C>(ini, capacity)) return false;
    std::memcpy(ini->text, s, n * sizeof(C));
    ini->length = static_cast<INT>(n);
    ini->loaded = 1;
    return true;
}

// Loading, once the object is closed: the path is kept in the record, the
// file read whole (opened with disposition) and adopt(bytes) makes the
// text. No path or no file gives an empty text; a file that could not be
// read gives none (loaded 0, the reason as the last error): nothing can be
// set, so nothing is saved over it.
template <class R, class C, class Adopt>
INT Load(R* ini, LPCWSTR path, DWORD disposition, LONGLONG limit, Adopt adopt)
{
    // A path cut to the record's 260 characters would name another file.
    if (path && Len(path) >= MAX_PATH) {
        ini->path[0] = 0;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    SafeCopyW(ini->path, path, MAX_PATH);
    std::string bytes;
    const FileRead read = path ? ReadWholeFile(path, disposition, &bytes, limit) : FileRead::Missing;
    if (read == FileRead::Missing) {
        ini->loaded = EmptyText<R, C>(ini, 1024) ? 1 : 0;
    } else if (read == FileRead::Done) {
        adopt(bytes);
        if (!ini->loaded) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    ini->open = 1;
    return ini->loaded;
}

} // namespace ini
