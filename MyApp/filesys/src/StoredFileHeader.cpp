/*
 * Recognises encrypted files and zip archives by their first bytes and reports the original size
 * those bytes record. The encrypted form is tried before the zip form, and the result code tells
 * which one matched. The probe by path reads the start of a file and passes it to the same zip
 * check.
 */
#include "filesys/StoredFileHeader.h"

#include "filesys/CryptFile.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"

static uint32_t LittleEndian32(const BYTE* p)
{
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int ParseZipLocalHeader(const BYTE* bytes, DWORD length, uint64_t* uncompressed, uint64_t* compressed, void*)
{
    // A zip local header has 30 fixed bytes; at least one more, the start of the name, is
    // required.
    if (!bytes || length <= 30) return 0;
    if (bytes[0] != 0x50 || bytes[1] != 0x4B || bytes[2] != 0x03 || bytes[3] != 0x04) return 0;
    // The compressed size is at offset 18 and the uncompressed size at 22, both 32 bits wide.
    if (compressed) *compressed = LittleEndian32(bytes + 18);
    if (uncompressed) *uncompressed = LittleEndian32(bytes + 22);
    return 1;
}

int ParseStoredFileHeader(const BYTE* bytes, DWORD length, uint64_t* size, void*, void*)
{
    ULONGLONG original = 0;
    if (bytes && length > 0 && ParseCryptFileHeader(bytes, -1, length, &original, nullptr)) {
        if (size) *size = original;
        return 1;
    }
    uint64_t uncompressed = 0;
    if (ParseZipLocalHeader(bytes, length, &uncompressed, nullptr, nullptr)) {
        if (size) *size = uncompressed;
        return 2;
    }
    return 0;
}

int ProbeZipFile(const WCHAR* path, uint64_t* uncompressed, uint64_t* compressed, void*)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The first open tolerates no writer; this one also accepts a file that somebody holds open
    // for writing.
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BYTE header[286] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, header, sizeof(header), &read, nullptr);
    CloseHandle(file);
    // A file shorter than the buffer is fine, since the parser gets the number of bytes really
    // read.
    return ok ? ParseZipLocalHeader(header, read, uncompressed, compressed, nullptr) : 0;
}
