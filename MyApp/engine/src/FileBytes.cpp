#include "FileBytes.h"

#include <algorithm>
#include <vector>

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
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           (n == 0 || (WriteFile(file, data, n, &done, nullptr) && done == n));
}

bool EndFileAt(HANDLE file, LONGLONG offset)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool MoveFileBytesDown(HANDLE file, LONGLONG from, LONGLONG to, LONGLONG count)
{
    if (count <= 0 || from == to) return true;
    constexpr LONGLONG kChunk = 65536;
    std::vector<char> chunk(static_cast<size_t>(std::min(count, kChunk)));
    // Front to back: a chunk is read before the writes reach it.
    for (LONGLONG done = 0; done < count;) {
        const DWORD n = static_cast<DWORD>(std::min(count - done, kChunk));
        if (!ReadFileAt(file, from + done, chunk.data(), n) || !WriteFileAt(file, to + done, chunk.data(), n))
            return false;
        done += n;
    }
    return true;
}
