/*
 * Drives the real program on an X server of its own: the constructor makes the scratch folders and
 * starts the server, Environment names both to whatever is launched, and Start and RunToEnd launch
 * with little beyond that environment. Windows, input and screenshots go through command-line
 * tools on that display, whose printed text is parsed here. The waits poll against a steady clock
 * and look at their condition before the deadline, so a timeout of 0 still gets one look. The
 * constructor can only record a failed server start, so ask Ready before the rest.
 */
#include "support/DesktopApp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "platform/registry.h"
#include "support/ToolRun.h"
#include "tasks/ProductKeys.h"

namespace {

// Inside single quotes the shell expands nothing; a quote in the text closes them, adds an escaped
// one and opens them again: it's becomes 'it'\''s'. An empty string becomes '' and so stays an
// argument.
std::string DesktopQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool DesktopDeadlinePassed(std::chrono::steady_clock::time_point until)
{
    return std::chrono::steady_clock::now() >= until;
}

// A short pause between two looks at a condition.
void DesktopPoll() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// No automatic update or promotion check at start: it would reach out and
// show its popup whatever the test does (a test that wants one sets the
// values first). Written before a start where missing.
void TurnOffStartChecks(const std::string& folder)
{
    // Without the folder nothing is written, and no start creates it as a side effect.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    const char* was = std::getenv("TARVENIX_USER_CONFIG_DIR");
    // Copied before setenv, which may invalidate the pointer getenv gave; afterwards the pointer
    // only tells whether the variable was set. The registry calls below run in this process, so
    // the variable has to name the program's settings folder while they do.
    const std::string before = was ? was : "";
    ::setenv("TARVENIX_USER_CONFIG_DIR", folder.c_str(), 1);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        const DWORD off = 0;
        for (const char16_t* name : {u"CheckNewVersion", u"CheckPromotion"}) {
            DWORD type = 0, value = 0, size = sizeof value;
            // Only a value that cannot be read is written as 0: a test that stored 1 before the
            // start keeps its 1.
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
                RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
        }
        // The reader is another process started right after this, so the values are flushed before
        // the key is closed.
        RegFlushKey(key);
        RegCloseKey(key);
    }
    // A variable that was set but empty is put back as empty, one that was not set is removed.
    if (was) ::setenv("TARVENIX_USER_CONFIG_DIR", before.c_str(), 1);
    else ::unsetenv("TARVENIX_USER_CONFIG_DIR");
}

}   // namespace

DesktopApp::DesktopApp(std::string program, int screenWidth, int screenHeight) : m_program(std::move(program))
{
    // The runtime folder must be open to its owner alone, which 0700 gives.
    for (const char* sub : {"home", "user-data", "user-config", "machine-data", "machine-config", "runtime"})
        ::mkdir(m_dir.Join(sub).c_str(), 0700);
    XvfbOptions options;
    options.windowManager = true;
    options.width = screenWidth;
    options.height = screenHeight;
    m_xvfb.Start(m_error, options);
}

// The members outlive this body, so the scratch folder still exists while the service is removed.
// A service that was installed but failed to start is removed too.
DesktopApp::~DesktopApp()
{
    if (!m_service.empty()) RunTool(ServiceCommand("UnInstall T:30000") + " >/dev/null 2>&1");
}

std::string DesktopApp::ServiceCommand(const std::string& args) const
{
    // env -i empties the environment, so the service sees PATH and the harness's variables only.
    // args is added unquoted: "UnInstall T:30000" arrives as two arguments, and anything special
    // to the shell must come quoted already.
    std::string command = "/usr/bin/env -i";
    if (const char* path = std::getenv("PATH")) command += " " + DesktopQuote(std::string("PATH=") + path);
    for (const std::string& v : Environment()) command += " " + DesktopQuote(v);
    return command + " " + DesktopQuote(m_service) + " " + args;
}

bool DesktopApp::StartService(const std::string& serviceProgram, std::string& error)
{
    // The service's clients reach its run folder through the scratch folder.
    ::chmod(m_dir.Path().c_str(), 0755);
    // Set before the first command, because ServiceCommand reads it. A failed Install clears it
    // again, which keeps the destructor from removing what was never installed; a failed Start
    // leaves it set.
    m_service = serviceProgram;
    std::string out;
    RunTool(ServiceCommand("Install") + " 2>&1", &out);
    // Install is judged by its message alone, Start by its exit status as well.
    if (out.find("Install service successfully.") == std::string::npos) {
        error = "TarvenixSvc Install: " + out;
        m_service.clear();
        return false;
    }
    out.clear();
    if (RunTool(ServiceCommand("Start") + " 2>&1", &out) != 0 || out.find("Start service successfully.") == std::string::npos) {
        error = "TarvenixSvc Start: " + out;
        return false;
    }
    return true;
}

bool DesktopApp::Ready(std::string& error) const
{
    error = m_error;
    return m_error.empty() && !m_xvfb.Display().empty();
}

std::vector<std::string> DesktopApp::Environment(int dpi) const
{
    // Qt is held to the X server even where the test itself runs in a Wayland session, and the
    // fixed locale keeps the texts the same on each machine.
    return {"HOME=" + m_dir.Join("home"),
            "DISPLAY=" + m_xvfb.Display(),
            "QT_QPA_PLATFORM=xcb",
            "QT_FONT_DPI=" + std::to_string(dpi),
            "XDG_RUNTIME_DIR=" + m_dir.Join("runtime"),
            // The session bus is the test's own (made there by a test that
            // wants one): never one started on demand in the shared /tmp.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_dir.Join("runtime") + "/bus",
            "TARVENIX_RUNTIME_DIR=" + m_dir.Join("runtime"),
            "TARVENIX_USER_DATA_DIR=" + UserData(),
            "TARVENIX_USER_CONFIG_DIR=" + m_dir.Join("user-config"),
            "TARVENIX_MACHINE_DATA_DIR=" + MachineData(),
            "TARVENIX_MACHINE_CONFIG_DIR=" + m_dir.Join("machine-config"),
            "TARVENIX_SERVICE_RUN_DIR=" + ServiceRun(),
            "LANG=C.UTF-8"};
}

void DesktopApp::ShareEnvironment() const
{
    for (const std::string& v : Environment()) {
        // Split at the first '=' only, since a value may hold more:
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/x/bus gives the value unix:path=/x/bus.
        const size_t eq = v.find('=');
        ::setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
}

std::unique_ptr<ChildProcess> DesktopApp::Start(const std::vector<std::string>& args, int dpi,
                                                const std::vector<std::string>& environment) const
{
    // A start as another user leaves the settings file to that user.
    if (args.empty() || args[0] != "/usr/bin/setpriv") TurnOffStartChecks(m_dir.Join("user-config"));
    // env takes words with '=' as variables up to the first one without, which is the command. So
    // each variable has to be added before the program or setpriv.
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    if (const char* path = std::getenv("PATH")) argv.push_back(std::string("PATH=") + path);
    for (const std::string& v : Environment(dpi)) argv.push_back(v);
    // env applies its words in order, so an entry here replaces the harness's variable of the same
    // name.
    argv.insert(argv.end(), environment.begin(), environment.end());
    if (!args.empty() && args[0] == "/usr/bin/setpriv") {
        // That user cannot enter this user's runtime folder: one of its own
        // in the scratch folder, or the toolkit makes /tmp/runtime-<user>.
        for (const std::string& a : args)
            if (a.rfind("--reuid=", 0) == 0) {
                // 8 is the length of "--reuid=": "--reuid=1001" gives 1001.
                const unsigned uid = static_cast<unsigned>(std::stoul(a.substr(8)));
                const std::string runtime = m_dir.Join("runtime-" + std::to_string(uid));
                struct stat scratch {};
                // Adds search permission for group and others: 0700 becomes 0711, so the other
                // user can pass through to a known path but not list the folder.
                if (::stat(m_dir.Path().c_str(), &scratch) == 0) ::chmod(m_dir.Path().c_str(), (scratch.st_mode & 07777) | 0011);
                ::mkdir(runtime.c_str(), 0700);
                // Group -1 leaves the group as it is. Changing the owner needs privilege; without
                // it the folder stays this user's.
                if (::chown(runtime.c_str(), uid, static_cast<gid_t>(-1)) == 0) ::chmod(runtime.c_str(), 0700);
                // Comes after the harness's and the caller's entries, so it wins over both.
                argv.push_back("XDG_RUNTIME_DIR=" + runtime);
            }
        argv.insert(argv.end(), args.begin(), args.end());
        // setpriv's own arguments end with "--"; the program follows.
        for (size_t i = 0; i < argv.size(); ++i)
            if (argv[i] == "--") {
                // The program goes directly behind the first "--": {"--", "a"} becomes {"--",
                // program, "a"}. Stopping there leaves a "--" among the program's own arguments
                // alone.
                argv.insert(argv.begin() + static_cast<long>(i) + 1, m_program);
                break;
            }
    } else {
        argv.push_back(m_program);
        argv.insert(argv.end(), args.begin(), args.end());
    }
    return std::make_unique<ChildProcess>(argv);
}

std::vector<std::string> DesktopApp::AsOtherUser(unsigned uid, const std::vector<std::string>& args) const
{
    // Start recognises such a launch by this exact first word and needs the "--" to find the
    // program's place, so change them together.
    std::vector<std::string> v{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                               "--clear-groups", "--"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

int DesktopApp::RunToEnd(const std::vector<std::string>& args, int timeoutMs, int dpi) const
{
    auto child = Start(args, dpi);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Ended (a zombie not yet reaped, which Wait then reaps) or gone.
    const std::string stat = "/proc/" + std::to_string(child->Pid()) + "/stat";
    for (;;) {
        // Opened afresh for each look. The line starts with the pid, the name in parentheses and
        // the state, so reading the state as the third word relies on a name without blanks.
        std::ifstream in(stat);
        std::string pid, name, state;
        if (!(in >> pid >> name >> state) || state == "Z") return child->Wait();
        if (DesktopDeadlinePassed(until)) break;
        DesktopPoll();
    }
    // Signal 9 cannot be caught, so the Wait after it comes to an end and reaps the process.
    child->Kill(9);
    child->Wait();
    return -1;
}

int DesktopApp::Xdotool(const std::string& args, std::string* output) const
{
    // args reaches the shell as it stands, so callers quote titles and other free text themselves,
    // as Windows does.
    return RunTool("DISPLAY=" + m_xvfb.Display() + " xdotool " + args + " 2>/dev/null", output);
}

std::vector<std::string> DesktopApp::Windows(const std::string& titleRegex) const
{
    std::string out;
    Xdotool("search --onlyvisible --name " + DesktopQuote(titleRegex), &out);
    std::vector<std::string> ids;
    std::istringstream in(out);
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

std::string DesktopApp::WaitForWindow(const std::string& titleRegex, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto ids = Windows(titleRegex);
        if (!ids.empty()) return ids.front();
        if (DesktopDeadlinePassed(until)) return {};
        DesktopPoll();
    }
}

bool DesktopApp::WaitForNoWindow(const std::string& titleRegex, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The first look without a match ends the wait, so wait for the window to appear before
    // waiting for it to go.
    while (!Windows(titleRegex).empty()) {
        if (DesktopDeadlinePassed(until)) return false;
        DesktopPoll();
    }
    return true;
}

int DesktopApp::VisibleWindowCount() const { return static_cast<int>(VisibleWindows().size()); }

std::vector<std::string> DesktopApp::VisibleWindows() const
{
    std::string out;
    Xdotool("search --onlyvisible --name ''", &out);
    std::istringstream in(out);
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

std::string DesktopApp::WaitForNewWindow(const std::vector<std::string>& before, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // before has to be taken ahead of the action that opens the window, or the new one is
        // already in it.
        for (const std::string& id : VisibleWindows())
            if (std::find(before.begin(), before.end(), id) == before.end()) return id;
        if (DesktopDeadlinePassed(until)) return {};
        DesktopPoll();
    }
}

bool DesktopApp::WaitForWindowCount(int n, bool above, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int count = VisibleWindowCount();
        // With n = 2, above waits for 3 or more and its opposite for 2 or fewer, so one count
        // taken beforehand serves both opening and closing.
        if (above ? count > n : count <= n) return true;
        if (DesktopDeadlinePassed(until)) return false;
        DesktopPoll();
    }
}

std::string DesktopApp::WindowTitle(const std::string& window) const
{
    std::string out;
    Xdotool("getwindowname " + window, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool DesktopApp::Geometry(const std::string& window, int& x, int& y, int& w, int& h) const
{
    // xwininfo's absolute corner: xdotool's position holds the window
    // manager's frame offset twice.
    std::string out;
    if (RunTool("DISPLAY=" + m_xvfb.Display() + " xwininfo -id " + DesktopQuote(window) + " 2>/dev/null", &out) != 0)
        return false;
    std::istringstream in(out);
    int got = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // "  Width: 640" gives the key "Width" and the value 640. Whole keys are compared, so the
        // "Relative upper-left" lines do not count.
        const size_t first = line.find_first_not_of(' ');
        const std::string key = line.substr(first, colon - first);
        const int v = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X") x = v, ++got;
        else if (key == "Absolute upper-left Y") y = v, ++got;
        else if (key == "Width") w = v, ++got;
        else if (key == "Height") h = v, ++got;
    }
    // All four values must have been found; on false some of the outputs may already be changed.
    return got == 4;
}

std::string DesktopApp::Log() const
{
    // A log that does not exist yet reads as "", so the waits simply go on.
    std::ifstream in(MachineData() + "/service.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool DesktopApp::WaitForLog(const std::string& text, int count, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string log = Log();
        int seen = 0;
        // Counts occurrences from the start of the log, older ones included: to wait for a new
        // one, pass the number already there plus 1.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (DesktopDeadlinePassed(until)) return false;
        DesktopPoll();
    }
}

bool DesktopApp::MatchesGolden(const std::string& window, const std::string& goldenFolder, const std::string& name,
                               std::string& report, long maxPixels) const
{
    const std::string shot = m_dir.Join(name);
    const std::string before = m_dir.Join("previous-" + name);
    const std::string golden = goldenFolder + "/" + name;
    const bool update = std::getenv("TVX_UPDATE_GOLDEN") != nullptr;
    // Until the shot matches (a window still being painted does not), or,
    // writing the golden, until two shots in a row are equal and painted
    // (more than one colour).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string out;
    for (int i = 0;; ++i) {
        out.clear();
        if (RunTool("DISPLAY=" + m_xvfb.Display() + " import -window " + window + " " + DesktopQuote(shot) + " 2>&1",
                    &out) != 0) {
            report = "import failed: " + out;
            return false;
        }
        if (update) {
            std::string colours;
            RunTool("identify -format %k " + DesktopQuote(shot), &colours);
            // The first pass has no earlier shot of this call to compare with. Afterwards exit
            // status 0 means that the two shots are equal.
            if (i > 0 && std::atol(colours.c_str()) > 1 &&
                RunTool("compare -metric AE " + DesktopQuote(before) + " " + DesktopQuote(shot) + " null: 2>/dev/null") ==
                    0) {
                ::mkdir(goldenFolder.c_str(), 0755);
                RunTool("cp " + DesktopQuote(shot) + " " + DesktopQuote(golden));
            }
            // Must follow the comparison above, which needs the shot of the pass before.
            RunTool("cp " + DesktopQuote(shot) + " " + DesktopQuote(before));
        }
        out.clear();
        const int rc = RunTool("compare -metric AE -fuzz 10% " + DesktopQuote(golden) + " " + DesktopQuote(shot) +
                                   " null: 2>&1",
                               &out);
        report = name + ": " + out + " differing pixels (shot " + shot + ")";
        // compare exits with 0 for alike, 1 for different and 2 for an error, whose text could
        // otherwise read as 0 pixels. With maxPixels 200, status 1 and a count of 150 pass, 201
        // tries again.
        if ((rc == 0 || rc == 1) && std::atol(out.c_str()) <= maxPixels) return true;
        if (DesktopDeadlinePassed(until)) {
            // Kept for looking at (TVX_UI_SHOT_DIR, as the kit's tests do).
            if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp " + DesktopQuote(shot) + " " + DesktopQuote(keep));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool DesktopApp::FileViewButton(unsigned id, int& x, int& y) const
{
    const std::string log = Log();
    const size_t line = log.rfind("File view buttons:");
    if (line == std::string::npos) return false;
    // Cut at the line's end so that no later line can match; a last line without a newline is
    // taken whole.
    const std::string tail = log.substr(line, log.find('\n', line) - line);
    std::smatch m;
    // The blank and the '@' enclose the whole id: in " 112@5,6 12@30,-4" the id 12 finds 30,-4 and
    // not the entry of 112.
    if (!std::regex_search(tail, m, std::regex(" " + std::to_string(id) + "@(-?\\d+),(-?\\d+)"))) return false;
    x = std::stoi(m[1]);
    y = std::stoi(m[2]);
    return true;
}
