// MD5, SHA-1, SHA-224 and SHA-256 with their HMAC forms, as plain
// functions over caller-owned contexts. The MD5 and SHA-256 contexts are
// stored byte for byte in resume files, so their layouts are fixed: do not
// reorder, pad or extend them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/wintypes.h"

constexpr int kMd5DigestSize = 16;
constexpr int kSha1DigestSize = 20;
constexpr int kSha224DigestSize = 28;
constexpr int kSha256DigestSize = 32;

// 92 bytes: count (low, high), A B C D, block buffer, finalised flag.
struct Md5Context {
    uint32_t countLow;      // bytes fed so far
    uint32_t countHigh;
    uint32_t state[4];
    uint8_t buffer[64];     // bytes of the incomplete block
    uint32_t finalised;     // 1 after the first Md5Final
};

struct Sha1Context {
    uint32_t state[5];
    uint32_t countLow;      // bytes of the whole blocks hashed
    uint32_t countHigh;
    uint32_t buffered;      // bytes waiting in buffer
    uint8_t buffer[128];    // two blocks, so the padding always fits in place
};

// 236 bytes: count (low, high), eight state words, block buffer, the HMAC
// inner and outer pad blocks, the SHA-224 flag.
struct Sha256Context {
    uint32_t countLow;      // bytes fed so far
    uint32_t countHigh;
    uint32_t state[8];
    uint8_t buffer[64];
    uint8_t innerPad[64];   // used only by the HMAC functions
    uint8_t outerPad[64];
    uint32_t is224;
};

static_assert(sizeof(Md5Context) == 8 + 16 + 64 + 4);
static_assert(offsetof(Md5Context, state) == 8 && offsetof(Md5Context, buffer) == 24 &&
              offsetof(Md5Context, finalised) == 88);
static_assert(sizeof(Sha256Context) == 8 + 32 + 64 + 64 + 64 + 4);
static_assert(offsetof(Sha256Context, state) == 8 && offsetof(Sha256Context, buffer) == 40 &&
              offsetof(Sha256Context, innerPad) == 104 && offsetof(Sha256Context, outerPad) == 168 &&
              offsetof(Sha256Context, is224) == 232);
// The stored form is the in-memory form on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// MD5. A length of 0 does nothing. Md5Final pads on its first call only;
// every call copies the digest (unless digest is null), so a second call
// gives the same 16 bytes again.
void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, uint32_t length);
void Md5Final(Md5Context* context, uint8_t* digest);

// Text is 8-bit and hashed without its terminator; hex outputs hold 33
// characters. The wide forms hash the same 8-bit text and write wide digits.
void Md5OfTextA(uint8_t* digest, const char* text);
void Md5HexLowerA(char* output, const char* text);
void Md5HexLowerW(WCHAR* output, const char* text);
void Md5HexA(char* output, const char* text);
void Md5HexW(WCHAR* output, const char* text);
// Output first, then the message, then the key.
void HmacMd5(uint8_t* digest, const void* message, int32_t messageLength, const void* key, int32_t keyLength);
void HmacMd5HexLower(char* output, const void* message, int32_t messageLength, const void* key, int32_t keyLength);
void HmacMd5Hex(char* output, const void* message, int32_t messageLength, const void* key, int32_t keyLength);

// SHA-1. A finished context must be started again before further use.
void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const void* data, uint64_t length);
void Sha1Final(Sha1Context* context, uint8_t* digest);
uint8_t* Sha1(const void* data, uint64_t length, uint8_t* digest);   // returns digest
// From the stream's position to its end: 1 on a read error (no digest
// written), else 0.
int Sha1Stream(FILE* stream, uint8_t* digest);
// Key first, then the message, then the output. Always 0.
int HmacSha1(const void* key, uint32_t keyLength, const void* message, uint64_t messageLength, uint8_t* digest);

// SHA-256, or SHA-224 (28-byte digest) when is224 is nonzero.
void Sha256Init(Sha256Context* context, int is224);
void Sha256Update(Sha256Context* context, const void* data, uint64_t length);
void Sha256Final(Sha256Context* context, uint8_t* digest);
void Sha256(const void* data, uint64_t length, uint8_t* digest, int is224);
// HMAC-SHA256/224 in one context: Init prepares both pads and starts the
// inner hash; Final writes the tag; Reset starts a further message with
// the same key.
void HmacSha256Init(Sha256Context* context, const void* key, uint32_t keyLength, int is224);
void HmacSha256Update(Sha256Context* context, const void* data, uint64_t length);
void HmacSha256Final(Sha256Context* context, uint8_t* digest);
void HmacSha256Reset(Sha256Context* context);
void HmacSha256(const void* key, uint32_t keyLength, const void* message, uint64_t messageLength, uint8_t* digest,
                int is224);
