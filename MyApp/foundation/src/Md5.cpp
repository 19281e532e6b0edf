#include "foundation/Digests.h"

#include <cstring>

#include "foundation/Hex.h"
#include "BlockHash.h"
#include "HashBlocks.h"

namespace {

constexpr uint32_t kMd5Init[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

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
    blockhash::Feed(context, data, length, hashblocks::Md5);
}

void Md5Final(Md5Context* context, uint8_t* digest)
{
    if (!context->finalised) {
        blockhash::Pad(context, blockhash::Order::Little, hashblocks::Md5);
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
