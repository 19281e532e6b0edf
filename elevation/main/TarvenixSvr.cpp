// The elevation helper: TarvenixSvr IoControl <command> [<value>]. Runs the
// command with the rights it was started with (pkexec makes them root's)
// and prints the result as a decimal number on a line of its own.
//
// Commands 5 to 9 are the service-control kinds 1 to 5 (9 sends the value
// as the control code, 128 without one). Every other command answers
// E_NOTIMPL; a malformed number answers ERROR_INVALID_PARAMETER.
#include <cstdio>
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
    const DWORD result = Execute(argc, argv);
    std::printf("%u\n", result);
    return result == 0 ? 0 : 1;
}
