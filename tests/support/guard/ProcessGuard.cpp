// Compiled into every program that links the test support library: no
// process a test program starts outlives it, however the program ends
// (a normal exit with servers still held by leaked fixtures, a crash, a
// kill by the test driver's timeout).
//
// At start the program marks its environment with TVX_TEST_PROGRAM=<id>,
// which every program it runs inherits, and leaves a guard process
// behind it (outside its process tree, so a kill of the tree misses it).
// The guard waits for the program to end, then kills every process whose
// environment holds the mark: servers, their workers, daemons that went
// into sessions of their own.
//
// The program also gets a scratch folder of its own for the per-user
// runtime, settings, data and cache folders it was not given, so no test
// writes into the machine's /tmp/tarvenix-<uid> or the user's home; the
// guard removes that folder once everything is killed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kMarkName = "TVX_TEST_PROGRAM";

// The processes whose starting environment holds entry; the count killed.
int KillMarked(const std::string& entry)
{
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const pid_t self = ::getpid();
    std::string environment;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 1 || *end || pid == self) continue;
        const std::string path = std::string("/proc/") + e->d_name + "/environ";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        environment.clear();
        char chunk[8192];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) environment.append(chunk, static_cast<size_t>(n));
        ::close(fd);
        // Entries end with a NUL each; the mark must be a whole entry.
        const std::string nul(1, '\0');
        if ((nul + environment).find(nul + entry + nul) == std::string::npos) continue;
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    }
    ::closedir(proc);
    return killed;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;   // go on with the rest
}

// The guard: waits on the program (its pidfd, or the end of a pipe only
// the program holds), then clears up after it.
[[noreturn]] void Guard(int watch, bool isPidFd, const std::string& entry, const std::string& scratch)
{
    for (;;) {
        pollfd p{watch, POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (isPidFd) break;   // readable: the program has ended
        char c;
        const ssize_t n = ::read(watch, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    // Killing a server may let a parent of others go on to start more;
    // a few rounds until none is left.
    for (int round = 0; round < 20 && KillMarked(entry) > 0; ++round) {
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (!scratch.empty()) ::nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    _exit(0);
}

// A fresh folder for the runtime and XDG folders the environment does not
// name yet; empty when every one is named or none could be made.
std::string MakeScratchHome()
{
    static const char* const kNames[][2] = {{"TARVENIX_RUNTIME_DIR", "runtime"},
                                            {"XDG_CONFIG_HOME", "config"},
                                            {"XDG_DATA_HOME", "data"},
                                            {"XDG_CACHE_HOME", "cache"},
                                            {"XDG_STATE_HOME", "state"}};
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvx-test-home.XXXXXX";
    bool made = false;
    for (const auto& name : kNames) {
        const char* set = std::getenv(name[0]);
        if (set && *set) continue;
        if (!made) {
            if (!::mkdtemp(folder.data())) return std::string();
            made = true;
        }
        const std::string path = folder + "/" + name[1];
        if (::mkdir(path.c_str(), 0700) == 0) ::setenv(name[0], path.c_str(), 1);
    }
    return made ? folder : std::string();
}

struct ProcessGuard {
    ProcessGuard()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string value = std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec) + "." +
                                  std::to_string(now.tv_nsec);
        ::setenv(kMarkName, value.c_str(), 1);
        const std::string entry = std::string(kMarkName) + "=" + value;
        const std::string scratch = MakeScratchHome();

        int watch = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
        const bool isPidFd = watch >= 0;
        int keep = -1;   // the pipe's end this program holds until it ends
        if (!isPidFd) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return;
            watch = fds[0];
            keep = fds[1];
        }
        const pid_t first = ::fork();
        if (first == 0) {
            // Twice forked: the guard's parent is gone at once, so the
            // guard is nobody's child here and nothing waits for it.
            if (::fork() != 0) _exit(0);
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                // The test driver reads the program's output to its end:
                // the guard must not hold it open.
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != watch) ::close(fd);
            Guard(watch, isPidFd, entry, scratch);
        }
        if (first > 0) {
            while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(watch);
        (void)keep;   // stays open (close-on-exec) until the program ends
    }
};

const ProcessGuard g_guard;

} // namespace
