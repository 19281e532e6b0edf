/*
 * Writes a configuration, forks vsftpd in a process group of its own and polls the port until it
 * accepts connections. The constructor does all of this through Start and clears up a child that
 * runs but never listened. The destructor ends the group, gently at first. m_pid is above 0 just
 * while there is a child to signal and reap, and each path that reaps early in a living object
 * resets it.
 */
#include "support/VsftpdServer.h"

#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

VsftpdServer::VsftpdServer(const Options& options)
{
    if (!Start(options) && m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

VsftpdServer::~VsftpdServer()
{
    if (m_pid <= 0) return;
    // The negative number addresses the whole group, so processes vsftpd forked for sessions end
    // too. The loop allows about 2 seconds (100 times 20 ms) before SIGKILL.
    kill(-m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

std::string VsftpdServer::Log() const
{
    std::ifstream in(m_dir.Join("vsftpd.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool VsftpdServer::Start(const Options& options)
{
    const char* program = "/usr/sbin/vsftpd";
    if (access(program, X_OK) != 0) {
        m_error = "vsftpd is not installed (Debian package vsftpd)";
        return false;
    }
    mkdir(RootFolder().c_str(), 0755);
    mkdir(m_dir.Join("empty").c_str(), 0755);
    m_port = FreeLoopbackPort();
    const std::string conf = m_dir.Join("vsftpd.conf");
    {
        std::ofstream c(conf);
        // background=NO keeps the server in the forked process, so m_pid remains the one to signal
        // and wait for.
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n"
          << "background=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
          << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=" << RootFolder() << "\n"
          << "secure_chroot_dir=" << m_dir.Join("empty") << "\n"
          << "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n"
          << "xferlog_enable=NO\nvsftpd_log_file=" << m_dir.Join("vsftpd.log") << "\nlog_ftp_protocol=YES\n";
        if (!options.certificateFile.empty()) {
            c << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
              << "require_ssl_reuse=YES\nssl_ciphers=HIGH\ndebug_ssl=YES\n"
              << "rsa_cert_file=" << options.certificateFile << "\n"
              << "rsa_private_key_file=" << options.privateKeyFile << "\n";
        }
        for (const std::string& line : options.extraLines) c << line << "\n";
    }
    m_pid = fork();
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }
    if (m_pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0);
        const int out = open(m_dir.Join("vsftpd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl(program, program, conf.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails; _exit skips the exit handlers and stream buffers copied from
        // the test process.
        _exit(127);
    }
    setpgid(m_pid, m_pid);
    // Waits about 5 seconds (250 times 20 ms). On a timeout m_pid stays set, which tells the
    // constructor to kill the child.
    for (int i = 0; i < 250; ++i) {
        if (IsListeningOnLoopback(m_port)) return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The child is already reaped and its number may be reused, so it must not be
            // signalled again.
            m_pid = -1;
            std::ifstream in(m_dir.Join("vsftpd.out"));
            m_error = "vsftpd ended: " + std::string(std::istreambuf_iterator<char>(in), {});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "vsftpd does not listen on port " + std::to_string(m_port);
    return false;
}
