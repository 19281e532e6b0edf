// An FTP server for one test suite: vsftpd on 127.0.0.1 with a free port,
// its own configuration, log and anonymous root in a temporary folder,
// running as the account that starts the tests. With TLS it requires TLS
// for logins and data and that every data connection resumes the control
// connection's session (require_ssl_reuse), with the certificate and key
// given.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"

class VsftpdServer {
public:
    struct Options {
        std::string certificateFile;   // empty: plain FTP only
        std::string privateKeyFile;
        std::vector<std::string> extraLines;   // further vsftpd.conf lines
    };
    explicit VsftpdServer(const Options& options);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // The folder anonymous users see as "/".
    std::string RootFolder() const { return m_dir.Join("root"); }
    std::string Log() const;

private:
    bool Start(const Options& options);

    TempDir m_dir;
    std::string m_error;
    unsigned m_port = 0;
    pid_t m_pid = -1;
};
