// A test certificate authority made with the openssl tool in a temporary
// folder: its root, a server certificate for "localhost" signed by it (EC
// P-256 keys, valid for two days), a second key that matches nothing, the
// server certificate in DER form, and the SHA-256 fingerprint openssl
// prints for it.
#pragma once

#include <string>

#include "support/TempDir.h"

class TestCa {
public:
    TestCa();
    // Empty when everything was made, else what failed.
    const std::string& Error() const { return m_error; }
    std::string CaFile() const { return m_dir.Join("ca.pem"); }
    std::string CertFile() const { return m_dir.Join("server.pem"); }
    std::string KeyFile() const { return m_dir.Join("server.key"); }
    std::string OtherKeyFile() const { return m_dir.Join("other.key"); }
    std::string DerCertFile() const { return m_dir.Join("server.der"); }
    // "sha256 Fingerprint=AB:CD:..." as 64 lower-case digits.
    const std::string& Fingerprint() const { return m_fingerprint; }
    std::string Join(const std::string& name) const { return m_dir.Join(name); }

private:
    TempDir m_dir;
    std::string m_error;
    std::string m_fingerprint;
};
