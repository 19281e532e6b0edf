// Exact a * b / c on 64-bit counters, for progress and remaining-time sums.
#pragma once

#include <cstdint>

struct tagINT128 {
    uint64_t high;
    uint64_t low;
    uint16_t negative;
    uint16_t exceeds;   // the magnitude does not fit a signed 64-bit value
};

tagINT128 Int128Multiply(int64_t a, int64_t b);
// Truncated towards zero; a divisor of 0 gives every magnitude bit set.
tagINT128 Int128Divide(const tagINT128& value, int64_t divisor);
