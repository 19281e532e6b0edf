// The desktop program TarvenixApp as a user meets it, for the tests of its
// windows: an X server of its own (XvfbServer) with openbox, a home and
// TARVENIX_* folders of its own (the user's and the machine's data and
// settings, the runtime folder) inside the test's scratch folder, starts of
// the real program with arguments, xdotool input, waits for windows and
// log lines, and `import -window` screenshots against the test's golden
// images (ImageMagick's compare; TVX_UPDATE_GOLDEN=1 writes them).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

class DesktopApp {
public:
    // program: the TarvenixApp file. The X server (of the size given) and
    // openbox start at once.
    explicit DesktopApp(std::string program, int screenWidth = 1024, int screenHeight = 768);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Later starts run this program file (a copy in the scratch folder,
    // say, with files of its own beside it).
    void SetProgram(std::string program) { m_program = std::move(program); }
    const std::string& Program() const { return m_program; }
    // The service TarvenixSvc (its program file) installed and started in
    // the harness's folders, as service/tests' ServiceEnv lays them out
    // (machine data and settings, the run folder, the runtime folder), so
    // that the program's windows act through the real service; false with
    // the reason. The destructor stops and removes it.
    bool StartService(const std::string& serviceProgram, std::string& error);
    std::string ServiceRun() const { return m_dir.Join("run"); }
    // The server runs; false with the reason.
    bool Ready(std::string& error) const;
    const std::string& Display() const { return m_xvfb.Display(); }
    const std::string& Root() const { return m_dir.Path(); }
    std::string UserData() const { return m_dir.Join("user-data"); }
    std::string MachineData() const { return m_dir.Join("machine-data"); }
    std::string Runtime() const { return m_dir.Join("runtime"); }
    // NAME=value for every variable the program gets.
    std::vector<std::string> Environment(int dpi = 96) const;
    // Makes this process see the program's folders (the registry hive,
    // shared objects, other processes' windows) as the program does.
    void ShareEnvironment() const;

    // A start of the program with the arguments at the dpi; environment:
    // NAME=value beside (or over) the harness's.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, int dpi = 96,
                                        const std::vector<std::string>& environment = {}) const;
    // A start that must end by itself: its exit status, -1 when it did not
    // end within timeoutMs (it is killed then).
    int RunToEnd(const std::vector<std::string>& args, int timeoutMs = 20000, int dpi = 96) const;
    // The command line of a start as another user (setpriv with that uid
    // and gid, a home of its own).
    std::vector<std::string> AsOtherUser(unsigned uid, const std::vector<std::string>& args) const;

    // The X window id of the first visible window whose title matches the
    // regular expression, "" when none came within timeoutMs.
    std::string WaitForWindow(const std::string& titleRegex, int timeoutMs = 20000) const;
    // Until no visible window's title matches; false when one still does.
    bool WaitForNoWindow(const std::string& titleRegex, int timeoutMs = 20000) const;
    // The visible windows' ids whose title matches.
    std::vector<std::string> Windows(const std::string& titleRegex) const;
    std::string WindowTitle(const std::string& window) const;
    // Every visible X window, named or not (a drop-down list counts), and
    // a wait until their count is above (or, below false, at most) n.
    int VisibleWindowCount() const;
    std::vector<std::string> VisibleWindows() const;
    // A visible window that is not among before (a drop-down just opened),
    // "" when none came within timeoutMs.
    std::string WaitForNewWindow(const std::vector<std::string>& before, int timeoutMs = 5000) const;
    bool WaitForWindowCount(int n, bool above, int timeoutMs = 5000) const;
    // x, y, width, height of the window on the screen.
    bool Geometry(const std::string& window, int& x, int& y, int& w, int& h) const;
    // xdotool with the arguments on this display; its exit status.
    int Xdotool(const std::string& args, std::string* output = nullptr) const;

    // The application log's text, and a wait for a line that contains text
    // (the count-th such line).
    std::string Log() const;
    bool WaitForLog(const std::string& text, int count = 1, int timeoutMs = 20000) const;
    // The point in the task file view of a button its last "File view
    // buttons:" log line names; false when none is logged.
    bool FileViewButton(unsigned id, int& x, int& y) const;

    // import -window of the window into the scratch folder; compared with
    // goldenFolder/name (at most maxPixels differing at 10% fuzz), written
    // there instead with TVX_UPDATE_GOLDEN=1. The shot stays in the scratch
    // folder for looking at; report says what differed.
    bool MatchesGolden(const std::string& window, const std::string& goldenFolder, const std::string& name,
                       std::string& report, long maxPixels = 200) const;

private:
    // The service program with the arguments, in the harness's environment.
    std::string ServiceCommand(const std::string& args) const;
    std::string m_program;
    TempDir m_dir;
    XvfbServer m_xvfb;
    std::string m_error;
    std::string m_service;   // the started service's program file
};
