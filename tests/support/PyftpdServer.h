// A second real FTP server for one test suite: pyftpdlib (Debian's
// python3-pyftpdlib) on 127.0.0.1 with a free port, run by
// pyftpd_server.py: MLSD listings, MFMT times, the range checksums XCRC
// and XMD5, an anonymous account that may write under RootFolder(), every
// command in the log. With a certificate, logins and data require TLS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class PyftpdServer {
public:
    struct Options {
        std::string certificateFile;   // empty: plain FTP only
        std::string privateKeyFile;
    };
    explicit PyftpdServer(const Options& options);
    ~PyftpdServer();
    PyftpdServer(const PyftpdServer&) = delete;
    PyftpdServer& operator=(const PyftpdServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // The folder the anonymous user sees as "/".
    std::string RootFolder() const { return m_dir.Join("root"); }
    // The session log: one "<- COMMAND" line per command received.
    std::string Log() const;
    // Commands received so far (the log's "<- " lines, without the prefix).
    std::vector<std::string> Commands() const;

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    unsigned m_port = 0;
};
