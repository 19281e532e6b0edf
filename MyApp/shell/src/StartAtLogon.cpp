#include "shell/StartAtLogon.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/replacefile.h"
#include "platform/shellfolders.h"
#include "platform/wstr.h"
#include "shell/ElevationClient.h"
#include "tasks/GlobalSettings.h"
#include "tasks/LogonTask.h"
#include "tasks/UiSettings.h"

namespace {

constexpr const WCHAR* kBaseName = u"StartTarvenix";
constexpr const WCHAR* kAutoRunKey = u"SOFTWARE\\Quorbel\\TarvenixAutoRun";

std::u16string ProgramPath()
{
    WCHAR self[4096] = {};
    return GetModuleFileNameW(nullptr, self, 4096) ? std::u16string(self) : std::u16string();
}

std::u16string CommandLineOf(const std::u16string& arguments)
{
    std::u16string line = u"\"" + ProgramPath() + u"\"";
    if (!arguments.empty()) line += u" " + arguments;
    return line;
}

// The program of a stored command line: the text in the leading quotes
// (a path here holds '/', which the arguments also begin with).
std::u16string ProgramOf(const std::u16string& line)
{
    if (!line.empty() && line[0] == u'"') {
        const size_t end = line.find(u'"', 1);
        return line.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
    }
    return line.substr(0, line.find(u' '));
}

void CopyOut(WCHAR* out, int room, const std::u16string& text)
{
    if (out && room > 0) lstrcpynW(out, text.c_str(), room);
}

std::string AutostartFolder()
{
    std::u16string config;
    GetShellFolder(CSIDL_APPDATA, config);
    return Utf8FromWide(config) + "/autostart";
}

// One argument of an Exec line (desktop entry rules): in double quotes
// with '"', '`', '$' and '\' escaped, '%' doubled; then the value's own
// escaping of '\'.
std::string ExecArgument(const std::string& a)
{
    std::string quoted = "\"";
    for (char c : a) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

// The program of an Exec value written as above, and the rest.
std::string ExecProgram(const std::string& value, std::string* rest)
{
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped.push_back(value[i]);
    }
    std::string program;
    size_t i = 0;
    if (!unescaped.empty() && unescaped[0] == '"') {
        for (i = 1; i < unescaped.size() && unescaped[i] != '"'; ++i) {
            char c = unescaped[i];
            if (c == '\\' && i + 1 < unescaped.size()) c = unescaped[++i];
            else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
            program.push_back(c);
        }
        ++i;
    } else {
        i = unescaped.find(' ');
        program = unescaped.substr(0, i);
    }
    *rest = i < unescaped.size() ? unescaped.substr(i) : std::string();
    return program;
}

bool ReadEntry(const WCHAR* runName, std::string* program, std::string* arguments)
{
    std::ifstream in(AutoRunEntryPath(runName));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) {
            *program = ExecProgram(line.substr(5), arguments);
            return true;
        }
    return true;
}

HKEY OpenAutoRunKey(bool create)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kAutoRunKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
    if (!create || RegCreateKeyExW(HKEY_CURRENT_USER, kAutoRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool SamePath(const std::u16string& a, const std::u16string& b) { return !a.empty() && a == b; }

} // namespace

std::u16string AutoRunRunName(unsigned instance)
{
    return instance % 10000 == 0 ? std::u16string(kBaseName) : WcsFormat(u"%s:%d", kBaseName, static_cast<int>(instance));
}

std::u16string AutoRunTaskName(unsigned instance)
{
    return instance % 10000 == 0 ? std::u16string(kBaseName) : WcsFormat(u"%s(%u)", kBaseName, instance);
}

std::u16string AutoRunStartArguments(unsigned instanceArgument, BOOL tray)
{
    if (instanceArgument) return WcsFormat(tray ? u"/i:%u /trayicon" : u"/i:%u", instanceArgument);
    return tray ? u"/trayicon" : u"";
}

std::string AutoRunEntryPath(const WCHAR* runName)
{
    std::string name = Utf8FromWide(runName ? runName : u"");
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            c = '_';
    return AutostartFolder() + "/" + name + ".desktop";
}

void ReadRunValue(const WCHAR* runName, BOOL* present, BOOL* tray, WCHAR* path, int room)
{
    std::string program, arguments;
    const bool found = ReadEntry(runName, &program, &arguments);
    if (present) *present = found;
    if (tray) *tray = found && arguments.find("/trayicon") != std::string::npos;
    CopyOut(path, room, WideFromUtf8(program));
}

BOOL WriteRunValue(const WCHAR* runName, BOOL write, const WCHAR* arguments)
{
    const std::string entry = AutoRunEntryPath(runName);
    if (!write) return ::unlink(entry.c_str()) == 0 || errno == ENOENT ? TRUE : FALSE;
    std::error_code ec;
    std::filesystem::create_directories(AutostartFolder(), ec);
    const std::string args = arguments ? Utf8FromWide(arguments) : std::string();
    std::string text = "[Desktop Entry]\nType=Application\nName=Tarvenix 2026\nComment=Start Tarvenix at logon\n"
                       "Exec=" +
                       ExecArgument(Utf8FromWide(ProgramPath()));
    if (!args.empty()) text += " " + args;
    text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return ReplaceFileContentsW(WideFromUtf8(entry).c_str(), text.data(), text.size(), 0644) ? TRUE : FALSE;
}

void ReadAutoRunRecord(const WCHAR* taskName, BOOL* present, BOOL* tray, BOOL* priv, WCHAR* path, int room)
{
    if (present) *present = FALSE;
    if (tray) *tray = FALSE;
    if (priv) *priv = TRUE;
    CopyOut(path, room, u"");
    HKEY key = OpenAutoRunKey(false);
    if (!key) return;
    WCHAR line[520] = {};
    DWORD type = 0, size = sizeof line - sizeof(WCHAR);
    if (RegQueryValueExW(key, taskName, nullptr, &type, reinterpret_cast<BYTE*>(line), &size) == ERROR_SUCCESS) {
        if (present) *present = TRUE;
        if (tray) *tray = WcsStr(line, u"/trayicon") != nullptr;
        CopyOut(path, room, ProgramOf(line));
        DWORD flag = 0;
        size = 4;
        const std::u16string privName = std::u16string(taskName) + u"Priv";
        if (priv) *priv = RegQueryValueExW(key, privName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&flag), &size) ==
                                      ERROR_SUCCESS &&
                                  flag != 0;
    }
    RegCloseKey(key);
}

BOOL WriteAutoRunRecord(const WCHAR* taskName, BOOL write, const WCHAR* arguments, BOOL priv)
{
    HKEY key = OpenAutoRunKey(write != FALSE);
    if (!key) return write ? FALSE : TRUE;
    const std::u16string privName = std::u16string(taskName) + u"Priv";
    LSTATUS e = ERROR_SUCCESS;
    if (write) {
        const std::u16string line = CommandLineOf(arguments ? arguments : u"");
        const DWORD flag = priv ? 1 : 0;
        e = RegSetValueExW(key, taskName, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                           static_cast<DWORD>((line.size() + 1) * sizeof(WCHAR)));
        if (!e) e = RegSetValueExW(key, privName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), 4);
    } else {
        RegDeleteValueW(key, taskName);
        RegDeleteValueW(key, privName.c_str());
    }
    RegCloseKey(key);
    return e == ERROR_SUCCESS ? TRUE : FALSE;
}

HRESULT ReadLogonTask(const WCHAR* taskName, BOOL* exists, BOOL* tray, BOOL* highest, WCHAR* path, int room)
{
    WCHAR program[260] = {}, arguments[260] = {};
    const HRESULT hr = QueryLogonTask(taskName, program, 260, arguments, 260, highest);
    if (hr == S_OK) {
        if (exists) *exists = program[0] != 0;
        if (tray) *tray = WcsStr(arguments, u"/trayicon") != nullptr;
        CopyOut(path, room, program);
    }
    return hr;
}

HRESULT RegisterLogonTaskElevated(HWND hwnd, const WCHAR* taskName, const WCHAR* path, const WCHAR* arguments,
                                  BOOL highest)
{
    const HRESULT hr = RegisterLogonTask(taskName, path, arguments, highest);
    if (hr != 1013 && hr != E_ACCESSDENIED) return hr;
    return static_cast<HRESULT>(SendLogonTaskCommand(hwnd, taskName, path, arguments, highest));
}

BOOL TaskScheduler_SetAutoRun(HWND hwnd, const WCHAR* taskName, BOOL create, const WCHAR* arguments, BOOL highest)
{
    AppLogPrintf(u"TaskScheduler_SetAutoRun, bRunHighestPrivilege=[%s].", highest ? u"yes" : u"no");
    const std::u16string program = ProgramPath();
    const HRESULT hr = RegisterLogonTaskElevated(hwnd, taskName, create ? program.c_str() : nullptr,
                                                 create ? arguments : nullptr, highest);
    return hr == S_OK ? TRUE : FALSE;
}

BOOL AutoRun_Sync(unsigned instanceArgument)
{
    const std::u16string program = ProgramPath();
    const unsigned instance = GetProgramInstanceNumber();
    const std::u16string runName = AutoRunRunName(instance), taskName = AutoRunTaskName(instance);
    BOOL runPresent = FALSE;
    WCHAR runPath[520] = {};
    ReadRunValue(runName.c_str(), &runPresent, nullptr, runPath, 520);
    BOOL taskExists = FALSE, highestNow = FALSE;
    WCHAR taskPath[260] = {};
    if (ReadLogonTask(taskName.c_str(), &taskExists, nullptr, &highestNow, taskPath, 260) != S_OK) taskExists = FALSE;
    // No earlier edition's Run value is known here: no tray flag to carry.
    const std::u16string arguments = AutoRunStartArguments(instanceArgument, FALSE);
    // Asked for, kept in the unit, never acted on.
    const BOOL highest = TRUE;
    if (!GlobalSettings().bUseRegistryAutoRun) {
        if (!taskExists || !SamePath(taskPath, program)) {
            if (!TaskScheduler_SetAutoRun(nullptr, taskName.c_str(), TRUE, arguments.c_str(), highest))
                return runPresent ? FALSE : WriteRunValue(runName.c_str(), TRUE, arguments.c_str());
        }
        if (runPresent) WriteRunValue(runName.c_str(), FALSE, nullptr);
        return TRUE;
    }
    if (!runPresent || !SamePath(runPath, program)) {
        if (WriteRunValue(runName.c_str(), TRUE, arguments.c_str()) && taskExists) DeleteLogonTask(taskName.c_str());
    }
    return TRUE;
}
