// The product's data folders on Linux, in place of the common and the
// per-user application-data folders with the product's folder below them.
// Each is returned with a trailing '/'.
//   machine-wide: $TARVENIX_MACHINE_DATA_DIR, else /var/lib/tarvenix
//   per user:     $TARVENIX_USER_DATA_DIR, else $XDG_DATA_HOME/tarvenix
//                 (when absolute), else ~/.local/share/tarvenix
// The environment is read on every call, so a test can move them.
#pragma once

#include <string>

#include "platform/wintypes.h"

std::u16string GetMachineDataFolder();
// With create, missing folders of the per-user path are made, owner-only
// (0700), as the desktop program does at start-up.
std::u16string GetUserDataFolder(bool create);
