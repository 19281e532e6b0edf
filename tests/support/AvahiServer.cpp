/*
 * Runs a private system bus and avahi-daemon as forked children and takes each as ready once a
 * known text shows up in its log in the scratch folder. StartBus must come before StartDaemon,
 * because it puts the bus address into the environment that the daemon and later the avahi-publish
 * children inherit. A step that fails leaves its reason in m_error, and the constructor then stops
 * what already ran. A Mounts object moves one thread into the daemon's mount namespace through the
 * descriptor StartDaemon opened.
 */
#include "support/AvahiServer.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

constexpr char kDaemon[] = "/usr/sbin/avahi-daemon";
constexpr char kBus[] = "/usr/bin/dbus-daemon";
constexpr char kPublish[] = "/usr/bin/avahi-publish";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives the process 150 rounds of 20 ms, about 3 s, to end after SIGTERM before SIGKILL. The
// waitpid calls also reap it, so no zombie stays. Setting pid to -1 makes a second call do
// nothing, as when the destructor follows StopDaemon.
void Stop(pid_t& pid)
{
    // kill with 0 or -1 would signal the caller's own group or every process it may reach, so an
    // unset pid must end here.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 150 && !ended; ++i) {
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// Waits until the file holds text; false when the process ended or the
// time ran out first.
bool WaitForText(const std::string& path, const std::string& text, pid_t pid, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The whole file is read again each round, so a text that the process wrote in two pieces
        // is still found.
        if (ReadAll(path).find(text) != std::string::npos) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs in the forked child only. perror reaches the log through the redirected stderr and so ends
// up in m_error; _exit keeps the child from running the exit handlers and flushing the buffers it
// copied from the test.
void BindOrDie(const std::string& from, const char* to)
{
    if (mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0) {
        perror(to);
        _exit(126);
    }
}

}  // namespace

AvahiServer::AvahiServer()
{
    if (!Start()) {
        Stop(m_daemon);
        Stop(m_bus);
    }
}

AvahiServer::~AvahiServer()
{
    m_published.clear();
    Stop(m_daemon);
    Stop(m_bus);
    if (m_mounts >= 0) close(m_mounts);
    if (m_hadBus)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBus.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

std::string AvahiServer::BusAddress() const { return m_busAddress; }

std::string AvahiServer::Log() const { return ReadAll(m_dir.Join("avahi-daemon.log")) + ReadAll(m_dir.Join("bus.log")); }

bool AvahiServer::Start()
{
    if (getuid() != 0) {
        m_error = "the avahi fixture needs root (network and mount namespaces)";
        return false;
    }
    // Checked before any fork, so that a missing program is reported by name and not as a start
    // that failed.
    for (const char* program : {kDaemon, kBus, kPublish})
        if (access(program, X_OK) != 0) {
            m_error = std::string(program) + " is not installed (Debian packages avahi-daemon, avahi-utils, dbus-daemon)";
            return false;
        }
    // m_hadBus is kept beside the value because a variable set to an empty text is not the same as
    // one that is not set.
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        m_hadBus = true;
        m_savedBus = old;
    }
    return StartBus() && StartDaemon();
}

bool AvahiServer::StartBus()
{
    const std::string socket = m_dir.Join("system_bus_socket");
    // A bus refuses what no rule allows, so the policy opens names and messages to everyone;
    // without the "own" rule the daemon could not claim its name here.
    Write(m_dir.Join("bus.conf"),
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" + socket + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
          "    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
          "  </policy>\n</busconfig>\n");
    const std::string log = m_dir.Join("bus.log");
    m_bus = fork();
    if (m_bus < 0) {
        m_error = "fork failed";
        return false;
    }
    if (m_bus == 0) {
        // Ends the child when the thread that forked it ends, so a crashed test leaves no process
        // behind. The fixture must therefore be built on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string config = "--config-file=" + m_dir.Join("bus.conf");
        // --nofork keeps the bus under the pid in m_bus, which Stop signals. The address goes to
        // descriptor 1, which is the log, where the parent waits for it.
        execl(kBus, kBus, config.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr);
        _exit(127);
    }
    if (!WaitForText(log, "unix:path=", m_bus, 10)) {
        m_error = "dbus-daemon did not start: " + ReadAll(log);
        return false;
    }
    m_busAddress = "unix:path=" + socket;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.c_str(), 1);
    return true;
}

bool AvahiServer::StartDaemon()
{
    const std::string host = kHostName;
    // The host name is cut at its first dot: "tvxtest.local" gives host-name=tvxtest, and
    // domain-name=local adds the rest.
    Write(m_dir.Join("avahi-daemon.conf"),
          "[server]\nhost-name=" + host.substr(0, host.find('.')) + "\ndomain-name=local\n"
          "use-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=lo\nenable-dbus=yes\n"
          "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
          "[wide-area]\nenable-wide-area=no\n"
          "[publish]\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\npublish-domain=no\n"
          "publish-aaaa-on-ipv4=yes\npublish-a-on-ipv6=yes\n"
          "[reflector]\nenable-reflector=no\n");
    Write(m_dir.Join("nsswitch.conf"), "hosts: files mdns_minimal [NOTFOUND=return]\n");
    // A bind mount needs an existing source, a file for a file and a folder for a folder, so both
    // are made before the child mounts them.
    Write(m_dir.Join("hosts"), "");
    mkdir(m_dir.Join("services").c_str(), 0755);
    const std::string log = m_dir.Join("avahi-daemon.log");
    const std::string config = m_dir.Join("avahi-daemon.conf");
    m_daemon = fork();
    if (m_daemon < 0) {
        m_error = "fork failed";
        return false;
    }
    if (m_daemon == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        // Its own loopback interface, and nothing else to send on.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            perror("namespaces");
            _exit(126);
        }
        // A new network namespace starts with its loopback interface down. The flags are read
        // first and IFF_UP is added to them, so the others stay as they were; the socket only
        // serves as a handle for the two ioctl calls.
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        if (s < 0 || ioctl(s, SIOCGIFFLAGS, &lo) != 0 || (lo.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &lo)) != 0) {
            perror("loopback up");
            _exit(126);
        }
        close(s);
        // The mounts were made private above, so neither this tmpfs nor the bind mounts below
        // spread to the machine's own namespace.
        if (mount("tvx-avahi-run", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/avahi-daemon", 0755) != 0) {
            perror("runtime folder");
            _exit(126);
        }
        BindOrDie(m_dir.Join("nsswitch.conf"), "/etc/nsswitch.conf");
        // A bind target must exist as well; where the machine has no such path there is nothing to
        // hide.
        if (access("/etc/avahi/services", F_OK) == 0) BindOrDie(m_dir.Join("services"), "/etc/avahi/services");
        if (access("/etc/avahi/hosts", F_OK) == 0) BindOrDie(m_dir.Join("hosts"), "/etc/avahi/hosts");
        execl(kDaemon, kDaemon, "-f", config.c_str(), "--no-chroot", "--no-drop-root", "--no-rlimits",
              "--no-proc-title", nullptr);
        _exit(127);
    }
    if (!WaitForText(log, "Server startup complete", m_daemon, 20)) {
        m_error = "avahi-daemon did not start: " + ReadAll(log);
        return false;
    }
    // Opened only after the startup text, when the child has surely finished its mounts. The open
    // descriptor keeps the namespace alive even after StopDaemon.
    m_mounts = open(("/proc/" + std::to_string(m_daemon) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_mounts < 0) {
        m_error = "the daemon's mount namespace cannot be opened";
        return false;
    }
    return true;
}

// "exec" replaces the shell by avahi-publish, and 2>&1 brings its messages into the one pipe
// ChildProcess reads. The child is kept only once the record is established; on the way to -1 it
// is destroyed and thereby killed.
int AvahiServer::Publish(const std::vector<std::string>& arguments)
{
    std::string command = "exec " + std::string(kPublish);
    for (std::string a : arguments) {
        // Each quote closes the quoted text, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'. The step of 4 skips what was just inserted; a smaller one would find
        // those quotes again and never finish.
        for (size_t at = 0; (at = a.find('\'', at)) != std::string::npos; at += 4) a.replace(at, 1, "'\\''");
        command += " '" + a + "'";
    }
    command += " 2>&1";
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
    std::string line, said;
    while (child->ReadLine(line, 15000)) {
        said += line + "\n";
        if (line.find("Established under name") != std::string::npos) {
            m_published.push_back(std::move(child));
            return int(m_published.size()) - 1;
        }
    }
    m_error = "avahi-publish did not establish its record: " + said;
    return -1;
}

void AvahiServer::Unpublish(int index)
{
    // The slot is emptied but not erased, so indexes handed out earlier stay valid; -1 from a
    // failed Publish is ignored.
    if (index >= 0 && size_t(index) < m_published.size()) m_published[size_t(index)].reset();
}

void AvahiServer::StopDaemon() { Stop(m_daemon); }

AvahiServer::Mounts::Mounts(const AvahiServer& server)
{
    if (server.m_mounts < 0) return;
    m_home = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // Joining a mount namespace moves the working directory to that namespace's root, so the
    // current folder is held open to return to.
    m_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The thread's own file-system attributes first: setns wants them unshared.
    if (m_home < 0 || unshare(CLONE_FS) != 0 || setns(server.m_mounts, CLONE_NEWNS) != 0) return;
    // Stays false when any step failed, and the destructor then only closes descriptors.
    m_entered = true;
    if (m_cwd >= 0 && fchdir(m_cwd) != 0) {
    }
}

// Must run on the thread that built the object, since setns moves only its caller. The thread
// keeps its unshared attributes afterwards: a later chdir in it does not move the other threads.
AvahiServer::Mounts::~Mounts()
{
    if (m_entered) {
        setns(m_home, CLONE_NEWNS);
        if (m_cwd >= 0 && fchdir(m_cwd) != 0) {
        }
    }
    if (m_home >= 0) close(m_home);
    if (m_cwd >= 0) close(m_cwd);
}
