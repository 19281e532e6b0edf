#include "foundation/MiscHelpers.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

TEST(FormatSize, FormsByMagnitude)
{
    struct Case {
        ULONGLONG bytes;
        const char16_t* text;
    };
    const Case cases[] = {
        {0, u"0"},
        {999, u"999"},
        {1000, u"1,000"},
        {1005, u"1,005"},
        {99999, u"99,999"},
        {100000, u"97.65 KB"},
        {1048575, u"1023.99 KB"},
        {1048576, u"1.000 MB"},
        {(1ULL << 30) - 1, u"1023.999 MB"},
        {1ULL << 30, u"1.000 GB"},
        {(1ULL << 40) * 3 / 2, u"1.500 TB"},
        {~0ULL, u""},
    };
    for (const Case& c : cases) {
        WCHAR buf[32];
        FormatSize(c.bytes, buf, 32);
        EXPECT_EQ(std::u16string(c.text), std::u16string(buf)) << c.bytes;
    }
    WCHAR small[4];
    FormatSize(100000, small, 4);
    EXPECT_EQ(u"97.", std::u16string(small));
}

TEST(CompareFileTimeTolerance, WithinAndBeyondTwoSeconds)
{
    const FILETIME base{0x10000000u, 0x01D00000u};
    auto plus = [&](ULONGLONG d) {
        ULONGLONG v = ((static_cast<ULONGLONG>(base.dwHighDateTime) << 32) | base.dwLowDateTime) + d;
        return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    };
    const FILETIME near = plus(19000000), far = plus(21000000);
    EXPECT_EQ(0, CompareFileTimeTolerance(&base, &near, 20000000));
    EXPECT_EQ(0, CompareFileTimeTolerance(&near, &base, 20000000));
    EXPECT_EQ(-1, CompareFileTimeTolerance(&base, &far, 20000000));
    EXPECT_EQ(1, CompareFileTimeTolerance(&far, &base, 20000000));
    EXPECT_EQ(-1, CompareFileTimeTolerance(&base, &near, 0));
    EXPECT_EQ(0, CompareFileTimeTolerance(&base, &base, 0));
}

// A time a local copy cannot hold (before 1901-12-13 20:45:52 UTC) and the
// earliest it holds are one time; one tick later, or no time, is not.
TEST(CompareFileTimeTolerance, TimesBeforeTheEarliestLocalTimeAreEqual)
{
    const struct {
        ULONGLONG a, b;
        int expected;
    } rows[] = {
        {1, kEarliestExtFileTime, 0},                     // 1601-01-01 and its local copy
        {kEarliestExtFileTime, 1, 0},
        {1, 5000000000000000ULL, 0},                      // both earlier
        {1, kEarliestExtFileTime + 1, -1},                // one tick after the limit
        {kEarliestExtFileTime + 10000000, 1, 1},
        {0, kEarliestExtFileTime, -1},                    // no time is no time
        {kEarliestExtFileTime, 0, 1},
    };
    for (const auto& r : rows) {
        const FILETIME a = FileTimeFromU64(r.a), b = FileTimeFromU64(r.b);
        EXPECT_EQ(r.expected, CompareFileTimeTolerance(&a, &b, 0)) << r.a << " " << r.b;
    }
}

TEST(XorDwords, WholeLastWordAndItsOwnInverse)
{
    unsigned char buf[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(8, XorDwords(buf, 6, 0x11223344u));
    EXPECT_EQ(1 ^ 0x44, buf[0]);
    EXPECT_EQ(8 ^ 0x11, buf[7]);
    EXPECT_EQ(9, buf[8]);
    EXPECT_EQ(8, XorDwords(buf, 6, 0x11223344u));
    EXPECT_EQ(5, buf[4]);
    EXPECT_EQ(0, XorDwords(buf, 0, 1));
    EXPECT_EQ(0, XorDwords(buf, -3, 1));
}

TEST(IncrementNumberText, Cases)
{
    struct Case {
        const char16_t* in;
        int size;
        int base;
        int result;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"99", 10, 10, 1, u"100"},       {u"99", 3, 10, 0, u"00"},
        {u"7", 10, 8, 1, u"10"},          {u"f", 10, 16, 1, u"10"},
        {u"9", 10, 16, 1, u"A"},          {u"ab-ff", 10, 16, 1, u"ac-00"},
        {u"Folder 9", 20, 10, 1, u"Folder 10"}, {u"Folder", 20, 10, 1, u"Folder1"},
        {u"a1b9", 20, 10, 1, u"a2b0"},    {u"x", 2, 10, 0, u"x"},
    };
    for (const Case& c : cases) {
        WCHAR buf[32] = {};
        std::memcpy(buf, c.in, (std::u16string(c.in).size() + 1) * 2);
        EXPECT_EQ(c.result, IncrementNumberText(buf, c.size, c.base)) << U8(c.in);
        EXPECT_EQ(std::u16string(c.out), std::u16string(buf)) << U8(c.in);
    }
}

TEST(CopyTextToClipboard, PutsUnicodeTextAndIgnoresEmpty)
{
    ASSERT_TRUE(CopyTextToClipboard(nullptr, u"first"));
    EXPECT_FALSE(CopyTextToClipboard(nullptr, u""));
    EXPECT_FALSE(CopyTextToClipboard(nullptr, nullptr));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(u"first", std::u16string(static_cast<const char16_t*>(GlobalLock(data))));   // untouched by the empty call
    EXPECT_EQ(12u, GlobalSize(data));
    CloseClipboard();
}

TEST(ZipSingleFile, HoldsTheOneFileUnderItsBareName)
{
    TempDir dir;
    const std::string text(5000, 'z');
    ASSERT_TRUE(WriteFileBytes(dir.Join("task log.txt"), text.data(), text.size()));
    ASSERT_TRUE(ZipSingleFile(WideFromUtf8(dir.Join("log.zip")).c_str(), WideFromUtf8(dir.Join("task log.txt")).c_str()));
    std::string listing, content;
    ASSERT_EQ(0, RunTool("unzip -Z1 " + dir.Join("log.zip"), &listing));
    EXPECT_EQ("task log.txt\n", listing);
    ASSERT_EQ(0, RunTool("unzip -p " + dir.Join("log.zip") + " 'task log.txt'", &content));
    EXPECT_EQ(text, content);
    EXPECT_FALSE(ZipSingleFile(WideFromUtf8(dir.Join("x.zip")).c_str(), WideFromUtf8(dir.Join("missing")).c_str()));
    EXPECT_NE(0, RunTool("test -e " + dir.Join("x.zip")));   // no archive left behind
}

}  // namespace
