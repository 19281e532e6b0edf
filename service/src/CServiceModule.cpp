// The command line of the service program and the service entry.
#include "service/ServiceModule.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "foundation/MsgLog.h"
#include "foundation/VersionText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "service/PipeProtocol.h"
#include "service/PipeServers.h"
#include "tasks/ServiceDataFolder.h"
#include "tasks/TaskFilePaths.h"

namespace {

CServiceModule* g_module = nullptr;

CServiceModule& BuiltInModule()
{
    static CServiceModule module;
    return module;
}

constexpr WCHAR kDisplayName[] = u"Tarvenix Service";
constexpr WCHAR kDescription[] =
    u"Synchronize and backup local folders with/to FTP, WEBDAV, Cloud storage, Shared folders etc.";
constexpr int kFilePathLimit = 259;

bool StartsWithNoCase(LPCWSTR text, LPCWSTR keyword)
{
    return WcsNICmp(text, keyword, WcsLen(keyword)) == 0;
}

// The time-out behind a keyword: a blank, then "T:" and decimal digits.
// *next is behind the first blank (behind the digits when a time-out was
// given), or null without a blank.
DWORD ParseTimeout(LPCWSTR afterKeyword, LPCWSTR* next)
{
    LPCWSTR blank = WcsChr(afterKeyword, u' ');
    if (next) *next = blank ? blank + 1 : nullptr;
    if (!blank || !StartsWithNoCase(blank + 1, u"T:")) return CServiceModule::kDefaultWaitMs;
    LPCWSTR p = blank + 3;
    DWORD value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<DWORD>(*p++ - '0');
    if (next) *next = p;
    return value;
}

}   // namespace

CServiceModule& TheServiceModule() { return g_module ? *g_module : BuiltInModule(); }
void SetServiceModule(CServiceModule* module) { g_module = module; }

LPCWSTR FindNextSwitch(LPCWSTR text, LPCWSTR set)
{
    if (!text) return nullptr;
    for (; *text; ++text)
        if (WcsChr(set, *text)) return text + 1;
    return nullptr;
}

std::u16string JoinCommandLine(int argc, char** argv)
{
    std::u16string line;
    for (int i = 0; i < argc; ++i) {
        std::u16string arg = WideFromUtf8(argv[i]);
        if (i) line += u' ';
        if (arg.find(u' ') != std::u16string::npos && arg.find(u'"') == std::u16string::npos) {
            size_t at = 0;
            if (i > 0 && (arg[0] == '-' || arg[0] == '/')) {
                const size_t colon = arg.find(u':');
                if (colon != std::u16string::npos && colon < arg.find(u' ')) at = colon + 1;
            }
            arg = arg.substr(0, at) + u'"' + arg.substr(at) + u'"';
        }
        line += arg;
    }
    return line;
}

CServiceModule::CServiceModule()
{
    m_manager.SetServiceNames(kTarvenixServiceName, kDisplayName, kDescription);
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

void CServiceModule::Print(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void CServiceModule::PrintCommandError(const char* text, DWORD code)
{
    if (code == 0) code = GetLastError();
    WCHAR message[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message, 256,
                   nullptr);
    std::string system = Utf8FromWide(message);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r')) system.pop_back();
    const std::string line = std::string(text) + ". (" + system + ")\n";
    Print(line.c_str());
}

void CServiceModule::ShowUsage()
{
    // The service has no desktop: the usage goes to the standard output.
    Print("Tarvenix Service"
          " Usage:\n"
          "TarvenixSvc"
          "1. /install | /uninstall | /start | /stop | /help | -? ]\n"
          "2. /sync:S(TaskId),X(TaskId),...,S(TaskId)\n"
          "    *Run specified tasks in service.knf by Tarvenix Service\n"
          "3. /NoSvc -file:setting.knf -sync:S(TaskId),...,S(TaskId)\n"
          "    *Run tasks in the specified setting.knf file by commandline.\n"
          "4. /NoSvc -file:setting.knf -sync:S(TaskId[,Parameter List])\n"
          "    *Run tasks in the specified setting.knf file, and modify some parameters.\n"
          "    Exit code of 3. and 4.: 0 every task ran without a failed item, 1 a task failed,\n"
          "    2 nothing ran (setting file not loaded, no such task, bad task list).\n");
}

void CServiceModule::InitInstance(const std::u16string& commandLine)
{
    WCHAR version[96] = {};
    GetVersionString(version, 96);
    m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};

    // The program's path is passed over: here it is full of '/' (and may
    // hold '-'). A first argument without '-' or '/' counts as a switch, as
    // "TarvenixSvc Install" is typed here.
    LPCWSTR line = commandLine.c_str();
    if (*line == '"') {
        LPCWSTR end = WcsChr(line + 1, u'"');
        line = end ? end + 1 : line + WcsLen(line);
    } else {
        while (*line && *line != ' ') ++line;
    }
    while (*line == ' ') ++line;
    LPCWSTR p = *line && *line != '-' && *line != '/' ? line : FindNextSwitch(line, u"-/");
    bool commandRan = false, haveList = false;
    std::u16string list;
    while (p) {
        if (StartsWithNoCase(p, u"UnInstall")) {
            const DWORD timeout = ParseTimeout(p + 9, nullptr);
            const DWORD e = RemoveServiceCmd(timeout);
            if (e == 0) Print("Uninstall service successfully.\n");
            else PrintCommandError("Uninstall service failed", e);
            if (e) m_status.dwWin32ExitCode = e < 256 ? e : 1;
            return;
        }
        if (StartsWithNoCase(p, u"Install")) {
            const DWORD e = InstallServiceCmd();
            if (e == 0) {
                Print("Install service successfully.\n");
                if (!IsSystemdRunning())
                    Print("systemd does not run on this machine: no unit was written and the service does not "
                          "start with the system. \"TarvenixSvc Start\" starts it as a daemon.\n");
            } else {
                PrintCommandError("Install service failed", e);
                // The caller learns it failed (an exit status holds small codes only).
                m_status.dwWin32ExitCode = e < 256 ? e : 1;
            }
            commandRan = true;
            p = FindNextSwitch(p + 7, u"-/");
            continue;
        }
        if (StartsWithNoCase(p, u"Start")) {
            const DWORD e = StartServiceCmd();
            if (e == 0) Print("Start service successfully.\n");
            else PrintCommandError("Start service failed", e);
            // Whoever started the program (the elevation helper among them) learns it
            // failed; a small code as it is (a lack of rights sends the desktop program
            // to the helper).
            if (e) m_status.dwWin32ExitCode = e < 256 ? e : 1;
            commandRan = true;
            p = FindNextSwitch(p + 5, u"-/");
            continue;
        }
        if (StartsWithNoCase(p, u"Stop")) {
            LPCWSTR next = nullptr;
            const DWORD timeout = ParseTimeout(p + 4, &next);
            const DWORD e = StopServiceCmd(timeout);
            if (e == 0) Print("Stop service successfully.\n");
            else PrintCommandError("Stop service failed", e);
            if (e) m_status.dwWin32ExitCode = e < 256 ? e : 1;
            commandRan = true;
            p = next ? FindNextSwitch(next, u"-/") : nullptr;
            continue;
        }
        if (StartsWithNoCase(p, u"sync:")) {
            LPCWSTR start = p + 5, q = start;
            bool quoted = false;
            int depth = 0;
            for (; *q; ++q) {
                if (*q == '"') {
                    quoted = !quoted;
                } else if (!quoted) {
                    if (*q == '(') ++depth;
                    else if (*q == ')') depth = depth > 0 ? depth - 1 : 0;
                    else if (depth == 0 && (*q == ' ' || *q == '-' || *q == '/')) break;
                }
            }
            if (quoted) {
                // Nothing of a list whose quote never closes runs: its rest would be guessed.
                AppLogWrite(u"Task list refused: a quote is not closed.");
                std::fprintf(stderr, "Task list refused: a quote is not closed.\n");
                m_status.dwWin32ExitCode = static_cast<DWORD>(kNoSvcNothingRan);
                return;
            }
            std::u16string request = u"sync:" + std::u16string(start, q);
            if (m_serviceMode) {
                request += u"\r\n";
                // The one who typed the list learns when the service did not take it.
                if (!ForwardSyncToService(request)) PrintCommandError("Run tasks by service failed", 0);
                return;
            }
            list = request.substr(5);
            haveList = true;
            break;
        }
        if (StartsWithNoCase(p, u"file:")) {
            LPCWSTR q = p + 5;
            std::u16string path;
            if (*q == '"') {
                LPCWSTR end = WcsChr(q + 1, u'"');
                path.assign(q + 1, end ? end : q + 1 + WcsLen(q + 1));
                q = end ? end + 1 : q + 1 + WcsLen(q + 1);
            } else {
                // '/' separates paths and '-' stands in names here, so an
                // unquoted path ends only at a blank or a double quote.
                LPCWSTR end = q;
                while (*end && *end != ' ' && *end != '"') ++end;
                path.assign(q, end);
                q = end;
            }
            if (path.size() > 5) m_filePath = path;
            p = FindNextSwitch(q, u"-/");
            continue;
        }
        if (WcsICmp(p, u"Help") == 0 || WcsICmp(p, u"?") == 0) {
            ShowUsage();
            return;
        }
        if (StartsWithNoCase(p, u"NoSvc")) {
            m_serviceMode = 0;
            p = FindNextSwitch(p + 5, u"-/");
            continue;
        }
        p = FindNextSwitch(p, u"-/");
    }

    if (commandRan) return;
    if (haveList) {
        LocateServiceTaskFile();
        if (!m_filePath.empty()) {
            std::u16string path = m_filePath.substr(0, kFilePathLimit);
            SetTaskFilePath(kServiceTaskFile, path.c_str());
        }
        m_status.dwWin32ExitCode = static_cast<DWORD>(RunNoServiceSync(list));
        return;
    }
    if (!m_serviceMode) {
        AppLogWrite(u"Start as no service.");
        RunServiceLoop();
        return;
    }
    RunDispatcher();
}

void CServiceModule::RunDispatcher()
{
    std::u16string name = m_manager.GetName();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &CServiceModule::ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) AppLogWrite(u"StartServiceCtrlDispatcher Failed.");
}

void CServiceModule::SetServiceState(DWORD state, DWORD waitHint)
{
    m_status.dwCurrentState = state;
    m_status.dwWaitHint = waitHint;
    if (m_statusHandle) SetServiceStatus(m_statusHandle, &m_status);
}

void CServiceModule::ServiceMain(DWORD, LPWSTR*)
{
    CServiceModule& m = TheServiceModule();
    m.m_status.dwCurrentState = SERVICE_START_PENDING;
    m.m_statusHandle = RegisterServiceCtrlHandlerW(m.m_manager.GetName(), &CServiceModule::HandleServiceControl);
    if (!m.m_statusHandle) {
        AppLogWrite(u"Handler not installed");
        return;
    }
    // A member's desktop wakes the command pipe it talks through; stopping,
    // pausing and reloading are root's and the service user's.
    static constexpr DWORD kMemberControls[] = {SERVICE_CONTROL_COMMAND_PIPE};
    SetMemberServiceControls(kMemberControls, 1, [](DWORD code, DWORD uid) {
        AppLogPrintf(u"Service control %u refused (access denied to user %u).", code, uid);
        AppLogFlush();
    });
    m.SetServiceState(SERVICE_START_PENDING, 0);
    m.m_status.dwWin32ExitCode = 0;
    m.m_status.dwCheckPoint = 0;
    m.m_status.dwWaitHint = 0;
    AppLogWrite(u"Service started.");
    m.SetServiceState(SERVICE_RUNNING, 0);
    m.RunServiceLoop();
    m.SetServiceState(SERVICE_STOPPED, 0);
    AppLogWrite(u"Service stopped");
    AppLogFlush();
}

void CServiceModule::HandleServiceControl(DWORD code) { TheServiceModule().OnControl(code); }

void CServiceModule::OnControl(DWORD code)
{
    switch (code) {
    case SERVICE_CONTROL_STOP:
        m_stop.exchange(1);
        AppLogWrite(u"Stopping Service.");
        SetServiceState(SERVICE_STOP_PENDING, 5000);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        break;
    case SERVICE_CONTROL_RELOAD_SETTINGS:
        m_reloadSettings.exchange(1);
        AppLogWrite(u"Reload Config.");
        break;
    case SERVICE_CONTROL_COMMAND_PIPE:
        StartCommandPipeThread();
        SetServiceState(SERVICE_RUNNING, 1000);
        break;
    case SERVICE_CONTROL_RELOAD_TASK_FILE:
        m_reloadTaskFile.exchange(1);
        AppLogWrite(u"Reload Project.");
        break;
    default:
        AppLogWrite(u"Bad service request.");
        break;
    }
    AppLogFlush();
}

// --- the service manager's commands ---

DWORD CServiceModule::InstallServiceCmd()
{
    std::u16string path = m_programPath;
    if (path.find(u' ') != std::u16string::npos) path = u"\"" + path + u"\"";
    return m_manager.Install(path.c_str());
}

DWORD CServiceModule::StartServiceCmd()
{
    const DWORD e = m_manager.Start();
    if (e) AppLogPrintf(u"StartSvc failed (%08X).", e);
    return e;
}

DWORD CServiceModule::StopServiceCmd(DWORD timeoutMs)
{
    const DWORD e = m_manager.Stop(timeoutMs);
    if (e) AppLogPrintf(u"StopSvc failed (%08X).", e);
    return e;
}

DWORD CServiceModule::RemoveServiceCmd(DWORD timeoutMs) { return m_manager.Remove(timeoutMs); }

BOOL CServiceModule::IsServiceInstalledCmd() { return m_manager.IsInstalled(); }

int CServiceModule::GetServiceAccountKind()
{
    if (m_accountKind >= 0) return m_accountKind;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return -1;
    int kind = 0;
    if (SC_HANDLE service = OpenServiceW(manager, m_manager.GetName(), SERVICE_QUERY_CONFIG)) {
        DWORD need = 0;
        QueryServiceConfigW(service, nullptr, 0, &need);
        std::string buffer(need, '\0');
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (need && QueryServiceConfigW(service, config, need, &need) && config->lpServiceStartName &&
            config->lpServiceStartName[0] && WcsICmp(config->lpServiceStartName, u"LocalSystem") != 0)
            kind = 1;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    m_accountKind = kind;
    return kind;
}

int CServiceModule::ForwardSyncToService(const std::u16string& request)
{
    if (!IsServiceInstalledCmd()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    const bool hasStart = SyncListHasStart(request.c_str());
    DWORD error = 0;
    for (int starts = 0;;) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager) return 0;
        SC_HANDLE service = OpenServiceW(manager, m_manager.GetName(), SERVICE_USER_DEFINED_CONTROL |
                                                                           SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        if (!service || !QueryServiceStatus(service, &status)) {
            error = GetLastError();
            if (service) CloseServiceHandle(service);
            CloseServiceHandle(manager);
            SetLastError(error);
            return 0;
        }
        if (status.dwCurrentState == SERVICE_RUNNING) {
            SERVICE_STATUS after{};
            const BOOL sent = ControlService(service, SERVICE_CONTROL_COMMAND_PIPE, &after);
            error = sent ? 0 : GetLastError();
            CloseServiceHandle(service);
            CloseServiceHandle(manager);
            if (!sent) {
                SetLastError(error);
                return 0;
            }
            return CallCommandPipe(request) == 0 ? 1 : 0;
        }
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        if (!hasStart || starts >= 4) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return 0;
        }
        ++starts;
        if (const DWORD e = StartServiceCmd()) {
            SetLastError(e);
            return 0;
        }
    }
}

DWORD CServiceModule::CallCommandPipe(const std::u16string& request)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, request.c_str(), static_cast<int>(request.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0 && !request.empty()) return 8;
    std::string narrow(static_cast<size_t>(n), '\0');
    if (n > 0 && WideCharToMultiByte(CP_ACP, 0, request.c_str(), static_cast<int>(request.size()), narrow.data(), n,
                                     nullptr, nullptr) != n)
        return 8;
    narrow.push_back('\0');
    std::string reply;
    if (!CallServiceCommand(narrow, &reply, 256, 60000)) return static_cast<DWORD>(E_FAIL);
    const std::string text = reply.substr(0, reply.find('\0'));
    if (strcasecmp(text.c_str(), "OK\r\n") == 0) return 0;
    // "NO": a task the service does not know.
    const DWORD e = strcasecmp(text.c_str(), "NO\r\n") == 0 ? ERROR_NOT_FOUND : static_cast<DWORD>(E_FAIL);
    SetLastError(e);
    return e;
}
