#include "foundation/Lzw.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Lzw : public ::testing::Test {
protected:
    void SetUp() override
    {
        LzwCoderInit(&coder);
        ASSERT_TRUE(coder.ready);
    }
    void TearDown() override { LzwCoderFree(&coder); }

    Bytes Encode(const Bytes& in)
    {
        Bytes out(LzwEncodeBound(static_cast<uint32_t>(in.size())));
        out.resize(LzwEncode(&coder, in.data(), static_cast<uint32_t>(in.size()), out.data()));
        return out;
    }
    Bytes Decode(const Bytes& in, uint32_t capacity)
    {
        Bytes out(capacity);
        const int32_t n = LzwDecode(&coder, in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
        EXPECT_GE(n, 0);
        EXPECT_LE(static_cast<uint32_t>(n), capacity);
        out.resize(static_cast<size_t>(n));
        return out;
    }

    tagLZW_CODER coder{};
};

// Reads the stream back as codes of the widths the format gives, to check
// where the encoder put its control codes.
std::vector<uint32_t> Codes(const Bytes& stream)
{
    std::vector<uint32_t> codes;
    uint64_t bit = 0;
    int width = 9;
    while (bit + width <= stream.size() * 8) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++bit) v = v << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
        codes.push_back(v);
        if (v == 257) ++width;
        if (v == 258) width = 9;
        if (v == 256) break;
    }
    return codes;
}

TEST_F(Lzw, OneByteIsThreeBytes)
{
    EXPECT_EQ((Bytes{0x20, 0xC0, 0x20}), Encode({0x41}));
    EXPECT_EQ(Bytes{0x41}, Decode({0x20, 0xC0, 0x20}, 10));
}

TEST_F(Lzw, RoundTripsRandomAndDegenerateInputs)
{
    std::mt19937 rng(7);
    std::vector<Bytes> inputs = {Bytes(300, 'a'), Bytes(100000, 0), Bytes{1, 2}};
    Bytes text;
    for (int i = 0; i < 20000; ++i) text.push_back("the quick brown fox "[i % 20]);
    inputs.push_back(text);
    for (size_t n : {size_t{1}, size_t{2}, size_t{1000}, size_t{262144}}) {
        Bytes r(n);
        for (auto& b : r) b = static_cast<uint8_t>(rng());
        inputs.push_back(r);
    }
    Bytes skewed(300000);   // small alphabet: many strings, several resets
    for (auto& b : skewed) b = static_cast<uint8_t>(rng() % 4);
    inputs.push_back(skewed);
    for (const Bytes& in : inputs) {
        SCOPED_TRACE(in.size());
        const Bytes packed = Encode(in);
        ASSERT_LE(packed.size(), LzwEncodeBound(static_cast<uint32_t>(in.size())));
        EXPECT_EQ(in, Decode(packed, static_cast<uint32_t>(in.size())));
    }
}

TEST_F(Lzw, WidthIncreaseAndResetSitWhereTheFormatSays)
{
    std::mt19937 rng(1);
    Bytes in(200000);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    const std::vector<uint32_t> codes = Codes(Encode(in));
    // Code i (from 0) creates dictionary entry 259 + i; 257 follows the one
    // that creates 511, 258 the one that creates 32767.
    std::vector<size_t> widths, resets;
    size_t created = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 257) {
            widths.push_back(created);
        } else if (codes[i] == 258) {
            resets.push_back(created);
            created = 0;
        } else if (codes[i] != 256) {
            ++created;
        }
        if (!resets.empty()) break;
    }
    ASSERT_EQ((std::vector<size_t>{511 - 258, 1023 - 258, 2047 - 258, 4095 - 258, 8191 - 258, 16383 - 258}), widths);
    ASSERT_EQ((std::vector<size_t>{32767 - 258}), resets);
    EXPECT_EQ(in, Decode(Encode(in), static_cast<uint32_t>(in.size())));
}

TEST_F(Lzw, MoreThanTheCapacityOrACutIsDamage)
{
    Bytes in;
    for (int i = 0; i < 5000; ++i) in.push_back(static_cast<uint8_t>(i * i % 251));
    const Bytes packed = Encode(in);
    Bytes out(10000);
    for (uint32_t cap : {0u, 1u, 17u, 4999u}) {
        SCOPED_TRACE(cap);
        EXPECT_EQ(kLzwDamaged, LzwDecode(&coder, packed.data(), static_cast<uint32_t>(packed.size()), out.data(), cap));
    }
    EXPECT_EQ(in, Decode(packed, 5000));
    for (size_t cut = 0; cut < packed.size(); cut += 97) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(kLzwDamaged, LzwDecode(&coder, packed.data(), static_cast<uint32_t>(cut), out.data(), 10000));
    }
}

// Packs codes MSB first, each 257 widening the following ones.
Bytes Pack(const std::vector<uint32_t>& codes)
{
    Bytes out;
    uint64_t bit = 0;
    int width = 9;
    for (uint32_t code : codes) {
        for (int i = width - 1; i >= 0; --i, ++bit) {
            if (bit / 8 >= out.size()) out.push_back(0);
            if ((code >> i) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
        if (code == 257) ++width;
    }
    return out;
}

TEST_F(Lzw, DamagedStreamsAreReported)
{
    EXPECT_EQ((Bytes{'A', 'B', 'A', 'B', 'A'}), Decode(Pack({'A', 'B', 259, 'A', 256}), 100));
    EXPECT_EQ((Bytes{'A', 'B'}), Decode(Pack({'A', 258, 'B', 256}), 100));
    EXPECT_TRUE(Decode(Pack({256}), 100).empty());
    const std::vector<std::vector<uint32_t>> damaged = {
        {'A', 260, 'B', 256},                              // above the next code
        {257, 'A', 256},                                   // no literal first
        {300, 'A', 256},
        {258, 256},
        {'A', 257, 257, 257, 257, 257, 257, 257, 'B', 256},   // 16 bits
        {'A', 'B'},                                        // no end code
        {},
    };
    Bytes out(100);
    for (const auto& codes : damaged) {
        const Bytes stream = Pack(codes);
        SCOPED_TRACE(stream.size());
        EXPECT_EQ(kLzwDamaged, LzwDecode(&coder, stream.data(), static_cast<uint32_t>(stream.size()), out.data(), 100));
    }

    std::mt19937 rng(99);
    out.resize(1 << 16);
    for (int i = 0; i < 10000; ++i) {
        Bytes junk(rng() % 300);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        const int32_t n = LzwDecode(&coder, junk.data(), static_cast<uint32_t>(junk.size()), out.data(),
                                    static_cast<uint32_t>(out.size()));
        ASSERT_GE(n, kLzwDamaged);
    }
}

TEST(LzwCoder, NotReadyDoesNothing)
{
    tagLZW_CODER c{};
    uint8_t in = 1, out[8] = {9};
    EXPECT_EQ(0u, LzwEncode(&c, &in, 1, out));
    EXPECT_EQ(kLzwDamaged, LzwDecode(&c, &in, 1, out, 8));
    EXPECT_EQ(9, out[0]);
    LzwCoderFree(&c);
}

}  // namespace
