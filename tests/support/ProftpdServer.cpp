/*
 * Writes a proftpd configuration into the object's scratch folder, forks the server as the leader
 * of its own process group and polls its port until it answers. Start does the work and reports
 * failure through its result and m_error; the constructor then clears away a child that is still
 * running. After that, m_pid above 0 means there is a server for the destructor to end. The
 * command log's format is set in the configuration and parsed in Commands, so the two have to
 * change together.
 */
#include "support/ProftpdServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/LoopbackPorts.h"

// Where build.sh unpacks Debian's proftpd-core and proftpd-mod-crypto: the
// package conflicts with vsftpd's, so it is not installed.
#ifndef TVX_PROFTPD_DIR
#define TVX_PROFTPD_DIR "/var/lib/tarvenix-tests/proftpd"
#endif

ProftpdServer::ProftpdServer(const Options& options)
{
    // After a failed Start, m_pid is above 0 only when the server was still running at the end of
    // the wait. A child that ended by itself has been reaped there and its number set to -1.
    if (!Start(options) && m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

ProftpdServer::~ProftpdServer()
{
    if (m_pid <= 0) return;
    // The negative number signals the whole process group, so children of proftpd that are still
    // in it end too. They get 100 pauses of 20 ms, about 2 s, before SIGKILL.
    kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::string ProftpdServer::Log() const
{
    std::ifstream in(m_dir.Join("commands.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ProftpdServer::Commands() const
{
    std::vector<std::string> out;
    std::ifstream in(m_dir.Join("commands.log"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("<- ", 0) == 0) {
            // "%J" is empty for commands without an argument: no blank then.
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // The prefix is three characters long: "<- PASV " is trimmed to "<- PASV" and stored
            // as "PASV".
            out.push_back(line.substr(3));
        }
    return out;
}

bool ProftpdServer::Start(const Options& options)
{
    const std::string program = TVX_PROFTPD_DIR "/usr/sbin/proftpd", modules = TVX_PROFTPD_DIR "/usr/lib/proftpd";
    const bool tls = !options.certificateFile.empty();
    // The TLS module has to be there even for plain FTP, so an incomplete unpacking shows up in
    // each suite and not just in those with a certificate.
    if (access(program.c_str(), X_OK) != 0 || access((modules + "/mod_tls.so").c_str(), R_OK) != 0) {
        m_error = "proftpd is not unpacked in " TVX_PROFTPD_DIR " (./build.sh unpacks Debian's proftpd-core and "
                  "proftpd-mod-crypto there)";
        return false;
    }
    mkdir(RootFolder().c_str(), 0755);
    m_port = FreeLoopbackPort();
    const std::string conf = m_dir.Join("proftpd.conf");
    {
        // The tests run as root: the anonymous account is root in its
        // chroot, so what it writes the test may read and change.
        const std::string self = getuid() == 0 ? "root" : std::to_string(getuid());
        // The enclosing block closes the stream before the fork, so the file is complete when
        // proftpd reads it.
        std::ofstream c(conf);
        c << "ServerType standalone\nServerName \"test\"\nPort " << m_port << "\n"
          << "DefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
          << "PidFile " << m_dir.Join("proftpd.pid") << "\nScoreboardFile " << m_dir.Join("proftpd.score") << "\n"
          << "DelayTable none\nWtmpLog off\nUseReverseDNS off\nTransferLog none\n"
          << "SystemLog " << m_dir.Join("system.log") << "\n"
          << "LogFormat commands \"<- %m %J\"\nExtendedLog " << m_dir.Join("commands.log") << " ALL commands\n"
          << "RootLogin on\nUseFtpUsers off\nAuthPAM off\nAuthOrder mod_auth_unix.c\n"
          << "AllowOverwrite on\nAllowStoreRestart on\nAllowRetrieveRestart on\nMaxInstances 64\nTimeoutIdle 600\n"
          << "<IfModule mod_dso.c>\nModulePath " << modules << "\nLoadModule mod_digest.c\n"
          << (tls ? "LoadModule mod_tls.c\n" : "") << "</IfModule>\n";
        // The EC directives are used here, so certificate and key must be of the elliptic-curve
        // kind.
        if (tls)
            c << "TLSEngine on\nTLSProtocol TLSv1.2 TLSv1.3\nTLSRequired on\nTLSVerifyClient off\n"
              << "TLSECCertificateFile " << options.certificateFile << "\n"
              << "TLSECCertificateKeyFile " << options.privateKeyFile << "\n"
              << "TLSLog " << m_dir.Join("tls.log") << "\n";
        c << "<Anonymous " << RootFolder() << ">\n  User " << self << "\n  Group " << (getgid() == 0 ? "root" : std::to_string(getgid()))
          << "\n  UserAlias anonymous " << self << "\n  RequireValidShell off\n"
          << "  <Limit ALL>\n    AllowAll\n  </Limit>\n</Anonymous>\n";
    }
    m_pid = fork();
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }
    if (m_pid == 0) {
        setpgid(0, 0);
        const int out = open(m_dir.Join("proftpd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        // -n keeps proftpd in the foreground. As a daemon it would detach, and m_pid would name a
        // process that has already ended.
        execl(program.c_str(), program.c_str(), "-n", "-q", "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child makes the same call. Whichever side runs first creates the group, so a
    // kill(-m_pid) soon after the fork finds it.
    setpgid(m_pid, m_pid);
    for (int i = 0; i < 500; ++i) {
        if (IsListeningOnLoopback(m_port)) return true;
        // A server that refuses its configuration ends at once; seeing that here spares the rest
        // of the 500 pauses of 20 ms, about 10 s, and its own output becomes the error text.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ifstream in(m_dir.Join("proftpd.out"));
            m_error = "proftpd ended: " + std::string(std::istreambuf_iterator<char>(in), {});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "proftpd does not listen on port " + std::to_string(m_port);
    return false;
}
