#include "platform/shellfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"

namespace {

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

std::string XdgOr(const char* variable, const std::string& fallback)
{
    const char* v = std::getenv(variable);
    return v && v[0] == '/' ? std::string(v) : fallback;
}

// XDG_<name>_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dir reads it.
std::string UserDir(const char* name, const std::string& fallback)
{
    const std::string home = HomeFolder();
    std::ifstream in(XdgOr("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
    const std::string key = std::string("XDG_") + name + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return fallback;
}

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
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: native = XdgOr("XDG_CONFIG_HOME", home + "/.config"); break;
    case CSIDL_LOCAL_APPDATA: native = XdgOr("XDG_DATA_HOME", home + "/.local/share"); break;
    case CSIDL_PERSONAL: native = UserDir("DOCUMENTS", home + "/Documents"); break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: native = UserDir("DESKTOP", home + "/Desktop"); break;
    case CSIDL_PROFILE: native = home; break;
    case CSIDL_COMMON_APPDATA: native = XdgOr("TARVENIX_COMMON_APPDATA_DIR", "/var/lib"); break;
    default: return ERROR_INVALID_PARAMETER;
    }
    path = WidePathFromNative(WithoutSlash(native));
    return 0;
}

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

BOOL IsExecutableFile(LPCWSTR path)
{
    std::string native;
    if (!path || NativePathFromWide(path, native) != 0) return FALSE;
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

BOOL SetOwnerOnlyAccess(LPCWSTR path)
{
    std::string native;
    if (!path || NativePathFromWide(path, native) != 0) return FALSE;
    return ::chmod(native.c_str(), 0600) == 0;
}
