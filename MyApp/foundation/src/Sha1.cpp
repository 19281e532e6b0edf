#include "foundation/Digests.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBE(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void Transform(uint32_t state[5], const uint8_t* block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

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
        Transform(context->state, context->buffer);
        AddBlocks(context, 1);
        context->buffered = 0;
    }
    // Words are assembled byte by byte, so no alignment is needed to hash
    // whole blocks in place.
    const uint64_t blocks = length / 64;
    for (uint64_t i = 0; i < blocks; ++i, p += 64) Transform(context->state, p);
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
    Transform(context->state, context->buffer);
    if (end == 128) Transform(context->state, context->buffer + 64);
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
