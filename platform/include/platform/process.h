// Child processes. A program starts from an argument vector, never from a
// command line that a shell or a parser would split, so no argument can
// change what runs. The handle is a waitable process object: signalled when
// the process has ended, its exit code then readable.
#pragma once

#include <cstddef>
#include <string>

#include "platform/handles.h"
#include "platform/threads.h"   // STILL_ACTIVE
#include "platform/wintypes.h"

// argv[0] names the program: a path, or a name without '/' looked up in
// PATH. The child gets the caller's environment and current folder and
// none of its open descriptors beyond 0-2. Null with the last error set
// when it could not be started.
HANDLE CreateProcessFromArgv(const WCHAR* const* argv, int argc, DWORD* processId = nullptr);
// The same with the child's standard input and output on pipes: *input
// writes to its input, *output reads its output (close-on-exec
// descriptors, which the caller closes; closing *input ends the child's
// input).
HANDLE CreateProcessWithPipes(const WCHAR* const* argv, int argc, int* input, int* output, DWORD* processId = nullptr);
// Runs argv as above to its end, its standard output going into *output
// (the first maxBytes kept, the rest read and dropped); *exitCode as
// GetExitCodeProcess gives it. FALSE with the last error when it could not
// be started.
BOOL RunProcessForOutput(const WCHAR* const* argv, int argc, std::string* output, DWORD* exitCode,
                         size_t maxBytes = 65536);
// STILL_ACTIVE while it runs; then its exit status, or 128 + the signal
// number when a signal ended it.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
DWORD GetProcessId(HANDLE process);
