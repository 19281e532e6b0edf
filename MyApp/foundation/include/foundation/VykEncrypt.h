// The system's own length-keeping cipher for short byte strings (the bytes
// of encrypted names). Deterministic: equal key, block size and input give
// equal output; it hides names from a glance, it is no strong encryption.
// Each full block gets a position counter XORed in and its bits permuted by
// a key-derived permutation stirred by the cipher block's byte sum, so a
// change in one block changes every later one; a tail shorter than a block
// is only bit-permuted. A buffer encrypted in one call must be decrypted in
// one call of the same length.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Buffers.h"

class CVykEncrypt {
public:
    CVykEncrypt() = default;
    virtual ~CVykEncrypt() = default;
    CVykEncrypt(const CVykEncrypt&) = delete;
    CVykEncrypt& operator=(const CVykEncrypt&) = delete;

    // Block size: bits rounded up to a multiple of 8, at most 65528. An
    // empty key selects the default key. 0 on failure (not ready then).
    int SetKey(const void* key, uint32_t length, uint32_t blockBits);
    // In place; 1, or 0 (buffer untouched) when not ready or buf is null.
    int Encrypt(void* buf, uint32_t length);
    int Decrypt(void* buf, uint32_t length);

private:
    void BuildPermutation(uint16_t* table, uint32_t n) const;
    bool GatherBits(uint8_t* buf, uint32_t bits, const uint16_t* table);
    bool ScatterBits(uint8_t* buf, uint32_t bits, const uint16_t* table);
    void Stir(uint32_t sum);
    int Run(uint8_t* buf, uint32_t length, bool encrypt);

    std::vector<uint16_t> m_base;
    std::vector<uint16_t> m_work;
    uint32_t m_count = 0;
    int m_ready = 0;
    std::vector<uint8_t> m_key;
    CAutoFreeMem m_gather{1};
    CAutoFreeMem m_scatter{1};
};
