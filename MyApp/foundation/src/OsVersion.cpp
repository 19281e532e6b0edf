#include "foundation/OsVersion.h"

namespace {

bool Nt(const tagOS_VERSION_STATE& s) { return s.platformId == VER_PLATFORM_WIN32_NT; }

} // namespace

const tagOS_VERSION_STATE& LoadOsVersion()
{
    // Windows 10 22H2, x64 workstation: the newest behaviour everywhere.
    static const tagOS_VERSION_STATE state = {10, 0, 19045, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION, true, 0,
                                              (10u << 8) | 0u, PROCESSOR_ARCHITECTURE_AMD64, true};
    return state;
}

int IsNative64BitWindows() { return LoadOsVersion().is64BitSystem ? 1 : 0; }

int IsWindowsNT4OrLater(const tagOS_VERSION_STATE& s) { return Nt(s) && s.version >= 0x0400; }
int IsWindows2000(const tagOS_VERSION_STATE& s) { return Nt(s) && s.version == 0x0500; }
int IsWindows2000OrLater(const tagOS_VERSION_STATE& s) { return Nt(s) && s.version >= 0x0500; }
int IsWindowsXPOrLater(const tagOS_VERSION_STATE& s) { return Nt(s) && s.version > 0x0500; }
int IsWindowsXP(const tagOS_VERSION_STATE& s)
{
    // 5.2 is also XP: the x64 edition, a workstation without R2.
    return Nt(s) && (s.version == 0x0501 || (s.version == 0x0502 && s.serverR2Metric == 0 && s.extendedInfo &&
                                             s.productType == VER_NT_WORKSTATION));
}
int IsWindowsServer2003(const tagOS_VERSION_STATE& s)
{
    return Nt(s) && s.version == 0x0502 &&
           (s.serverR2Metric != 0 || !s.extendedInfo || s.productType != VER_NT_WORKSTATION);
}
int IsWindowsVistaOrLater(const tagOS_VERSION_STATE& s) { return Nt(s) && s.version >= 0x0600; }
int IsBeforeWindowsVista(const tagOS_VERSION_STATE& s) { return s.version < 0x0600; }
int IsWindows7OrLater(const tagOS_VERSION_STATE& s) { return s.version > 0x0600; }
int IsWindows8OrLater(const tagOS_VERSION_STATE& s) { return s.version > 0x0601; }
int IsWindows10OrLater(const tagOS_VERSION_STATE& s) { return s.version >= 0x0A00; }

int IsWindowsNT4OrLater() { return IsWindowsNT4OrLater(LoadOsVersion()); }
int IsWindows2000() { return IsWindows2000(LoadOsVersion()); }
int IsWindows2000OrLater() { return IsWindows2000OrLater(LoadOsVersion()); }
int IsWindowsXPOrLater() { return IsWindowsXPOrLater(LoadOsVersion()); }
int IsWindowsXP() { return IsWindowsXP(LoadOsVersion()); }
int IsWindowsServer2003() { return IsWindowsServer2003(LoadOsVersion()); }
int IsWindowsVistaOrLater() { return IsWindowsVistaOrLater(LoadOsVersion()); }
int IsBeforeWindowsVista() { return IsBeforeWindowsVista(LoadOsVersion()); }
int IsWindows7OrLater() { return IsWindows7OrLater(LoadOsVersion()); }
int IsWindows8OrLater() { return IsWindows8OrLater(LoadOsVersion()); }
int IsWindows10OrLater() { return IsWindows10OrLater(LoadOsVersion()); }
