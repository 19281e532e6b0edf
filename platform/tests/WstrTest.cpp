#include <gtest/gtest.h>

#include <string>

#include "platform/wstr.h"
#include "support/TestText.h"

TEST(WcsLen, CountsSurrogatePairsAsTwoUnits)
{
    EXPECT_EQ(0u, WcsLen(nullptr));
    EXPECT_EQ(0u, WcsLen(u""));
    EXPECT_EQ(3u, WcsLen(u"a\U0001F600"));
    EXPECT_EQ(2u, std::u16string(u"\U0001F600").size());
}

TEST(WcsICmp, FoldsToLowerCaseAsTheWindowsRuntime)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    static const Case kCases[] = {
        {u"_a", u"A", -1},          // '_' (0x5F) sorts before 'a' (0x61), not after 'A' (0x41)
        {u"A", u"_a", 1},
        {u"abc", u"ABC", 0},
        {u"\u00C4rger", u"\u00E4RGER", 0},   // Latin-1 letters fold too
        {u"\u0414\u043E\u043C", u"\u0434\u041E\u041C", 0},   // Cyrillic
        {u"abc", u"abcd", -1},
        {u"", u"", 0},
        {u"a\U0001F600", u"A\U0001F600", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.a) + " vs " + U8(c.b));
        const int r = WcsICmp(c.a, c.b);
        EXPECT_EQ(c.sign, (r > 0) - (r < 0));
    }
    EXPECT_EQ(0, WcsNICmp(u"HelloX", u"helloY", 5));
    EXPECT_NE(0, WcsNICmp(u"HelloX", u"helloY", 6));
    EXPECT_LT(WcsCmp(u"A", u"_"), 0);   // ordinal compare does not fold
}

TEST(WcsSearch, FindsCharactersAndTexts)
{
    const char16_t* s = u"a\\b\\c.txt";
    EXPECT_EQ(s + 3, WcsRChr(s, u'\\'));
    EXPECT_EQ(s + 1, WcsChr(s, u'\\'));
    EXPECT_EQ(nullptr, WcsChr(s, u'/'));
    EXPECT_EQ(s + WcsLen(s), WcsChr(s, 0));   // the terminator is part of the text
    EXPECT_EQ(s + 5, WcsStr(s, u".txt"));
    EXPECT_EQ(s + 5, WcsIStr(s, u".TXT"));
    EXPECT_EQ(nullptr, WcsStr(s, u".doc"));
    EXPECT_EQ(s, WcsStr(s, u""));
    EXPECT_EQ(1u, WcsSpn(s, u"a"));
    EXPECT_EQ(5u, WcsCSpn(s, u"."));
    EXPECT_EQ(s + 1, WcsPBrk(s, u"\\/"));
}

TEST(WcsNumbers, ParseWithRuntimeRules)
{
    char16_t* end = nullptr;
    EXPECT_EQ(-42, WcsToL(u"  -42xyz", &end, 10));
    EXPECT_EQ(u'x', *end);
    EXPECT_EQ(255, WcsToL(u"0xff", nullptr, 0));
    EXPECT_EQ(8, WcsToL(u"010", nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFul, WcsToUL(u"4294967295", nullptr, 10));
    EXPECT_EQ(0xFFFFFFFFul, WcsToUL(u"99999999999", nullptr, 10));   // saturates as 32-bit
    EXPECT_EQ(INT32_MAX, WcsToL(u"99999999999", nullptr, 10));
    EXPECT_EQ(9223372036854775807LL, WcsToI64(u"9223372036854775807", nullptr, 10));
    EXPECT_EQ(INT64_MIN, WcsToI64(u"-9999999999999999999", nullptr, 10));
    EXPECT_EQ(18446744073709551615ULL, WcsToUI64(u"18446744073709551615", nullptr, 10));
    const char16_t* text = u"abc";
    EXPECT_EQ(0, WcsToL(text, &end, 10));
    EXPECT_EQ(text, end);   // nothing parsed: end is the start
    EXPECT_EQ(0, WcsToI(nullptr));
    EXPECT_EQ(123, WcsToI(u"123.9"));
    EXPECT_DOUBLE_EQ(2.5, WcsToD(u" 2.5e0kg", &end));
    EXPECT_EQ(u'k', *end);
}

TEST(WcsPrintf, FollowsTheWindowsConventions)
{
    struct Case {
        std::u16string expected;
        std::u16string got;
    };
    const Case kCases[] = {
        {u"[abc]", WcsFormat(u"[%s]", u"abc")},
        {u"[narrow]", WcsFormat(u"[%S]", "narrow")},
        {u"[narrow]", WcsFormat(u"[%hs]", "narrow")},
        {u"[wide]", WcsFormat(u"[%ls]", u"wide")},
        {u"[  ab|ab  |abc]", WcsFormat(u"[%4s|%-4s|%.3s]", u"ab", u"ab", u"abcdef")},
        {u"-7 4294967295 ff 00ABCDEF", WcsFormat(u"%d %u %x %08X", -7, 0xFFFFFFFFu, 255u, 0xABCDEFu)},
        // l is 32 bits, as on Windows, whatever long is here.
        {u"4294967295", WcsFormat(u"%lu", static_cast<DWORD>(0xFFFFFFFFu))},
        {u"-9223372036854775807 18446744073709551615",
         WcsFormat(u"%I64d %llu", -9223372036854775807LL, 18446744073709551615ULL)},
        {u"x=Y 100%", WcsFormat(u"x=%c %d%%", u'Y', 100)},
        {u"3.14", WcsFormat(u"%.2f", 3.14159)},
        {u"(null)", WcsFormat(u"%s", static_cast<const char16_t*>(nullptr))},
        {u"\u00C4\U0001F600", WcsFormat(u"%s", u"\u00C4\U0001F600")},
        {u"   42", WcsFormat(u"%*d", 5, 42)},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.expected, c.got);
    // The narrow twin swaps the meaning of %s and %S.
    EXPECT_EQ("wide=abc narrow=xyz n=5", StrFormat("wide=%S narrow=%s n=%d", u"abc", "xyz", 5));
}

TEST(WcsPrintf, CutsAtTheBufferAndSaysSo)
{
    char16_t buf[6];
    EXPECT_EQ(5, WcsPrintf(buf, 6, u"%s", u"12345"));
    EXPECT_EQ(std::u16string(u"12345"), buf);
    EXPECT_EQ(-1, WcsPrintf(buf, 6, u"%s", u"123456"));
    EXPECT_EQ(std::u16string(u"12345"), buf);   // cut, still terminated
    EXPECT_EQ(-1, WcsPrintf(buf, 6, u"%n", nullptr));   // %n is refused
    char nbuf[4];
    EXPECT_EQ(-1, StrPrintf(nbuf, sizeof nbuf, "%d", 12345));
    EXPECT_STREQ("123", nbuf);
}

TEST(LstrcpynW, CopiesAtMostNMinusOneUnits)
{
    char16_t buf[4] = {u'x', u'x', u'x', u'x'};
    lstrcpynW(buf, u"abcdef", 4);
    EXPECT_EQ(std::u16string(u"abc"), buf);
    lstrcpynW(buf, nullptr, 4);
    EXPECT_EQ(0, buf[0]);
}

TEST(WcsCase, ConvertsInPlace)
{
    char16_t s[] = u"Stra\u00DFe \u00C9t\u00E9";
    WcsUpr(s);
    EXPECT_EQ(std::u16string(u"STRA\u00DFE \u00C9T\u00C9"), s);   // no one-to-many mapping per unit
    WcsLwr(s);
    EXPECT_EQ(std::u16string(u"stra\u00DFe \u00E9t\u00E9"), s);
}
