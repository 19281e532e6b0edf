/*
 * Prepares keys, PAM files and a configuration in a temporary folder, then runs sshd from it in a
 * mount namespace of its own. Start does the work in a fixed order: tools and account, copies and
 * keys, PAM files, configuration with a trial check, then fork and a wait for the port. Password
 * logins are answered by pam_matrix from a small text file instead of the system's accounts. A
 * failed step sets m_error and returns false; the constructor then ends a child that still runs,
 * and otherwise the destructor does.
 */
#include "support/SshdServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

namespace {

constexpr char kPamWrapper[] = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr char kPamMatrix[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// Quotes for the shell, so spaces and $ stay literal; the text itself must hold no single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}   // namespace

SshdServer::SshdServer(const Options& options)
{
    // m_pid is above zero after a failure only when sshd runs but never listened; the other
    // failures leave nothing to reap.
    if (!Start(options) && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

SshdServer::~SshdServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        bool ended = false;
        // Waits up to 100 x 20 ms = 2 s for an orderly end before SIGKILL.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
}

std::string SshdServer::Log() const
{
    std::ifstream in(m_dir.Join("sshd.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SshdServer::Start(const Options& options)
{
    const char* program = "/usr/sbin/sshd";
    if (access(program, X_OK) != 0) {
        m_error = "sshd is not installed (Debian package openssh-server)";
        return false;
    }
    // Both are libraries to be loaded, not programs to run, so being readable is what counts.
    if (access(kPamWrapper, R_OK) != 0 || access(kPamMatrix, R_OK) != 0) {
        m_error = "pam_wrapper is not installed (Debian package libpam-wrapper)";
        return false;
    }
    if (const passwd* pw = getpwuid(getuid())) m_user = pw->pw_name;
    if (m_user.empty()) {
        m_error = "no account name for the running user";
        return false;
    }
    m_password = options.password;
    // sshd's privilege separation wants its empty folder.
    mkdir("/run/sshd", 0755);
    mkdir(DataFolder().c_str(), 0755);
    // The copies go into the server's own folder because sshd later sees a /tmp holding nothing
    // else. Options can name them through {dir}.
    for (const std::string& file : options.copies)
        if (RunTool("cp " + Quote(file) + " " + Quote(m_dir.Path())) != 0) {
            m_error = "cannot copy " + file;
            return false;
        }
    const std::string host = m_dir.Join("host_key");
    std::string out;
    // The host key has no passphrase, so sshd can load it unattended; the user key is locked with
    // the password. Its public half becomes authorized_keys, and the last call prints the host
    // key's fingerprint into out.
    if (RunTool("ssh-keygen -q -t ed25519 -N '' -C tvx-host -f " + Quote(host)) != 0 ||
        RunTool("ssh-keygen -q -t ed25519 -N " + Quote(m_password) + " -C tvx-user -f " + Quote(UserKeyFile())) != 0 ||
        RunTool("cp " + Quote(UserKeyFile() + ".pub") + " " + Quote(m_dir.Join("authorized_keys"))) != 0 ||
        RunTool("ssh-keygen -lf " + Quote(host + ".pub"), &out) != 0) {
        m_error = "ssh-keygen failed";
        return false;
    }
    const size_t a = out.find("SHA256:");
    // Cuts the fingerprint up to the next space: "256 SHA256:abc tvx-host (ED25519)" gives
    // "SHA256:abc". Without the marker it is empty.
    m_fingerprint = a == std::string::npos ? "" : out.substr(a, out.find(' ', a) - a);
    {
        // One line of user:password:service; the service "sshd" matches the name of the file in
        // pam.d. The block closes both streams before sshd starts.
        std::ofstream passdb(m_dir.Join("passdb"));
        passdb << m_user << ":" << m_password << ":sshd\n";
        mkdir(m_dir.Join("pam.d").c_str(), 0755);

        std::ofstream pam(m_dir.Join("pam.d/sshd"));
        const std::string line = std::string(kPamMatrix) + " passdb=" + m_dir.Join("passdb") + "\n";
        pam << "auth required " << line << "account required " << line << "password required " << line
            << "session required " << line;
    }
    m_port = FreeLoopbackPort();
    const std::string conf = m_dir.Join("sshd_config");
    {
        std::ofstream c(conf);
        c << "ListenAddress 127.0.0.1\nPort " << m_port << "\nHostKey " << host << "\n"
          << "PidFile " << m_dir.Join("sshd.pid") << "\nAuthorizedKeysFile " << m_dir.Join("authorized_keys") << "\n"
          << "StrictModes no\nUsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
          << "PubkeyAuthentication yes\nPermitRootLogin yes\nUseDNS no\nMaxStartups 200\nMaxSessions 50\n"
          << "PerSourcePenalties no\n"
          << "Subsystem sftp internal-sftp\nLogLevel DEBUG1\n";
        // Works on a copy of each line, since {dir} (5 characters) is replaced in place: with the
        // folder /tmp/x, "Banner {dir}/b" becomes "Banner /tmp/x/b". For a keyword such as UsePAM
        // sshd keeps the first value it reads, so an extra line adds settings rather than
        // overriding those above.
        for (std::string line : options.extraLines) {
            for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, m_dir.Path());
            c << line << "\n";
        }
    }
    // 9.2 does not know every option above; the first test run says which.
    std::string check;
    // -t only checks the configuration; 2>&1 brings the complaint into check, where the refused
    // option is looked up.
    if (RunTool(std::string(program) + " -t -f " + Quote(conf) + " 2>&1", &check) != 0) {
        if (check.find("PerSourcePenalties") != std::string::npos) {
            // Drops just this option and checks once more; any other complaint is final.
            RunTool("sed -i '/^PerSourcePenalties/d' " + Quote(conf));
            check.clear();
            if (RunTool(std::string(program) + " -t -f " + Quote(conf) + " 2>&1", &check) != 0) {
                m_error = "sshd refuses its configuration: " + check;
                return false;
            }
        } else {
            m_error = "sshd refuses its configuration: " + check;
            return false;
        }
    }
    const std::string stage = m_dir.Join("private-tmp");
    mkdir(stage.c_str(), 0755);
    // The path below /tmp, as "/tmp/ab/c" gives "ab/c". It is empty for a folder elsewhere, which
    // stays visible without a bind.
    const std::string inTmp = m_dir.Path().rfind("/tmp/", 0) == 0 ? m_dir.Path().substr(5) : std::string();
    m_pid = fork();
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }
    // Exit codes 124 to 127 tell which step failed: 126 the namespace or tmpfs, 125 the bind, 124
    // the move, 127 the exec. The parent puts the code into m_error. Making the mounts private
    // first keeps them from spreading to the rest of the machine.
    if (m_pid == 0) {
        // The server never outlives the test program.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // pam_wrapper keeps a working folder per process in /tmp/pam.?, 62
        // at most for the whole machine, and sshd's children leave theirs:
        // the server gets a /tmp of its own that holds only its folder (a
        // fresh tmpfs, made at a stage inside the folder, the folder bound
        // into it, then moved onto /tmp).
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tvx-sshd", stage.c_str(), "tmpfs", 0, "mode=1777") != 0)
            _exit(126);
        if (!inTmp.empty()) {
            const std::string inner = stage + "/" + inTmp;
            // Creates the parent folders one by one, as mkdir makes a single level: for "ab/c"
            // first "ab" here, then "ab/c" below.
            for (size_t at = inner.find('/', stage.size() + 1); at != std::string::npos; at = inner.find('/', at + 1))
                mkdir(inner.substr(0, at).c_str(), 0755);
            mkdir(inner.c_str(), 0755);
            if (mount(m_dir.Path().c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        }
        // From here the folder's old path leads through the bind to the same files, so the paths
        // already written into the configuration still hold.
        if (mount(stage.c_str(), "/tmp", nullptr, MS_MOVE, nullptr) != 0) _exit(124);
        const int o = open(m_dir.Join("sshd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(o, 1);
        dup2(o, 2);
        // Set only in the child and just before exec, so the test program and its tools run
        // without the wrapper.
        setenv("LD_PRELOAD", kPamWrapper, 1);
        setenv("PAM_WRAPPER", "1", 1);
        setenv("PAM_WRAPPER_SERVICE_DIR", m_dir.Join("pam.d").c_str(), 1);

        const std::string log = m_dir.Join("sshd.log");
        // -D keeps sshd from detaching, so m_pid stays the listener; -E sends its log to the file
        // Log() reads.
        execl(program, program, "-D", "-f", conf.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Polls for up to 250 x 20 ms = 5 s, and an early end of the child stops the wait at once.
    for (int i = 0; i < 250; ++i) {
        if (IsListeningOnLoopback(m_port)) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Already reaped, so neither the constructor nor the destructor may signal this id.
            m_pid = -1;
            m_error = "sshd ended (status " + std::to_string(WEXITSTATUS(status)) + "): " + Log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "sshd does not listen on port " + std::to_string(m_port);
    return false;
}
