#include "foundation/Digests.h"

#include <cstring>

#include "BlockHash.h"

namespace {

constexpr uint32_t kInit256[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr uint32_t kInit224[8] = {0xC1059ED8u, 0x367CD507u, 0x3070DD17u, 0xF70E5939u,
                                  0xFFC00B31u, 0x68581511u, 0x64F98FA7u, 0xBEFA4FA4u};

constexpr uint32_t kK[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Transform(uint32_t state[8], const uint8_t* block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 8) | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Starts the hash again; the HMAC pads and the SHA-224 flag stay.
void Restart(Sha256Context* context)
{
    context->countLow = context->countHigh = 0;
    std::memcpy(context->state, context->is224 ? kInit224 : kInit256, sizeof(context->state));
    std::memset(context->buffer, 0, sizeof(context->buffer));
}

int DigestSize(const Sha256Context* context) { return context->is224 ? kSha224DigestSize : kSha256DigestSize; }

} // namespace

void Sha256Init(Sha256Context* context, int is224)
{
    std::memset(context, 0, sizeof(*context));
    context->is224 = is224 ? 1 : 0;
    Restart(context);
}

void Sha256Update(Sha256Context* context, const void* data, uint64_t length)
{
    blockhash::Feed(context, data, length, Transform);
}

void Sha256Final(Sha256Context* context, uint8_t* digest)
{
    blockhash::Pad(context, blockhash::Order::Big, Transform);
    blockhash::StoreWords(context->state, DigestSize(context) / 4, blockhash::Order::Big, digest);
}

void Sha256(const void* data, uint64_t length, uint8_t* digest, int is224)
{
    Sha256Context context;
    Sha256Init(&context, is224);
    Sha256Update(&context, data, length);
    Sha256Final(&context, digest);
}

void HmacSha256Init(Sha256Context* context, const void* key, uint32_t keyLength, int is224)
{
    Sha256Init(context, is224);
    uint8_t keyBlock[64] = {};
    if (keyLength > 64) Sha256(key, keyLength, keyBlock, is224);
    else if (keyLength > 0) std::memcpy(keyBlock, key, keyLength);
    for (int i = 0; i < 64; ++i) {
        context->innerPad[i] = keyBlock[i] ^ 0x36;
        context->outerPad[i] = keyBlock[i] ^ 0x5C;
    }
    Sha256Update(context, context->innerPad, 64);
}

void HmacSha256Update(Sha256Context* context, const void* data, uint64_t length)
{
    Sha256Update(context, data, length);
}

void HmacSha256Final(Sha256Context* context, uint8_t* digest)
{
    uint8_t inner[kSha256DigestSize];
    Sha256Final(context, inner);
    Restart(context);
    Sha256Update(context, context->outerPad, 64);
    Sha256Update(context, inner, static_cast<uint64_t>(DigestSize(context)));
    Sha256Final(context, digest);
}

void HmacSha256Reset(Sha256Context* context)
{
    Restart(context);
    Sha256Update(context, context->innerPad, 64);
}

void HmacSha256(const void* key, uint32_t keyLength, const void* message, uint64_t messageLength, uint8_t* digest,
                int is224)
{
    Sha256Context context;
    HmacSha256Init(&context, key, keyLength, is224);
    Sha256Update(&context, message, messageLength);
    HmacSha256Final(&context, digest);
}
