// The service's data folder: the machine-wide data folder of the platform
// layer (GetMachineDataFolder: /var/lib/tarvenix, or
// $TARVENIX_MACHINE_DATA_DIR), standing for the product's folder of the
// common application data. It holds the service's project "service.qmvr"
// (or a legacy "service.knf") with its companion files and the
// application log "service.log".
//
// The folder is created owner-only (0700). Because the service runs the
// programs a service task names, a folder others could write to is never
// used: write bits for group and others are removed, and when that is not
// possible (or the folder is a link) the paths stay empty.
//
// On the first start of a new product year the service project is copied
// from the newest older installation. Data of older installations brought
// over from Windows keeps the Windows layout below the parent of the
// machine data folder: "<parent>/Quorbel/Tarvenix 2025/" ... "Tarvenix
// 2008/" (project "service.qmvr", else "service.knf"), and last
// "<parent>/Quorbel/Kestrane/" ("service.knf" only). Nothing is moved,
// deleted or overwritten.
#pragma once

#include <string>

#include "platform/wintypes.h"

// 1 when both paths are set (at once when the service task-file path is
// already set), 0 when the data folder cannot be had or is not safe.
int LocateServiceTaskFile();
std::u16string GetServiceLogPath();

// The folder of an older installation searched by LocateServiceTaskFile:
// index 0 to 17 the editions 2025 down to 2008, 18 the "Kestrane" one;
// empty otherwise. With a trailing '/'.
std::u16string GetOlderServiceDataFolder(int index);
