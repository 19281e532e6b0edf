// Full paths, the program's own path and the user's temporary folder.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files_internal.h"
#include "resources_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace tvx_files;

namespace {

// Win32's answer for text that may not fit: the length without the
// terminator, or the size needed with it (buffer emptied, last error 206).
DWORD Answer(const std::u16string& text, DWORD size, LPWSTR buffer)
{
    if (CopyPathToBuffer(text, buffer, size) != 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return static_cast<DWORD>(text.size() + 1);
    }
    // With a buffer given, a result below size means success: "/tmp/" returns 5 for size 6, but 6
    // for size 5.
    return static_cast<DWORD>(text.size());
}

// The parts are views into s, so the text behind s must outlive them. Runs of separators count as
// one: "/a//b/" gives "a" and "b".
std::vector<std::u16string_view> SplitParts(std::u16string_view s)
{
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i < s.size()) {
        if (IsSeparator(s[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && !IsSeparator(s[end])) ++end;
        parts.push_back(s.substr(i, end - i));
        i = end;
    }
    return parts;
}

// Works on text alone and does not follow links. It adds to what parts already holds, so "../b"
// after "/home/a" leaves "home" and "b". A ".." with nothing left to remove is dropped, which
// keeps the path at its root.
void Resolve(std::vector<std::u16string_view>& parts, std::u16string_view more)
{
    for (std::u16string_view p : SplitParts(more)) {
        if (p == u".") continue;
        if (p == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
}

// A relative HOME is ignored in favour of the password entry of the effective user. An empty
// result means that neither source gave a folder.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    // Mode 0700 passes and 0750 does not, because any group or other bit fails the test.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Creates the folder and its missing parents with mode 0700.
bool MakeFolders(const std::string& path)
{
    // Starts at 1 to pass over the root slash, and runs to the full length so that the last folder
    // is made too: "/a/b" makes "/a", then "/a/b". On failure errno is left for the caller to
    // read.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart)
{
    // Cleared first, so each early return leaves a null file part.
    if (filePart) *filePart = nullptr;
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::u16string_view text(path);
    const PathType type = GetPathType(text);
    std::u16string root;
    WCHAR sep = u'/';
    std::vector<std::u16string_view> parts;
    // Declared outside the switch because parts keeps views into it until the output has been
    // built.
    std::u16string cwd;
    const size_t rootLength = GetPathRootLength(text);
    switch (type) {
    case PathType::Empty: SetLastError(ERROR_INVALID_NAME); return 0;
    case PathType::Local:
        root = u"/";
        Resolve(parts, text.substr(rootLength));
        break;
    case PathType::Relative: {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            SetLastError(Win32FromErrno(errno));
            return 0;
        }
        cwd = WidePathFromNative(here);
        root = u"/";
        // The current folder goes in first, so that a leading ".." in the text can climb out of
        // it.
        Resolve(parts, cwd);
        Resolve(parts, text);
        break;
    }
    case PathType::Share:
    case PathType::Drive:
        root = std::u16string(text.substr(0, rootLength));
        sep = text.size() >= 6 && (text[0] == u's' || text[0] == u'S') ? u'/' : u'\\';
        // A drive root is just "C:" and needs its separator here. "C:a" becomes "C:\a"; no current
        // folder of the drive is consulted.
        if (type == PathType::Drive) root.push_back(sep);
        Resolve(parts, text.substr(rootLength));
        break;
    }
    std::u16string out = root;
    size_t lastStart = std::u16string::npos;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The root may already end in a separator; without this test "/" and "a" would give "//a".
        if (!out.empty() && !IsSeparator(out.back())) out.push_back(sep);
        lastStart = out.size();
        out += parts[i];
    }
    const bool trailing = IsSeparator(text.back());
    if (trailing && !parts.empty()) {
        out.push_back(sep);
        // A path ending in a separator names a folder, so "/a/b/" reports no file part.
        lastStart = std::u16string::npos;
    }
    const DWORD n = Answer(out, size, buffer);
    // The pointer leads into the caller's buffer, so it is set only when the text was really
    // copied there.
    if (n < size && filePart && lastStart != std::u16string::npos) *filePart = buffer + lastStart;
    return n;
}

// Unlike GetFullPathNameW, a buffer that is too small is a plain failure here: the result is 0,
// not the size needed.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    // A module loaded as data is named by its file, as on Windows.
    if (std::u16string loaded; tvx_resources::LoadedModulePath(module, loaded)) {
        if (DWORD rc = CopyPathToBuffer(loaded, buffer, size)) {
            SetLastError(rc);
            return 0;
        }
        return static_cast<DWORD>(loaded.size());
    }
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        SetLastError(Win32FromErrno(errno));
        return 0;
    }
    // readlink writes no terminator, so the view must be bounded by n.
    const std::u16string text = WidePathFromNative(std::string_view(exe, static_cast<size_t>(n)));
    if (DWORD rc = CopyPathToBuffer(text, buffer, size)) {
        SetLastError(rc);
        return 0;
    }
    return static_cast<DWORD>(text.size());
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    std::string folder;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only if it is absolute and closed to other users. The usual shared /tmp has an
    // open mode, so it leads to the per-user cache folder instead.
    if (tmp && tmp[0] == '/' && IsPrivateFolder(tmp)) {
        folder = tmp;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        std::string base = cache && cache[0] == '/' ? cache : HomeFolder();
        if (base.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        if (!(cache && cache[0] == '/')) base += "/.cache";
        folder = base + "/Tarvenix/Temp";
        if (!MakeFolders(folder)) {
            SetLastError(Win32FromErrno(errno));
            return 0;
        }
        // MakeFolders accepts a name that already exists, whatever it is, so type and owner are
        // checked afterwards.
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            SetLastError(ERROR_ACCESS_DENIED);   // someone else's folder, or a link: never used
            return 0;
        }
        // Narrows a folder that existed before with a wider mode, such as 0755, to 0700.
        if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
            SetLastError(Win32FromErrno(errno));
            return 0;
        }
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::u16string text = WidePathFromNative(folder);
    // The result ends in a slash, so a file name can be appended directly; the root folder "/"
    // does not get a second one.
    if (text.back() != u'/') text.push_back(u'/');
    return Answer(text, size, buffer);
}
