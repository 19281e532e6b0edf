#include "support/XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

XvfbServer::~XvfbServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool XvfbServer::Start(std::string& error)
{
    if (access(kXvfb, X_OK) != 0) {
        error = std::string(kXvfb) + " is missing (install the xvfb package)";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "no pipe for Xvfb";
        return false;
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        error = "fork failed";
        return false;
    }
    if (m_pid == 0) {
        // The server goes when the test process goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);   // it reports every display in use on the way
        // -displayfd: the server picks a free display itself and writes its
        // number once it accepts clients.
        execl(kXvfb, kXvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        error = "Xvfb did not start";
        return false;
    }
    m_display = ":" + number;
    return true;
}
