#include "foundation/Digests.h"

#include <cstring>

#include "HashBlocks.h"

namespace {

void AddBlocks(Sha1Context* context, uint64_t blocks)
{
    const uint64_t count = ((static_cast<uint64_t>(context->countHigh) << 32) | context->countLow) + blocks * 64;
    context->countLow = static_cast<uint32_t>(count);
    context->countHigh = static_cast<uint32_t>(count >> 32);
}

} // namespace

void Sha1Init(Sha1Context* context)
{
    std::memset(context, 0, sizeof(*context));
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
}

void Sha1Update(Sha1Context* context, const void* data, uint64_t length)
{
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    if (context->buffered) {
        const uint64_t room = 64 - context->buffered;
        const uint64_t take = length < room ? length : room;
        std::memcpy(context->buffer + context->buffered, p, take);
        context->buffered += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        if (context->buffered < 64) return;
        hashblocks::Sha1(context->state, context->buffer, 1);
        AddBlocks(context, 1);
        context->buffered = 0;
    }
    // Whole blocks are hashed in place, in one call.
    const uint64_t blocks = length / 64;
    if (blocks) hashblocks::Sha1(context->state, p, static_cast<size_t>(blocks));
    p += blocks * 64;
    AddBlocks(context, blocks);
    length -= blocks * 64;
    if (length) std::memcpy(context->buffer, p, length);
    context->buffered = static_cast<uint32_t>(length);
}

void Sha1Final(Sha1Context* context, uint8_t* digest)
{
    const uint64_t bits =
        (((static_cast<uint64_t>(context->countHigh) << 32) | context->countLow) + context->buffered) << 3;
    const uint32_t n = context->buffered;
    context->buffer[n] = 0x80;
    const uint32_t end = n < 56 ? 64 : 128;
    std::memset(context->buffer + n + 1, 0, end - n - 1);
    for (int i = 0; i < 8; ++i) context->buffer[end - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    hashblocks::Sha1(context->state, context->buffer, end / 64);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (24 - 8 * j));
    context->buffered = 0;
}

uint8_t* Sha1(const void* data, uint64_t length, uint8_t* digest)
{
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, data, length);
    Sha1Final(&context, digest);
    return digest;
}

int Sha1Stream(FILE* stream, uint8_t* digest)
{
    Sha1Context context;
    Sha1Init(&context);
    uint8_t chunk[4096];
    for (bool end = false; !end;) {
        size_t filled = 0;
        while (filled < sizeof(chunk)) {
            const size_t wanted = sizeof(chunk) - filled;
            const size_t got = std::fread(chunk + filled, 1, wanted, stream);
            if (got == 0) {
                if (std::ferror(stream)) return 1;
                end = true;
                break;
            }
            filled += got;
            if (got < wanted && std::feof(stream)) {
                end = true;
                break;
            }
        }
        Sha1Update(&context, chunk, filled);
    }
    Sha1Final(&context, digest);
    return 0;
}

int HmacSha1(const void* key, uint32_t keyLength, const void* message, uint64_t messageLength, uint8_t* digest)
{
    uint8_t keyBlock[64] = {};
    if (keyLength > 64) Sha1(key, keyLength, keyBlock);
    else if (keyLength > 0) std::memcpy(keyBlock, key, keyLength);
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x36;
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, pad, 64);
    Sha1Update(&context, message, messageLength);
    uint8_t inner[kSha1DigestSize];
    Sha1Final(&context, inner);
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x5C;
    Sha1Init(&context);
    Sha1Update(&context, pad, 64);
    Sha1Update(&context, inner, kSha1DigestSize);
    Sha1Final(&context, digest);
    return 0;
}
