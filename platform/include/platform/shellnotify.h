// The shell's drive and media notifications over the mount table: the
// registering thread's timer reads /proc/self/mountinfo every 250 ms and
// sends the window its message for each mount point that came or went
// (wParam: two item lists, the mount path and null, valid while the
// message is handled; lParam: the event). Kernel file systems (proc,
// sysfs, cgroups, ...) are left out. A mount of an optical drive is
// SHCNE_MEDIAINSERTED, any other SHCNE_DRIVEADD; an unmount is
// SHCNE_DRIVEREMOVED. Only events asked for are sent, for mount points
// below a watched folder (recursive) or equal to it; the desktop folder
// watches them all. The registering thread needs a message loop.
#pragma once

#include "platform/messages.h"
#include "platform/shellfolders.h"

struct SHChangeNotifyEntry {
    LPCITEMIDLIST pidl;
    BOOL fRecursive;
};

constexpr LONG SHCNE_MEDIAINSERTED = 0x00000020;
constexpr LONG SHCNE_MEDIAREMOVED = 0x00000040;
constexpr LONG SHCNE_DRIVEREMOVED = 0x00000080;
constexpr LONG SHCNE_DRIVEADD = 0x00000100;
constexpr LONG SHCNE_DRIVEADDGUI = 0x00010000;
constexpr LONG SHCNE_INTERRUPT = static_cast<LONG>(0x80000000);

constexpr int SHCNRF_InterruptLevel = 0x0001;
constexpr int SHCNRF_ShellLevel = 0x0002;
constexpr int SHCNRF_RecursiveInterrupt = 0x1000;
constexpr int SHCNRF_NewDelivery = 0x8000;   // not had: the call fails with ERROR_NOT_SUPPORTED

// The registration's id, 0 on failure (no window, no entry, or the
// mount table cannot be read).
ULONG SHChangeNotifyRegister(HWND hwnd, int sources, LONG events, UINT message, int count,
                             const SHChangeNotifyEntry* entries);
// FALSE for an id not registered.
BOOL SHChangeNotifyDeregister(ULONG id);
