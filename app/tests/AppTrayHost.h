// A desktop tray for the program under test: a session bus of its own at
// the program's runtime folder (where the program finds it) with the
// layer's test tray host (status notifier watcher) on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/DesktopApp.h"

namespace apptest {

class CAppTrayHost {
public:
    explicit CAppTrayHost(const DesktopApp& app)
    {
        const std::string socket = app.Runtime() + "/bus";
        m_bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
            "--address=unix:path=" + socket});
        std::string address;
        if (!m_bus->ReadLine(address) || address.empty()) {
            error = "dbus-daemon gave no address";
            return;
        }
        m_address = address;
        StartHost();
    }
    // The desktop's tray goes away and comes back (a restarted panel).
    void RestartHost()
    {
        m_host->Kill(15);
        m_host->Wait();
        StartHost();
    }
    ~CAppTrayHost()
    {
        if (m_host) m_host->Kill(15);
        if (m_bus) m_bus->Kill(15);
    }

    // The next line of the host that begins with prefix, "" when none came.
    std::string WaitFor(const std::string& prefix, int timeoutMs = 20000)
    {
        std::string line;
        while (m_host && m_host->ReadLine(line, timeoutMs))
            if (line.rfind(prefix, 0) == 0) return line;
        return "";
    }
    std::string Ask(const std::string& command)
    {
        m_host->WriteLine(command);
        return WaitFor("reply " + command.substr(0, command.find(' ')));
    }

    std::string error;

private:
    void StartHost()
    {
        m_host = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + m_address, "/usr/bin/python3",
            std::string(TVX_SOURCE_DIR) + "/platform/ui/tests/tray/tray_host.py"});
        std::string line;
        if (!m_host->ReadLine(line) || line != "ready") error = "the tray host did not start: " + line;
    }
    std::string m_address;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_host;
};

}   // namespace apptest
