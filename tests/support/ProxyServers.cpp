/*
 * Starts squid or danted from a configuration written into the object's own scratch folder and
 * takes the proxy as ready once its port accepts a connection. Both constructors keep one order:
 * pick the port, write the file, check that the program is there, start it, wait. A missing
 * program or a silent port is left as text in m_error, so callers read Error() before they use the
 * port.
 */
#include "support/ProxyServers.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "support/LoopbackPorts.h"

namespace {

bool WaitListening(unsigned port)
{
    // At most 200 pauses of 50 ms, about 10 s. The port is asked once more afterwards, because
    // running out of tries ends the loop just as success does.
    for (int i = 0; i < 200 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return IsListeningOnLoopback(port);
}

// A file that is missing or still empty gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}   // namespace

SquidNtlmProxy::SquidNtlmProxy()
{
    // squid drops root for its own user: the folder is open to it.
    ::chmod(m_dir.Path().c_str(), 0777);
    m_port = FreeLoopbackPort();
    const std::string d = m_dir.Path();
    const std::string conf = m_dir.Join("squid.conf");
    // The temporary stream closes with the statement, so squid finds a complete file. The
    // http_access lines are tried in order and the first match decides, so the deny has to come
    // after the allow.
    std::ofstream(conf) << "http_port 127.0.0.1:" << m_port << "\n"
                        << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                        << "auth_param ntlm children 2 startup=1\n"
                        << "acl authed proxy_auth REQUIRED\n"
                        << "http_access allow authed\nhttp_access deny all\n"
                        << "cache deny all\ncache_mem 8 MB\n"
                        << "pid_filename " << d << "/squid.pid\n"
                        << "cache_log " << d << "/cache.log\n"
                        << "access_log stdio:" << d << "/access.log\n"
                        << "cache_store_log none\nnetdb_filename none\npinger_enable off\n"
                        << "coredump_dir " << d << "\nshutdown_lifetime 0 seconds\n";
    if (::access("/usr/sbin/squid", X_OK) != 0) {
        m_error = "squid (Debian package squid) is not installed";
        return;
    }
    // -N keeps squid in the foreground, so m_child holds the proxy itself.
    m_child = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", conf});
    if (!WaitListening(m_port)) m_error = "squid does not listen: " + ReadText(m_dir.Join("cache.log"));
}

// The child and every helper it started end with m_child.
SquidNtlmProxy::~SquidNtlmProxy() = default;

std::string SquidNtlmProxy::AccessLog() const { return ReadText(m_dir.Join("access.log")); }

DanteProxy::DanteProxy(bool withUsers)
{
    m_port = FreeLoopbackPort();
    const std::string conf = m_dir.Join("danted.conf");
    // This goes into socksmethod while clientmethod stays "none": the login belongs to the SOCKS
    // exchange, not to the bare TCP connection before it.
    const char* method = withUsers ? "username" : "none";
    std::ofstream(conf) << "logoutput: " << m_dir.Join("danted.log") << "\ninternal: 127.0.0.1 port = " << m_port
                        << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: " << method << "\n"
                        << "user.privileged: root\nuser.unprivileged: nobody\n"
                        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect error }\n";
    if (::access("/usr/sbin/danted", X_OK) != 0) {
        m_error = "danted (Debian package dante-server) is not installed";
        return;
    }
    m_child = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/danted", "-f", conf});
    if (!WaitListening(m_port)) m_error = "danted does not listen: " + Log();
}

// Members are destroyed in reverse order, m_child before m_dir, so danted ends while its folder
// still stands.
DanteProxy::~DanteProxy() = default;

std::string DanteProxy::Log() const { return ReadText(m_dir.Join("danted.log")); }
