/*
 * Computes CRC-32, MD5 and SHA-256 over a byte range of a file, from an open handle or a path. The
 * path forms open the file and pass the handle to the matching handle form, which runs its digest
 * as the sink of one shared chunked reader. The reader puts the file pointer back where it stood,
 * so callers can hash in the middle of other work on the handle. A result is written even when
 * reading fails, so the return value decides whether it counts.
 */
#include "foundation/FileRangeDigests.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/Crc32.h"
#include "foundation/Digests.h"
#include "platform/files.h"
#include "platform/handles.h"

namespace {

constexpr DWORD kChunk = 0x40000;   // large reads: the digests run far faster than small reads

// Feeds the range to sink in chunks. 1 when the range was read to its end
// (or the file's end); 0 on a failed seek or read. Every form seeks to the
// start, also to 0: a range from 0 is the file from its first byte, wherever
// the file pointer stood.
template <class Sink>
int ReadRange(HANDLE file, LONGLONG start, LONGLONG end, Sink sink)
{
    LARGE_INTEGER zero{}, saved{};
    // A move by zero from the current position only reports that position, which is restored at
    // the end.
    if (!SetFilePointerEx(file, zero, &saved, FILE_CURRENT)) return 0;
    int ok = 1;
    LARGE_INTEGER at{};
    at.QuadPart = start;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        ok = 0;
    } else {
        // An end before the start means "to the end of the file". Start 100 with end 50 reads all
        // from byte 100, while end 100 reads nothing.
        if (end < start) end = -1;
        std::unique_ptr<char[]> block(new (std::nothrow) char[kChunk]);
        if (!block) {
            SetFilePointerEx(file, saved, nullptr, FILE_BEGIN);
            return 0;
        }
        char* buffer = block.get();
        // The end is exclusive: 10 to 20 covers ten bytes. -1 marks an open range, which is never
        // counted down and stops at the empty read.
        LONGLONG remaining = end < 0 ? -1 : end - start;
        while (remaining != 0) {
            // A range of 300000 bytes is read as 262144 and then 37856, never past its end.
            const DWORD want = remaining >= 0 && remaining < kChunk ? static_cast<DWORD>(remaining) : kChunk;
            DWORD n = 0;
            if (!ReadFile(file, buffer, want, &n, nullptr)) {
                ok = 0;
                break;
            }
            if (n == 0) break;
            sink(buffer, n);
            if (remaining > 0) remaining -= n;
        }
    }
    SetFilePointerEx(file, saved, nullptr, FILE_BEGIN);
    return ok;
}

template <class Form, class Out>
int ByName(const WCHAR* path, LONGLONG start, LONGLONG end, Out* out, Form form)
{
    // Tries first to keep writers out while hashing. A file already open for writing refuses that,
    // so the second attempt shares writing too.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const int rc = form(h, start, end, out);
    CloseHandle(h);
    return rc;
}

} // namespace

int Crc32FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint32_t* crc)
{
    // The running value starts as all ones and is inverted at the end, so an empty range gives 0.
    uint32_t running = 0xFFFFFFFFu;
    const int ok = ReadRange(file, start, end,
                             [&](const char* b, DWORD n) { Crc32Update(b, n, &running); });
    if (crc) *crc = ~running;
    return ok;
}

int Md5FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint8_t* digest16)
{
    Md5Context context;
    Md5Init(&context);
    const int ok = ReadRange(file, start, end, [&](const char* b, DWORD n) { Md5Update(&context, b, n); });
    Md5Final(&context, digest16);
    return ok;
}

int Sha256FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint8_t* digest32)
{
    Sha256Context context;
    Sha256Init(&context, 0);
    const int ok = ReadRange(file, start, end, [&](const char* b, DWORD n) { Sha256Update(&context, b, n); });
    uint8_t unused[32];
    // The final step needs somewhere to write, so a null digest goes to a local buffer.
    Sha256Final(&context, digest32 ? digest32 : unused);
    // Unlike a plain memset, this clearing is not dropped by the compiler as a dead store.
    explicit_bzero(&context, sizeof context);
    return ok;
}

int Crc32FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint32_t* crc)
{
    return ByName(path, start, end, crc, Crc32FileRange);
}

int Md5FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint8_t* digest16)
{
    return ByName(path, start, end, digest16, Md5FileRange);
}

int Sha256FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint8_t* digest32)
{
    return ByName(path, start, end, digest32, Sha256FileRange);
}
