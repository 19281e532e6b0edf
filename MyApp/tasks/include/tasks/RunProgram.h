// Starts a program or script configured by a task or the user and hands
// back its process handle (waitable; the exit code through
// GetExitCodeProcess; the caller closes it).
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// A script file (a first line "#!interpreter [argument]") runs through its
// interpreter; ".bat"/".cmd" and ".ps1" files without that line run
// through /bin/sh and pwsh. Every argument reaches the program exactly as
// given: nothing is run through a shell. With elevate the program starts
// only when this process already has administrator rights (else null with
// ERROR_ELEVATION_REQUIRED). Null when nothing was started.
HANDLE RunProgram(const WCHAR* path, const std::vector<std::u16string>& arguments, int elevate);
// The same with the arguments as one text, split as Windows programs split
// their command lines: blanks separate, double quotes group, \" is a quote.
// An empty path takes the program from the first argument.
HANDLE RunProgram(const WCHAR* path, const WCHAR* arguments, int elevate);

std::vector<std::u16string> SplitArguments(const WCHAR* text);
// The argument vector RunProgram starts for path (the interpreter first for
// scripts); empty when path is empty.
std::vector<std::u16string> ProgramArgv(const WCHAR* path, const std::vector<std::u16string>& arguments);
