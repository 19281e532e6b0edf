#include "elevation/ElevationServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/ServiceControl.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/mapping.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wstr.h"
#include "shell/InstanceMngr.h"
#include "tasks/FirewallRules.h"
#include "tasks/LogonTask.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

constexpr uint64_t kMachineRoot = 0xFFFFFFFF80000002ull;
constexpr UINT kCommandOpenMainWindow = 1048;
constexpr UINT kWmCommand = 0x0111;

// The machine settings the program writes in batches: value name and
// type, for the product key and its "HttpProxy" key.
struct MachineSetting {
    const char16_t* name;
    DWORD type;
};
constexpr MachineSetting kProductSettings[] = {
    {u"RunTaskSequentially", REG_DWORD}, {u"SavePlainSetting", REG_DWORD}, {u"LogDetails", REG_DWORD},
    {u"TempClearDays", REG_DWORD}, {u"TempDir", REG_SZ},
    {u"EmailSmtpSvr", REG_SZ}, {u"EmailPop3Svr", REG_SZ}, {u"EmailSmtpPort", REG_DWORD},
    {u"EmailSmtpSSL", REG_DWORD}, {u"EmailPop3Port", REG_DWORD}, {u"EmailMailFrom", REG_SZ},
    {u"EmailPop3User", REG_SZ}, {u"EmailTimeOut", REG_DWORD}, {u"EmailPop3Pass", REG_BINARY},
    {u"FtpAM_LimitPorts", REG_DWORD}, {u"FtpAM_PortLow", REG_DWORD}, {u"FtpAM_PortHigh", REG_DWORD},
    {u"FtpAM_ExternalIPMode", REG_DWORD}, {u"FtpAM_ExternalIPs", REG_BINARY}, {u"FtpAM_QueryURL", REG_SZ},
    {u"FtpAM_LocalNoUseExternalIP", REG_DWORD}, {u"HttpProxyIP", REG_DWORD}, {u"HttpProxyPort", REG_DWORD},
    {u"FtpFirewallType", REG_DWORD}, {u"FtpFirewallHost", REG_SZ}, {u"FtpFirewallUser", REG_SZ},
    {u"FtpFirewallPort", REG_BINARY}, {u"FtpFirewallPass", REG_BINARY},
    {u"SFtpProxyType", REG_DWORD}, {u"SFtpProxyHost", REG_SZ}, {u"SFtpProxyUser", REG_SZ},
    {u"SFtpProxyPort", REG_BINARY}, {u"SFtpProxyPass", REG_BINARY},
};
constexpr MachineSetting kProxySettings[] = {
    {u"HttpProxyUse", REG_DWORD}, {u"HttpProxySetting", REG_SZ}, {u"HttpProxyAuthentication", REG_DWORD},
    {u"HttpProxyUser", REG_SZ}, {u"HttpProxyPass", REG_BINARY}, {u"HttpProxyByPassLocal", REG_DWORD},
    {u"HttpProxyByPassBeginWith", REG_SZ}, {u"HttpProxyAutoDetect", REG_DWORD}, {u"HttpProxyAutoConfigUrl", REG_SZ},
};

template <size_t N>
bool Listed(const MachineSetting (&table)[N], const RegistryBatchEntry& e)
{
    for (const MachineSetting& s : table)
        if (WcsICmp(s.name, e.name.c_str()) == 0) return e.size == 0 || e.type == s.type;
    return false;
}

// Every entry is checked before the first write; a damaged batch is not
// applied at all here.
DWORD CheckedRegistryBatch(const ElevationValue& in)
{
    if (in.type != ElevationValueType::Bytes) return ERROR_INVALID_PARAMETER;
    const DWORD size = static_cast<DWORD>(in.bytes.size());
    RegistryBatchView view;
    if (ReadRegistryBatch(size, in.bytes.data(), &view) != 0 || view.damaged) return ERROR_INVALID_DATA;
    const std::u16string proxyKey = std::u16string(kProductKey) + u"\\HttpProxy";
    const bool product = WcsICmp(view.subKey.c_str(), kProductKey) == 0;
    const bool proxy = WcsICmp(view.subKey.c_str(), proxyKey.c_str()) == 0;
    if (view.root != kMachineRoot || (!product && !proxy)) return ERROR_INVALID_PARAMETER;
    for (const RegistryBatchEntry& e : view.entries)
        if (!(product ? Listed(kProductSettings, e) : Listed(kProxySettings, e))) return ERROR_INVALID_PARAMETER;
    return ExecuteRegistryBatch(size, in.bytes.data());
}

std::string Resolved(const std::string& path)
{
    char out[PATH_MAX];
    return ::realpath(path.c_str(), out) ? std::string(out) : std::string();
}

// The start arguments the program writes: "", "/trayicon", "/i:<n>",
// "/i:<n> /trayicon".
bool StartArguments(const std::u16string& a)
{
    std::u16string rest = a;
    if (rest.rfind(u"/i:", 0) == 0) {
        size_t i = 3;
        while (i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9' && i < 13) ++i;
        if (i == 3) return false;
        rest = rest.substr(i);
        if (rest.empty()) return true;
        if (rest[0] != u' ') return false;
        rest = rest.substr(1);
    }
    return rest.empty() || rest == u"/trayicon";
}

// "StartTarvenix" or "StartTarvenix(<n>)".
bool TaskName(const std::u16string& n)
{
    if (n == u"StartTarvenix") return true;
    if (n.rfind(u"StartTarvenix(", 0) != 0 || n.back() != u')' || n.size() < 16 || n.size() > 25) return false;
    for (size_t i = 14; i + 1 < n.size(); ++i)
        if (n[i] < u'0' || n[i] > u'9') return false;
    return true;
}

// A line "<key>:\t<numbers>" of /proc/<pid>/status.
bool StatusNumbers(pid_t pid, const char* key, std::vector<unsigned long>* out)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream values(line.substr(prefix.size()));
        unsigned long v = 0;
        while (values >> v) out->push_back(v);
        return true;
    }
    return false;
}

bool StartTime(pid_t pid, unsigned long long* start)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 22 of the line; the state (field 3) comes first here.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    return static_cast<bool>(fields >> *start);
}

// Runs what with the caller's uid and groups in a child of its own (the
// layer's windows and a user's folders take only their own user), its
// runtime folder and home as a login gives them. Its result, or 5 when
// the child could not be made to run as the caller.
template <class F>
DWORD RunAsCaller(const ElevationCaller& caller, F what)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Win32FromErrno(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return Win32FromErrno(errno);
    }
    if (child == 0) {
        ::close(report[0]);
        DWORD result = ERROR_ACCESS_DENIED;
        bool ready = true;
        if (::geteuid() != caller.uid) {
            const passwd* pw = ::getpwuid(caller.uid);
            ready = pw && ::setgroups(caller.groups.size(), caller.groups.data()) == 0 &&
                    ::setgid(caller.gid) == 0 && ::setuid(caller.uid) == 0 && ::getuid() == caller.uid;
            if (ready) {
                ::setenv("HOME", pw->pw_dir, 1);
                ::setenv("USER", pw->pw_name, 1);
                ::setenv("XDG_RUNTIME_DIR", ("/run/user/" + std::to_string(caller.uid)).c_str(), 1);
                ::unsetenv("XDG_CONFIG_HOME");
            }
        }
        if (ready) result = what();
        if (::write(report[1], &result, sizeof result) < 0) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    DWORD result = ERROR_ACCESS_DENIED;
    const ssize_t n = ::read(report[0], &result, sizeof result);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return n == sizeof result ? result : ERROR_ACCESS_DENIED;
}

DWORD LogonTaskCommand(const ElevationValue& in, const ElevationCaller& caller)
{
    if (in.type != ElevationValueType::Bytes) return ERROR_INVALID_PARAMETER;
    WCHAR name[128], path[260], arguments[260];
    int highest = 0;
    if (!ParseLogonTaskRecord(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size(), name, 128, path, 260,
                              arguments, 260, &highest))
        return ERROR_INVALID_DATA;
    if (!TaskName(name)) return ERROR_INVALID_PARAMETER;
    std::string program;
    if (*path) {
        program = Resolved(Utf8FromWide(path));
        const std::string own = ElevationDesktopProgram();
        if (program.empty() || own.empty() || program != own || !StartArguments(arguments))
            return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD denied = CheckCallerAuthority(caller, kActionAutostart)) return denied;
    const std::u16string task = name, args = arguments;
    const std::u16string target = WideFromUtf8(program);
    return RunAsCaller(caller, [&] {
        return static_cast<DWORD>(RegisterLogonTask(task.c_str(), target.empty() ? nullptr : target.c_str(),
                                                    args.c_str(), highest != 0));
    });
}

DWORD FirewallCommand(const ElevationValue& in, const ElevationCaller& caller)
{
    if (in.type != ElevationValueType::Text) return ERROR_INVALID_PARAMETER;
    const std::string own = ElevationProgramFolder();
    std::string folder = own;
    if (!in.text.empty()) {
        folder = Resolved(Utf8FromWide(in.text));
        if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    }
    if (own.empty() || folder != own) return ERROR_INVALID_PARAMETER;
    if (const DWORD denied = CheckCallerAuthority(caller, kActionFirewall)) return denied;
    return static_cast<DWORD>(AddFirewallRules(WideFromUtf8(folder).c_str()));
}

DWORD AccountCommand(ElevationValue& in, const ElevationCaller& caller)
{
    std::u16string account, password;
    if (in.type == ElevationValueType::Bytes) {
        if (!ParseAccountRecord(in.bytes.data(), in.bytes.size(), &account, &password)) return ERROR_INVALID_PARAMETER;
    } else if (in.type != ElevationValueType::Empty) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD e = CheckCallerAuthority(caller, kActionAccount);
    // No account: the service's default one again.
    if (!e) e = SetServiceAccount(account.empty() ? nullptr : account.c_str(), password.empty() ? nullptr : password.c_str());
    explicit_bzero(password.data(), password.size() * sizeof(WCHAR));
    explicit_bzero(account.data(), account.size() * sizeof(WCHAR));
    return e;
}

// A window of the caller's instance table.
bool IsCallerMainWindow(uint64_t window)
{
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kInstanceTableName);
    if (!mapping) return false;
    bool listed = false;
    if (const auto* t = static_cast<const tagINSTANCE_TABLE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
        const uint32_t count = t->nCount < kInstanceEntries ? t->nCount : kInstanceEntries;
        for (uint32_t i = 0; i < count && !listed; ++i) listed = window != 0 && t->entries[i].hMainWnd == window;
        UnmapViewOfFile(t);
    }
    CloseHandle(mapping);
    return listed;
}

DWORD MessageCommand(const ElevationValue& in, const ElevationCaller& caller)
{
    MessageRecord m;
    if (in.type != ElevationValueType::Bytes || !ParseMessageRecord(in.bytes.data(), in.bytes.size(), &m))
        return ERROR_INVALID_PARAMETER;
    // The one message the program posts this way: "Open Main Window".
    if (m.message != kWmCommand || m.wParam != kCommandOpenMainWindow || m.lParam != 0) return ERROR_INVALID_PARAMETER;
    return RunAsCaller(caller, [&] {
        if (!IsCallerMainWindow(m.window)) return DWORD{ERROR_INVALID_PARAMETER};
        PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(m.window)), m.message,
                     static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam));
        return DWORD{0};
    });
}

bool ReadExactly(int fd, BYTE* data, size_t n, bool* atEnd)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, data + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            *atEnd = got == 0;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAnswer(int fd, DWORD result)
{
    BYTE b[4] = {BYTE(result), BYTE(result >> 8), BYTE(result >> 16), BYTE(result >> 24)};
    size_t done = 0;
    while (done < 4) {
        const ssize_t w = ::write(fd, b + done, 4 - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

std::string ElevationProgramFolder()
{
    WCHAR folder[4096];
    if (!GetProgramFolder(folder, 4096)) return {};
    std::string resolved = Resolved(Utf8FromWide(folder));
    if (!resolved.empty() && resolved.back() != '/') resolved.push_back('/');
    return resolved;
}

std::string ElevationDesktopProgram()
{
    const std::string folder = ElevationProgramFolder();
    return folder.empty() ? std::string() : Resolved(folder + "TarvenixApp");
}

bool IdentifyCaller(ElevationCaller* caller)
{
    uid_t expected = ::getuid();
    if (const char* named = std::getenv("PKEXEC_UID")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(named, &end, 10);
        if (!*named || *end || errno || v > UINT_MAX) return false;
        expected = static_cast<uid_t>(v);
    }
    const pid_t parent = ::getppid();
    std::vector<unsigned long> uids, gids, groups;
    if (parent <= 1 || !StatusNumbers(parent, "Uid", &uids) || !StatusNumbers(parent, "Gid", &gids) ||
        !StatusNumbers(parent, "Groups", &groups) || uids.empty() || gids.empty())
        return false;
    if (uids[0] != expected) return false;
    caller->pid = parent;
    caller->uid = static_cast<uid_t>(uids[0]);
    caller->gid = static_cast<gid_t>(gids[0]);
    caller->groups.assign(groups.begin(), groups.end());
    if (!StartTime(parent, &caller->startTime)) return false;
    // The parent could have ended and its number gone to another process.
    return ::getppid() == parent;
}

DWORD CheckCallerAuthority(const ElevationCaller& caller, const char* action)
{
    if (caller.uid == 0) return 0;
    const std::u16string process =
        WideFromUtf8(std::to_string(caller.pid) + "," + std::to_string(caller.startTime) + "," + std::to_string(caller.uid));
    const std::u16string id = WideFromUtf8(action);
    const WCHAR* argv[] = {u"pkcheck", u"--action-id", id.c_str(), u"--process", process.c_str(),
                           u"--allow-user-interaction"};
    std::string out;
    DWORD code = 1;
    if (!RunProcessForOutput(argv, 6, &out, &code, 4096) || code != 0) return ERROR_ACCESS_DENIED;
    return 0;
}

DWORD ElevationIoControl(DWORD command, ElevationValue& in, const ElevationCaller& caller)
{
    DWORD result = static_cast<DWORD>(E_NOTIMPL);
    switch (command) {
    case 5: case 6: case 7: case 8:
        result = CheckCallerAuthority(caller, kActionService);
        if (!result) result = ControlServiceByKind(static_cast<int>(command - 4), 0);
        break;
    case 9:
        // A control code is required: a default one would do nothing useful.
        if (in.type != ElevationValueType::Number) result = ERROR_INVALID_PARAMETER;
        else if (!(result = CheckCallerAuthority(caller, kActionService))) result = ControlServiceByKind(5, in.number);
        break;
    case 12:
        result = in.type != ElevationValueType::Bytes ? DWORD{ERROR_INVALID_PARAMETER}
                                                       : CheckCallerAuthority(caller, kActionSettings);
        if (!result) result = CheckedRegistryBatch(in);
        break;
    case 13:
        result = FirewallCommand(in, caller);
        break;
    case 14:
        result = AccountCommand(in, caller);
        break;
    case 16:
        result = LogonTaskCommand(in, caller);
        break;
    case 17:
        result = MessageCommand(in, caller);
        break;
    default:
        break;
    }
    in.Wipe();
    AppLogFlush();
    return result;
}

int RunElevationSession(int in, int out, const ElevationCaller& caller)
{
    for (;;) {
        std::vector<BYTE> frame(kElevationFrameHeader);
        bool atEnd = false;
        if (!ReadExactly(in, frame.data(), frame.size(), &atEnd)) return atEnd ? 0 : 1;
        const int64_t payload = ElevationFramePayloadSize(frame.data());
        if (payload < 0) {
            WriteAnswer(out, ERROR_INVALID_DATA);
            return 1;
        }
        frame.resize(kElevationFrameHeader + static_cast<size_t>(payload));
        if (payload > 0 && !ReadExactly(in, frame.data() + kElevationFrameHeader, static_cast<size_t>(payload), &atEnd))
            return 1;
        DWORD command = 0;
        ElevationValue value;
        const bool parsed = ParseElevationFrame(frame.data(), frame.size(), &command, &value);
        explicit_bzero(frame.data(), frame.size());
        const DWORD result = parsed ? ElevationIoControl(command, value, caller) : DWORD{ERROR_INVALID_DATA};
        value.Wipe();
        if (!WriteAnswer(out, result)) return 1;
    }
}
