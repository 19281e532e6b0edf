/*
 * Moves the file pointer to an absolute offset, then reads, writes or cuts the file there; a
 * transfer counts as successful only when the full byte count went through.
 */
#include "FileBytes.h"


#include "platform/files.h"

bool ReadFileAt(HANDLE file, LONGLONG offset, void* data, DWORD n)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD done = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, data, n, &done, nullptr) && done == n;
}

bool WriteFileAt(HANDLE file, LONGLONG offset, const void* data, DWORD n)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD done = 0;
    // Zero bytes only move the pointer, without a call to WriteFile.
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           (n == 0 || (WriteFile(file, data, n, &done, nullptr) && done == n));
}

bool EndFileAt(HANDLE file, LONGLONG offset)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}
