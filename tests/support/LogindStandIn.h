// A system bus of the test's own (dbus-daemon in the test's folder, never
// the machine's) with python3-dbusmock's logind on it, or with nothing, for
// tests of powering off and locking. Calls land in a log file.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

class CLogindStandIn {
public:
    // folder: the test's scratch folder. "" in error when it runs.
    CLogindStandIn(const std::string& folder, bool withLogind)
    {
        m_bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
            "--address=unix:path=" + folder + "/system_bus"});
        if (!m_bus->ReadLine(address) || address.empty()) {
            error = "dbus-daemon gave no address";
            return;
        }
        if (!withLogind) return;
        m_calls = folder + "/logind-calls.log";
        m_logind = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + address, "/usr/bin/python3", "-m", "dbusmock", "--system",
            "--template", "logind", "-l", m_calls});
        // Up once its name answers.
        ChildProcess probe({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + address, "/usr/bin/gdbus", "wait", "--system",
                            "--timeout", "20", "org.freedesktop.login1"});
        if (probe.Wait() != 0) error = "the stand-in logind did not come up";
    }
    ~CLogindStandIn()
    {
        if (m_logind) m_logind->Kill(15);
        if (m_bus) m_bus->Kill(15);
    }
    // The calls logind heard, one a line ("... PowerOff False").
    std::string Calls() const
    {
        std::ifstream in(m_calls);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string address;
    std::string error;

private:
    std::unique_ptr<ChildProcess> m_bus, m_logind;
    std::string m_calls;
};
