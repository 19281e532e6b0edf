/*
 * Builds the test CA by running openssl commands in a fixed order, since signing needs the CA pair
 * and the request made before it. The first command that fails ends the constructor with its text
 * in m_error; otherwise the server certificate's fingerprint is read last.
 */
#include "support/TestCa.h"

#include <cctype>
#include <fstream>

#include "support/ToolRun.h"

TestCa::TestCa()
{
    // The slash stands outside the quotes, so a file name can follow directly and still form one
    // shell word.
    const std::string d = "'" + m_dir.Path() + "'/";
    {
        std::ofstream ext(m_dir.Join("server.ext"));
        ext << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
    }
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string commands[] = {
        "openssl req -x509 " + ec + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=Tarvenix-Test-CA",
        "openssl req " + ec + " -keyout " + d + "server.key -out " + d + "server.csr -subj /CN=localhost",
        "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " + d +
            "server.pem -days 2 -extfile " + d + "server.ext",
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "other.key",
        "openssl x509 -in " + d + "server.pem -outform DER -out " + d + "server.der",
    };
    for (const std::string& c : commands) {
        if (RunTool(c + " 2>/dev/null") != 0) {
            m_error = "failed: " + c;
            return;
        }
    }
    std::string out;
    if (RunTool("openssl x509 -in " + d + "server.pem -noout -fingerprint -sha256", &out) != 0) {
        m_error = "no fingerprint";
        return;
    }
    // Without an equals sign the loop starts at the end and the length check reports it. "=AB:CD"
    // would give "abcd"; a SHA-256 value has 32 bytes, so 64 digits.
    const size_t eq = out.find('=');
    for (size_t i = eq == std::string::npos ? out.size() : eq + 1; i < out.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(out[i])))
            m_fingerprint.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(out[i]))));
    if (m_fingerprint.size() != 64) m_error = "unexpected fingerprint: " + out;
}
