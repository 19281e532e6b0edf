#include "foundation/PathUtils.h"

#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wstr.h"

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool StartsWith(const WCHAR* s, const char16_t* prefix) { return WcsNCmp(s, prefix, WcsLen(prefix)) == 0; }
bool StartsWithSmb(const WCHAR* s) { return WcsNICmp(s, u"smb://", 6) == 0; }

// The separator a path's own kind uses.
WCHAR SeparatorFor(const WCHAR* path)
{
    const PathType t = GetPathType(path);
    return t == PathType::Local || (t == PathType::Share && StartsWithSmb(path)) ? u'/' : u'\\';
}

int Fail206()
{
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
}

} // namespace

int AddLongPathPrefix(WCHAR* path, int size)
{
    if (!path) return 0;
    if (StartsWith(path, u"\\\\?\\") || path[0] == u'/' || StartsWithSmb(path)) return 1;
    const size_t n = WcsLen(path);
    const bool unc = StartsWith(path, u"\\\\");
    const std::u16string longer = unc ? u"\\\\?\\UNC" + std::u16string(path + 1, n - 1) : u"\\\\?\\" + std::u16string(path, n);
    if (size <= 0 || longer.size() + 1 > static_cast<size_t>(size)) return Fail206();
    longer.copy(path, longer.size());
    path[longer.size()] = 0;
    return 1;
}

int GetProgramFolder(WCHAR* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    WCHAR module[4096];
    if (GetModuleFileNameW(nullptr, module, 4096) == 0) return 0;
    WCHAR full[4096];
    const DWORD n = GetFullPathNameW(module, 4096, full, nullptr);
    if (n == 0 || n >= 4096) return 0;
    WCHAR* last = FindLastSlash(full);
    if (!last) return 0;
    const int pos = static_cast<int>(last - full);
    if (pos + 2 > size) return Fail206();
    last[1] = 0;
    std::u16string_view(full, pos + 1).copy(buffer, pos + 1);
    buffer[pos + 1] = 0;
    return pos;
}

WCHAR* GetPathAfterRoot(const WCHAR* path)
{
    if (!path) return nullptr;
    WCHAR* p = const_cast<WCHAR*>(path);
    switch (GetPathType(path)) {
    case PathType::Empty:
    case PathType::Relative: return nullptr;
    case PathType::Local: return StartsWith(path, u"\\\\?\\") ? p + 4 : p;
    case PathType::Drive:
    case PathType::Share: {
        const size_t root = GetPathRootLength(path);
        return path[root] ? p + root : nullptr;
    }
    }
    return nullptr;
}

WCHAR* GetFileNamePart(const WCHAR* path)
{
    WCHAR* sep = FindLastPathSeparator(path);
    return sep ? sep + 1 : const_cast<WCHAR*>(path);
}

WCHAR* GetFileNamePartChecked(const WCHAR* path) { return path ? GetFileNamePart(path) : nullptr; }

WCHAR* FindLastPathSeparator(const WCHAR* path)
{
    if (!path) return nullptr;
    const WCHAR* found = nullptr;
    for (const WCHAR* p = path; *p; ++p)
        if (IsSep(*p) || *p == u':') found = p;
    return const_cast<WCHAR*>(found);
}

WCHAR* FindLastSlash(const WCHAR* path)
{
    if (!path) return nullptr;
    const WCHAR* found = nullptr;
    for (const WCHAR* p = path; *p; ++p)
        if (IsSep(*p)) found = p;
    return const_cast<WCHAR*>(found);
}

WCHAR* FindExtensionW(const WCHAR* path)
{
    if (!path) return nullptr;
    for (const WCHAR* p = path + WcsLen(path); p > path;) {
        --p;
        if (IsSep(*p)) return nullptr;
        if (*p == u'.') return const_cast<WCHAR*>(p);
    }
    return nullptr;
}

char* FindExtensionA(const char* path)
{
    if (!path) return nullptr;
    for (const char* p = path + std::char_traits<char>::length(path); p > path;) {
        --p;
        if (*p == '/' || *p == '\\') return nullptr;
        if (*p == '.') return const_cast<char*>(p);
    }
    return nullptr;
}

int ReplaceExtension(WCHAR* path, int size, const WCHAR* extension)
{
    if (!path) return 0;
    // '/' separates here too: POSIX folders may hold dots ("/home/a.b/file").
    WCHAR* dot = FindExtensionW(path);
    const size_t keep = dot ? static_cast<size_t>(dot - path) : WcsLen(path);
    const size_t extLength = extension ? WcsLen(extension) : 0;
    if (size <= 0 || keep + extLength + 1 > static_cast<size_t>(size)) return Fail206();
    for (size_t i = 0; i < extLength; ++i) path[keep + i] = extension[i];
    path[keep + extLength] = 0;
    return 1;
}

int BackslashToSlash(WCHAR* path)
{
    int changed = 0;
    for (WCHAR* p = path; p && *p; ++p)
        if (*p == u'\\') *p = u'/', changed = 1;
    return changed;
}

int SlashToBackslash(WCHAR* path)
{
    int changed = 0;
    for (WCHAR* p = path; p && *p; ++p)
        if (*p == u'/') *p = u'\\', changed = 1;
    return changed;
}

int SplitFirstPath(const WCHAR* list, WCHAR* output, int outputSize, const WCHAR** rest)
{
    if (rest) *rest = nullptr;
    if (!output || outputSize <= 0) return 0;
    if (!list || !*list) {
        output[0] = 0;
        return 1;
    }
    const WCHAR* semi = WcsChr(list, u';');
    std::u16string first = semi ? std::u16string(list, semi - list) : std::u16string(list);
    const bool isRoot = first == u"/" || (first.size() == 3 && IsLetter(first[0]) && first[1] == u':' && IsSep(first[2]));
    const bool rootAlone = semi && isRoot && WcsCmp(semi, u";;") == 0;
    if (!first.empty() && !IsSep(first.back())) first.push_back(SeparatorFor(first.c_str()));
    if (first.size() + 1 > static_cast<size_t>(outputSize)) return Fail206();
    first.copy(output, first.size());
    output[first.size()] = 0;
    if (rest && semi && semi[1] && !rootAlone) *rest = semi + 1;
    return 1;
}

int IsPathUnderFolder(const WCHAR* folder, const WCHAR* path)
{
    if (!folder || !*folder || !path) return 0;
    const size_t n = WcsLen(folder);
    const bool trailing = IsSep(folder[n - 1]);
    const size_t body = trailing ? n - 1 : n;
    for (size_t i = 0; i < body; ++i) {
        const WCHAR a = folder[i], b = path[i];
        if (!b) return 0;
        if (IsSep(a) && IsSep(b)) continue;
        if (WcsToLowerChar(a) != WcsToLowerChar(b)) return 0;
    }
    if (!IsSep(path[body])) return 0;
    return trailing && IsSep(path[body + 1]) ? 0 : 1;
}

int CountPathSeparators(const WCHAR* path)
{
    int n = 0;
    for (const WCHAR* p = path; p && *p; ++p)
        if (IsSep(*p)) ++n;
    return n;
}

int IsValidPathText(const WCHAR* path)
{
    if (!path || !*path) return 0;
    const WCHAR* p = path;
    bool share = false;
    if (StartsWith(p, u"\\\\?\\UNC")) {
        p += 7;
        share = true;
    } else if (StartsWith(p, u"\\\\?\\")) {
        p += 4;
    }
    for (const WCHAR* q = p; *q; ++q)
        if (*q == u'*' || *q == u'?' || *q == u'"' || *q == u'<' || *q == u'>' || *q == u'|') return 0;
    if (WcsStr(p, u"::")) return 0;
    if (StartsWith(p, u"\\\\")) {
        p += 2;
        if (*p == u'\\') return 0;
        share = true;
    } else if (StartsWithSmb(p)) {
        p += 6;
        if (IsSep(*p)) return 0;
        share = true;
    }
    if (share) {
        if (IsSep(*p)) ++p;   // the separator after "\\?\UNC"
        // The server name, which may carry a port.
        while (*p && !IsSep(*p)) {
            if (*p == u':') {
                const WCHAR* d = p + 1;
                if (!(*d >= u'0' && *d <= u'9')) return 0;
                while (*d >= u'0' && *d <= u'9') ++d;
                if (*d && !IsSep(*d)) return 0;
                p = d;
                break;
            }
            ++p;
        }
    } else if (IsLetter(p[0]) && p[1] == u':') {
        p += 2;
    }
    for (; *p; ++p) {
        if (*p == u':') return 0;
        if (IsSep(p[0]) && IsSep(p[1])) return 0;
    }
    return 1;
}
