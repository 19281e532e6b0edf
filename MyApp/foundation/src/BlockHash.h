// The framing MD5 and SHA-256 share: 64-byte blocks, a byte count kept as
// two 32-bit halves, 0x80 padding and the bit count in the last 8 bytes.
// They differ in the block function and in the byte order of the count and
// of the digest words. The context layouts stay each hash's own. A block
// function takes the state, the data and a count of whole blocks, so runs
// of blocks go to it in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace blockhash {

enum class Order { Little, Big };

template <class Context>
uint64_t BytesFed(const Context* context)
{
    return (static_cast<uint64_t>(context->countHigh) << 32) | context->countLow;
}

// Adds bytes: tops up the buffered block, hashes whole blocks straight from
// the caller's data and buffers the rest.
template <class Context, class Block>
void Feed(Context* context, const void* data, uint64_t length, Block block)
{
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    const uint32_t fill = context->countLow & 63u;
    const uint64_t count = BytesFed(context) + length;
    context->countLow = static_cast<uint32_t>(count);
    context->countHigh = static_cast<uint32_t>(count >> 32);
    if (fill) {
        const uint64_t take = length < 64 - fill ? length : 64 - fill;
        std::memcpy(context->buffer + fill, p, take);
        p += take;
        length -= take;
        if (fill + take < 64) return;
        block(context->state, context->buffer, 1);
    }
    if (length >= 64) {
        block(context->state, p, static_cast<size_t>(length / 64));
        p += length & ~uint64_t{63};
        length &= 63;
    }
    if (length) std::memcpy(context->buffer, p, length);
}

// Pads to a whole block and appends the bit count of what was fed before.
template <class Context, class Block>
void Pad(Context* context, Order order, Block block)
{
    const uint64_t bits = BytesFed(context) << 3;
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t fill = context->countLow & 63u;
    Feed(context, kPadding, fill < 56 ? 56 - fill : 120 - fill, block);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<uint8_t>(bits >> (order == Order::Big ? 56 - 8 * i : 8 * i));
    Feed(context, lengthBytes, 8, block);
}

// Writes the first words of the state as digest bytes.
inline void StoreWords(const uint32_t* state, int words, Order order, uint8_t* digest)
{
    for (int i = 0; i < words; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (order == Order::Big ? 24 - 8 * j : 8 * j));
}

} // namespace blockhash
