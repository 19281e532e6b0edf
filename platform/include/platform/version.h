// Version resources in the Win32 shape. The program file's version
// resource is the VERSIONINFO of the resources the program embeds
// (lang/TarvenixApp.rc); a language module (.res file) answers with its
// own. Other files have none (ERROR_RESOURCE_TYPE_NOT_FOUND, 1813).
#pragma once

#include "platform/wintypes.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The bytes the version block needs, or 0 with the last error set. The
// program file is the running program (/proc/self/exe, as
// GetModuleFileNameW of the program module gives it).
DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// Only the root query "\" is answered: the VS_FIXEDFILEINFO of the block.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
