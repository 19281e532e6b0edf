// The elevation helper: TarvenixSvr IoControl <command> [<value>]. Runs the
// command with the rights it was started with (pkexec makes them root's)
// and prints the result as a decimal number on a line of its own.
//
// Commands 5 to 9 are the service-control kinds 1 to 5 (9 sends the value
// as the control code, 128 without one). Every other command answers
// E_NOTIMPL; a malformed number answers ERROR_INVALID_PARAMETER.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <string>

#include "foundation/MsgLog.h"
#include "foundation/ProgramGuard.h"
#include "foundation/ServiceControl.h"
#include "platform/errors.h"

namespace {

constexpr DWORD kDefaultControl = 128;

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

DWORD Execute(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || std::strcmp(argv[1], "IoControl") != 0) return ERROR_INVALID_PARAMETER;
    DWORD command = 0, value = kDefaultControl;
    if (!ParseNumber(argv[2], &command) || (argc == 4 && !ParseNumber(argv[3], &value))) return ERROR_INVALID_PARAMETER;
    if (command < 5 || command > 9) return static_cast<DWORD>(E_NOTIMPL);
    const DWORD e = ControlServiceByKind(static_cast<int>(command - 4), value);
    AppLogFlush();
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    GuardProgramStart();
    // The programs the command starts print their own lines: the answer on
    // standard output is the result alone, which the caller reads.
    std::fflush(stdout);
    const int answer = ::dup(1);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (answer >= 0 && nowhere >= 0) ::dup2(nowhere, 1);
    if (nowhere >= 0) ::close(nowhere);
    const DWORD result = Execute(argc, argv);
    if (answer >= 0) {
        ::dup2(answer, 1);
        ::close(answer);
    }
    std::printf("%u\n", result);
    return result == 0 ? 0 : 1;
}
