// A stand-in of a web service run by python3 for one test suite: HTTPS on
// 127.0.0.1 with a certificate of the suite's own test CA (or plain HTTP
// for a service reached through the connect-to map), its folders in
// a temporary folder, every request in a JSON-lines log, and a control
// endpoint the tests change its behaviour through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

class StandInProcess {
public:
    virtual ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Empty when the stand-in runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // "localhost:port" of the main server.
    std::string Host() const { return "localhost:" + std::to_string(m_port); }
    std::string CaFile() const { return m_ca.CaFile(); }
    std::string LogFile() const { return m_dir.Join("requests.log"); }
    // A POST of a JSON text to the control endpoint; true on 200.
    bool Control(const std::string& json);
    // The log lines written so far, and their removal.
    std::vector<std::string> LogLines() const;
    void ClearLog();

protected:
    StandInProcess() = default;
    // Runs tests/support/<script> with the arguments, the log argument and,
    // with tls, the certificate and key; the first line it prints, or empty.
    std::string Start(const char* script, std::vector<std::string> arguments, bool tls = true);

    TempDir m_dir;
    TestCa m_ca;
    std::string m_error;
    unsigned m_port = 0;
    bool m_tls = true;

private:
    std::unique_ptr<ChildProcess> m_child;
};
