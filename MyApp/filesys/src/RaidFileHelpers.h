// Helpers of the cloud RAID's transfer code over member files in the
// cache folder (store, fetch and the member rebuild).
#pragma once

#include <cstdint>
#include <string>

#include "filesys/CloudRaidFiles.h"
#include "platform/files.h"
#include "platform/handles.h"

namespace raidfile {

// Owns one handle and closes it on leaving the scope. Copying is disabled, as two owners would
// close the same handle twice.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    void Close()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Reset so that the destructor after an explicit Close does nothing.
        h = INVALID_HANDLE_VALUE;
    }
    bool Ok() const { return h != INVALID_HANDLE_VALUE; }
};

inline const WCHAR* NameOf(const WCHAR* path)
{
    // A colon counts as a separator too, so "C:a" gives "a"; a path that ends in a separator gives
    // an empty name.
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':') name = p + 1;
    return name;
}

inline bool ParseCacheName(const std::u16string& cacheName, FILETIME* time, uint64_t* size)
{
    uint32_t piece = 0;
    return ParseRaidFileName(NameOf(cacheName.c_str()), &piece, time, size, nullptr, nullptr) != 0;
}

inline std::u16string PieceOf(const std::u16string& cacheName, uint32_t piece)
{
    // Time and size are read back from the cache name, so the piece's name is built with the same
    // values and just another piece number.
    FILETIME time{};
    uint64_t size = 0;
    ParseCacheName(cacheName, &time, &size);
    std::u16string out;
    BuildRaidFileName(cacheName.c_str(), piece, &time, &size, out);
    return out;
}

inline bool ReadAll(HANDLE file, uint8_t* buffer, uint32_t n)
{
    while (n) {
        DWORD got = 0;
        // Short reads are continued; the end of the file before n bytes counts as failure.
        if (!ReadFile(file, buffer, n, &got, nullptr) || got == 0) return false;
        buffer += got;
        n -= got;
    }
    return true;
}

inline uint64_t FileSizeOf(const WCHAR* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // An unreadable path gives 0, the same as an empty file.
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}


} // namespace raidfile
