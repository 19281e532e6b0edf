/*
 * Finds the machine-wide and per-user data folders from environment variables with fixed
 * fallbacks, closes each path with a slash and converts it to wide text. Only the user folder can
 * be created on request.
 */
#include "platform/datafolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

void MakeFolders(const std::string& path)
{
    // Creates the folder before each slash, parents first: "/a/b/" makes "/a", then "/a/b". Text
    // after the last slash is not made, so the path must end in one. Results are ignored, as
    // existing parents fail too.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
}

} // namespace

std::u16string GetMachineDataFolder()
{
    const char* env = std::getenv("TARVENIX_MACHINE_DATA_DIR");
    return WidePathFromNative(WithSlash(env && *env ? env : "/var/lib/tarvenix"));
}

std::u16string GetUserDataFolder(bool create)
{
    std::string path;
    const char* env = std::getenv("TARVENIX_USER_DATA_DIR");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (env && *env) {
        path = env;
    } else if (xdg && xdg[0] == '/') {   // relative ones are invalid
        path = std::string(xdg) + "/tarvenix";
    } else {
        path = HomeFolder() + "/.local/share/tarvenix";
    }
    path = WithSlash(path);
    if (create) MakeFolders(path);
    return WidePathFromNative(path);
}
