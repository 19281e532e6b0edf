// A real FTP server with MLSD, MFMT and the checksums XCRC/XMD5 (mod_digest)
// for one test suite: proftpd (Debian's proftpd-core, proftpd-mod-crypto
// for TLS, unpacked by build.sh) on 127.0.0.1 with a free port and its own
// configuration; an anonymous account, chrooted to RootFolder(), that may
// write; every command in the log. With a certificate, logins and data require TLS and
// data connections resume the control connection's session.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"

class ProftpdServer {
public:
    struct Options {
        std::string certificateFile;   // empty: plain FTP only
        std::string privateKeyFile;
    };
    explicit ProftpdServer(const Options& options);
    ~ProftpdServer();
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // The folder the anonymous user sees as "/".
    std::string RootFolder() const { return m_dir.Join("root"); }
    // The command log: one "<- COMMAND" line per command received.
    std::string Log() const;
    // Commands received so far (the log's "<- " lines, without the prefix).
    std::vector<std::string> Commands() const;

private:
    bool Start(const Options& options);

    TempDir m_dir;
    std::string m_error;
    unsigned m_port = 0;
    pid_t m_pid = -1;
};
