// OpenSSL keeps its multi-block functions internal; its low-level Update
// reaches them directly when the context holds no partial block and the
// length is whole blocks. Only the state words are taken from and put back
// into our contexts, so their stored layouts stay ours.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "HashBlocks.h"

#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

namespace hashblocks {

void Md5(uint32_t state[4], const uint8_t* blocks, size_t count)
{
    MD5_CTX c;
    std::memset(&c, 0, sizeof(c));
    c.A = state[0];
    c.B = state[1];
    c.C = state[2];
    c.D = state[3];
    MD5_Update(&c, blocks, count * 64);
    state[0] = c.A;
    state[1] = c.B;
    state[2] = c.C;
    state[3] = c.D;
}

void Sha1(uint32_t state[5], const uint8_t* blocks, size_t count)
{
    SHA_CTX c;
    std::memset(&c, 0, sizeof(c));
    c.h0 = state[0];
    c.h1 = state[1];
    c.h2 = state[2];
    c.h3 = state[3];
    c.h4 = state[4];
    SHA1_Update(&c, blocks, count * 64);
    state[0] = c.h0;
    state[1] = c.h1;
    state[2] = c.h2;
    state[3] = c.h3;
    state[4] = c.h4;
}

void Sha256(uint32_t state[8], const uint8_t* blocks, size_t count)
{
    SHA256_CTX c;
    std::memset(&c, 0, sizeof(c));
    for (int i = 0; i < 8; ++i) c.h[i] = state[i];
    SHA256_Update(&c, blocks, count * 64);
    for (int i = 0; i < 8; ++i) state[i] = c.h[i];
}

} // namespace hashblocks
