// Proxies for the FTP proxy tests, each started on 127.0.0.1 with a free
// port and its own configuration in a folder of its own, stopped with the
// object: squid with its fake NTLM helper (any NTLM login passes, nothing
// else does) and dante, without authentication or with the system's user
// names and passwords.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class SquidNtlmProxy {
public:
    SquidNtlmProxy();
    ~SquidNtlmProxy();
    SquidNtlmProxy(const SquidNtlmProxy&) = delete;
    SquidNtlmProxy& operator=(const SquidNtlmProxy&) = delete;

    // Empty when the proxy listens, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // The access log: one line per request with the user it was made for.
    std::string AccessLog() const;
    std::string Folder() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    unsigned m_port = 0;
};

class DanteProxy {
public:
    // withUsers: only SOCKS5 clients that log on with a local user's name
    // and password get through.
    explicit DanteProxy(bool withUsers);
    ~DanteProxy();
    DanteProxy(const DanteProxy&) = delete;
    DanteProxy& operator=(const DanteProxy&) = delete;

    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    std::string Log() const;
    std::string Folder() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    unsigned m_port = 0;
};
