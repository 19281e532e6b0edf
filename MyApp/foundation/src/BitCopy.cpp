/*
 * Copies a run of bits between two buffers, bit 0 being the lowest bit of byte 0, and keeps the
 * neighbouring bits of the destination.
 */
#include "foundation/BitCopy.h"

#include <cstring>

void CopyBits(const void* source, void* destination, int32_t sourceBit, int32_t destinationBit, int32_t count)
{
    if (count <= 0 || sourceBit < 0 || destinationBit < 0) return;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int32_t p = sourceBit % 8;
    // With different positions inside the byte, whole bytes do not line up, so the bits go one at
    // a time.
    if (p != destinationBit % 8) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t s = sourceBit + i, d = destinationBit + i;
            const uint8_t bit = static_cast<uint8_t>(1u << (d % 8));
            if (src[s / 8] & (1u << (s % 8)))
                dst[d / 8] |= bit;
            else
                dst[d / 8] &= static_cast<uint8_t>(~bit);
        }
        return;
    }
    auto merge = [](uint8_t& to, uint8_t from, uint32_t mask) {
        to = static_cast<uint8_t>((from & mask) | (to & ~mask));
    };
    src += sourceBit / 8;
    dst += destinationBit / 8;
    const int32_t c = 8 - p;
    const int32_t first = count < c ? count : c;
    // From bit 3, 15 bits split into 5 here (mask 0xF8), one whole byte and 2 in the tail (mask
    // 0x03).
    merge(*dst, *src, ((1u << first) - 1) << p);
    if (count <= c) return;
    const int32_t rest = count - c;
    const int32_t whole = rest / 8;
    // memcpy requires that the two ranges do not overlap.
    std::memcpy(dst + 1, src + 1, static_cast<size_t>(whole));
    if (rest % 8) merge(dst[1 + whole], src[1 + whole], (1u << (rest % 8)) - 1);
}
