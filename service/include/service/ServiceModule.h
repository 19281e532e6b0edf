// The service program's module: its command line (install, remove, start
// and stop the service, hand a task list to the running service or run it
// in this process), the service entry with its control handler, and the
// main loop over the service's task file.
#pragma once

#include <atomic>
#include <string>

#include "platform/services.h"
#include "platform/wintypes.h"
#include "service/ServiceMngr.h"

// Control codes of the service besides stop.
constexpr DWORD SERVICE_CONTROL_RELOAD_SETTINGS = 130;
constexpr DWORD SERVICE_CONTROL_COMMAND_PIPE = 131;
constexpr DWORD SERVICE_CONTROL_RELOAD_TASK_FILE = 132;

// Exit codes of a task list run in this process ("NoSvc -sync:"), as
// scripts on Linux read them: every task of the list ran without an error
// or a failed item; a task failed or an item did not start; nothing ran
// (the task file could not be read, no such task, a bad list).
constexpr int kNoSvcSucceeded = 0;
constexpr int kNoSvcFailed = 1;
constexpr int kNoSvcNothingRan = 2;

class CServiceModule {
public:
    static constexpr DWORD kDefaultWaitMs = 120000;
    static constexpr DWORD kLoopIntervalMs = 5000;
    static constexpr int kStopWaitSteps = 60;

    CServiceModule();
    virtual ~CServiceModule() = default;
    CServiceModule(const CServiceModule&) = delete;
    CServiceModule& operator=(const CServiceModule&) = delete;

    // The whole start of the program over its command line (the program
    // path first); the process's exit code is GetExitCode() afterwards.
    void InitInstance(const std::u16string& commandLine);
    DWORD GetExitCode() const { return m_status.dwWin32ExitCode; }

    // The service entry and its controls (the dispatcher calls them).
    static void ServiceMain(DWORD argc, LPWSTR* argv);
    static void HandleServiceControl(DWORD code);
    void OnControl(DWORD code);
    void SetServiceState(DWORD state, DWORD waitHint);

    // The main loop; ends when the stop flag is set.
    virtual void RunServiceLoop();
    // A task list in this process, its result the process's exit code:
    // kNoSvcSucceeded, kNoSvcFailed or kNoSvcNothingRan.
    virtual int RunNoServiceSync(const std::u16string& list);
    // The request ("sync:" list CR LF) to the running service (started
    // when the list has a start item); 1 on its "OK".
    virtual int ForwardSyncToService(const std::u16string& request);
    // 0 on the reply "OK\r\n", E_FAIL on any other, 8 when the request
    // cannot be converted.
    virtual DWORD CallCommandPipe(const std::u16string& request);
    int GetServiceAccountKind();

    virtual DWORD InstallServiceCmd();
    virtual DWORD StartServiceCmd();
    virtual DWORD StopServiceCmd(DWORD timeoutMs);
    virtual DWORD RemoveServiceCmd(DWORD timeoutMs);
    virtual BOOL IsServiceInstalledCmd();
    virtual void ShowUsage();
    // Hands the process to the service dispatcher (no switches given).
    virtual void RunDispatcher();
    // "%s. (%s)\n": the text and the system message of code (0: the last
    // error) on the standard output.
    virtual void PrintCommandError(const char* text, DWORD code);
    virtual void Print(const char* text);

    // The flags the control handler sets and the loop clears.
    void RequestStop() { m_stop.store(1); }
    int IsStopRequested() const { return m_stop.load(); }
    // The loop's interval (the tests shorten it).
    void SetLoopInterval(DWORD ms) { m_loopIntervalMs = ms; }
    void SetServiceMode(int on) { m_serviceMode = on; }
    const std::u16string& GetFilePath() const { return m_filePath; }
    CServiceMngr& GetServiceMngr() { return m_manager; }
    // The program's own path (for Install).
    void SetProgramPath(const std::u16string& path) { m_programPath = path; }

private:
    // Sleeps ms in short steps, returning early on stop.
    void SleepChecking(DWORD ms);
    void ReloadSettings(int service);

    CServiceMngr m_manager;
    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    SERVICE_STATUS m_status{};
    DWORD m_loopThreadId = 0;
    std::atomic<uint32_t> m_stop{0};
    std::atomic<uint32_t> m_reloadSettings{0};
    std::atomic<uint32_t> m_reloadTaskFile{0};
    int m_accountKind = -1;
    int m_serviceMode = 1;
    DWORD m_loopIntervalMs = kLoopIntervalMs;
    std::u16string m_filePath;
    std::u16string m_programPath;
};

// The one module of the process.
CServiceModule& TheServiceModule();
// Lets another module take the place of the process's (tests); null
// restores the built-in one.
void SetServiceModule(CServiceModule* module);

// The position just behind the first character of text that is in set,
// or null.
LPCWSTR FindNextSwitch(LPCWSTR text, LPCWSTR set);
// The program's command line from its arguments: blanks separate them; an
// argument with a blank and no double quote is quoted (behind its "name:"
// when it is a switch with a value, so "-file:" reads it whole).
std::u16string JoinCommandLine(int argc, char** argv);
