#include "foundation/AttributedText.h"

#include <gtest/gtest.h>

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
