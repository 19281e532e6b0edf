// AES-256 in counter mode for the content cipher's counter block (a 64-bit
// little-endian count in the first 8 bytes, the other 8 zero), which
// OpenSSL's counter mode (a big-endian count) cannot make: the key stream
// is made with the processor's AES instructions and XORed into the data in
// the same pass, many blocks in flight.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AesCounterKernel {
    None,    // the processor has no AES instructions
    AesNi,   // one block per instruction, eight in flight
    Vaes,    // two blocks per instruction (AVX2 registers), sixteen in flight
};

// The best kernel this processor has (worked out once).
AesCounterKernel AesCounterBestKernel();

// The 15 round keys (240 bytes, 16-byte aligned) of a 32-byte key. Needs a
// kernel other than None.
void AesCounterExpandKey(const unsigned char* key, unsigned char* schedule);

// data[16 * i ...] ^= AES(counter block first + i) for i < blocks.
void AesCounterXor(AesCounterKernel kernel, const unsigned char* schedule, uint64_t first, unsigned char* data,
                   size_t blocks);
