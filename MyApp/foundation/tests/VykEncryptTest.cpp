#include "foundation/VykEncrypt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

TEST(VykEncrypt, DecryptInvertsEncryptForEveryLengthKeyAndBlockSize)
{
    const std::vector<Bytes> keys = {{'k'}, Bytes(14, 'x'), Random(24, 3)};
    for (uint32_t bits : {8u, 64u, 256u, 1000u}) {
        for (const Bytes& key : keys) {
            CVykEncrypt cipher;
            ASSERT_EQ(1, cipher.SetKey(key.data(), static_cast<uint32_t>(key.size()), bits));
            for (uint32_t len : {0u, 1u, 5u, 31u, 32u, 33u, 64u, 100u, 255u}) {
                SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(key.size()) + "/" + std::to_string(len));
                const Bytes plain = Random(len, len + bits);
                Bytes buf = plain;
                buf.push_back(0xEE);   // never null, and the byte after stays
                ASSERT_EQ(1, cipher.Encrypt(buf.data(), len));
                if (len >= 8) {
                    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), buf.begin()));
                }
                ASSERT_EQ(1, cipher.Decrypt(buf.data(), len));
                EXPECT_EQ(0xEE, buf.back());
                buf.pop_back();
                EXPECT_EQ(plain, buf);
            }
        }
    }
}

TEST(VykEncrypt, DeterministicAndChangesPropagateForward)
{
    const std::string key = "_D58Z6U,RMVG._secret";
    CVykEncrypt a, b;
    ASSERT_EQ(1, a.SetKey(key.data(), static_cast<uint32_t>(key.size()), 256));
    ASSERT_EQ(1, b.SetKey(key.data(), static_cast<uint32_t>(key.size()), 256));
    Bytes x = Random(100, 1), y = x;
    y[40] ^= 1;   // in block 1 of 32-byte blocks
    Bytes ex = x, ey = y;
    a.Encrypt(ex.data(), 100);
    b.Encrypt(ey.data(), 100);
    EXPECT_TRUE(std::equal(ex.begin(), ex.begin() + 32, ey.begin()));
    EXPECT_FALSE(std::equal(ex.begin() + 32, ex.begin() + 64, ey.begin() + 32));
    EXPECT_FALSE(std::equal(ex.begin() + 64, ex.begin() + 96, ey.begin() + 64));
    Bytes again = x;
    a.Encrypt(again.data(), 100);
    EXPECT_EQ(ex, again);
}

TEST(VykEncrypt, ShortInputIsOnlyABitPermutation)
{
    CVykEncrypt c;
    ASSERT_EQ(1, c.SetKey("key", 3, 256));
    Bytes one(31, 0), zero(31, 0);
    one[0] = 1;
    c.Encrypt(zero.data(), 31);
    EXPECT_EQ(Bytes(31, 0), zero);   // no counter mixed in
    c.Encrypt(one.data(), 31);
    int bits = 0;
    for (uint8_t v : one) bits += __builtin_popcount(v);
    EXPECT_EQ(1, bits);
}

TEST(VykEncrypt, KeyAndBlockSizeRules)
{
    CVykEncrypt c;
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, c.Encrypt(data, 4));   // not keyed
    EXPECT_EQ(0, c.SetKey("k", 1, 0));
    EXPECT_EQ(0, c.SetKey(nullptr, 4, 256));
    EXPECT_EQ(0, c.SetKey("k", 1, 70000));
    ASSERT_EQ(1, c.SetKey(nullptr, 0, 250));   // default key, 256-bit blocks
    EXPECT_EQ(0, c.Encrypt(nullptr, 4));
    Bytes a = Random(64, 2), b = a;
    c.Encrypt(a.data(), 64);
    CVykEncrypt d;
    ASSERT_EQ(1, d.SetKey(nullptr, 0, 256));
    d.Encrypt(b.data(), 64);
    EXPECT_EQ(a, b);
}

}  // namespace
