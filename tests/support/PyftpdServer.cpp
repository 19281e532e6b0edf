/*
 * Runs pyftpd_server.py as a child process and waits for it in two steps: first the line "ready"
 * on its output, then a connection that its port accepts. A missing interpreter, a failed start or
 * another first line ends the constructor early with the reason in m_error. Log and Commands read
 * the script's log file afresh at each call.
 */
#include "support/PyftpdServer.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "support/LoopbackPorts.h"

PyftpdServer::PyftpdServer(const Options& options)
{
    const char* python = "/usr/bin/python3";
    ::mkdir(RootFolder().c_str(), 0755);
    if (::access(python, X_OK) != 0) {
        m_error = "python3 is not installed";
        return;
    }
    m_port = FreeLoopbackPort();
    std::vector<std::string> argv{python, TVX_TESTS_DIR "/support/pyftpd_server.py", "--port", std::to_string(m_port),
                                  "--root", RootFolder(), "--log", m_dir.Join("pyftpd.log")};
    if (!options.certificateFile.empty())
        argv.insert(argv.end(), {"--cert", options.certificateFile, "--key", options.privateKeyFile});
    try {
        m_child = std::make_unique<ChildProcess>(argv);
    } catch (const std::exception& e) {
        m_error = e.what();
        return;
    }
    std::string line;
    if (!m_child->ReadLine(line, 20000) || line != "ready") {
        m_error = "pyftpdlib did not start (Debian packages python3-pyftpdlib, python3-openssl): " + line;
        return;
    }
    // At most 250 pauses of 20 ms, about 5 s.
    for (int i = 0; i < 250 && !IsListeningOnLoopback(m_port); ++i) ::usleep(20000);
}

PyftpdServer::~PyftpdServer() = default;   // the child is ended with it

std::string PyftpdServer::Log() const
{
    std::ifstream in(m_dir.Join("pyftpd.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> PyftpdServer::Commands() const
{
    std::vector<std::string> out;
    std::ifstream in(m_dir.Join("pyftpd.log"));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("] <- ");
        // The marker is five characters long: in "x] <- NOOP" it is found at 1, and the command
        // starts at 6. Lines without the marker are skipped.
        if (at != std::string::npos) out.push_back(line.substr(at + 5));
    }
    return out;
}
