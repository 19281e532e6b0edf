/*
 * Builds a private smbd setup, starts the daemon as a child process and ends it again. The
 * constructor finds the account name and calls Start, which writes the folders and configuration,
 * registers the user through Run and forks smbd, then polls the port. A failure leaves its reason
 * in m_error, and the constructor clears away a child that is still running. m_pid above zero
 * means there is a child to signal and reap, so it goes back to -1 once the child is waited for.
 */
#include "support/SmbServer.h"

#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


// The first of the names that exists as a program.
std::string Program(const char* name)
{
    // An empty result means no folder has the program; Start turns that into its "not installed"
    // error.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs a program with stdin text, stdout and stderr to a file; its exit code.
int Run(const std::vector<std::string>& args, const std::string& input, const std::string& output)
{
    int in[2];
    if (pipe(in) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // The child must drop its copy of the write end, or it would never see end of input after
        // the parent closes its own.
        close(in[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream flushes of the
        // test program copied by fork.
        _exit(127);
    }
    close(in[0]);
    if (write(in[1], input.data(), input.size()) < 0) {
    }
    // Ends the program's input; a reader waiting for more would otherwise block the waitpid below.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and gives -1, which callers treat as failure
    // like any nonzero code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

SmbServer::SmbServer(const std::string& password)
{
    if (const passwd* pw = getpwuid(getuid())) m_user = pw->pw_name;
    if (!Start(password)) {
        if (m_pid > 0) {
            // The negative id signals the whole process group, so the processes smbd forked end
            // with it.
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
}

// Asks the group to end with SIGTERM, waits up to 100 x 20 ms = 2 s, then uses SIGKILL. m_dir is
// destroyed after this body, so smbd itself is gone before its folder object is.
SmbServer::~SmbServer()
{
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::u16string SmbServer::SharePath() const
{
    const std::string text = "\\\\127.0.0.1:" + std::to_string(m_port) + "\\data";
    // Widening char by char is enough because the text is pure ASCII.
    return std::u16string(text.begin(), text.end());
}

std::string SmbServer::Log() const
{
    std::ifstream in(m_dir.Join("smbd.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SmbServer::Start(const std::string& password)
{
    const std::string smbd = Program("smbd"), smbpasswd = Program("smbpasswd");
    if (smbd.empty() || smbpasswd.empty()) {
        m_error = "smbd or smbpasswd is not installed (Debian package samba)";
        return false;
    }
    if (m_user.empty()) {
        m_error = "no account name for the running user";
        return false;
    }
    for (const char* d : {"share", "private", "lock", "state", "cache", "pid", "ncalrpc"})
        mkdir(m_dir.Join(d).c_str(), 0700);
    chmod(m_dir.Join("share").c_str(), 0755);
    // The port is chosen before the configuration is written, as the file names it.
    m_port = FreeLoopbackPort();
    const std::string conf = m_dir.Join("smb.conf");
    {
        // The inner block closes the stream, so the whole file is on disk before smbpasswd and
        // smbd read it.
        std::ofstream c(conf);
        c << "[global]\n"
          << "  server role = standalone server\n"
          << "  smb ports = " << m_port << "\n"
          << "  interfaces = 127.0.0.1\n"
          << "  bind interfaces only = yes\n"
          << "  disable netbios = yes\n"
          << "  passdb backend = tdbsam:" << m_dir.Join("private/passdb.tdb") << "\n"
          << "  private dir = " << m_dir.Join("private") << "\n"
          << "  lock directory = " << m_dir.Join("lock") << "\n"
          << "  state directory = " << m_dir.Join("state") << "\n"
          << "  cache directory = " << m_dir.Join("cache") << "\n"
          << "  pid directory = " << m_dir.Join("pid") << "\n"
          << "  ncalrpc dir = " << m_dir.Join("ncalrpc") << "\n"
          << "  map to guest = Never\n"
          << "  load printers = no\n"
          << "  printing = bsd\n"
          << "  printcap name = /dev/null\n"
          << "  disable spoolss = yes\n"
          << "  server min protocol = SMB2\n"
          << "  log level = 1\n"
          << "[data]\n"
          << "  path = " << m_dir.Join("share") << "\n"
          << "  read only = no\n";
    }
    const std::string log = m_dir.Join("smbd.log");
    // With -s smbpasswd reads the password from standard input, once and again to confirm, hence
    // two lines. -c points it at this configuration, so the user lands in the private passdb.
    if (Run({smbpasswd, "-c", conf, "-a", "-s", m_user}, password + "\n" + password + "\n", log) != 0) {
        m_error = "smbpasswd could not add the user: " + Log();
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // Child and parent both set the group, so it exists before any kill(-m_pid) whichever of
        // them runs first.
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // -F keeps smbd in the foreground, so m_pid stays its process; --no-process-group keeps it
        // in the group made above.
        execl(smbd.c_str(), smbd.c_str(), "-F", "--debug-stdout", "--no-process-group", "-s", conf.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    setpgid(m_pid, m_pid);
    for (int i = 0; i < 500; ++i) {
        if (IsListeningOnLoopback(m_port)) return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The child is already reaped, so the constructor must not signal this id again.
            m_pid = -1;
            m_error = "smbd ended: " + Log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // m_pid stays set here, which makes the constructor kill the silent server.
    m_error = "smbd did not listen within 10 s: " + Log();
    return false;
}
