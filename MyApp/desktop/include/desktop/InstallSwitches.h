// The desktop program's "install" and "uninstall" switches: the set-up
// step of installing or removing the system, after which the program ends
// without showing a window.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// The main window's command that restores it and brings it to the front.
constexpr unsigned kCommandRestoreMainWindow = 1048;

// Installs the service (ServiceControlElevated, kind 3), then starts the
// program's own file again without arguments and without elevation.
void RunInstallSwitch();
// What starts the program again: RunProgram unless one is set (tests).
using ProgramStarter = HANDLE (*)(const WCHAR* path, const std::vector<std::u16string>& arguments, int elevate);
void SetProgramStarter(ProgramStarter starter);
// Stops and removes the service, closes every running instance (WM_CLOSE
// up to ten times, a second apart; then asks the user, OK looks again,
// Cancel goes on) and deletes "TarvenixApp.0000" in the install folder.
void RunUninstallSwitch();
