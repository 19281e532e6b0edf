/*
 * Answers questions about special folders, process elevation, file permissions and mount points
 * from the environment, the passwd entry, user-dirs.dirs and /proc. GetShellFolder picks a source
 * for each id, falls back to a folder under the home folder or a fixed one, trims trailing slashes
 * and converts the result to UTF-16. Nothing is cached, so a changed variable or table shows at
 * the next call. The folders are only named: no call here creates them or checks that they exist.
 * The remaining functions work independently of that lookup.
 */
#include "platform/shellfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// An absolute HOME wins; an unset, empty or relative one gives way to the passwd entry of the real
// user, and "/" is the last resort. The result is therefore never empty.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// A relative value counts as unset, as the XDG base directory rules ask, so the result never
// depends on the current directory.
std::string XdgOr(const char* variable, const std::string& fallback)
{
    const char* v = std::getenv(variable);
    return v && v[0] == '/' ? std::string(v) : fallback;
}

// XDG_<name>_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dir reads it.
std::string UserDir(const char* name, const std::string& fallback)
{
    const std::string home = HomeFolder();
    // A missing file needs no check of its own: the first getline fails and the fallback is
    // returned.
    std::ifstream in(XdgOr("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
    // The key ends in '=', so the prefix test below matches the whole variable name and not a
    // longer one.
    const std::string key = std::string("XDG_") + name + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home "/home/u", the value $HOME/Docs becomes /home/u/Docs: the five characters of
        // $HOME are replaced and the rest is kept.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // An empty or relative value does not end the search; the first line with an absolute path
        // wins.
        if (!value.empty() && value[0] == '/') return value;
    }
    return fallback;
}

// Stops at one character, so the root stays "/" and does not become empty.
std::string WithoutSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

DWORD GetShellFolder(int csidl, std::u16string& path)
{
    const std::string home = HomeFolder();
    std::string native;
    // The flag bits take no part in the choice of folder, so they are masked off before the
    // comparison.
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: native = XdgOr("XDG_CONFIG_HOME", home + "/.config"); break;
    case CSIDL_LOCAL_APPDATA: native = XdgOr("XDG_DATA_HOME", home + "/.local/share"); break;
    case CSIDL_PERSONAL: native = UserDir("DOCUMENTS", home + "/Documents"); break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: native = UserDir("DESKTOP", home + "/Desktop"); break;
    case CSIDL_PROFILE: native = home; break;
    case CSIDL_MYPICTURES: native = UserDir("PICTURES", home + "/Pictures"); break;
    case CSIDL_MYMUSIC: native = UserDir("MUSIC", home + "/Music"); break;
    case CSIDL_MYVIDEO: native = UserDir("VIDEOS", home + "/Videos"); break;
    case CSIDL_DOWNLOADS: native = UserDir("DOWNLOAD", home + "/Downloads"); break;
    case CSIDL_BITBUCKET: native = XdgOr("XDG_DATA_HOME", home + "/.local/share") + "/Trash"; break;
    case CSIDL_COMMON_APPDATA: native = XdgOr("TARVENIX_COMMON_APPDATA_DIR", "/var/lib"); break;
    // path is left as it was for an unknown id.
    default: return ERROR_INVALID_PARAMETER;
    }
    path = WidePathFromNative(WithoutSlash(native));
    return 0;
}

// Reads the second number of the Uid line, the effective user. "Uid: 1000 0 0 0" counts as
// elevated although the real user is 1000. A process that does not exist has no status file and
// gives FALSE.
BOOL IsProcessIdElevated(DWORD processId)
{
    std::ifstream in("/proc/" + std::to_string(processId) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") != 0) continue;
        std::istringstream fields(line.substr(4));
        long real = -1, effective = -1;
        fields >> real >> effective;
        return fields && effective == 0;
    }
    return FALSE;
}

// The regular-file test is needed because X_OK on a directory means permission to search it.
BOOL IsExecutableFile(LPCWSTR path)
{
    std::string native;
    if (!path || NativePathFromWide(path, native) != 0) return FALSE;
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

// Mode 0600 has no execute bit, so this suits files: a directory would lose its search permission.
BOOL SetOwnerOnlyAccess(LPCWSTR path)
{
    std::string native;
    if (!path || NativePathFromWide(path, native) != 0) return FALSE;
    return ::chmod(native.c_str(), 0600) == 0;
}

std::vector<std::u16string> GetMountPoints()
{
    // Kernel views and stand-ins that hold no user's files.
    static const char* const kPseudo[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs",
                                          "pstore", "debugfs", "tracefs", "configfs", "fusectl", "mqueue",
                                          "hugetlbfs", "bpf", "binfmt_misc", "autofs", "rpc_pipefs", "nsfs",
                                          "efivarfs", "selinuxfs", "ramfs", "overlay", "squashfs"};
    std::vector<std::u16string> points;
    // A test gives a table of its own.
    const char* table = std::getenv("TARVENIX_MOUNTINFO");
    std::ifstream in(table && *table ? table : "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // The number of optional fields varies, so the file system type is found behind the " - "
        // separator and not by counting fields.
        const size_t dash = line.find(" - ");
        if (point.empty() || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        bool pseudo = false;
        for (const char* t : kPseudo) pseudo = pseudo || type == t;
        // The type alone does not decide: a tmpfs is not in the list, yet those under /dev or /run
        // are left out by their place.
        if (pseudo || point.compare(0, 5, "/proc") == 0 || point.compare(0, 4, "/sys") == 0 ||
            point.compare(0, 4, "/dev") == 0 || point.compare(0, 4, "/run") == 0)
            continue;
        // Octal escapes of blanks and backslashes, as the kernel writes them.
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size() + 0 && std::isdigit(static_cast<unsigned char>(point[i + 1]))) {
                decoded.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                decoded.push_back(point[i]);
            }
        }
        const std::u16string wide = WidePathFromNative(decoded);
        // Mounts stacked on one point appear as several lines; the point is listed once, at its
        // first place in the table.
        if (std::find(points.begin(), points.end(), wide) == points.end()) points.push_back(wide);
    }
    return points;
}
