#include "foundation/Crc32.h"

#include <array>

#include "platform/wstr.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// Computed at build time: the same values the lazy table of the original
// computes on first use, without the race.
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Fold(const uint8_t* p, uint32_t count, uint32_t crc)
{
    for (uint32_t i = 0; i < count; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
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
    // UTF-16LE bytes, whatever the host byte order.
    uint32_t crc = 0xFFFFFFFFu;
    for (const WCHAR* p = text; *p; ++p) {
        const uint8_t b[2] = {static_cast<uint8_t>(*p & 0xFF), static_cast<uint8_t>(*p >> 8)};
        crc = Fold(b, 2, crc);
    }
    return ~crc;
}
