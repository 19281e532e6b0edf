// An SFTP server for one test suite: OpenSSH's sshd on 127.0.0.1 with a
// free port, its own configuration, a throw-away host key and a user key
// (its pass phrase is the account password), run in the foreground by the
// test. Passwords are checked by PAM against a file of the suite's own
// (pam_wrapper's matrix module), so no system account is touched; the
// account is the user running the tests, its home the server's folder.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"

class SshdServer {
public:
    struct Options {
        std::string password = "Sftp-Test-Pw-9";
        std::vector<std::string> extraLines;   // further sshd_config lines; "{dir}" names the server's folder
        // Files copied into the server's folder before it starts: the
        // server sees a /tmp of its own, where a source tree under /tmp
        // is not.
        std::vector<std::string> copies;
    };
    explicit SshdServer(const Options& options);
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // "SHA256:..." as ssh-keygen -lf prints it.
    const std::string& HostFingerprint() const { return m_fingerprint; }
    std::string HostPublicKeyFile() const { return m_dir.Join("host_key.pub"); }
    // The user's private key, encrypted with the password.
    std::string UserKeyFile() const { return m_dir.Join("user_key"); }
    // A folder the tests own, for files the server serves.
    std::string DataFolder() const { return m_dir.Join("data"); }
    std::string Log() const;

private:
    bool Start(const Options& options);
    TempDir m_dir;
    std::string m_error;
    std::string m_user;
    std::string m_password;
    std::string m_fingerprint;
    unsigned m_port = 0;
    pid_t m_pid = -1;
};
