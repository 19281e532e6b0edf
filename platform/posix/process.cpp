/*
 * Starts child processes with posix_spawn and presents them as Win32-style waitable handles. Spawn
 * launches for all three entry points. Two of them pass the pid to WatchedProcess, which wraps it
 * in a CProcessObject and leaves the reaping to a detached thread; RunProcessForOutput reaps its
 * own child and returns no handle. An exit code travels from waitpid through EndLocked to
 * GetExitCodeProcess, with CKernelWaitLock held at both ends. Each pid has a single reaper,
 * because a second waitpid would find the child gone.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

extern char** environ;

namespace {

class CProcessObject final : public CKernelObject {
public:
    explicit CProcessObject(pid_t pid) : CKernelObject(Kind::Process), m_pid(pid) {}

    // Acquiring changes nothing, so an ended process stays signalled and satisfies later waits
    // too.
    DWORD TryAcquireLocked() override { return m_ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

    void EndLocked(DWORD exitCode)
    {
        // Code and flag are both set before the waiters are told, so a woken waiter finds the
        // final exit code.
        m_exitCode = exitCode;
        m_ended = true;
        NotifyWaitersLocked(this);
    }
    // No code stored by Reap equals STILL_ACTIVE (259): exits give 0 to 255, signals 128 plus the
    // signal number, and a failed wait 0xFFFFFFFF.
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
    // Gives up the reference taken in WatchedProcess. It may be the last one if the handle was
    // closed early, so process must not be touched after this.
    process->Release();
}

// Starts argv; with outFd >= 0 the child's standard output goes there,
// with inFd >= 0 its standard input comes from there. 0 or a Win32 error.
DWORD Spawn(const WCHAR* const* argv, int argc, int outFd, pid_t* pid, int inFd = -1)
{
    if (!argv || argc < 1 || !argv[0] || !argv[0][0]) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i) args.push_back(Utf8FromWide(argv[i] ? argv[i] : u""));
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn
    // call returns.
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: the pipe ends are copied onto 0 and 1 before
    // everything from 3 up is closed. Standard error stays the parent's.
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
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

    const bool search = args[0].find('/') == std::string::npos;
    const int e = search ? posix_spawnp(pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ)
                         : posix_spawn(pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return e == ENOEXEC ? ERROR_BAD_EXE_FORMAT : Win32FromErrno(e);
    return 0;
}

}  // namespace

namespace {

HANDLE WatchedProcess(pid_t pid, DWORD* processId)
{
    auto* process = new CProcessObject(pid);
    // Taken before the thread starts, because Reap may release it before this function gets to
    // HandleFromObject.
    process->AddRef();   // the reaper's
    try {
        // std::thread throws when no thread can be made. Reap then runs here and blocks until the
        // child ends, so the handle comes back already signalled.
        std::thread(Reap, process).detach();
    } catch (...) {
        // Without a reaper the handle could never be signalled.
        Reap(process);
    }
    if (processId) *processId = static_cast<DWORD>(pid);
    return HandleFromObject(process);
}

}  // namespace

HANDLE CreateProcessFromArgv(const WCHAR* const* argv, int argc, DWORD* processId)
{
    pid_t pid = 0;
    if (const DWORD e = Spawn(argv, argc, -1, &pid)) {
        SetLastError(e);
        return nullptr;
    }
    return WatchedProcess(pid, processId);
}

HANDLE CreateProcessWithPipes(const WCHAR* const* argv, int argc, int* input, int* output, DWORD* processId)
{
    int in[2], out[2];
    if (!input || !output || ::pipe2(in, O_CLOEXEC) != 0) {
        SetLastError(input && output ? Win32FromErrno(errno) : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        SetLastError(Win32FromErrno(errno));
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    pid_t pid = 0;
    // The child reads in[0] and writes out[1]. Both are closed here afterwards, even on failure:
    // with out[1] still open in this process, reading *output would never reach its end.
    const DWORD e = Spawn(argv, argc, out[1], &pid, in[0]);
    ::close(in[0]);
    ::close(out[1]);
    if (e) {
        ::close(in[1]);
        ::close(out[0]);
        SetLastError(e);
        return nullptr;
    }
    *input = in[1];
    *output = out[0];
    return WatchedProcess(pid, processId);
}

// TRUE says that the child was started, not that it succeeded; exitCode tells that. The call
// blocks until the output is closed and the child has ended.
BOOL RunProcessForOutput(const WCHAR* const* argv, int argc, std::string* output, DWORD* exitCode, size_t maxBytes)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    pid_t pid = 0;
    const DWORD e = Spawn(argv, argc, fds[1], &pid);
    ::close(fds[1]);
    if (e) {
        ::close(fds[0]);
        SetLastError(e);
        return FALSE;
    }
    std::string text;
    // With maxBytes 5000, a first read of 4096 bytes is kept whole, a second one adds 904, and
    // later ones are dropped.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Read to the end so the child never blocks; keep only the first bytes.
        if (text.size() < maxBytes) text.append(buffer, std::min(static_cast<size_t>(n), maxBytes - text.size()));
    }
    ::close(fds[0]);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    DWORD code = 0xFFFFFFFFu;
    if (r == pid) {
        if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) code = 128 + static_cast<DWORD>(WTERMSIG(status));
    }
    if (output) *output = std::move(text);
    if (exitCode) *exitCode = code;
    return TRUE;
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
