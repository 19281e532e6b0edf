/*
 * Opens the DNS library under test by path and runs a test body in a forked child where a chosen
 * file is bind-mounted over the system's libdns_sd.so.1. RunInChild gets the path to cover from
 * SystemDnsSdPath, forks, and gives the child its own mount namespace before the body runs, so the
 * body has to open the library itself. The child's verdict reaches the parent only as an exit
 * status, polled for until the deadline.
 */
#include "DnsSdChild.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

bool DnsLibrary::Open(const char* path)
{
#ifdef __SANITIZE_ADDRESS__
    // Kept mapped, with the system library it opens, so the leak check at
    // exit can name their frames (and the suppressions match them).
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    EXPECT_NE(module, nullptr) << dlerror();
    if (!module) return false;
    browse = reinterpret_cast<MYDNS_BrowseFn>(dlsym(module, "MYDNS_Browse"));
    resolve = reinterpret_cast<MYDNS_ResolveFn>(dlsym(module, "MYDNS_Resolve"));
    resolveC = reinterpret_cast<MYDNS_ResolveCFn>(dlsym(module, "MYDNS_ResolveC"));
    freeResolvedAddr = reinterpret_cast<MYDNS_FreeResolvedAddrFn>(dlsym(module, "MYDNS_FreeResolvedAddr"));
    EXPECT_TRUE(browse && resolve && resolveC && freeResolvedAddr);
    return browse && resolve && resolveC && freeResolvedAddr;
}

DnsLibrary::~DnsLibrary()
{
    if (module) dlclose(module);
}

std::string SystemDnsSdPath()
{
    FILE* p = popen("/sbin/ldconfig -p 2>/dev/null", "r");
    if (!p) return {};
    std::string found;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string l = line;
        // The space after the name keeps out longer ones such as "libdns_sd.so.1.0.0".
        if (l.find("libdns_sd.so.1 ") == std::string::npos || l.find("x86-64") == std::string::npos) continue;
        const size_t at = l.find("=> ");
        if (at == std::string::npos) continue;
        found = l.substr(at + 3);
        while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
        break;
    }
    pclose(p);
    return found;
}

int RunInChild(const std::string& dnsSdFile, const std::function<void()>& body, int timeoutSeconds)
{
    const std::string system = SystemDnsSdPath();
    EXPECT_FALSE(system.empty()) << "libdns_sd.so.1 is not installed (Debian package libavahi-compat-libdnssd1)";
    if (system.empty()) return -1;
    // Output still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char* over = dnsSdFile.empty() ? "/dev/null" : dnsSdFile.c_str();
        // The mounts are made private first; with shared propagation the bind mount would show in
        // the parent's namespace too.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(over, system.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            perror("mount namespace for the stand-in");
            _exit(125);
        }
        body();
        fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the parent, hence
        // the flush before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by signal 11 gives 128 + 11 = 139, so a crash is never taken for a pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
