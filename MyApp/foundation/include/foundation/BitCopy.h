// Copies a run of bits between any bit positions of two buffers. Bit k of
// a buffer is bit (k mod 8) of byte k / 8, bit 0 the least significant.
// The other bits of the destination stay as they were. Stored encrypted
// names depend on this numbering. Runs must not overlap; offsets are not
// negative.
#pragma once

#include <cstdint>

void CopyBits(const void* source, void* destination, int32_t sourceBit, int32_t destinationBit, int32_t count);
