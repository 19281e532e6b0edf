#include "foundation/Digests.h"

#include <cstring>

#include "foundation/Hex.h"
#include "BlockHash.h"

namespace {

constexpr uint32_t kMd5Init[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

constexpr uint32_t kT[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kT[i] + m[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5OfBytes(uint8_t* digest, const void* data, uint32_t length)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, data, length);
    Md5Final(&context, digest);
}

void HmacMd5ToHex(char* output, const void* message, int32_t messageLength, const void* key, int32_t keyLength,
                  bool lower)
{
    uint8_t digest[kMd5DigestSize];
    HmacMd5(digest, message, messageLength, key, keyLength);
    BytesToHexA(digest, kMd5DigestSize, output, lower);
}

} // namespace

void Md5Init(Md5Context* context)
{
    std::memset(context, 0, sizeof(*context));
    std::memcpy(context->state, kMd5Init, sizeof(kMd5Init));
}

void Md5Update(Md5Context* context, const void* data, uint32_t length)
{
    blockhash::Feed(context, data, length, Transform);
}

void Md5Final(Md5Context* context, uint8_t* digest)
{
    if (!context->finalised) {
        blockhash::Pad(context, blockhash::Order::Little, Transform);
        context->finalised = 1;
    }
    if (!digest) return;
    blockhash::StoreWords(context->state, 4, blockhash::Order::Little, digest);
}

void Md5OfTextA(uint8_t* digest, const char* text)
{
    Md5OfBytes(digest, text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void Md5HexLowerA(char* output, const char* text)
{
    uint8_t digest[kMd5DigestSize];
    Md5OfTextA(digest, text);
    BytesToHexA(digest, kMd5DigestSize, output, true);
}

void Md5HexLowerW(WCHAR* output, const char* text)
{
    uint8_t digest[kMd5DigestSize];
    Md5OfTextA(digest, text);
    BytesToHexW(digest, kMd5DigestSize, output, true);
}

void Md5HexA(char* output, const char* text)
{
    uint8_t digest[kMd5DigestSize];
    Md5OfTextA(digest, text);
    BytesToHexA(digest, kMd5DigestSize, output, false);
}

void Md5HexW(WCHAR* output, const char* text)
{
    uint8_t digest[kMd5DigestSize];
    Md5OfTextA(digest, text);
    BytesToHexW(digest, kMd5DigestSize, output, false);
}

void HmacMd5(uint8_t* digest, const void* message, int32_t messageLength, const void* key, int32_t keyLength)
{
    if (messageLength < 0) messageLength = 0;
    if (keyLength < 0) keyLength = 0;
    uint8_t keyBlock[64] = {};
    if (keyLength > 64) Md5OfBytes(keyBlock, key, static_cast<uint32_t>(keyLength));
    else if (keyLength > 0) std::memcpy(keyBlock, key, static_cast<size_t>(keyLength));
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x36;
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, pad, 64);
    Md5Update(&context, message, static_cast<uint32_t>(messageLength));
    uint8_t inner[kMd5DigestSize];
    Md5Final(&context, inner);
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x5C;
    Md5Init(&context);
    Md5Update(&context, pad, 64);
    Md5Update(&context, inner, kMd5DigestSize);
    Md5Final(&context, digest);
}

void HmacMd5HexLower(char* output, const void* message, int32_t messageLength, const void* key, int32_t keyLength)
{
    HmacMd5ToHex(output, message, messageLength, key, keyLength, true);
}

void HmacMd5Hex(char* output, const void* message, int32_t messageLength, const void* key, int32_t keyLength)
{
    HmacMd5ToHex(output, message, messageLength, key, keyLength, false);
}
