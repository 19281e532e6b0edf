// The elevation helper, started by the desktop program through pkexec:
//   TarvenixSvr Session                 frames on standard input, answers
//                                       on standard output, until input ends
//   TarvenixSvr IoControl <n> [<value>] one service command (5 to 9); the
//                                       result as a decimal line
//   TarvenixSvr RegServer <folder> | UnregServer <folder>
//                                       installs or removes its polkit
//                                       actions in that folder
// Before anything is read it checks who started it: its parent's user
// must be the one pkexec names. It reads only the streams it was started
// with; the programs its commands run get neither of them.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "elevation/ElevationServer.h"
#include "foundation/MsgLog.h"
#include "foundation/ProgramGuard.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"
#include "platform/codepage.h"

namespace {

bool ParseNumber(const char* text, DWORD* value)
{
    if (!text || !*text || std::strlen(text) > 10) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

DWORD RunOneCommand(int argc, char** argv, const ElevationCaller& caller)
{
    if (argc < 3 || argc > 4) return ERROR_INVALID_PARAMETER;
    DWORD command = 0, number = 0;
    if (!ParseNumber(argv[2], &command) || (argc == 4 && !ParseNumber(argv[3], &number))) return ERROR_INVALID_PARAMETER;
    // Byte arrays never travel on a command line: only the service commands.
    if (command < 5 || command > 9) return static_cast<DWORD>(E_NOTIMPL);
    ElevationValue value = argc == 4 ? ElevationValue::Of(number) : ElevationValue{};
    return ElevationIoControl(command, value, caller);
}

std::string PolicyText()
{
    static const char* const kClasses[][3] = {
        {"service", "Control the Tarvenix service", "install, start, stop or remove the Tarvenix service"},
        {"account", "Set the account of the Tarvenix service", "change the account the Tarvenix service runs as"},
        {"settings", "Change the machine settings of Tarvenix", "change the machine-wide settings of Tarvenix"},
        {"firewall", "Record the firewall rules of Tarvenix", "record the firewall rules of Tarvenix"},
        {"autostart", "Start Tarvenix at logon", "change how Tarvenix starts at logon"},
    };
    const std::string defaults = "    <defaults><allow_any>no</allow_any><allow_inactive>no</allow_inactive>"
                                 "<allow_active>auth_admin_keep</allow_active></defaults>\n";
    std::string helper = ElevationProgramFolder() + "TarvenixSvr";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
                       "<policyconfig>\n  <vendor>Tarvenix</vendor>\n"
                       "  <action id=\"org.tarvenix.elevation.helper\">\n"
                       "    <description>Run the Tarvenix administrator helper</description>\n"
                       "    <message>Authentication is required to make administrator changes for Tarvenix</message>\n" +
                       defaults + "    <annotate key=\"org.freedesktop.policykit.exec.path\">";
    for (char c : helper) {
        if (c == '&') text += "&amp;";
        else if (c == '<') text += "&lt;";
        else if (c == '>') text += "&gt;";
        else text.push_back(c);
    }
    text += "</annotate>\n  </action>\n";
    for (const auto& c : kClasses)
        text += std::string("  <action id=\"org.tarvenix.elevation.") + c[0] + "\">\n    <description>" + c[1] +
                "</description>\n    <message>Authentication is required to " + c[2] + "</message>\n" + defaults +
                "  </action>\n";
    return text + "</policyconfig>\n";
}

int Register(bool install, const char* folder)
{
    if (!folder || *folder != '/') return ERROR_INVALID_PARAMETER;
    const std::u16string path = WideFromUtf8(std::string(folder) + "/org.tarvenix.elevation.policy");
    if (!install) return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : GetLastError();
    const std::string text = PolicyText();
    return ReplaceFileContentsW(path.c_str(), text.data(), text.size(), 0644) ? 0 : GetLastError();
}

// A private copy of a standard stream; the stream itself then reads or
// writes /dev/null, so that no program a command starts reaches it.
int TakeStream(int fd, int flags)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int nowhere = ::open("/dev/null", flags | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, fd);
        ::close(nowhere);
    }
    return own;
}

void Answer(int fd, DWORD result)
{
    const std::string line = std::to_string(result) + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    GuardProgramStart();
    std::fflush(stdout);
    const int in = TakeStream(0, O_RDONLY);
    const int out = TakeStream(1, O_WRONLY);
    if (in < 0 || out < 0) return 1;
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "RegServer") == 0 || std::strcmp(mode, "UnregServer") == 0) {
        const int e = Register(mode[0] == 'R', argc == 3 ? argv[2] : nullptr);
        Answer(out, static_cast<DWORD>(e));
        return e == 0 ? 0 : 1;
    }
    const bool session = std::strcmp(mode, "Session") == 0 && argc == 2;
    if (!session && std::strcmp(mode, "IoControl") != 0) {
        Answer(out, ERROR_INVALID_PARAMETER);
        return 1;
    }
    ElevationCaller caller;
    if (!IdentifyCaller(&caller)) {
        std::fprintf(stderr, "TarvenixSvr: the starting process is not the user pkexec names\n");
        return 2;
    }
    AppLogOpen();
    if (session) return RunElevationSession(in, out, caller);
    const DWORD result = RunOneCommand(argc, argv, caller);
    AppLogFlush();
    Answer(out, result);
    return result == 0 ? 0 : 1;
}
