#include "foundation/AttributedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> Cells(const std::u16string& text, int a1 = 0, int a2 = 0)
{
    std::vector<uint32_t> cells(text.size() + 1);
    ToAttributedText(text.c_str(), -1, cells.data(), static_cast<int>(cells.size()), a1, a2);
    return cells;
}

uint32_t Marked(char16_t c) { return c | kPatternTokenAttr1 << 16 | kPatternTokenAttr2 << 24; }

} // namespace

TEST(AttributedText, ConvertsBothWaysWithinTheRoomGiven)
{
    uint32_t cells[4] = {9, 9, 9, 9};
    EXPECT_EQ(2, ToAttributedText(u"ab", -1, cells, 4, 3, 1));
    EXPECT_EQ(0x01030061u, cells[0]);
    EXPECT_EQ(0x01030062u, cells[1]);
    EXPECT_EQ(0u, cells[2]);
    EXPECT_EQ(5, ToAttributedText(u"abcde", -1, nullptr, 0, 0, 0));   // length only
    EXPECT_EQ(3, ToAttributedText(u"abcde", -1, cells, 4, 0, 0));     // cut, terminated
    EXPECT_EQ(0u, cells[3]);
    EXPECT_EQ(0, ToAttributedText(nullptr, -1, cells, 4, 0, 0));
    EXPECT_EQ(3, AttributedTextLength(cells));

    WCHAR text[8];
    EXPECT_EQ(3, AttributedTextToWide(cells, -1, text, 8));
    EXPECT_EQ(std::u16string(u"abc"), text);
    EXPECT_EQ(2, AttributedTextToWide(cells, -1, text, 3));
    EXPECT_EQ(std::u16string(u"ab"), text);
    EXPECT_EQ(0, AttributedTextLength(nullptr));
}

TEST(AttributedText, PatternTextSeparatesALiteralDigitFromItsToken)
{
    const uint32_t pattern[] = {u'x', u'#', Marked(u'1'), Marked(u'2'), u'3', u'.', u'*', u'a', 0};
    WCHAR text[32];
    EXPECT_EQ(9, AttributedPatternToText(pattern, -1, text, 31));
    EXPECT_EQ(std::u16string(u"x#12|3.*a"), text);
    // Marked characters after a plain letter are plain text.
    const uint32_t plain[] = {u'a', Marked(u'1'), u'2', 0};
    EXPECT_EQ(3, AttributedPatternToText(plain, -1, text, 31));
    EXPECT_EQ(std::u16string(u"a12"), text);
    // The room counts characters before the terminator.
    EXPECT_EQ(3, AttributedPatternToText(pattern, -1, text, 3));
    EXPECT_EQ(std::u16string(u"x#1"), text);
}

TEST(AttributedText, ComparesWithoutCaseOrAttributes)
{
    const auto a = Cells(u"Report", 1, 2), b = Cells(u"rEPORT", 5, 8), c = Cells(u"Rep");
    EXPECT_EQ(0, CompareAttributedTextNoCase(a.data(), b.data()));
    EXPECT_EQ(1, CompareAttributedTextNoCase(a.data(), c.data()));
    EXPECT_EQ(-1, CompareAttributedTextNoCase(c.data(), a.data()));
    EXPECT_EQ(-1, CompareAttributedTextNoCase(nullptr, c.data()));
    EXPECT_EQ(0, CompareAttributedTextNoCase(nullptr, nullptr));
}

TEST(AttributedText, RunsSearchesAndCodePages)
{
    const uint32_t runs[] = {u'a' | 1u << 16, u'b' | 1u << 16, u'c' | 2u << 16, 0};
    EXPECT_EQ(2, CountAttributeRuns(runs));
    EXPECT_EQ(0, CountAttributeRuns(runs + 3));
    EXPECT_EQ(0, CountAttributeRuns(nullptr));
    EXPECT_EQ(runs + 1, FindAttributedChar(runs, u'b'));
    EXPECT_EQ(nullptr, FindAttributedChar(runs, u'z'));
    EXPECT_EQ(runs + 1, FindAttributedCharOf(runs, u"zcb"));
    EXPECT_EQ(nullptr, FindAttributedCharOf(runs, u""));
    struct {
        UINT codePage;
        int index;
    } const pages[] = {{950, 1}, {932, 2}, {949, 3}, {936, 4}, {1252, -1}, {65001, -1}};
    for (const auto& p : pages) EXPECT_EQ(p.index, CjkIndexFromCodePage(p.codePage)) << p.codePage;
}

TEST(AttributedText, CopiesStayWithinTheirCount)
{
    const auto src = Cells(u"abcdef", 2, 3);
    uint32_t dst[8];
    std::fill(std::begin(dst), std::end(dst), 0xEEEEu);
    EXPECT_EQ(dst, CopyAttributedText(dst, src.data()));
    EXPECT_EQ(0, CompareAttributedTextNoCase(dst, src.data()));
    EXPECT_EQ(src[0], dst[0]);
    EXPECT_EQ(0u, CopyAttributedText(dst, nullptr)[0]);
    EXPECT_EQ(nullptr, CopyAttributedText(nullptr, src.data()));

    std::fill(std::begin(dst), std::end(dst), 0xEEEEu);
    CopyAttributedTextN(dst + 1, src.data(), 4);   // three cells and the end
    EXPECT_EQ(3, AttributedTextLength(dst + 1));
    EXPECT_EQ(0xEEEEu, dst[5]);
    CopyAttributedTextN(dst + 1, src.data(), 0);   // no room: nothing written
    CopyAttributedTextN(dst + 1, src.data(), -1);
    EXPECT_EQ(0xEEEEu, dst[0]);
    EXPECT_EQ(src[0], dst[1]);
    CopyAttributedTextN(dst + 1, nullptr, 3);
    EXPECT_EQ(0u, dst[1]);
}

TEST(AttributedText, AllocatedCopiesHoldTheLengthAndTheEnd)
{
    std::unique_ptr<uint32_t[]> cells;
    int count = -1;
    ASSERT_TRUE(ToAttributedTextAlloc(u"xyz", -1, cells, count, 4, 0));
    EXPECT_EQ(3, count);
    EXPECT_EQ(u'z' | 4u << 16, cells[2]);
    EXPECT_EQ(0u, cells[3]);
    std::unique_ptr<WCHAR[]> text;
    int length = -1;
    ASSERT_TRUE(AttributedTextToWideAlloc(cells.get(), -1, text, length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(std::u16string(u"xyz"), text.get());
    EXPECT_EQ(0, text[4]);
    EXPECT_FALSE(ToAttributedTextAlloc(nullptr, -1, cells, count, 0, 0));
    EXPECT_EQ(0, count);
}
