#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

extern char** environ;

namespace {

class CProcessObject final : public CKernelObject {
public:
    explicit CProcessObject(pid_t pid) : CKernelObject(Kind::Process), m_pid(pid) {}

    DWORD TryAcquireLocked() override { return m_ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

    void EndLocked(DWORD exitCode)
    {
        m_exitCode = exitCode;
        m_ended = true;
        NotifyWaitersLocked(this);
    }
    DWORD ExitCodeLocked() const { return m_ended ? m_exitCode : STILL_ACTIVE; }
    pid_t Pid() const { return m_pid; }

private:
    const pid_t m_pid;
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

// Reaps its own child only (never waitpid(-1)), so other code that starts
// processes keeps its children.
void Reap(CProcessObject* process)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(process->Pid(), &status, 0);
    } while (r < 0 && errno == EINTR);
    DWORD code = 0xFFFFFFFFu;
    if (r == process->Pid()) {
        if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) code = 128 + static_cast<DWORD>(WTERMSIG(status));
    }
    {
        CKernelWaitLock lock;
        process->EndLocked(code);
    }
    process->Release();
}

}  // namespace

HANDLE CreateProcessFromArgv(const WCHAR* const* argv, int argc, DWORD* processId)
{
    if (!argv || argc < 1 || !argv[0] || !argv[0][0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::string> args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i) args.push_back(Utf8FromWide(argv[i] ? argv[i] : u""));
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and an empty mask,
    // whatever this process has blocked or ignored.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const bool search = args[0].find('/') == std::string::npos;
    const int e = search ? posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ)
                         : posix_spawn(&pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        SetLastError(e == ENOEXEC ? ERROR_BAD_EXE_FORMAT : Win32FromErrno(e));
        return nullptr;
    }
    auto* process = new CProcessObject(pid);
    process->AddRef();   // the reaper's
    try {
        std::thread(Reap, process).detach();
    } catch (...) {
        // Without a reaper the handle could never be signalled.
        Reap(process);
    }
    if (processId) *processId = static_cast<DWORD>(pid);
    return HandleFromObject(process);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    auto* p = ObjectFromHandleAs<CProcessObject>(process, CKernelObject::Kind::Process);
    if (!p || !exitCode) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    CKernelWaitLock lock;
    *exitCode = p->ExitCodeLocked();
    return TRUE;
}

DWORD GetProcessId(HANDLE process)
{
    auto* p = ObjectFromHandleAs<CProcessObject>(process, CKernelObject::Kind::Process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(p->Pid());
}
