/*
 * Carries the Windows service calls over to a POSIX system. A service's configuration lives in
 * registry values under the Services key; where systemd runs, a unit file is generated from them.
 * A running service holds a locked pid file and listens on a Unix socket in the run folder:
 * StartServiceCtrlDispatcherW serves that socket inside the daemon, while query, control and start
 * calls connect to it as clients through Request. One request is a control code, answered by a
 * ControlReply. The state inside the daemon sits in one Dispatcher, shared by the accept loop, the
 * worker threads and the service's own thread.
 */
#include "platform/services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "RuntimeObjects.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"

// What an SC_HANDLE points to. Calls on a service refuse a handle with manager set, and opening or
// creating a service requires one. The access mask is stored as asked for; ChangeServiceConfigW
// looks in it for SERVICE_CHANGE_CONFIG. Each handle is a heap object that CloseServiceHandle
// deletes.
struct SC_HANDLE__ {
    bool manager = false;
    std::u16string name;   // the service's, as installed
    DWORD access = 0;
};

namespace tvxrt {

// Picks the folder in the order environment variable, /run/tarvenix for root, then the user's
// runtime folder, and creates its last component if missing. Returns a Win32 error code and does
// not touch SetLastError; RunFile does that for its callers. The checks below apply to an
// overridden folder too.
DWORD ServiceRunFolder(std::string* out)
{
    const char* env = std::getenv("TARVENIX_SERVICE_RUN_DIR");
    if (env && *env) {
        *out = env;
    } else if (::geteuid() == 0) {
        *out = "/run/tarvenix";
    } else {
        std::string runtime;
        const DWORD e = tvxrt::RuntimeFolder(runtime);
        if (e) return e;
        *out = runtime + "/services";
    }
    // An existing folder is the normal case after the first start, so EEXIST passes and the checks
    // below judge what is there.
    if (::mkdir(out->c_str(), 0755) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    struct stat st;
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // below even if it leads to a proper folder.
    if (::lstat(out->c_str(), &st) != 0) return Win32FromErrno(errno);
    // Nobody else may plant a socket or a pid file here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return ERROR_ACCESS_DENIED;
    // Members reach the sockets inside whatever umask made it (077 among them).
    if ((st.st_mode & 0755) != 0755 && ::chmod(out->c_str(), (st.st_mode & 07777) | 0755) != 0)
        return Win32FromErrno(errno);
    return ERROR_SUCCESS;
}

// The client's counterpart of RunFile: it looks for the file of a service that may belong to
// another user. For an ordinary user the own folder wins if the file exists there; otherwise the
// system-wide path is returned without testing it, and the later connect finds out whether
// anything listens. The look-up can create the user's own run folder as a side effect.
std::string FindServiceRunFile(const std::string& file)
{
    std::string folder;
    const char* env = std::getenv("TARVENIX_SERVICE_RUN_DIR");
    if (env && *env) return std::string(env) + "/" + file;
    if (::geteuid() == 0) return "/run/tarvenix/" + file;
    struct stat st;
    if (ServiceRunFolder(&folder) == ERROR_SUCCESS && ::lstat((folder + "/" + file).c_str(), &st) == 0)
        return folder + "/" + file;
    return "/run/tarvenix/" + file;
}

namespace {

// The buffer size the system suggests for a look-up, grown on ERANGE.
size_t LookUpBufferSize(int which)
{
    // sysconf answers -1 when the system names no limit, which is why a start size of 4096 stands
    // in.
    const long n = ::sysconf(which);
    return n > 0 ? static_cast<size_t>(n) : 4096;
}

}   // namespace

// Looks the group up by name on each call, so a group created while the process runs is noticed.
// Returns false, with gid untouched, when the group does not exist or the look-up fails.
bool ServiceGroupId(gid_t* gid)
{
    std::vector<char> buffer(LookUpBufferSize(_SC_GETGR_R_SIZE_MAX));
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int e = ::getgrnam_r(kServiceGroupName, &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops at 1 MiB: from 4096 bytes that is eight doublings. An entry that still
        // does not fit then leaves through the failure test below.
        if (e == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (e != 0 || !found) return false;
        *gid = found->gr_gid;
        return true;
    }
}

// Copies the account's name, primary group and, if home is given, its home folder. The strings in
// the entry point into the local buffer, so they have to be copied before returning. Nothing is
// written to the outputs on failure.
bool UserAccount(uid_t uid, std::string* name, gid_t* gid, std::string* home)
{
    std::vector<char> buffer(LookUpBufferSize(_SC_GETPW_R_SIZE_MAX));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int e = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (e == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (e != 0 || !found || !found->pw_name) return false;
        *name = found->pw_name;
        *gid = found->pw_gid;
        if (home) *home = found->pw_dir ? found->pw_dir : "";
        return true;
    }
}

// Fills groups with the account's primary and supplementary groups as the group database lists
// them. On success the vector holds exactly the groups found; on failure its content means
// nothing.
bool UserGroups(const std::string& name, gid_t primary, std::vector<gid_t>* groups)
{
    int count = 64;
    groups->assign(static_cast<size_t>(count), 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int previous = count;
        if (::getgrouplist(name.c_str(), primary, groups->data(), &count) >= 0) {
            groups->resize(static_cast<size_t>(count));
            return true;
        }
        // Too small: count now says how many there are.
        if (count <= previous) count = previous * 2;
        groups->assign(static_cast<size_t>(count), 0);
    }
    return false;
}

// Decides whether a peer may talk to the service at all; Answer narrows down afterwards which
// codes it may send. Root and the service's own user pass without a look-up, so they get through
// even where the group does not exist.
bool IsServiceClient(uid_t uid, gid_t gid)
{
    if (uid == 0 || uid == ::geteuid()) return true;
    gid_t service = 0;
    if (!ServiceGroupId(&service)) return false;
    // The gid handed in is a single one, the peer's group at connect time. Somebody who belongs to
    // the service group only as a supplementary member is found by the database look-up that
    // follows.
    if (gid == service) return true;
    std::string name;
    gid_t primary = 0;
    std::vector<gid_t> groups;
    if (!UserAccount(uid, &name, &primary) || !UserGroups(name, primary, &groups)) return false;
    for (gid_t g : groups)
        if (g == service) return true;
    return false;
}

}   // namespace tvxrt

namespace {

constexpr WCHAR kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr int kStartWaitMs = 30000;
// How long a client waits for its reply. The reply comes after the handler has returned, so a
// handler that takes longer looks to the client like a service that is not active.
constexpr int kRequestTimeoutMs = 10000;
// The dispatcher's side: a client that sends no code within this is
// dropped; at most kMaxControlWorkers connections are served at once, the
// others wait in the socket's queue.
constexpr int kControlReadMs = 5000;
constexpr int kMaxControlWorkers = 32;
// The control code of a status query: not handed to the handler.
constexpr DWORD kQueryCode = 0;

// Travels over the socket as raw bytes, so client and daemon must be built with the same layout. A
// refusal carries its error in result and leaves status zeroed.
struct ControlReply {
    DWORD result;
    SERVICE_STATUS status;
};

SC_HANDLE Fail(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

BOOL FailB(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The name becomes part of a registry key, a unit file name and the names of the pid file and
// socket. Both separators are therefore refused, as are control characters and the two special
// folder names. An empty name or one over 256 characters fails as well.
bool ValidName(const std::u16string& name)
{
    if (name.empty() || name.size() > 256) return false;
    for (WCHAR c : name)
        if (c == '/' || c == '\\' || c < 0x20) return false;
    return name != u"." && name != u"..";
}

std::u16string KeyOf(const std::u16string& name) { return kServicesKey + name; }

// The registry key is what makes a service exist here; the unit file and the run files are derived
// from it and are not consulted.
bool ServiceKeyExists(const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Reads in two steps, first the size and then the data. A missing value, one of another type and a
// failed read all give an empty string, so callers cannot tell these apart from a stored empty
// text.
std::u16string ReadString(HKEY key, LPCWSTR value)
{
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return {};
    // The extra zeroed element guarantees a terminator even if the stored data has none: 6 bytes
    // give 3 characters plus one zero. The result ends at the first zero.
    std::vector<WCHAR> buf(bytes / 2 + 1, 0);
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) != ERROR_SUCCESS)
        return {};
    return buf.data();
}

DWORD ReadDword(HKEY key, LPCWSTR value, DWORD fallback)
{
    DWORD type = 0, v = 0, bytes = sizeof v;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return v;
}

// The stored size includes the terminator, as REG_SZ expects: a text of 3 characters is written as
// 8 bytes.
LSTATUS WriteString(HKEY key, LPCWSTR value, const std::u16string& text)
{
    return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS WriteDword(HKEY key, LPCWSTR value, DWORD v)
{
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// A service's configuration as read from its registry key; the initial values match the fallbacks
// in ReadRecord. resetPeriod is in seconds and restartDelay in milliseconds, which UnitText has to
// convert. restarts is the number of restart actions, with 0 meaning no restart policy at all.
struct ServiceRecord {
    std::u16string imagePath, displayName, description, objectName;
    DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, errorControl = SERVICE_ERROR_NORMAL;
    DWORD resetPeriod = 0, restarts = 0, restartDelay = 0;
};

// Returns false, leaving the record as it was, when the key cannot be opened. A value missing
// inside the key is no error: strings become empty and numbers take their defaults, so a service
// without failure actions reads as zero restarts.
bool ReadRecord(const std::u16string& name, ServiceRecord* r)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    r->imagePath = ReadString(key, u"ImagePath");
    r->displayName = ReadString(key, u"DisplayName");
    r->description = ReadString(key, u"Description");
    r->objectName = ReadString(key, u"ObjectName");
    r->type = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
    r->start = ReadDword(key, u"Start", SERVICE_DEMAND_START);
    r->errorControl = ReadDword(key, u"ErrorControl", SERVICE_ERROR_NORMAL);
    r->resetPeriod = ReadDword(key, u"FailureResetPeriod", 0);
    r->restarts = ReadDword(key, u"FailureRestarts", 0);
    r->restartDelay = ReadDword(key, u"FailureRestartDelay", 0);
    RegCloseKey(key);
    return true;
}

// The program and its arguments from a command line: a leading path in
// double quotes, else up to the first blank; the rest split at blanks.
std::vector<std::string> SplitImagePath(const std::u16string& image)
{
    std::vector<std::string> argv;
    const std::string s = Utf8FromWide(image);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        std::string part;
        // A quote counts only at the start of an argument, and the quotes themselves are dropped:
        // "/opt/my app/d" -x gives the two arguments /opt/my app/d and -x. If the closing quote is
        // missing, the rest of the line becomes one argument.
        if (s[i] == '"') {
            const size_t end = s.find('"', i + 1);
            part = s.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? s.size() : end + 1;
        } else {
            const size_t end = s.find(' ', i);
            part = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? s.size() : end;
        }
        argv.push_back(part);
    }
    return argv;
}

// --- systemd ---

std::string UnitPath(const std::u16string& name) { return "/etc/systemd/system/" + Utf8FromWide(name) + ".service"; }

// Runs a program found through PATH and waits for it. Returns its exit code, 127 if it could not
// be executed, and -1 if the fork failed or a signal ended it. Input and output go to /dev/null,
// while error messages still reach the caller's stderr.
int RunQuiet(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Values in a unit file stand on one line; '%' is systemd's specifier.
std::string UnitValue(const std::u16string& text)
{
    std::string out;
    for (char c : Utf8FromWide(text)) {
        // A line break would end the value and make the rest of the text a line of its own in the
        // unit. The text "50%" followed by a newline and "x" comes out as "50%% x".
        if (c == '\n' || c == '\r') c = ' ';
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    return out;
}

// Builds the unit purely from the record, without reading or writing files, so GetServiceUnitText
// can show the same text that WriteUnit installs. The account is left out and lives in a drop-in,
// see AccountDropInText.
std::string UnitText(const std::u16string& name, const ServiceRecord& r)
{
    std::string exec;
    for (const std::string& a : SplitImagePath(r.imagePath)) {
        if (!exec.empty()) exec += ' ';
        // Each argument is quoted again after the split, so a blank inside a path survives
        // systemd's own splitting. Quotes and backslashes get a backslash, and a percent sign is
        // doubled.
        std::string quoted = "\"";
        for (char c : a) {
            if (c == '"' || c == '\\') quoted.push_back('\\');
            if (c == '%') quoted.push_back('%');
            quoted.push_back(c);
        }
        exec += quoted + "\"";
    }
    std::string unit = "[Unit]\nDescription=" + UnitValue(r.displayName.empty() ? name : r.displayName) + "\n";
    if (!r.description.empty()) unit += "Documentation=man:tarvenix\n# " + UnitValue(r.description) + "\n";
    if (r.restarts) {
        // A reset period of 0 falls back to 86400 seconds, one day. These limits belong in the
        // [Unit] section, which is why the restart settings are written in two places.
        unit += "StartLimitIntervalSec=" + std::to_string(r.resetPeriod ? r.resetPeriod : 86400) + "\n";
        unit += "StartLimitBurst=" + std::to_string(r.restarts) + "\n";
    }
    unit += "\n[Service]\nType=simple\nExecStart=" + exec + "\n";
    // The delay is rounded up to whole seconds so that a short one does not vanish: 1500 ms gives
    // (1500 + 999) / 1000 = 2, 1 ms gives 1, and 0 stays 0.
    if (r.restarts) unit += "Restart=on-failure\nRestartSec=" + std::to_string((r.restartDelay + 999) / 1000) + "\n";
    // With KillMode=mixed, systemd sends the stop signal to the main process alone and kills
    // whatever is left of the group afterwards, at the latest after the 90 seconds.
    unit += "KillMode=mixed\nTimeoutStopSec=90\n\n[Install]\nWantedBy=multi-user.target\n";
    return unit;
}

// Replaces the whole unit file and then has systemd read its units again; until that reload
// systemd would go on using the old text. The outcome of the reload is not reported, only a
// failure to write the file.
DWORD WriteUnit(const std::u16string& name, const ServiceRecord& r)
{
    const std::string unit = UnitText(name, r);
    const std::u16string path = WideFromUtf8(UnitPath(name));
    if (!ReplaceFileContentsW(path.c_str(), unit.data(), unit.size(), 0644)) return GetLastError();
    RunQuiet({"systemctl", "daemon-reload"});
    return ERROR_SUCCESS;
}

// --- the pid file and the socket ---

// The path of "<name><suffix>" in the run folder; empty with the error set.
std::string RunFile(const std::u16string& name, const char* suffix)
{
    std::string folder;
    if (const DWORD e = tvxrt::ServiceRunFolder(&folder)) {
        SetLastError(e);
        return {};
    }
    return folder + "/" + Utf8FromWide(name) + suffix;
}

// True also when the descriptor reports an error or hang-up, because poll returns a positive count
// for these; the recv or accept that follows then meets the condition. An interrupted wait starts
// again with the full timeout.
bool WaitFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Reads exactly n bytes or fails. A stream socket may deliver them in pieces, so the loop goes on
// until all are there; the timeout applies to each wait for more data. A peer that closes early
// makes recv return 0, which counts as failure.
bool ReadAll(int fd, void* data, size_t n, int timeoutMs)
{
    char* p = static_cast<char*>(data);
    while (n) {
        if (!WaitFd(fd, POLLIN, timeoutMs)) return false;
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n) {
        // MSG_NOSIGNAL turns writing to a peer that has gone into an error return. Without it the
        // SIGPIPE would by default end the whole process, daemon or client.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One request to the running service. ERROR_SERVICE_NOT_ACTIVE when
// nothing listens.
DWORD Request(const std::u16string& name, DWORD code, ControlReply* reply)
{
    const std::string path = tvxrt::FindServiceRunFile(Utf8FromWide(name) + ".ctl");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator has to fit as well, hence >= : a path exactly as long as sun_path is already
    // too long.
    if (path.size() >= sizeof addr.sun_path) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Win32FromErrno(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved first because close may overwrite it. A refused permission is told apart
        // from a missing or dead socket, so that callers do not mistake a running service they may
        // not reach for a stopped one.
        const int e = errno;
        ::close(fd);
        if (e == EACCES || e == EPERM) return ERROR_ACCESS_DENIED;
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    DWORD result = ERROR_SERVICE_NOT_ACTIVE;
    if (WriteAll(fd, &code, sizeof code) && ReadAll(fd, reply, sizeof *reply, kRequestTimeoutMs))
        result = reply->result;
    ::close(fd);
    return result;
}

// Takes the identity from the kernel, which records it when the peer connects, and not from
// anything the client sends. uid is written whenever the credentials could be read, even if the
// answer is no.
bool PeerAllowed(int fd, uid_t* uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *uid = cred.uid;
    return tvxrt::IsServiceClient(cred.uid, cred.gid);
}

// --- the dispatcher of this process ---

struct Dispatcher {
    std::mutex lock;
    std::u16string name;
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS status{};
    // Set by the service thread as its last step and polled by the accept loop without a lock,
    // hence atomic.
    std::atomic<bool> mainEnded{false};
    bool active = false;
    // Held while the handler runs, so controls reach it one at a time and
    // none after the service was marked stopped.
    std::mutex handlerLock;
    // Connections being answered, under workLock.
    std::mutex workLock;
    std::condition_variable workFreed;
    int working = 0;
    // What members may send besides a status query (under lock).
    std::vector<DWORD> memberCodes;
    void (*refused)(DWORD, DWORD) = nullptr;
};

Dispatcher& TheDispatcher()
{
    static Dispatcher d;
    return d;
}

// A token that stands for the one service of the process. It is compared and never dereferenced;
// it just has to differ from null, which means failure.
SERVICE_STATUS_HANDLE__* const kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE__*>(uintptr_t{1});

// Serves one connection on a worker thread: check the peer, read the code, check the rights for
// that code, run the handler, send back the status. The caller closes the descriptor. A client
// that sends no complete code gets no reply.
void Answer(Dispatcher& d, int fd)
{
    ControlReply reply{};
    DWORD code = 0;
    uid_t uid = 0;
    if (!PeerAllowed(fd, &uid)) {
        reply.result = ERROR_ACCESS_DENIED;
        WriteAll(fd, &reply, sizeof reply);
        return;
    }
    if (!ReadAll(fd, &code, sizeof code, kControlReadMs)) return;
    // Stopping or pausing the machine's service is not a member's business.
    if (uid != 0 && uid != ::geteuid() && code != kQueryCode && code != SERVICE_CONTROL_INTERROGATE) {
        void (*refused)(DWORD, DWORD) = nullptr;
        bool member = false;
        {
            std::lock_guard<std::mutex> hold(d.lock);
            member = std::find(d.memberCodes.begin(), d.memberCodes.end(), code) != d.memberCodes.end();
            refused = d.refused;
        }
        if (!member) {
            // Called from the copy and outside the lock, so the callback may itself use functions
            // that take it.
            if (refused) refused(code, static_cast<DWORD>(uid));
            reply.result = ERROR_ACCESS_DENIED;
            WriteAll(fd, &reply, sizeof reply);
            return;
        }
    }
    LPHANDLER_FUNCTION handler = nullptr;
    std::unique_lock<std::mutex> serial(d.handlerLock, std::defer_lock);
    // Queries skip this lock and are answered at once with the last reported status, even while a
    // slow handler is running. That lets a client watch the progress of a stop that is still under
    // way.
    if (code != kQueryCode) serial.lock();
    {
        // These checks run with handlerLock already held for real controls. The accept loop also
        // takes it before marking the service stopped, so the state seen here cannot be changed by
        // that loop before the handler call.
        std::lock_guard<std::mutex> hold(d.lock);
        handler = d.handler;
        if (code != kQueryCode && d.status.dwCurrentState == SERVICE_STOPPED) reply.result = ERROR_SERVICE_NOT_ACTIVE;
        else if (code != kQueryCode && !handler) reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        else if (code == SERVICE_CONTROL_STOP && !(d.status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
            reply.result = ERROR_INVALID_SERVICE_CONTROL;
        else if (code > 255) reply.result = ERROR_INVALID_SERVICE_CONTROL;
    }
    if (!reply.result && code != kQueryCode) handler(code);
    if (serial.owns_lock()) serial.unlock();
    {
        // The status is copied after the handler returned, so the sender of a stop sees the state
        // the handler has just reported, for example stop pending.
        std::lock_guard<std::mutex> hold(d.lock);
        reply.status = d.status;
    }
    WriteAll(fd, &reply, sizeof reply);
}

}   // namespace

// Only the local machine can be opened, so a non-empty machine name is refused. Nothing is
// contacted or locked; the handle merely marks its holder as having asked for the manager.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    if (machine && machine[0]) return Fail(ERROR_INVALID_PARAMETER);
    auto* h = new SC_HANDLE__;
    h->manager = true;
    h->access = access;
    return h;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    if (!manager || !manager->manager || !name) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidName(name)) return Fail(ERROR_INVALID_NAME);
    if (!ServiceKeyExists(name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    auto* h = new SC_HANDLE__;
    h->name = name;
    h->access = access;
    return h;
}

// Writes the registry key first, then the systemd unit made from it, and removes both again if a
// step fails, so a failed call leaves the name free for another try. The password is not stored.
// On success the caller owns the returned handle.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR startName, LPCWSTR password)
{
    if (!manager || !manager->manager) return Fail(ERROR_INVALID_HANDLE);
    if (!name || !ValidName(name)) return Fail(ERROR_INVALID_NAME);
    if (!binaryPath || !binaryPath[0]) return Fail(ERROR_INVALID_PARAMETER);
    if (ServiceKeyExists(name)) return Fail(ERROR_SERVICE_EXISTS);
    HKEY key = nullptr;
    LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
    const std::u16string account = startName && startName[0] ? startName : u"LocalSystem";
    // The first error sticks: each write runs only while e is still 0, so the code reported at the
    // end is that of the step that failed.
    if (!e) e = WriteString(key, u"ImagePath", binaryPath);
    if (!e) e = WriteString(key, u"DisplayName", displayName ? displayName : name);
    if (!e) e = WriteString(key, u"ObjectName", account);
    if (!e) e = WriteDword(key, u"Type", serviceType);
    if (!e) e = WriteDword(key, u"Start", startType);
    if (!e) e = WriteDword(key, u"ErrorControl", errorControl);
    RegCloseKey(key);
    if (!e && IsSystemdRunning()) {
        ServiceRecord r;
        // The unit is built from what was stored and not from the arguments, so it matches what a
        // later configuration change will generate.
        ReadRecord(name, &r);
        e = static_cast<LSTATUS>(WriteUnit(name, r));
        // Enabling comes after the unit is written because systemctl needs the file to read its
        // [Install] section. Services with another start type get a unit but are not tied to the
        // boot.
        if (!e && startType == SERVICE_AUTO_START && RunQuiet({"systemctl", "enable", Utf8FromWide(name) + ".service"}))
            e = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    if (e) {
        ::unlink(UnitPath(name).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
        return Fail(static_cast<DWORD>(e));
    }
    auto* h = new SC_HANDLE__;
    h->name = name;
    h->access = access;
    return h;
}

// Stores a description or the failure actions; info must point to the structure that belongs to
// infoLevel, as it is cast without a check. Other levels are refused before anything is written.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
    if (!service || service->manager || !info) return FailB(ERROR_INVALID_HANDLE);
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(service->name).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e) return FailB(e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(e));
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
        const auto* d = static_cast<SERVICE_DESCRIPTIONW*>(info);
        e = WriteString(key, u"Description", d->lpDescription ? d->lpDescription : u"");
    } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        const auto* f = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        DWORD restarts = 0, delay = 0;
        // Windows allows a different action and delay per failure, while a unit has one policy, so
        // the list is condensed to the number of restarts and the first non-zero delay among them.
        // Restart after 0, restart after 5000 and no action give restarts 2 and delay 5000.
        for (DWORD i = 0; i < f->cActions && f->lpsaActions; ++i)
            if (f->lpsaActions[i].Type == SC_ACTION_RESTART) {
                ++restarts;
                if (!delay) delay = f->lpsaActions[i].Delay;
            }
        e = WriteDword(key, u"FailureResetPeriod", f->dwResetPeriod);
        if (!e) e = WriteDword(key, u"FailureRestarts", restarts);
        if (!e) e = WriteDword(key, u"FailureRestartDelay", delay);
    } else {
        e = ERROR_INVALID_LEVEL;
    }
    RegCloseKey(key);
    if (!e && IsSystemdRunning()) {
        ServiceRecord r;
        ReadRecord(service->name, &r);
        e = static_cast<LSTATUS>(WriteUnit(service->name, r));
    }
    return e ? FailB(static_cast<DWORD>(e)) : TRUE;
}

// Meant to be called twice: the first call with no or too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER and stores the size needed. The strings are placed in the caller's
// buffer behind the structure, so the pointers in config are valid just as long as that buffer.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, LPDWORD bytesNeeded)
{
    if (!service || service->manager) return FailB(ERROR_INVALID_HANDLE);
    ServiceRecord r;
    if (!ReadRecord(service->name, &r)) return FailB(ERROR_SERVICE_DOES_NOT_EXIST);
    const std::u16string* texts[] = {&r.imagePath, &r.objectName, &r.displayName};
    DWORD need = sizeof(QUERY_SERVICE_CONFIGW) + 2 * sizeof(WCHAR);   // group and dependencies: empty
    // Each text takes its length plus a terminator. Texts of 10, 11 and 0 characters need (11 + 12
    // + 1) * 2 = 48 bytes, on top of the structure and the two empty strings.
    for (const std::u16string* t : texts) need += static_cast<DWORD>((t->size() + 1) * sizeof(WCHAR));
    if (bytesNeeded) *bytesNeeded = need;
    if (!config || bufferSize < need) return FailB(ERROR_INSUFFICIENT_BUFFER);
    WCHAR* p = reinterpret_cast<WCHAR*>(config + 1);
    // Appends one string and returns where it begins. It does no bounds check of its own: the
    // texts put below must be exactly those counted in need.
    auto put = [&p](const std::u16string& t) {
        WCHAR* at = p;
        std::memcpy(p, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
        p += t.size() + 1;
        return at;
    };
    config->dwServiceType = r.type;
    config->dwStartType = r.start;
    config->dwErrorControl = r.errorControl;
    config->dwTagId = 0;
    config->lpBinaryPathName = put(r.imagePath);
    config->lpServiceStartName = put(r.objectName);
    config->lpDisplayName = put(r.displayName);
    config->lpLoadOrderGroup = put(u"");
    config->lpDependencies = put(u"");
    return TRUE;
}

// Returns the size needed including the terminator, whether or not the text was copied; 0 means
// there is no such service. With a text of 100 characters and size 100 nothing is copied and 101
// comes back.
DWORD GetServiceUnitText(LPCWSTR name, char* text, DWORD size)
{
    ServiceRecord r;
    if (!name || !ValidName(name) || !ReadRecord(name, &r)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const std::string unit = UnitText(name, r);
    if (text && size > unit.size()) std::memcpy(text, unit.c_str(), unit.size() + 1);
    return static_cast<DWORD>(unit.size() + 1);
}

// The account's drop-in: the user the unit runs as, nothing else; none
// for the default account (root).
std::string AccountDropInText(const ServiceRecord& r)
{
    // An empty result means that no drop-in should exist, which ChangeServiceConfigW takes as the
    // order to delete one. The comparison with LocalSystem ignores case.
    if (r.objectName.empty() || WcsICmp(r.objectName.c_str(), u"LocalSystem") == 0) return {};
    return "[Service]\nUser=" + UnitValue(r.objectName) + "\n";
}

std::string AccountDropInPath(const std::u16string& name)
{
    return "/etc/systemd/system/" + Utf8FromWide(name) + ".service.d/account.conf";
}

// Changes just the values given: SERVICE_NO_CHANGE for a number or null for a string keeps what is
// stored, and an empty startName goes back to LocalSystem. This call wants a handle opened with
// SERVICE_CHANGE_CONFIG.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPath, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR startName, LPCWSTR password, LPCWSTR displayName)
{
    (void)loadOrderGroup;
    (void)tagId;
    (void)dependencies;
    (void)password;   // never kept: a user account of this system needs none
    if (!service || service->manager) return FailB(ERROR_INVALID_HANDLE);
    if (!(service->access & SERVICE_CHANGE_CONFIG)) return FailB(ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(service->name).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e) return FailB(e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(e));
    if (!e && serviceType != SERVICE_NO_CHANGE) e = WriteDword(key, u"Type", serviceType);
    if (!e && startType != SERVICE_NO_CHANGE) e = WriteDword(key, u"Start", startType);
    if (!e && errorControl != SERVICE_NO_CHANGE) e = WriteDword(key, u"ErrorControl", errorControl);
    if (!e && binaryPath) e = WriteString(key, u"ImagePath", binaryPath);
    if (!e && displayName) e = WriteString(key, u"DisplayName", displayName);
    if (!e && startName) e = WriteString(key, u"ObjectName", startName[0] ? startName : u"LocalSystem");
    RegCloseKey(key);
    // Systemd's files are brought up to date only if the service has a unit already; one that runs
    // without a unit does not get one here.
    if (!e && IsSystemdRunning() && ::access(UnitPath(service->name).c_str(), F_OK) == 0) {
        ServiceRecord r;
        ReadRecord(service->name, &r);
        const std::string dropIn = AccountDropInPath(service->name);
        const std::string text = AccountDropInText(r);
        if (text.empty()) {
            // A drop-in that was never there is the usual case for the default account and no
            // error.
            if (::unlink(dropIn.c_str()) != 0 && errno != ENOENT) e = static_cast<LSTATUS>(Win32FromErrno(errno));
        } else {
            ::mkdir(dropIn.substr(0, dropIn.rfind('/')).c_str(), 0755);
            if (!ReplaceFileContentsW(WideFromUtf8(dropIn).c_str(), text.data(), text.size(), 0644))
                e = static_cast<LSTATUS>(GetLastError());
        }
        // Comes after the drop-in because WriteUnit ends with the daemon-reload, which makes
        // systemd pick up both files at once.
        if (!e) e = static_cast<LSTATUS>(WriteUnit(service->name, r));
    }
    return e ? FailB(static_cast<DWORD>(e)) : TRUE;
}

DWORD GetServiceAccountDropInText(LPCWSTR name, char* text, DWORD size)
{
    ServiceRecord r;
    if (!name || !ValidName(name) || !ReadRecord(name, &r)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const std::string dropIn = AccountDropInText(r);
    if (text && size > dropIn.size()) std::memcpy(text, dropIn.c_str(), dropIn.size() + 1);
    return static_cast<DWORD>(dropIn.size() + 1);
}

// Takes the systemd side down first and deletes the registry key last. If the unit cannot be
// removed, the key stays, so the service still exists and the call can be repeated.
BOOL DeleteService(SC_HANDLE service)
{
    if (!service || service->manager) return FailB(ERROR_INVALID_HANDLE);
    if (!ServiceKeyExists(service->name)) return FailB(ERROR_SERVICE_DOES_NOT_EXIST);
    const std::string unit = UnitPath(service->name);
    if (::access(unit.c_str(), F_OK) == 0) {
        // Must run while the unit file is still there, since systemctl reads from it which links
        // to take away. A failure, such as for a unit that was never enabled, does not stop the
        // deletion.
        RunQuiet({"systemctl", "disable", Utf8FromWide(service->name) + ".service"});
        if (::unlink(unit.c_str()) != 0) return FailB(Win32FromErrno(errno));
        // The folder is removed with rmdir, which fails if it holds other files, so drop-ins added
        // by an administrator stay.
        const std::string dropIn = AccountDropInPath(service->name);
        ::unlink(dropIn.c_str());
        ::rmdir(dropIn.substr(0, dropIn.rfind('/')).c_str());
        RunQuiet({"systemctl", "daemon-reload"});
    }
    const LSTATUS e = RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyOf(service->name).c_str());
    return e ? FailB(static_cast<DWORD>(e)) : TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    if (!service || service->manager || !status) return FailB(ERROR_INVALID_HANDLE);
    if (!ServiceKeyExists(service->name)) return FailB(ERROR_SERVICE_DOES_NOT_EXIST);
    ControlReply reply{};
    const DWORD e = Request(service->name, kQueryCode, &reply);
    // An installed service that does not answer is reported as stopped, and the call succeeds.
    // That also covers a daemon whose socket file was left behind, as connecting to it fails.
    if (e == ERROR_SERVICE_NOT_ACTIVE) {
        *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
        return TRUE;
    }
    if (e) return FailB(e);
    *status = reply.status;
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    if (!service || service->manager) return FailB(ERROR_INVALID_HANDLE);
    // Code 0 is the query on the wire and would be answered without reaching the handler, so it is
    // refused as a control here. The valid range is 1 to 255.
    if (control == kQueryCode || control > 255) return FailB(ERROR_INVALID_SERVICE_CONTROL);
    ControlReply reply{};
    const DWORD e = Request(service->name, control, &reply);
    // The reply starts zeroed, so status is filled even if no answer came; its content counts only
    // on success or when the service itself replied.
    if (status) *status = reply.status;
    return e ? FailB(e) : TRUE;
}

// Starts the service through systemd if it has a unit there, otherwise as a detached daemon of its
// own, and then waits until it answers with a state other than start pending. Success therefore
// means that the service has reported itself, not just that a process was created.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv)
{
    if (!service || service->manager) return FailB(ERROR_INVALID_HANDLE);
    ServiceRecord r;
    if (!ReadRecord(service->name, &r)) return FailB(ERROR_SERVICE_DOES_NOT_EXIST);
    ControlReply reply{};
    DWORD e = Request(service->name, kQueryCode, &reply);
    // A service that answers but is already stopped is on its way out and does not count as
    // running. No answer is the normal case before a start.
    if (e == ERROR_SUCCESS && reply.status.dwCurrentState != SERVICE_STOPPED)
        return FailB(ERROR_SERVICE_ALREADY_RUNNING);
    if (e != ERROR_SUCCESS && e != ERROR_SERVICE_NOT_ACTIVE) return FailB(e);

    pid_t child = -1;
    int report[2] = {-1, -1};
    if (IsSystemdRunning() && ::access(UnitPath(service->name).c_str(), F_OK) == 0) {
        if (RunQuiet({"systemctl", "start", Utf8FromWide(service->name) + ".service"}) != 0)
            return FailB(ERROR_SERVICE_REQUEST_TIMEOUT);
    } else {
        std::vector<std::string> args = SplitImagePath(r.imagePath);
        if (args.empty()) return FailB(ERROR_PATH_NOT_FOUND);
        // Begins at 1 because argv[0] is by Windows custom the service's name, whereas here the
        // program path from the image path already takes that place.
        for (DWORD i = 1; i < argc && argv; ++i) args.push_back(Utf8FromWide(argv[i]));
        // The daemon's exec failure comes back through a pipe that closes
        // on a successful exec.
        if (::pipe2(report, O_CLOEXEC) != 0) return FailB(Win32FromErrno(errno));
        child = ::fork();
        if (child < 0) {
            ::close(report[0]);
            ::close(report[1]);
            return FailB(Win32FromErrno(errno));
        }
        if (child == 0) {
            ::close(report[0]);
            ::setsid();
            // The second fork leaves a process that is not a session leader and so cannot acquire
            // a controlling terminal. The middle process exits at once, which lets the parent's
            // waitpid return quickly while the daemon is adopted by the system.
            if (::fork() != 0) ::_exit(0);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            // Keeps the caller's open files and sockets from living on in the daemon. The report
            // pipe is spared because it still has to carry an exec error; on success its
            // close-on-exec flag closes it.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != report[1]) ::close(fd);
            if (::chdir("/") != 0) {
            }
            ::umask(022);
            std::vector<char*> cargv;
            for (const std::string& a : args) cargv.push_back(const_cast<char*>(a.c_str()));
            cargv.push_back(nullptr);
            // The signal mask survives exec, so a signal the caller had blocked would stay blocked
            // in the daemon, a termination request among them.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(cargv[0], cargv.data());
            const int err = errno;
            if (::write(report[1], &err, sizeof err) < 0) {
            }
            ::_exit(127);
        }
        ::close(report[1]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int err = 0;
        // Blocks until the exec has happened or failed. End of file, a read of 0 bytes, means that
        // it worked; a full int is the errno of the failure. The parent's own write end had to be
        // closed before, or end of file would never come.
        const ssize_t n = ::read(report[0], &err, sizeof err);
        ::close(report[0]);
        if (n == sizeof err) return FailB(Win32FromErrno(err));
    }
    // Until the daemon answers on its socket; a daemon that gave up on the
    // way stops answering for good.
    const std::string pidPath = RunFile(service->name, ".pid");
    // Up to 30000 / 50 = 600 rounds. The time spent inside a request is not counted, so the real
    // wait can be longer.
    for (int waited = 0; waited < kStartWaitMs; waited += 50) {
        e = Request(service->name, kQueryCode, &reply);
        if (e == ERROR_SUCCESS && reply.status.dwCurrentState != SERVICE_START_PENDING) {
            // The service came up and ended again before this loop saw it running, which is
            // reported as a failed start.
            if (reply.status.dwCurrentState == SERVICE_STOPPED) return FailB(ERROR_PROCESS_ABORTED);
            return TRUE;
        }
        // ERROR_SERVICE_NOT_ACTIVE just means that the socket is not there yet, so the loop goes
        // on. Other errors, such as a denied access, would not improve by waiting.
        if (e != ERROR_SUCCESS && e != ERROR_SERVICE_NOT_ACTIVE) return FailB(e);
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return FailB(ERROR_SERVICE_REQUEST_TIMEOUT);
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (!handle) return FailB(ERROR_INVALID_HANDLE);
    delete handle;
    return TRUE;
}

// Turns the calling thread into the service's control loop and returns once ServiceMain has
// returned. The order is: lock the pid file, bind the socket, mark the dispatcher active, start
// ServiceMain on its own thread, answer clients, then take it all down. Only the first entry of
// the table is run.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table)
{
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) return FailB(ERROR_INVALID_PARAMETER);
    const std::u16string name = table[0].lpServiceName;
    if (!ValidName(name)) return FailB(ERROR_INVALID_NAME);
    Dispatcher& d = TheDispatcher();
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.active) return FailB(ERROR_SERVICE_ALREADY_RUNNING);
    }
    const std::string pidPath = RunFile(name, ".pid");
    const std::string ctlPath = RunFile(name, ".ctl");
    if (pidPath.empty() || ctlPath.empty()) return FALSE;
    // The objects shared with the group's desktops, where installing set
    // the group up.
    if (::geteuid() == 0) tvxrt::MakeSharedObjectFolder(false);
    const int pidFd = ::open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (pidFd < 0) return FailB(Win32FromErrno(errno));
    // The lock and not the file's existence tells whether another instance runs. The kernel drops
    // it when the holder dies, so a pid file left by a crash does not block the next start.
    if (::flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(pidFd);
        return FailB(ERROR_SERVICE_ALREADY_RUNNING);
    }
    // Written only after the lock is won; truncating earlier would wipe the pid of the instance
    // that is running.
    const std::string pidText = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pidFd, 0) != 0 || ::pwrite(pidFd, pidText.data(), pidText.size(), 0) < 0) {
    }

    // Only the holder of the pid lock removes a stale socket.
    ::unlink(ctlPath.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (ctlPath.size() >= sizeof addr.sun_path) {
        ::close(pidFd);
        return FailB(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(addr.sun_path, ctlPath.c_str(), ctlPath.size() + 1);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file with the umask applied, so 077 keeps it to the owner until the
    // group is set below. The umask belongs to the whole process and is restored right after.
    const mode_t old = ::umask(077);
    const bool bound = listenFd >= 0 && ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::listen(listenFd, 16) == 0;
    const int bindErr = errno;
    ::umask(old);
    if (!bound) {
        if (listenFd >= 0) ::close(listenFd);
        ::unlink(pidPath.c_str());
        ::close(pidFd);
        return FailB(Win32FromErrno(bindErr));
    }
    // Members of the service's group may connect; the peer check decides.
    if (gid_t g = 0; tvxrt::ServiceGroupId(&g)) {
        // The group permission is given only if the group change worked; otherwise 0660 would open
        // the socket to whatever group it was created with. The uid -1 leaves the owner as it is.
        if (::chown(ctlPath.c_str(), static_cast<uid_t>(-1), g) == 0) ::chmod(ctlPath.c_str(), 0660);
    }

    {
        // Has to be done before the service thread starts, because RegisterServiceCtrlHandlerW and
        // SetServiceStatus fail while active is false and the name is compared there. Clients that
        // connect meanwhile see start pending.
        std::lock_guard<std::mutex> hold(d.lock);
        d.active = true;
        d.name = name;
        d.handler = nullptr;
        d.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
        d.mainEnded = false;
    }
    LPSERVICE_MAIN_FUNCTIONW main = table[0].lpServiceProc;
    std::thread serviceThread([main, name, &d] {
        // ServiceMain gets a writable argument array, so the name is copied into a string that
        // lives as long as the call.
        std::u16string arg0 = name;
        LPWSTR argv[] = {arg0.data(), nullptr};
        main(1, argv);
        d.mainEnded = true;
    });
    for (;;) {
        if (d.mainEnded) {
            // Waits for a handler that is still running, then marks the end. Controls that arrive
            // later find the stopped state and are refused without reaching the handler.
            std::lock_guard<std::mutex> serial(d.handlerLock);
            std::lock_guard<std::mutex> hold(d.lock);
            // ServiceMain returned: the service has ended whatever it said.
            d.status.dwCurrentState = SERVICE_STOPPED;
            break;
        }
        // The wait is cut into 100 ms steps so that the loop notices the end of ServiceMain even
        // if no client ever connects.
        if (!WaitFd(listenFd, POLLIN, 100)) continue;
        {
            // Each connection is answered on its own thread, so one client
            // that sends nothing delays nobody else.
            std::unique_lock<std::mutex> lk(d.workLock);
            // With all slots taken this gives up after 100 ms and goes round again, which keeps
            // mainEnded being checked while the workers are busy.
            if (!d.workFreed.wait_for(lk, std::chrono::milliseconds(100),
                                      [&d] { return d.working < kMaxControlWorkers; }))
                continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lk(d.workLock);
        // Only this thread counts upwards, so the slot found free above is still free. Counting
        // before the thread exists, with workLock held, keeps the worker from counting down first;
        // if the thread cannot be created, the catch takes the count back.
        ++d.working;
        try {
            std::thread([&d, fd] {
                Answer(d, fd);
                ::close(fd);
                std::lock_guard<std::mutex> done(d.workLock);
                --d.working;
                // Notified under the lock, for both waiters: the accept loop looking for a free
                // slot and the final wait for zero.
                d.workFreed.notify_all();
            }).detach();
        } catch (...) {
            --d.working;
            ::close(fd);
        }
    }
    {
        // Answers under way end within their read wait.
        std::unique_lock<std::mutex> lk(d.workLock);
        d.workFreed.wait(lk, [&d] { return d.working == 0; });
    }
    // Returns promptly, as mainEnded was the thread's last act. The socket and pid file are then
    // removed before the pid lock is released by closing its descriptor, so a dispatcher that
    // starts next cannot lose files it has just created.
    serviceThread.join();
    ::unlink(ctlPath.c_str());
    ::close(listenFd);
    ::unlink(pidPath.c_str());
    ::close(pidFd);
    std::lock_guard<std::mutex> hold(d.lock);
    d.active = false;
    d.handler = nullptr;
    return TRUE;
}

// To be called from ServiceMain, while the dispatcher is active and under the name it was started
// with, ignoring case. Until then controls are answered with ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
// Calling it again replaces the handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler)
{
    Dispatcher& d = TheDispatcher();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.active || !name || WcsICmp(name, d.name.c_str()) != 0 || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    d.handler = handler;
    return kStatusHandle;
}

// Replaces the whole list; null or a count of 0 or less empties it. The codes are copied, but
// refused is kept as a pointer and called from worker threads, possibly several at once. Both
// settings may be made before the dispatcher starts, which does not reset them.
void SetMemberServiceControls(const DWORD* codes, int count, void (*refused)(DWORD code, DWORD uid))
{
    Dispatcher& d = TheDispatcher();
    std::lock_guard<std::mutex> hold(d.lock);
    d.memberCodes.assign(codes, codes + (codes && count > 0 ? count : 0));
    d.refused = refused;
}

// Records the status for the next client that asks; nothing is sent out by itself. The controls
// accepted in it matter at once, as Answer refuses a stop without SERVICE_ACCEPT_STOP. Fails
// before the dispatcher is active and after it has ended.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status)
{
    if (handle != kStatusHandle || !status) return FailB(ERROR_INVALID_HANDLE);
    Dispatcher& d = TheDispatcher();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.active) return FailB(ERROR_INVALID_HANDLE);
    d.status = *status;
    return TRUE;
}

DWORD CreateServiceObjectFolder(BOOL makeGroup) { return tvxrt::MakeSharedObjectFolder(makeGroup != FALSE); }

BOOL IsSystemdRunning()
{
    struct stat st;
    // This folder exists when systemd is the running init system, so a machine or container that
    // merely has systemctl installed answers no and services are started directly.
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}
