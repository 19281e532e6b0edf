/*
 * Starts Xvfb on a display number the server picks itself and, when asked, openbox on that
 * display. Start forks the server, reads the number from a pipe and stores it in m_display, which
 * StartWindowManager needs for its environment and its probe. Both children ask the kernel for a
 * SIGTERM when their parent goes. A failure returns false with a text in error and may leave a
 * child running; its process id stays in the member, so the destructor stops it.
 */
#include "support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kOpenbox = "/usr/bin/openbox";

// Asks the process to end and waits until it has, starting the wait again when a signal interrupts
// it. Resetting the caller's variable to -1 makes a second call do nothing.
void Stop(pid_t& pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// Focus follows clicks and new windows, no margins, no desktops to switch,
// one theme: what the placement and input tests expect of the manager.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout><keepBorder>yes</keepBorder></theme>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse>
    <!-- Frame bindings take a modifier, as the manager's own defaults do: a plain
         one grabs every click in the client and never hands it on. -->
    <context name="Frame"><mousebind button="A-Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind></context>
    <context name="Client"><mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind></context>
    <context name="Titlebar"><mousebind button="Left" action="Drag"><action name="Move"/></mousebind></context>
  </mouse>
</openbox_config>
)";
}

XvfbServer::XvfbServer() = default;

XvfbServer::~XvfbServer()
{
    // The window manager is a client of the display, so it goes before the server it is connected
    // to.
    Stop(m_wmPid);
    Stop(m_pid);
}

bool XvfbServer::StartWindowManager(std::string& error)
{
    if (access(kOpenbox, X_OK) != 0) {
        error = std::string(kOpenbox) + " is missing (install the openbox package)";
        return false;
    }
    // The folder is held by a member because openbox uses it as its home after this method has
    // returned.
    m_wmHome = std::make_unique<TempDir>();
    const std::string config = m_wmHome->Join("rc.xml");
    if (!WriteFileBytes(config, kOpenboxConfig, std::char_traits<char>::length(kOpenboxConfig))) {
        error = "the window manager's configuration could not be written";
        return false;
    }
    // Everything it keeps goes into the scratch folder; the environment is
    // made before the fork (the child of a threaded process may not
    // allocate).
    const std::string& home = m_wmHome->Path();
    std::vector<std::string> env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) env.push_back(std::string(name) + "=" + home);
    env.push_back("DISPLAY=" + m_display);
    // execle replaces the whole environment, so PATH has to be carried over by hand; if it is
    // unset, the child gets none.
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so the list must be complete first: a later
    // push_back could move the strings and leave them dangling.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    m_wmPid = fork();
    if (m_wmPid < 0) {
        error = "fork failed";
        return false;
    }
    if (m_wmPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers just what happens after prctl. If the parent ended between fork
        // and that call, getppid already gives another number and the child leaves by itself.
        if (getppid() != parent) _exit(1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execle(kOpenbox, kOpenbox, "--sm-disable", "--config-file", config.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    // It runs once the root window names it (_NET_SUPPORTING_WM_CHECK).
    const std::string probe = "xprop -display " + m_display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    // Up to 200 probes with 50 ms between them, so at least 10 seconds before giving up. The
    // probe's text is checked as well as its status, so that an answer without a window id does
    // not count as running.
    for (int i = 0; i < 200; ++i) {
        std::string out;
        if (RunTool(probe, &out) == 0 && out.find("window id") != std::string::npos) return true;
        int status;
        if (waitpid(m_wmPid, &status, WNOHANG) == m_wmPid) {
            // waitpid has reaped it, so the destructor must not signal this number.
            m_wmPid = -1;
            error = "openbox ended at its start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "openbox did not take the screen";
    return false;
}

bool XvfbServer::Start(std::string& error, const XvfbOptions& options)
{
    if (access(kXvfb, X_OK) != 0) {
        error = std::string(kXvfb) + " is missing (install the xvfb package)";
        return false;
    }
    int fds[2];
    // With O_CLOEXEC the original ends close when Xvfb is executed; the server writes to the
    // duplicate made as descriptor 3, the number named after -displayfd.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "no pipe for Xvfb";
        return false;
    }
    // Width, height and colour depth: 1280 by 720 becomes "1280x720x24".
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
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
        execl(kXvfb, kXvfb, "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end: otherwise read would never see end of file when Xvfb
    // ends early, and the loop would wait out its timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until the newline. The 20 seconds apply
    // to each wait, not to the whole loop.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    // Nothing read means a timeout, a failed exec or an early end of the server.
    if (number.empty()) {
        error = "Xvfb did not start";
        return false;
    }
    m_display = ":" + number;
    // "99" has become ":99" by now; the window manager can start only after that, since it reads
    // m_display.
    return !options.windowManager || StartWindowManager(error);
}
