#include "foundation/BitCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

void CopyBitsOneByOne(const uint8_t* src, uint8_t* dst, int s, int d, int count)
{
    for (int i = 0; i < count; ++i) {
        const bool bit = (src[(s + i) / 8] >> ((s + i) % 8)) & 1;
        uint8_t& to = dst[(d + i) / 8];
        to = static_cast<uint8_t>(bit ? to | (1u << ((d + i) % 8)) : to & ~(1u << ((d + i) % 8)));
    }
}

TEST(CopyBits, FiveBitGroupsAsTheNameCodingTakesThem)
{
    const uint8_t src[2] = {0xB7, 0x5E};
    uint32_t value = 0;
    CopyBits(src, &value, 5, 0, 5);
    EXPECT_EQ(static_cast<uint32_t>((src[0] >> 5) | ((src[1] & 3) << 3)), value);

    uint8_t dst[2] = {0xFF, 0x00};
    const uint8_t ones = 0x1F;
    CopyBits(&ones, dst, 0, 5, 5);
    EXPECT_EQ(0xFF, dst[0]);
    EXPECT_EQ(0x03, dst[1]);
    uint8_t dst2[2] = {0x1F, 0xFC};
    const uint8_t zeros = 0;
    CopyBits(&zeros, dst2, 0, 5, 5);   // bits 0-4 of byte 0 and 2-7 of byte 1 stay
    EXPECT_EQ(0x1F, dst2[0]);
    EXPECT_EQ(0xFC, dst2[1]);
}

TEST(CopyBits, FastPathEqualsBitByBit)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        uint8_t src[16], a[16], b[16];
        for (auto& x : src) x = static_cast<uint8_t>(rng());
        for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
        const int s = static_cast<int>(rng() % 40);
        const int d = round % 2 ? s % 8 + 8 * static_cast<int>(rng() % 4) : static_cast<int>(rng() % 40);
        const int count = static_cast<int>(rng() % 80);
        CopyBits(src, a, s, d, count);
        CopyBitsOneByOne(src, b, s, d, count);
        ASSERT_EQ(0, std::memcmp(a, b, 16)) << s << " " << d << " " << count;
    }
    uint8_t src[4] = {0xAA, 0x55, 0xF0, 0x0F}, a[4] = {}, b[4] = {};
    CopyBits(src, a, 3, 11, 20);
    CopyBitsOneByOne(src, b, 3, 11, 20);
    EXPECT_EQ(0, std::memcmp(a, b, 4));
}

}  // namespace
