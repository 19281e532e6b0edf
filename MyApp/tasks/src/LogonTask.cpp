#include "tasks/LogonTask.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/shellfolders.h"
#include "platform/wstr.h"

namespace {

constexpr const char* kWantedBy = "graphical-session.target";

std::string UserUnitFolder()
{
    std::u16string config;
    GetShellFolder(CSIDL_APPDATA, config);
    return Utf8FromWide(config) + "/systemd/user";
}

// systemd-escape of a unit name.
std::string EscapeUnitName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else if (c == '/') {
            out.push_back('-');
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A path inside an ExecStart's double quotes, specifiers doubled. False
// for what systemd does not run as a program name (quotes, backslashes)
// or what would break the line (control characters).
bool QuoteForUnit(const std::string& path, std::string* out)
{
    *out = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
        if (c == '%') out->push_back('%');
        out->push_back(c);
    }
    out->push_back('"');
    return true;
}

std::string UnquoteFromUnit(const std::string& text, size_t* end)
{
    std::string out;
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        out.push_back(c);
    }
    *end = i + 1;
    return out;
}

// Start arguments are words of letters, digits and ":/_-".
bool PlainArguments(const std::string& a)
{
    for (char c : a)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
              c == '_' || c == '-' || c == ' '))
            return false;
    return true;
}

HRESULT FromErrno(int e)
{
    const DWORD w = e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : Win32FromErrno(e);
    return w == ERROR_ACCESS_DENIED ? static_cast<HRESULT>(1013) : HRESULT_FROM_WIN32(w);
}

int MakeFolders(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec ? ec.value() : 0;
}

} // namespace

BOOL IsUserManagerRunning()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return FALSE;
    struct stat st{};
    return ::stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string LogonTaskUnitPath(const WCHAR* taskName)
{
    return UserUnitFolder() + "/" + EscapeUnitName(Utf8FromWide(taskName ? taskName : u"")) + ".service";
}

HRESULT RegisterLogonTask(const WCHAR* taskName, const WCHAR* path, const WCHAR* arguments, BOOL highest)
{
    if (!taskName || !*taskName) return E_INVALIDARG;
    const std::string unit = LogonTaskUnitPath(taskName);
    const std::string file = unit.substr(unit.rfind('/') + 1);
    const std::string wants = UserUnitFolder() + "/" + kWantedBy + ".wants/" + file;
    if (::unlink(wants.c_str()) != 0 && errno != ENOENT) return FromErrno(errno);
    if (::unlink(unit.c_str()) != 0 && errno != ENOENT) return FromErrno(errno);
    if (!path || !*path) return S_OK;

    std::string quoted;
    const std::string args = arguments ? Utf8FromWide(arguments) : std::string();
    if (*path != u'/' || !QuoteForUnit(Utf8FromWide(path), &quoted) || !PlainArguments(args)) return E_INVALIDARG;
    if (!IsUserManagerRunning()) return HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
    if (const int e = MakeFolders(UserUnitFolder() + "/" + kWantedBy + ".wants")) return FromErrno(e);

    std::ostringstream text;
    text << "[Unit]\n"
         << "Description=Start Tarvenix at logon\n"
         << "PartOf=" << kWantedBy << "\n"
         << "After=" << kWantedBy << "\n"
         << "X-Tarvenix-Author=Tarvenix\n"
         << "X-Tarvenix-Highest=" << (highest ? 1 : 0) << "\n\n"
         << "[Service]\n"
         << "Type=exec\n"
         << "ExecStart=" << quoted << (args.empty() ? "" : " ") << args << "\n\n"
         << "[Install]\n"
         << "WantedBy=" << kWantedBy << "\n";
    const std::string temp = unit + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return FromErrno(errno);
    const std::string body = text.str();
    const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), unit.c_str()) != 0) {
        const int failure = written ? errno : e;
        ::unlink(temp.c_str());
        return FromErrno(failure);
    }
    if (::symlink(("../" + file).c_str(), wants.c_str()) != 0) return FromErrno(errno);
    return S_OK;
}

HRESULT QueryLogonTask(const WCHAR* taskName, WCHAR* path, int pathRoom, WCHAR* arguments, int argumentsRoom,
                       BOOL* highest)
{
    if (path && pathRoom > 0) *path = 0;
    if (arguments && argumentsRoom > 0) *arguments = 0;
    if (highest) *highest = FALSE;
    std::ifstream in(LogonTaskUnitPath(taskName));
    if (!in) return S_FALSE;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("X-Tarvenix-Highest=", 0) == 0 && highest) *highest = line.substr(19) == "1";
        if (line.rfind("ExecStart=\"", 0) != 0) continue;
        const std::string rest = line.substr(10);
        size_t end = 0;
        const std::string program = UnquoteFromUnit(rest, &end);
        const std::string args = end < rest.size() ? rest.substr(end + (rest[end] == ' ' ? 1 : 0)) : std::string();
        if (path && pathRoom > 0) lstrcpynW(path, WideFromUtf8(program).c_str(), pathRoom);
        if (arguments && argumentsRoom > 0) lstrcpynW(arguments, WideFromUtf8(args).c_str(), argumentsRoom);
    }
    return S_OK;
}
