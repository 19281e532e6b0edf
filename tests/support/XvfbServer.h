// An X server of the test's own (Xvfb on a free display, 1024x768x24 unless
// asked otherwise) for the desktop tests, optionally with the openbox
// window manager on it; both end with the object, or with the test process
// when that dies first.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

class TempDir;

struct XvfbOptions {
    int width = 1024;
    int height = 768;
    // openbox with a configuration of its own in a scratch folder (also its
    // home and cache), running once it has taken the screen.
    bool windowManager = false;
};

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    // Starts the server (and the window manager) and waits until it takes
    // clients; false with the reason (Xvfb missing, it did not start)
    // otherwise.
    bool Start(std::string& error, const XvfbOptions& options = {});
    // ":N" once started.
    const std::string& Display() const { return m_display; }

private:
    bool StartWindowManager(std::string& error);

    pid_t m_pid = -1;
    pid_t m_wmPid = -1;
    std::unique_ptr<TempDir> m_wmHome;
    std::string m_display;
};
