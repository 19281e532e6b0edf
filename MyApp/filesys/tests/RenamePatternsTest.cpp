#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys/RenamePatterns.h"
#include "foundation/Buffers.h"
#include "platform/time.h"
#include "support/TestText.h"

namespace {

std::vector<ATTR_CHAR> Compile(const char16_t* text, uint32_t colour = 0)
{
    const int n = CompileRenamePattern(text, -1, nullptr, 0, colour);
    std::vector<ATTR_CHAR> out(static_cast<size_t>(n) + 1, 0);
    EXPECT_EQ(n, CompileRenamePattern(text, -1, out.data(), n + 1, colour));
    return out;
}

FILETIME LocalTime(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    FILETIME local{}, utc{};
    SystemTimeToFileTime(&st, &local);
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

struct Rule {
    CRenameHelper helper;
    Rule(const char16_t* source, const char16_t* target)
    {
        state = helper.SplitNames(Compile(source).data(), Compile(target).data(), 7);
    }
    int state = 0;
    std::pair<int, std::u16string> Apply(const char16_t* path, const FILETIME& time = FILETIME{})
    {
        CBuf out;
        const int r = helper.MakeNewName(path, &time, out);
        EXPECT_GE(out.Size(), 2u);
        return {r, std::u16string(reinterpret_cast<const char16_t*>(out.Data()))};
    }
};

} // namespace

TEST(RenamePatterns, CompileMarksTokensAndReferences)
{
    const std::vector<ATTR_CHAR> a = Compile(u"a<DATE>b", 1);
    ASSERT_EQ(10u, a.size());
    EXPECT_EQ((1u << 16) | u'a', a[0]);
    const uint32_t styles[] = {0x0C, 0x0D, 0x0D, 0x0D, 0x0D, 0x0C};
    const char16_t chars[] = u"<DATE>";
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(styles[i], a[1 + i] >> 24) << i;
        EXPECT_EQ(chars[i], a[1 + i] & 0xFFFF);
    }
    EXPECT_EQ((1u << 16) | u'b', a[7]);
    EXPECT_EQ(0u, a[8]);

    const std::vector<ATTR_CHAR> r = Compile(u"a<1>b", 1);
    ASSERT_EQ(5u, r.size());
    EXPECT_EQ((5u << 16) | u'1', r[1]);
    EXPECT_EQ((1u << 16) | u'b', r[2]);

    EXPECT_EQ(kRenameTokenMd5, GetRenameTokenId(u"md5"));
    EXPECT_EQ(-1, GetRenameTokenId(u"1"));
    // A token's text after ':' keeps the token's styles.
    const std::vector<ATTR_CHAR> t = Compile(u"<RS_FR:x>");
    EXPECT_EQ(0x0Cu, t[6] >> 24);   // ':'
    EXPECT_EQ(0x0Du, t[7] >> 24);   // 'x'
    // The capacity leaves room for the terminator.
    ATTR_CHAR small[3];
    EXPECT_EQ(2, CompileRenamePattern(u"abcdef", -1, small, 3, 0));
    EXPECT_EQ(0u, small[2]);
}

TEST(RenamePatterns, ExamplesOfTheRules)
{
    Rule dated(u"old*<1>#<1>#<2>.doc", u"new*<1>#<1>#<2>-<date><time>.doc");
    ASSERT_EQ(2, dated.state);
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"new_report12-20240305140709.doc"}),
              dated.Apply(u"sub\\old_report12.doc", LocalTime(2024, 3, 5, 14, 7, 9)));
    EXPECT_EQ(0, dated.Apply(u"old_report1x.doc").first);
    EXPECT_EQ(u"", dated.Apply(u"other.doc").second);
    EXPECT_EQ(0, dated.Apply(u"old_report12").first) << "no extension";

    Rule third(u"a#<1>#<2>.txt", u"b#<3>.txt");
    EXPECT_EQ(0, third.state);
    Rule fromInTarget(u"*<1>", u"<RS_FR:x>");
    EXPECT_EQ(0, fromInTarget.state);
    Rule unpaired(u"<RS_FR:x>", u"<RC_TO:y>");
    EXPECT_EQ(0, unpaired.state);
    Rule emptyFrom(u"<RS_FR:>", u"<RS_TO:y>");
    EXPECT_EQ(0, emptyFrom.state);

    Rule strings(u"<RS_FR:ab>", u"<RS_TO:X>");
    ASSERT_EQ(2, strings.state);
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"XcX.txt"}), strings.Apply(u"abcab.txt"));
    EXPECT_EQ((std::pair<int, std::u16string>{0, u"none.txt"}), strings.Apply(u"d\\none.txt"));
    Rule removed(u"<RS_FR: copy>", u"<RS_TO>");
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"file.txt"}), removed.Apply(u"file copy.txt"));

    Rule chars(u"<RC_FR:ab>", u"<RC_TO:x>");
    ASSERT_EQ(2, chars.state);
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"xc"}), chars.Apply(u"abc"));
    EXPECT_EQ((std::pair<int, std::u16string>{0, u"zzz"}), chars.Apply(u"zzz"));

    Rule trimmed(u"*<1>.txt", u"*<1>. .");
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"name"}), trimmed.Apply(u"name.txt"));

    Rule folders(u"*<1>.*<2>", u"<date>\\*<1>.*<2>");
    ASSERT_EQ(2, folders.state);
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"20240305\\report.doc"}),
              folders.Apply(u"report.doc", LocalTime(2024, 3, 5, 1, 0, 0)));
}

TEST(RenamePatterns, Tokens)
{
    const FILETIME t = LocalTime(2023, 12, 31, 23, 5, 6);   // a Sunday
    Rule all(u"*<1>.*<2>", u"<NAME>_<EXT>_<YEAR><MONTH><DAY>_<HOUR><MINUTE><SECOND>_<WEEKDAY>_<PARENT>.x");
    ASSERT_EQ(2, all.state);
    EXPECT_EQ(u"rep_doc_20231231_230506_0_dir.x", all.Apply(u"top\\dir\\rep.doc", t).second);
    Rule lower(u"*<1>", u"<LOWER>");
    EXPECT_EQ(u"my file.txt", lower.Apply(u"My FILE.TXT").second);
    Rule upper(u"*<1>", u"<UPPER>");
    EXPECT_EQ(u"NOEXT", upper.Apply(u"noExt").second);
    Rule md5(u"*<1>.*<2>", u"*<1><md5>.*<2>");
    // MD5 of "abc".
    EXPECT_EQ(u"abc_md5_900150983CD24FB0D6963F7D28E17F72_md5.txt", md5.Apply(u"abc.txt").second);
    Rule question(u"?<1>?<2>*<1>", u"?<2>?<1>*<1>");
    EXPECT_EQ(u"bacd", question.Apply(u"abcd").second);
}

TEST(RenamePatterns, NewNamesStayInTheirFolder)
{
    // Captured text never makes a path part of its own: ".", ".." or an
    // empty name are refused, also when the target adds a sub-folder.
    Rule copy(u"*<1>", u"*<1>");
    EXPECT_EQ(0, copy.Apply(u"dir\\..").first);
    EXPECT_EQ(0, copy.Apply(u"dir\\.").first);
    Rule sub(u"x*<1>", u"sub\\*<1>");
    EXPECT_EQ(0, sub.Apply(u"x..").first);
    EXPECT_EQ(0, sub.Apply(u"x").first);
    EXPECT_EQ((std::pair<int, std::u16string>{1, u"sub\\y"}), sub.Apply(u"xy"));
    Rule parent(u"*<1>", u"<PARENT>\\*<1>");
    EXPECT_EQ(0, parent.Apply(u"f.txt").first) << "no parent: an empty path part";
    Rule upward(u"*<1>", u"..\\*<1>");
    EXPECT_EQ(0, upward.Apply(u"f.txt").first);
    Rule strings(u"<RS_FR:-->", u"<RS_TO:\\..\\>");
    EXPECT_EQ(0, strings.Apply(u"a--b").first);
    Rule absolute(u"*<1>", u"\\*<1>");
    EXPECT_EQ(0, absolute.Apply(u"f").first);
}

TEST(RenamePatterns, EditorCheck)
{
    const std::vector<ATTR_CHAR> source = Compile(u"*<1>#<1>.txt");
    struct Case {
        const char16_t* target;
        int error;
    } cases[] = {
        {u"*<1>#<1>.txt", -1}, {u"x*", 1}, {u"*<2>", 1}, {u"#<1><date>", -1}, {u"a<date", 1},
        {u"<nothing>*<1>", -1},
    };
    for (const Case& c : cases) {
        std::vector<ATTR_CHAR> target = Compile(c.target);
        SCOPED_TRACE(U8(c.target));
        EXPECT_EQ(c.error, CheckRenamePatternText(source.data(), target.data()));
    }
    std::vector<ATTR_CHAR> target = Compile(u"*<1>");
    CheckRenamePatternText(source.data(), target.data());
    EXPECT_EQ(0u, target[0] >> 24);
    EXPECT_EQ(8u, target[1] >> 24) << "reference characters";
}
