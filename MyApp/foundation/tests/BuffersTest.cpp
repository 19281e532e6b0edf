#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Buffers.h"

TEST(CAutoFreeMem, GrowsKeepingContentsAndZeroFillsTheRest)
{
    CAutoFreeMem empty;
    EXPECT_EQ(nullptr, empty.GetBuffer(0));
    EXPECT_EQ(0u, empty.Count());

    CAutoFreeMem wide(2);
    auto* w = static_cast<char16_t*>(wide.GetBuffer(10));
    ASSERT_NE(nullptr, w);
    for (int i = 0; i < 10; ++i) w[i] = static_cast<char16_t>(u'a' + i);
    EXPECT_EQ(w, wide.GetBuffer(0)) << "a filled block is returned unchanged";
    EXPECT_EQ(w, wide.GetBuffer(5)) << "never shrinks";
    w = static_cast<char16_t*>(wide.GetBuffer(20));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(20u, wide.Count());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(u'a' + i, w[i]);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(0, w[i]);

    auto* r = static_cast<char16_t*>(wide.Reset(4));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(4u, wide.Count());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, r[i]);
    EXPECT_EQ(r, wide.Reset(4));
    EXPECT_EQ(nullptr, wide.Reset(0));
    EXPECT_EQ(0u, wide.Count());

    CAutoFreeMem sized(1, 32);
    EXPECT_EQ(32u, sized.Count());
}

TEST(CBuf, GrowsInStepsOf256FromTheOldCapacity)
{
    struct Case {
        uint32_t first, second, capacity;
    };
    const Case kCases[] = {
        {1, 0, 256}, {300, 0, 512}, {256, 0, 256}, {256, 1, 512}, {200, 100, 512},
    };
    std::vector<uint8_t> bytes(1000, 7);
    for (const Case& c : kCases) {
        CBuf b;
        EXPECT_EQ(c.first, b.Append(bytes.data(), c.first));
        if (c.second) {
            EXPECT_EQ(c.second, b.Append(bytes.data(), c.second));
        }
        EXPECT_EQ(c.capacity, b.Capacity()) << c.first << "+" << c.second;
        EXPECT_EQ(c.first + c.second, b.Size());
    }
    CBuf b;
    EXPECT_EQ(0u, b.Append(nullptr, 5));
    EXPECT_EQ(0u, b.Append(bytes.data(), 0));
    EXPECT_EQ(0u, b.Capacity());
}

TEST(CBuf, OverwritesAtTheCursorAndReadsBack)
{
    CBuf b;
    b.Append("hello world", 11);
    b.Seek(0, 0, true);
    b.Append("J", 1);
    EXPECT_EQ(11u, b.Size()) << "writing inside keeps the size";
    b.Seek(0, 0, true);
    char out[12] = {};
    EXPECT_EQ(11u, b.Read(out, 11));
    EXPECT_STREQ("Jello world", out);
    EXPECT_EQ(0u, b.Read(out, 1)) << "nothing left";
}

TEST(CBuf, SeekClampsAndGrows)
{
    CBuf b;
    b.Append("abcd", 4);
    EXPECT_EQ(0u, b.Seek(2, -10, false)) << "below 0 becomes 0";
    EXPECT_EQ(2u, b.Seek(1, 2, false));
    EXPECT_EQ(256u, b.Seek(0, 1000, false)) << "clamped to the capacity";
    EXPECT_EQ(256u, b.Size());
    EXPECT_EQ(1000u, b.Seek(0, 1000, true));
    EXPECT_EQ(1000u, b.Capacity()) << "grows to exactly the position";
    EXPECT_EQ(1000u, b.Size());
    EXPECT_EQ(0, b.Data()[500]) << "bytes made valid by seeking read zero";
}

TEST(CBuf, FailsWholeReadsOrThrowsWhenAsked)
{
    CBuf b;
    b.Append("abcd", 4);
    b.Seek(0, 0, true);
    char out[8] = {};
    EXPECT_EQ(0u, b.Read(out, 5));
    EXPECT_EQ(0u, b.Cursor()) << "a failed read copies nothing";
    EXPECT_EQ(4u, b.ReadAvailable(out, 8));
    EXPECT_EQ(std::string("abcd"), std::string(out, 4));
    b.Seek(0, 0, true);
    b.throwOnFailure = true;
    try {
        b.Read(out, 5);
        ADD_FAILURE() << "expected the integer -1";
    } catch (int e) {
        EXPECT_EQ(-1, e);
    }
}

TEST(CBuf, DiscardsFrontAndAttachesBlocks)
{
    CBuf b;
    b.Append("0123456789", 10);
    b.Seek(0, 3, false);
    EXPECT_EQ(1, b.DiscardFront(5));
    EXPECT_EQ(5u, b.Size());
    EXPECT_EQ(0u, b.Cursor()) << "cursor inside the dropped part";
    EXPECT_EQ(0, std::memcmp(b.Data(), "56789", 5));
    b.DiscardFront(100);
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(256u, b.Capacity()) << "capacity kept";

    char block[] = "attached";
    b.Attach(block, 8);
    EXPECT_FALSE(b.ownsData);
    EXPECT_EQ(8u, b.Size());
    EXPECT_EQ(0u, b.Cursor());
    // Writing past an attached block continues in a copy of our own.
    b.Seek(2, 0, false);
    b.Append("!", 1);
    EXPECT_TRUE(b.ownsData);
    EXPECT_EQ(0, std::memcmp(b.Data(), "attached!", 9));
    EXPECT_STREQ("attached", block);

    b.Free();
    EXPECT_EQ(0u, b.Capacity());
    b.Append("x", 1);   // freed by the destructor (leak checker)
    EXPECT_TRUE(b.ownsData);
}

TEST(LineReader, SplitsOnEveryKindOfLineEnd)
{
    const char text[] = "a\r\nb\rc\n\nd";
    LineReader r;
    r.source = text;
    r.length = sizeof text - 1;
    std::vector<std::string> lines;
    while (!LineReaderAtEnd(&r)) {
        const char* line = LineReaderNext(&r);
        lines.push_back(line ? line : "<null>");
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "<null>", "d"}), lines);
    EXPECT_EQ(1, LineReaderAtEnd(&r));
    LineReaderFree(&r);

    const char cr[] = "last\r";
    LineReader r2;
    r2.source = cr;
    r2.length = sizeof cr - 1;
    EXPECT_STREQ("last", LineReaderNext(&r2));
    EXPECT_EQ(1, LineReaderAtEnd(&r2));

    const char nul[] = "x\0y\nz";
    LineReader r3;
    r3.source = nul;
    r3.length = sizeof nul - 1;
    EXPECT_STREQ("x", LineReaderNext(&r3)) << "a NUL ends the source";
    EXPECT_EQ(1, LineReaderAtEnd(&r3));

    LineReader none;
    EXPECT_EQ(nullptr, LineReaderNext(&none));
    EXPECT_EQ(1, LineReaderAtEnd(&none));
}
