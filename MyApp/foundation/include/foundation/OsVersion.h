// Which Windows version the program runs on, as the callers ask it. On
// this system the answers are those of a current 64-bit Windows 10 or
// later workstation (version 10.0, NT platform, x64), so every branch
// taken for modern systems is taken; what the kernel and distribution
// really are is told by the operating-system texts, not here.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_SERVER = 3;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct tagOS_VERSION_STATE {
    DWORD majorVersion;
    DWORD minorVersion;
    DWORD buildNumber;
    DWORD platformId;
    BYTE productType;
    bool extendedInfo;       // the extended record was available
    int serverR2Metric;      // what SM_SERVERR2 answers
    DWORD version;           // major * 256 + minor
    WORD architecture;       // native processor architecture
    bool is64BitSystem;      // architecture 9
};

// Fills the process's state once; later calls return at once.
const tagOS_VERSION_STATE& LoadOsVersion();
int IsNative64BitWindows();

// Each predicate on the process's state, and on a given state.
int IsWindowsNT4OrLater();
int IsWindows2000();
int IsWindows2000OrLater();
int IsWindowsXPOrLater();
int IsWindowsXP();
int IsWindowsServer2003();
int IsWindowsVistaOrLater();
int IsBeforeWindowsVista();
int IsWindows7OrLater();
int IsWindows8OrLater();
int IsWindows10OrLater();

int IsWindowsNT4OrLater(const tagOS_VERSION_STATE& s);
int IsWindows2000(const tagOS_VERSION_STATE& s);
int IsWindows2000OrLater(const tagOS_VERSION_STATE& s);
int IsWindowsXPOrLater(const tagOS_VERSION_STATE& s);
int IsWindowsXP(const tagOS_VERSION_STATE& s);
int IsWindowsServer2003(const tagOS_VERSION_STATE& s);
int IsWindowsVistaOrLater(const tagOS_VERSION_STATE& s);
int IsBeforeWindowsVista(const tagOS_VERSION_STATE& s);
int IsWindows7OrLater(const tagOS_VERSION_STATE& s);
int IsWindows8OrLater(const tagOS_VERSION_STATE& s);
int IsWindows10OrLater(const tagOS_VERSION_STATE& s);
