// The registry: a file-backed hierarchical store behind the Win32 registry
// functions. Two hives, one file each:
//   HKEY_LOCAL_MACHINE  $TARVENIX_MACHINE_CONFIG_DIR/machine.hive
//                       (default /etc/tarvenix; written by root only)
//   HKEY_CURRENT_USER   $TARVENIX_USER_CONFIG_DIR/user.hive
//                       (default $XDG_CONFIG_HOME/tarvenix, else
//                        ~/.config/tarvenix; folder 0700, file 0600)
// Values of HKEY_LOCAL_MACHINE whose names end in "Pass" or "Password"
// (the settings' passwords) are kept apart in the companion file
// machine-secrets.hive in the same folder, mode 0600, so only root reads
// them; they are read, set and deleted through the same functions (a
// process that may not read the companion gets ERROR_ACCESS_DENIED), are
// not enumerated and not counted by RegQueryInfoKeyW. Such a value still
// found in machine.hive (written before) is read from there and moved over
// by its next write.
// The variables are read at every call, so a test can point them at its
// own folder. Every change rewrites the hive file at once (temporary file,
// fsync, rename) under a flock on "<hive>.lock", so concurrent writers in
// several processes lose nothing; a reader sees another process's change
// on its next call. Key names compare case-insensitively; value data is
// kept exactly as given (no terminator is added or checked).
//
// All functions return ERROR_SUCCESS or a Win32 error: ERROR_FILE_NOT_FOUND
// (no such key or value), ERROR_MORE_DATA (buffer too small; the size is
// returned), ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED
// (handle opened without the right, key with subkeys, file not writable),
// ERROR_INVALID_PARAMETER, ERROR_BAD_PATHNAME, ERROR_KEY_DELETED,
// ERROR_REGISTRY_CORRUPT (the hive file does not parse; it is never
// overwritten then), ERROR_NOT_SUPPORTED (volatile keys), or an errno
// mapped by Win32FromErrno.
#pragma once

#include <string>

#include "platform/errors.h"
#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights of a key handle. The WOW64 view bits are accepted and
// ignored: there is one view here.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 0x1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x2;

// Limits, as Windows has them: key names 255 units, value names 16383,
// 512 levels. A hive file is at most 64 MiB and a value 16 MiB here.
constexpr DWORD kRegMaxKeyName = 255;
constexpr DWORD kRegMaxValueName = 16383;
constexpr DWORD kRegMaxDepth = 512;
constexpr DWORD kRegMaxValueBytes = 16u << 20;
constexpr DWORD kRegMaxHiveBytes = 64u << 20;

struct SECURITY_ATTRIBUTES;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// A missing or empty value name is the key's default value. With data null
// and size given, the size is returned; with a buffer too small,
// ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataBytes);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED otherwise); an empty
// subkey deletes the key itself.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Subkeys in case-insensitive name order, values in the order they were
// first set. nameChars: buffer size in units with the terminator on input,
// the length without it on output.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classChars, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                         LPDWORD values, LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                         LPDWORD securityDescriptorBytes, FILETIME* lastWriteTime);
// Every change is already on disk when its call returns.
LSTATUS RegFlushKey(HKEY key);

// The hive file of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER as the
// environment now names it (UTF-8), or empty for any other key.
std::string RegHiveFilePath(HKEY predefined);
