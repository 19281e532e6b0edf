#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/Strings.h"
#include "platform/codepage.h"
#include "support/TestText.h"

TEST(CMString, ReservesInStepsOf32)
{
    CMString s(65001);
    ASSERT_TRUE(s.SetText(std::string(31, 'x').c_str()));
    EXPECT_EQ(32, s.capacity);
    ASSERT_TRUE(s.SetText(std::string(32, 'x').c_str()));
    EXPECT_EQ(64, s.capacity);
    ASSERT_TRUE(s.SetText("abcdef", 3));
    EXPECT_STREQ("abc", s.text);
    ASSERT_TRUE(s.SetText(s.text + 1)) << "a text inside the string's own block";
    EXPECT_STREQ("bc", s.text);
    EXPECT_TRUE(s.SetText(nullptr));
    EXPECT_EQ(nullptr, s.text);
    EXPECT_EQ(0, s.capacity);
}

TEST(CMString, ConvertsIntoItsCodePage)
{
    CMString utf8(u"\u00C4", 65001);
    EXPECT_EQ(std::string("\xC3\x84"), utf8.text);
    CMString ansi(u"\u00C4", 1252);
    EXPECT_EQ(std::string("\xC4"), ansi.text);
    CMString sjis(u"\u65E5\u672C", 932);
    EXPECT_EQ(std::string("\x93\xFA\x96\x7B"), sjis.text);
    CMString part(65001);
    ASSERT_TRUE(part.FromWide(u"abcdef", 2));
    EXPECT_STREQ("ab", part.text);
    ASSERT_TRUE(part.FromWide(u""));
    ASSERT_NE(nullptr, part.text);
    EXPECT_STREQ("", part.text);
    EXPECT_TRUE(part.FromWide(nullptr));
    EXPECT_EQ(nullptr, part.text);
}

TEST(CWString, DecodesInItsCodePageAndAssignTakesTheOthers)
{
    CWString w("\xC3\x84", 65001);
    EXPECT_EQ(std::u16string(u"\u00C4"), w.GetText());
    EXPECT_EQ(32, w.capacity);

    CWString ansi(1252);
    ansi.AssignMultiByte("\xC4");
    EXPECT_EQ(std::u16string(u"\u00C4"), ansi.GetText());

    CWString target(1252);
    target.Assign(w);
    EXPECT_EQ(65001, target.codePage);
    target.AssignMultiByte("\xE2\x82\xAC");
    EXPECT_EQ(std::u16string(u"\u20AC"), target.GetText()) << "now decodes UTF-8";

    const char16_t* before = target.GetText();
    target.SetText(target.GetText());
    EXPECT_EQ(before, target.GetText()) << "its own text changes nothing";
    target.SetText(u"abcdef", 4);
    EXPECT_EQ(std::u16string(u"abcd"), target.GetText());
    target.SetText(nullptr);
    EXPECT_EQ(nullptr, target.GetText());
    target.FromMultiByte(nullptr);
    EXPECT_EQ(nullptr, target.GetText());
}

TEST(WideToAnsi, AlwaysTerminatesAndFailsWhenCut)
{
    const UINT acp = GetACP();
    SetProcessACP(1252);
    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, WideToAnsi(u"0123456789", buf, 5));
    EXPECT_EQ(0, buf[4]);
    EXPECT_EQ(4, WideToAnsi(u"abc", buf, 5)) << "counts the terminator";
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(3, WideToAnsi(u"\u00C4\u00D6", buf, 5));
    EXPECT_STREQ("\xC4\xD6", buf);

    char16_t wbuf[3];
    EXPECT_EQ(0, AnsiToWide("abcdef", wbuf, 3));
    EXPECT_EQ(0, wbuf[2]);
    EXPECT_EQ(2, AnsiToWide("\xE9", wbuf, 3));
    EXPECT_EQ(std::u16string(u"\u00E9"), wbuf);
    SetProcessACP(acp);
}

TEST(WideToAnsi, WorksWhenTheAnsiCodePageIsUtf8)
{
    // On Linux the ANSI code page is usually UTF-8, which refuses the
    // composite-check and precomposed flags.
    const UINT acp = GetACP();
    SetProcessACP(CP_UTF8);
    char buf[16];
    EXPECT_EQ(10, WideToAnsi(u"eu-west-1", buf, sizeof buf));
    EXPECT_STREQ("eu-west-1", buf);
    EXPECT_EQ(3, WideToAnsi(u"\u00C4", buf, sizeof buf));
    EXPECT_STREQ("\xC3\x84", buf);
    char16_t wbuf[8];
    EXPECT_EQ(2, AnsiToWide("\xC3\x84", wbuf, 8));
    EXPECT_EQ(std::u16string(u"\u00C4"), wbuf);
    CMString narrow(u"\u00E9t\u00E9", 0);
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", narrow.text);
    CWString wide("\xC3\xA9", 0);
    EXPECT_EQ(std::u16string(u"\u00E9"), wide.GetText());
    SetProcessACP(acp);
}
