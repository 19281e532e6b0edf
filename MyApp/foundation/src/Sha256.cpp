#include "foundation/Digests.h"

#include <cstring>

#include "BlockHash.h"
#include "HashBlocks.h"

namespace {

constexpr uint32_t kInit256[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr uint32_t kInit224[8] = {0xC1059ED8u, 0x367CD507u, 0x3070DD17u, 0xF70E5939u,
                                  0xFFC00B31u, 0x68581511u, 0x64F98FA7u, 0xBEFA4FA4u};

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
    blockhash::Feed(context, data, length, hashblocks::Sha256);
}

void Sha256Final(Sha256Context* context, uint8_t* digest)
{
    blockhash::Pad(context, blockhash::Order::Big, hashblocks::Sha256);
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
