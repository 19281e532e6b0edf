// An X server of the test's own (Xvfb on a free display, 1024x768x24) for
// the desktop tests; it ends with the object, or with the test process
// when that dies first.
#pragma once

#include <string>
#include <sys/types.h>

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    // Starts the server and waits until it takes clients; false with the
    // reason (Xvfb missing, it did not start) otherwise.
    bool Start(std::string& error);
    // ":N" once started.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
