// avahi-daemon for the DNS-SD tests, touching nothing of the machine's:
// a system bus of its own (dbus-daemon with its configuration in the
// scratch folder, its address in DBUS_SYSTEM_BUS_ADDRESS while the fixture
// lives) and the daemon in network and mount namespaces of its own: only a
// loopback interface of its own to talk on, an empty runtime folder, no
// service files or static hosts of the machine, and a name-service
// configuration that asks mDNS for ".local" names and nothing else (no DNS
// server). Services and addresses are published with avahi-publish; every
// process is stopped by its pid. Needs root (the namespaces).
//
// nss-mdns (getaddrinfo of ".local" names) reaches the daemon through its
// runtime folder: a thread that resolves host names holds a Mounts for
// its calls (threads it starts meanwhile see the same).
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class AvahiServer {
public:
    AvahiServer();
    ~AvahiServer();
    AvahiServer(const AvahiServer&) = delete;
    AvahiServer& operator=(const AvahiServer&) = delete;

    // Empty when the daemon runs, else why it does not.
    const std::string& Error() const { return m_error; }
    // The daemon's own host name ("tvxtest.local"), with 127.0.0.1 and ::1.
    static constexpr const char* kHostName = "tvxtest.local";
    std::string BusAddress() const;
    std::string Log() const;

    // Runs avahi-publish with these arguments until the fixture ends or
    // Unpublish; false (with the tool's words in Error) when it does not
    // report the record established. Returns its index for Unpublish.
    int Publish(const std::vector<std::string>& arguments);
    void Unpublish(int index);
    // Ends the daemon (the bus stays), as when the user's is not running.
    void StopDaemon();
    bool DaemonRunning() const { return m_daemon > 0; }

    // The daemon's runtime folder and name-service configuration for the
    // calling thread, from construction to destruction.
    class Mounts {
    public:
        explicit Mounts(const AvahiServer& server);
        ~Mounts();
        Mounts(const Mounts&) = delete;
        Mounts& operator=(const Mounts&) = delete;
        bool Entered() const { return m_entered; }

    private:
        int m_home = -1;   // the thread's namespace before
        int m_cwd = -1;
        bool m_entered = false;
    };

private:
    bool Start();
    bool StartBus();
    bool StartDaemon();
    TempDir m_dir;
    std::string m_error;
    std::string m_busAddress;
    std::string m_savedBus;
    bool m_hadBus = false;
    pid_t m_bus = -1;
    pid_t m_daemon = -1;
    int m_mounts = -1;   // the daemon's mount namespace, kept open
    std::vector<std::unique_ptr<ChildProcess>> m_published;
};
