#include "foundation/Crc32.h"

#include <zlib.h>

#include "platform/wstr.h"

namespace {

// zlib computes the same reflected polynomial, many bytes at a time; its
// value carries the pre- and post-inversion, ours does not.
uint32_t Fold(const uint8_t* p, uint32_t count, uint32_t crc)
{
    return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, p, count));
}

} // namespace

uint32_t Crc32Update(const void* bytes, uint32_t count, uint32_t* running)
{
    if (!bytes || count == 0 || !running) return 0;
    *running = Fold(static_cast<const uint8_t*>(bytes), count, *running);
    return count;
}

uint32_t Crc32(const void* bytes, uint32_t count)
{
    if (!bytes) return 0;
    return ~Fold(static_cast<const uint8_t*>(bytes), count, 0xFFFFFFFFu);
}

uint32_t Crc32StringA(const char* text)
{
    if (!text) return 0;
    uint32_t n = 0;
    while (text[n]) ++n;
    return Crc32(text, n);
}

uint32_t Crc32StringW(const WCHAR* text)
{
    if (!text) return 0;
    // UTF-16LE bytes, whatever the host byte order, folded a chunk at a time.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t chunk[256];
    uint32_t used = 0;
    for (const WCHAR* p = text; *p; ++p) {
        chunk[used++] = static_cast<uint8_t>(*p & 0xFF);
        chunk[used++] = static_cast<uint8_t>(*p >> 8);
        if (used == sizeof(chunk)) {
            crc = Fold(chunk, used, crc);
            used = 0;
        }
    }
    return ~Fold(chunk, used, crc);
}
