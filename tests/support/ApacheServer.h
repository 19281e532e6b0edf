// Apache (Debian package apache2) started by a test on 127.0.0.1: one
// process (-X) with its own configuration in a temporary folder, nothing
// of the system's configuration used. The caller takes ports, adds its
// configuration text (vhosts, locations) and starts it. The folder holds
//   www/            the document root (www-data may write into it)
//   htpasswd        alice:secret for Basic
//   htdigest        alice:secret in the realm "digest realm"
//   access.log      "%u %>s %r" per request
//   detail.log      the same with "[%{Authorization}i] [%{Depth}i] port"
// and, after MakeCertificates, a test CA ("ca.pem") with server
// certificates for 127.0.0.1: valid.pem, expired.pem, wrongcn.pem and
// unknownca.pem (signed by a CA nobody trusts), each with its .key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class ApacheServer {
public:
    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    // A free port the server will listen on (Listen line added at Start);
    // wanted, when given, is taken as it is.
    unsigned AddPort(unsigned wanted = 0);
    // Makes the test certificates; false (and Error) when openssl failed.
    bool MakeCertificates();
    // Loads the modules ("dav" for mod_dav ...) besides the base ones
    // (mpm_event, authn/authz, auth_basic, auth_digest), appends config
    // and starts; true once every port accepts connections.
    bool Start(const std::vector<std::string>& modules, const std::string& config);
    void Stop();

    const std::string& Error() const { return m_error; }
    std::string Dir() const { return m_dir.Path(); }
    std::string Www() const { return m_dir.Path() + "/www"; }
    std::string AccessLog() const { return m_dir.Path() + "/access.log"; }
    std::string DetailLog() const { return m_dir.Path() + "/detail.log"; }
    std::string CertFile(const std::string& name) const { return m_dir.Path() + "/" + name + ".pem"; }
    std::string CaFile() const { return CertFile("ca"); }
    // The access log's lines; with part, waits until the last line holds it
    // (Apache writes the line after the answer went out).
    std::vector<std::string> LogLines(const std::string& part = std::string(), bool detail = false) const;
    size_t CountLogLines(const std::string& part, bool detail = false) const;
    // The lock database of mod_dav ("DAVLockDB" lines for the config), its
    // folder made for the server's user. SDBM: it fails at once when it
    // cannot be written (a full disk); the default Berkeley DB leaves an
    // empty file then, and every later write request waits 100 s for it
    // before its 500, long after the disk has room again.
    std::string DavLockConfig() const;
    // Creates a folder or file below www/ that the server may change.
    bool MakeFolder(const std::string& relative) const;
    bool WriteFile(const std::string& relative, const std::string& content) const;

private:
    TempDir m_dir;
    std::vector<unsigned> m_ports;
    std::unique_ptr<ChildProcess> m_server;
    std::string m_error;
};
