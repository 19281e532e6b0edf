// Where the system is installed and where its service program lives.
#pragma once

#include "platform/wintypes.h"

// The service program's file name in the program folder.
constexpr const WCHAR* kServiceProgramName = u"TarvenixSvc";

// "InstallDir" of the machine-wide product key (at most 260 characters),
// else the running program's folder, with a trailing separator. The
// length; with a null buffer only the length. When the length is not
// smaller than size, the empty text and 0.
int GetInstallDir(WCHAR* buffer, int size);
// The program folder followed by the service program's name; the length,
// or 0 (empty text) when the program folder is not known or the path does
// not fit.
int GetServiceExePath(WCHAR* buffer, int size);
