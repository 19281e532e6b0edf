// File security descriptors: on this system the owner, group, permission
// bits and POSIX access control lists of a file (and the default lists of
// a folder). GetFileSecurityW writes them as one self-relative descriptor
// of the layer's own layout, which SetFileSecurityW takes back; no other
// use of its bytes is made. System access lists have no counterpart and
// are neither read nor written.
#pragma once

#include "platform/security.h"
#include "platform/wintypes.h"

using SECURITY_INFORMATION = DWORD;

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;
constexpr SECURITY_INFORMATION BACKUP_SECURITY_INFORMATION = 0x10000;

constexpr WORD SE_SELF_RELATIVE = 0x8000;

// As Win32: FALSE with ERROR_INSUFFICIENT_BUFFER and *needed set when the
// buffer is too small (a null buffer with length 0 asks for the size).
BOOL GetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                      DWORD length, LPDWORD needed);
// ERROR_INVALID_SECURITY_DESCR for bytes that are no descriptor of the
// layer; owner and group need the right to change them (root).
BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
