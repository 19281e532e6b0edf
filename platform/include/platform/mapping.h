// Shared memory: page-file backed mappings, named ones shared across
// processes through shm_open. Names and folders as for mutexes (mutex.h);
// the memory object is "/tarvenix-<uid>-<folder hash>-<name>" in /dev/shm,
// created owner-only (0600) and refused when it belongs to anybody else or
// others may use it. As on Windows, a named mapping lives while any process
// has it open or mapped: the last one to close removes it, and a mapping
// left by a process that died is replaced by a fresh one.
#pragma once

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/wintypes.h"

struct SECURITY_ATTRIBUTES;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_COMMIT = 0x8000000;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

// file is INVALID_HANDLE_VALUE (the paging file) or an open file without a
// name (ERROR_NOT_SUPPORTED for a named file mapping). A file mapping of
// size 0 covers the whole file (ERROR_FILE_INVALID for an empty file); a
// larger size grows a file opened for writing. A paging-file mapping needs
// a size above 0 (ERROR_INVALID_PARAMETER). On success the last error is
// ERROR_ALREADY_EXISTS when the named mapping was open somewhere (the
// handle is then to that mapping, with its size), else 0.
HANDLE CreateFileMappingW(HANDLE file, const SECURITY_ATTRIBUTES* security, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no process has the mapping open.
HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name);
// bytes 0 maps from the offset to the end. Fails with ERROR_ACCESS_DENIED
// for write access to a read-only mapping or a view beyond the mapping's
// end, ERROR_MAPPED_ALIGNMENT for an offset that is not a multiple of the
// page size.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// ERROR_INVALID_ADDRESS for an address MapViewOfFile did not return.
BOOL UnmapViewOfFile(LPCVOID view);
