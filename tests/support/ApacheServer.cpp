/*
 * Runs a private apache2 on loopback ports for tests, with its configuration, password files,
 * certificates, logs and document root in one folder, m_dir. The constructor fills that folder.
 * Ports are then collected and certificates or lock settings prepared, because Start writes all of
 * it into httpd.conf and launches the server from that. Start and MakeCertificates report failure
 * through their result and m_error. Tests then check what the server received by reading its logs
 * back.
 */
#include "support/ApacheServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

namespace {

// Quotes one shell word. The text must hold no single quote, which would end the quoting early.
std::string Q(const std::string& s) { return "'" + s + "'"; }

}   // namespace

ApacheServer::ApacheServer()
{
    const std::string d = m_dir.Path();
    chmod(d.c_str(), 0755);   // the server runs its requests as www-data
    mkdir((d + "/www").c_str(), 0777);
    // What the tests put below www/ as root stays writable for the server.
    RunTool("chown www-data " + Q(d + "/www") + " && setfacl -m u:www-data:rwx,d:u:www-data:rwx,d:m::rwx " +
            Q(d + "/www") + " 2>/dev/null");
    RunTool("htpasswd -bc " + Q(d + "/htpasswd") + " alice secret 2>/dev/null");
    std::string digest;
    // The digest password file stores the MD5 of user:realm:password, so the realm hashed here
    // must equal the one written to htdigest and the AuthName a test configures. `openssl md5 -r`
    // prints the hash first, and cut keeps only that.
    RunTool("printf 'alice:digest realm:secret' | openssl md5 -r | cut -d' ' -f1", &digest);
    // Drops the line end. With no output at all, npos + 1 wraps to 0 and the erase is still valid.
    digest.erase(digest.find_last_not_of("\r\n") + 1);
    std::ofstream(d + "/htdigest") << "alice:digest realm:" << digest << "\n";
    chmod((d + "/htpasswd").c_str(), 0644);
    chmod((d + "/htdigest").c_str(), 0644);
}

ApacheServer::~ApacheServer() { Stop(); }

// Call before Start, which turns the collected ports into Listen lines. A wanted port is kept if
// it is new to this server; 0 or one already added is swapped for a free port, so callers must use
// the returned number.
unsigned ApacheServer::AddPort(unsigned wanted)
{
    unsigned port = wanted;
    for (int i = 0; i < 20 && (port == 0 || std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end()); ++i)
        port = FreeLoopbackPort();
    m_ports.push_back(port);
    return port;
}

bool ApacheServer::MakeCertificates()
{
    // Only the folder is quoted, so d + "ca.key" is still one shell word and the "*.key" below is
    // still expanded. The streams need the plain path instead.
    const std::string d = Q(m_dir.Path()) + "/";
    {
        std::ofstream ext(m_dir.Path() + "/server.ext");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\n";
        std::ofstream wrong(m_dir.Path() + "/wrong.ext");
        wrong << "subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                 "extendedKeyUsage=serverAuth\n";
        std::ofstream ca(m_dir.Path() + "/ca.cnf");
        ca << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << m_dir.Path() << "/index.txt\nnew_certs_dir=" << m_dir.Path()
           << "\nserial=" << m_dir.Path() << "/serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n";
        // `openssl ca` needs its database to exist, even if empty.
        std::ofstream(m_dir.Path() + "/index.txt");
        std::ofstream(m_dir.Path() + "/serial") << "01\n";
    }
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const auto request = [&](const std::string& name, const std::string& cn) {
        return "openssl req " + ec + " -keyout " + d + name + ".key -out " + d + name + ".csr -subj /CN=" + cn;
    };
    const auto sign = [&](const std::string& name, const std::string& ca, const std::string& ext) {
        return "openssl x509 -req -in " + d + name + ".csr -CA " + d + ca + ".pem -CAkey " + d + ca +
               ".key -CAcreateserial -out " + d + name + ".pem -days 2 -extfile " + d + ext;
    };
    // Both authorities come first, since signing needs their keys, and each request precedes its
    // signature. Each bad certificate has one defect: wrongcn names another host, unknownca has
    // the right address but is signed by the other authority, and expired has a validity period in
    // the past. That last one goes through `openssl ca`, which accepts explicit start and end
    // dates.
    const std::string commands[] = {
        "openssl req -x509 " + ec + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=Tarvenix-Test-CA",
        "openssl req -x509 " + ec + " -keyout " + d + "other.key -out " + d + "other.pem -days 2 -subj /CN=Other-CA",
        request("valid", "127.0.0.1"),
        sign("valid", "ca", "server.ext"),
        request("wrongcn", "wrong.example"),
        sign("wrongcn", "ca", "wrong.ext"),
        request("unknownca", "127.0.0.1"),
        sign("unknownca", "other", "server.ext"),
        request("expired", "127.0.0.1"),
        "openssl ca -batch -config " + d + "ca.cnf -cert " + d + "ca.pem -keyfile " + d + "ca.key -in " + d +
            "expired.csr -out " + d + "expired.pem -startdate 20200101000000Z -enddate 20200102000000Z -extfile " + d +
            "server.ext -notext",
    };
    for (const std::string& c : commands) {
        if (RunTool(c + " >/dev/null 2>&1") != 0) {
            m_error = "failed: " + c;
            return false;
        }
    }
    RunTool("chmod 644 " + d + "*.key " + d + "*.pem");
    return true;
}

bool ApacheServer::Start(const std::vector<std::string>& modules, const std::string& config)
{
    const std::string d = m_dir.Path();
    const std::string m = "/usr/lib/apache2/modules/";
    std::ofstream conf(d + "/httpd.conf");
    conf << "ServerRoot " << d << "\nServerName 127.0.0.1\nDefaultRuntimeDir " << d << "\nPidFile " << d
         << "/httpd.pid\nUser www-data\nGroup www-data\n";
    for (unsigned port : m_ports) conf << "Listen 127.0.0.1:" << port << "\n";
    std::vector<std::string> all = {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                                    "auth_digest"};
    all.insert(all.end(), modules.begin(), modules.end());
    // For example, auth_basic becomes auth_basic_module, loaded from mod_auth_basic.so. The
    // caller's config comes after these lines, so it can use directives of the modules it asked
    // for.
    for (const std::string& mod : all) conf << "LoadModule " << mod << "_module " << m << "mod_" << mod << ".so\n";
    conf << "ErrorLog " << d << "/error.log\nLogFormat \"%u %>s %r\" simple\nCustomLog " << d
         << "/access.log simple\nLogFormat \"%u %>s %r [%{Authorization}i] [%{Depth}i] %p\" detail\nCustomLog " << d
         << "/detail.log detail\nDocumentRoot " << d << "/www\n"
         << config;
    // Flushes the buffered text, so that apache2 reads a complete file.
    conf.close();
    // -X keeps apache2 in the foreground as a single process, so the child held here is the server
    // itself. Call Stop before starting again: the new child is created before the assignment
    // releases the old one.
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/apache2", "-X", "-f", d + "/httpd.conf"});
    for (unsigned port : m_ports) {
        // Waits up to 10 seconds for each port (400 times 25 ms).
        for (int i = 0; i < 400 && !IsListeningOnLoopback(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!IsListeningOnLoopback(port)) {
            std::string log;
            RunTool("tail -5 " + Q(d + "/error.log") + " 2>/dev/null", &log);
            m_error = "apache2 (Debian package apache2) does not listen on " + std::to_string(port) + ": " + log;
            return false;
        }
    }
    return true;
}

void ApacheServer::Stop() { m_server.reset(); }

// Apache logs a request after answering it, so a client can get here before its line does. The
// file is therefore reread for up to 2 seconds until its last line contains part; after that,
// whatever was read is returned. An empty part reads once without waiting.
std::vector<std::string> ApacheServer::LogLines(const std::string& part, bool detail) const
{
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines.clear();
        std::ifstream in(detail ? DetailLog() : AccessLog());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (part.empty() || (!lines.empty() && lines.back().find(part) != std::string::npos)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

// Doesn't wait for late lines, as it passes LogLines an empty part. To count a request just made,
// first wait for it with LogLines.
size_t ApacheServer::CountLogLines(const std::string& part, bool detail) const
{
    size_t n = 0;
    for (const std::string& l : LogLines(std::string(), detail)) n += l.find(part) != std::string::npos;
    return n;
}

// Creates the lock folder at once, owned by the server's user, because the server creates the
// database files there itself. The returned text belongs in Start's config, along with the DAV
// modules, which Start doesn't load by default.
std::string ApacheServer::DavLockConfig() const
{
    const std::string folder = m_dir.Path() + "/lock";
    RunTool("mkdir -p " + Q(folder) + " && chown www-data " + Q(folder));
    return "DAVLockDBType sdbm\nDAVLockDB " + folder + "/lockdb\n";
}

bool ApacheServer::MakeFolder(const std::string& relative) const
{
    return RunTool("mkdir -p " + Q(Www() + "/" + relative)) == 0;
}

// Replaces an existing file but creates no folders, so a missing parent gives false; use
// MakeFolder first.
bool ApacheServer::WriteFile(const std::string& relative, const std::string& content) const
{
    std::ofstream out(Www() + "/" + relative, std::ios::binary);
    out << content;
    return bool(out);
}
