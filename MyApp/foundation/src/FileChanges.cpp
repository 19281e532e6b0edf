#include <cstdlib>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/fileaccess.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/wstr.h"

namespace {

// folder + name, with the folder's own kind of separator.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name)
{
    std::u16string out(folder);
    if (!out.empty() && !IsSeparator(out.back())) {
        const PathType t = GetPathType(out);
        out.push_back(t == PathType::Local || (t == PathType::Share && out[0] != u'\\') ? u'/' : u'\\');
    }
    out += name;
    return out;
}

std::u16string FolderOfPattern(const WCHAR* pattern)
{
    const WCHAR* last = FindLastSlash(pattern);
    return last ? std::u16string(pattern, last - pattern + 1) : std::u16string();
}

bool IsDotEntry(const WCHAR* name) { return WcsCmp(name, u".") == 0 || WcsCmp(name, u"..") == 0; }

// Calls act for every file the pattern matches: 1 when all succeeded or
// nothing matched, 0 when one failed or the pattern's folder is missing.
template <class Act>
int ForEachMatchingFile(const WCHAR* pattern, Act act)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? 1 : 0;
    }
    const std::u16string folder = FolderOfPattern(pattern);
    int result = 1;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDotEntry(data.cFileName)) continue;
        if (!act(folder + data.cFileName, data.cFileName)) result = 0;
    } while (FindNextFileW(find, &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) result = 0;
    FindClose(find);
    return result;
}

} // namespace

DWORD MakeDirectory(const WCHAR* path, LPSECURITY_ATTRIBUTES security)
{
    return CreateDirectoryW(path, security) ? 0 : GetLastError();
}

DWORD CreateDirectoryTree(const WCHAR* path, int skipLast, int)
{
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    // Check the whole path first: a part the kernel would refuse must fail
    // before any of its parents is made.
    if (GetPathType(path) == PathType::Share) {
        // The server takes the names as they are; only their length is ours to check.
        const std::u16string_view text(path);
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !IsSeparator(text[i])) continue;
            if (Utf8FromWide(text.substr(start, i - start)).size() > 255) return ERROR_FILENAME_EXCED_RANGE;
            start = i + 1;
        }
    } else {
        std::string native;
        if (DWORD rc = NativePathFromWide(path, native)) return rc;
    }

    std::u16string p(path);
    DWORD last = 0;
    for (size_t i = GetPathRootLength(p); i < p.size(); ++i) {
        if (!IsSeparator(p[i]) || i == 0) continue;
        const std::u16string part = p.substr(0, i);
        if (part.back() == u':' || IsSeparator(part.back())) continue;
        if (PathKind(part.c_str()) != 0) continue;
        last = MakeDirectory(part.c_str(), nullptr);
        if (last != 0 && last != ERROR_ALREADY_EXISTS) return last;
    }
    if (!skipLast && PathKind(path) == 0) last = MakeDirectory(path, nullptr);
    // Nothing on this system listens for folder-change notices.
    return last == ERROR_ALREADY_EXISTS ? 0 : last;
}

int SetAllFileTimes(const WCHAR* path, const FILETIME* time)
{
    // Only 0 means no time: 1601-01-01 00:00:00 (the nearest tick) has a
    // high part of 0 too. Where the file system keeps no time that early
    // it keeps its earliest (ext: 1901-12-13 20:45:52 UTC).
    if (!path || !time || (time->dwHighDateTime == 0 && time->dwLowDateTime == 0)) return 0;
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const BOOL ok = SetFileTime(h, time, time, time);
    CloseHandle(h);
    return ok ? 1 : 0;
}

int CopyMatchingFiles(const WCHAR* pattern, const WCHAR* destination)
{
    if (!pattern || !destination) return 0;
    const DWORD made = MakeDirectory(destination, nullptr);
    if (made != 0 && made != ERROR_ALREADY_EXISTS) return 0;
    return ForEachMatchingFile(pattern, [&](const std::u16string& from, const WCHAR* name) {
        return CopyFileW(from.c_str(), JoinPath(destination, name).c_str(), FALSE) != 0;
    });
}

int DeleteMatchingFiles(const WCHAR* pattern)
{
    if (!pattern) return 1;
    return ForEachMatchingFile(pattern,
                               [](const std::u16string& path, const WCHAR*) { return DeleteFileW(path.c_str()) != 0; });
}

int GrantFileAccess(const WCHAR* path, const WCHAR* account, DWORD mask)
{
    if (!path) return 0;
    if (DWORD rc = GrantAccessToFile(path, account, mask)) {
        SetLastError(rc);
        return 0;
    }
    return 1;
}

int AssignStringDupW(WCHAR** pointer, const WCHAR* text)
{
    if (!pointer) return 0;
    if (!text) {
        std::free(*pointer);
        *pointer = nullptr;
        return 1;
    }
    WCHAR* copy = WcsDup(text);
    if (!copy) return 0;
    std::free(*pointer);
    *pointer = copy;
    return 1;
}
