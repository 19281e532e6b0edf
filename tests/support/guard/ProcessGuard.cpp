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
// guard removes that folder once everything is killed, and with it every
// test folder (TempDir) the program made and did not remove itself:
// fixtures held in leaked or static objects, programs ended by _exit,
// a crash or a kill.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <ftw.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kMarkName = "TVX_TEST_PROGRAM";
// Guards of test programs a test program runs carry the mark of the outer
// one: the outer guard leaves them to clear up after their own programs.
constexpr const char* kGuardName = "tvx-test-guard";

bool IsGuard(const char* pid)
{
    const std::string path = std::string("/proc/") + pid + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[32] = {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    return n > 0 && std::string(name, static_cast<size_t>(n)) == std::string(kGuardName) + "\n";
}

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
        if (IsGuard(e->d_name)) continue;
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    }
    ::closedir(proc);
    return killed;
}

// Folders a test made without rights for its owner (to test refusals)
// are opened up first, so everything in them can go.
int OpenUpFolder(const char* path, const struct stat* st, int type, FTW*)
{
    if (type == FTW_D && (st->st_mode & S_IRWXU) != S_IRWXU) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;   // go on with the rest
}

void RemoveTree(const std::string& folder)
{
    ::nftw(folder.c_str(), OpenUpFolder, 16, FTW_PHYS);
    ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The guard's end of the channel test folders are told over: "+path" when
// made, "-path" when removed by the program itself.
int g_folderChannel = -1;

// Reads what is waiting on the channel into folders; false at its end.
bool ReadFolderNews(int channel, std::set<std::string>& folders)
{
    char message[PATH_MAX + 2];
    for (;;) {
        const ssize_t n = ::recv(channel, message, sizeof message, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        const std::string path(message + 1, static_cast<size_t>(n - 1));
        if (message[0] == '+') folders.insert(path);
        else folders.erase(path);
    }
}

// The guard: waits on the program (its pidfd, or the end of a pipe only
// the program holds), then clears up after it.
[[noreturn]] void Guard(int watch, bool isPidFd, int channel, const std::string& entry, const std::string& scratch)
{
    ::prctl(PR_SET_NAME, kGuardName, 0, 0, 0);
    std::set<std::string> folders;
    bool channelOpen = channel >= 0;
    for (;;) {
        pollfd p[2] = {{watch, POLLIN, 0}, {channelOpen ? channel : -1, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (p[1].revents) channelOpen = ReadFolderNews(channel, folders);
        if (!p[0].revents) continue;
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
    if (channel >= 0) ReadFolderNews(channel, folders);
    for (const std::string& folder : folders) RemoveTree(folder);
    if (!scratch.empty()) RemoveTree(scratch);
    _exit(0);
}

// A fresh folder for the runtime and XDG folders the environment does not
// name yet; empty when every one is named or none could be made.
std::string MakeScratchHome()
{
    // The desktop's runtime folder too: without it the toolkit makes one
    // in the temporary folder, and a test that drops the program's own
    // runtime folder falls back to it rather than to the machine's.
    static const char* const kNames[][2] = {{"TARVENIX_RUNTIME_DIR", "runtime"},
                                            {"XDG_RUNTIME_DIR", "xdg-runtime"},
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

        int channel[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) channel[0] = channel[1] = -1;

        int watch = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
        const bool isPidFd = watch >= 0;
        int keep = -1;   // the pipe's end this program holds until it ends
        if (!isPidFd) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                for (const int fd : channel)
                    if (fd >= 0) ::close(fd);
                return;
            }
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
                if (fd != watch && fd != channel[0]) ::close(fd);
            Guard(watch, isPidFd, channel[0], entry, scratch);
        }
        if (first > 0) {
            while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(watch);
        if (channel[0] >= 0) ::close(channel[0]);
        g_folderChannel = first > 0 ? channel[1] : -1;
        if (first <= 0 && channel[1] >= 0) ::close(channel[1]);
        (void)keep;   // stays open (close-on-exec) until the program ends
    }
};

const ProcessGuard& TheGuard()
{
    static const ProcessGuard guard;
    return guard;
}

const ProcessGuard& g_guard = TheGuard();

} // namespace

// TempDir's news for the guard (declared weak there: a program without
// the guard has nobody to tell). Called before the guard's start, it
// starts the guard first.
void TvxTestFolderNews(char change, const std::string& path)
{
    TheGuard();
    if (g_folderChannel < 0 || path.empty()) return;
    std::string message(1, change);
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return;
        message += std::string(cwd) + "/";
    }
    message += path;
    if (message.size() > PATH_MAX + 1) return;
    while (::send(g_folderChannel, message.data(), message.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}
