// The block functions of MD5, SHA-1 and SHA-256 over our own state words:
// OpenSSL's, which pick the CPU's SHA instructions or vector code where
// present and portable code otherwise. Each hashes count whole 64-byte
// blocks in one call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashblocks {

void Md5(uint32_t state[4], const uint8_t* blocks, size_t count);
void Sha1(uint32_t state[5], const uint8_t* blocks, size_t count);
void Sha256(uint32_t state[8], const uint8_t* blocks, size_t count);

} // namespace hashblocks
