#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/NameRules.h"
#include "platform/errors.h"
#include "support/TestText.h"

namespace {

std::u16string Escape(const std::u16string& name, DWORD flags)
{
    CBuf out;
    EXPECT_EQ(1, PercentEscapeName(name.c_str(), out, flags));
    const auto* text = reinterpret_cast<const char16_t*>(out.Data());
    EXPECT_EQ(0, out.Data()[out.Size() - 1]);
    EXPECT_EQ(0, out.Data()[out.Size() - 2]);
    return std::u16string(text);
}

std::u16string Unescape(std::u16string text, DWORD flags)
{
    const int n = PercentUnescapeName(text.data(), flags);
    EXPECT_EQ(static_cast<int>(std::u16string(text.c_str()).size()), n);
    return std::u16string(text.c_str());
}

struct Captured {
    int number;
    std::u16string text;
};

void Collect(void* context, int number, const WCHAR* text, int length)
{
    static_cast<std::vector<Captured>*>(context)->push_back({number, std::u16string(text, length)});
}

} // namespace

TEST(NameRules, InvalidCharacters)
{
    EXPECT_EQ(1, HasInvalidNameCharsW(u"a\tb"));
    EXPECT_EQ(1, HasInvalidNameCharsW(u"a/b"));
    EXPECT_EQ(0, HasInvalidNameCharsW(u"a b%.txt"));
    EXPECT_EQ(1, HasInvalidNameCharsA("x|y"));
    char text[] = "a:b*c?d\"e<f>g|h\\i/j\tk";
    ReplaceInvalidNameCharsA(text);
    EXPECT_STREQ("a_b_c_d_e_f_g_h_i_j_k", text);
}

TEST(NameRules, PercentEscapingTable)
{
    struct Case {
        const char16_t* name;
        DWORD flags;
        const char16_t* escaped;
    } cases[] = {
        {u"a:b*c", 0x10, u"a%%3Ab%2Ac"},
        {u"dir\\x?y/z", 0x10, u"dir\\x%%3Fy/z"},
        {u"a/b\\c", 0x02, u"a%%2Fb%5Cc"},
        {u".hidden", 0x20, u"%%2Ehidden"},
        {u".a.b", 0x20, u".a.b"},
        {u"d/.x", 0x30, u"d/%%2Ex"},
        {u"plain", 0x12, u"plain"},
        {u"tab\there", 0x10, u"tab%%09here"},
        {u"100%", 0x10, u"100%"},
        {u"100% done.txt", 0x30, u"100% done.txt"},
        {u"%41.txt", 0x10, u"%41.txt"},
        {u"a:100%", 0x10, u"a%%3A100%"},
        {u"100%", 0x90, u"100%%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name));
        EXPECT_EQ(std::u16string(c.escaped), Escape(c.name, c.flags));
        EXPECT_EQ(std::u16string(c.name), Unescape(c.escaped, c.flags));
    }
    // With '%' escaped too, names that already look escaped come back as
    // they were.
    for (const char16_t* name : {u"a%%3Ab", u"%2E", u"x%3A:y", u"%%", u"a%%%", u"<>|\"?*:\t%"}) {
        for (DWORD flags : {0x90u, 0x92u, 0xB0u, 0xB2u, 0xA0u}) {
            SCOPED_TRACE(U8(name) + " flags " + std::to_string(flags));
            EXPECT_EQ(std::u16string(name), Unescape(Escape(name, flags), flags));
        }
    }
    // Without it, a '%' stays: names that do not read as escapes come back;
    // those that do are changed by unescaping, which callers check.
    for (const char16_t* name : {u"100% done", u"%41.txt", u"50%off", u"a%2", u"%%", u"a%%%", u"%25"}) {
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(std::u16string(name), Unescape(Escape(name, 0x10), 0x10));
    }
    EXPECT_EQ(u"*.txt", Unescape(Escape(u"%%2A.txt", 0x10), 0x10));
    EXPECT_EQ(u"%%25", Unescape(u"%%25", 0x10));
    // Lower-case second digits are read; unknown codes stay.
    EXPECT_EQ(u"a:b", Unescape(u"a%%3ab", 0x10));
    EXPECT_EQ(u"a%%41b", Unescape(u"a%%41b", 0x10));
    EXPECT_EQ(u"a%%2Fb", Unescape(u"a%%2Fb", 0x10));
}

TEST(NameRules, TrimTrailingDotSpace)
{
    std::u16string a = u"name. . ";
    EXPECT_EQ(a.data() + 4, TrimTrailingDotSpace(a.data()));
    EXPECT_EQ(u"name", std::u16string(a.c_str()));
    std::u16string b = u" ..";
    TrimTrailingDotSpace(b.data());
    EXPECT_EQ(u"", std::u16string(b.c_str()));
}

TEST(NameRules, RelativePaths)
{
    WCHAR out[64];
    struct Make {
        const char16_t* path;
        int folder;
        const char16_t* base;
        int result;
        const char16_t* expected;
    } makes[] = {
        {u"C:\\a\\b\\file.txt", 0, u"C:\\a\\c\\", 1, u"..\\b\\file.txt"},
        {u"c:\\A\\b\\file.txt", 0, u"C:\\a", 1, u"b\\file.txt"},
        {u"C:\\a\\b", 1, u"C:\\a\\b\\c", 1, u"..\\"},
        {u"D:\\x\\f.txt", 0, u"C:\\a\\", 0, u"f.txt"},
        {u"\\\\srv\\s\\f.txt", 0, u"C:\\a\\", 0, u"f.txt"},
        {u"\\\\srv\\s\\d\\f.txt", 0, u"\\\\SRV\\s\\e\\", 1, u"..\\d\\f.txt"},
        {u"rel\\f.txt", 0, u"C:\\a\\", 2, u"rel\\f.txt"},
        {u"/home/ann/docs/f.txt", 0, u"/home/ann/prog/", 1, u"../docs/f.txt"},
    };
    for (const Make& m : makes) {
        SCOPED_TRACE(U8(m.path));
        EXPECT_EQ(m.result, MakeRelativePath(m.path, m.folder, m.base, 64, out));
        EXPECT_EQ(std::u16string(m.expected), std::u16string(out));
    }
    struct Resolve {
        const char16_t* relative;
        const char16_t* base;
        int result;
        const char16_t* expected;
    } resolves[] = {
        {u"..\\b\\file.txt", u"C:\\a\\c\\", 1, u"C:\\a\\b\\file.txt"},
        {u"x.txt", u"C:\\a", 1, u"C:\\a\\x.txt"},
        {u".\\x", u"C:\\a\\", 1, u"C:\\a\\.\\x"},
        {u"..\\..\\x", u"C:\\a\\", 0, u""},
        {u"D:\\abs", u"C:\\a\\", 2, u"D:\\abs"},
        {u"../docs/f.txt", u"/home/ann/prog/", 1, u"/home/ann/docs/f.txt"},
        {u"..\\x", u"/a/", 1, u"/x"},
    };
    for (const Resolve& r : resolves) {
        SCOPED_TRACE(U8(r.relative));
        EXPECT_EQ(r.result, ResolveRelativePath(r.relative, r.base, 64, out));
        EXPECT_EQ(std::u16string(r.expected), std::u16string(out));
    }
    // Made and resolved again gives the path back.
    ASSERT_EQ(1, MakeRelativePath(u"C:\\p\\q\\r.txt", 0, u"C:\\p\\s\\t\\", 64, out));
    WCHAR back[64];
    ASSERT_EQ(1, ResolveRelativePath(out, u"C:\\p\\s\\t\\", 64, back));
    EXPECT_EQ(u"C:\\p\\q\\r.txt", std::u16string(back));
    // Nothing is cut: too small a buffer fails with 206.
    WCHAR tiny[4];
    EXPECT_EQ(0, ResolveRelativePath(u"abc", u"C:\\a\\", 4, tiny));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
}

TEST(NameRules, WildcardMatching)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        int match;
    } cases[] = {
        {u"*.txt", u"a.TXT", 1}, {u"*a", u"aba", 1},         {u"file##.log", u"file7.log", 0},
        {u"file##.log", u"file07.LOG", 1},                    {u"*", u"", 1},
        {u"", u"", 1},           {u"", u"a", 0},             {u"a", u"", 0},
        {u"?", u"", 0},          {u"a?c", u"abc", 1},        {u"a?c", u"ac", 0},
        {u"*??", u"a", 0},       {u"*??", u"ab", 1},         {u"*x*", u"axbxc", 1},
        {u"a*b*c", u"aXbYc", 1}, {u"a*b*c", u"aXbYd", 0},    {u"*.*", u"noext", 0},
        {u"#", u"x", 0},         {u"abc", u"ab", 0},         {u"ab", u"abc", 0},
        {u"*?x", u"x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.pattern) + " / " + U8(c.name));
        EXPECT_EQ(c.match, IsWildcardMatch(c.pattern, c.name));
    }
    EXPECT_EQ(1, IsWildcardMatch(nullptr, nullptr));
    EXPECT_EQ(0, IsWildcardMatch(u"*a", nullptr));
}

TEST(NameRules, WildcardCaptures)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        std::vector<std::pair<int, std::u16string>> captures;
        int next;
    } cases[] = {
        // literal run, star, two digits
        {u"OLD*##", u"old_report12", {{1, u"_report"}, {2, u"1"}, {3, u"2"}}, 4},
        {u"*", u"", {{0, u""}}, 1},
        {u"*.txt", u"a.b.txt", {{0, u"a.b"}}, 2},
        // segment then a final star: the segment's last occurrence
        {u"*x*", u"axbxc", {{0, u"axb"}, {2, u"c"}}, 3},
        // a run: the first star takes the text, each further ? one character
        {u"*??", u"abcd", {{0, u"ab"}, {1, u"c"}, {2, u"d"}}, 3},
        {u"a?c*", u"abcdef", {{1, u"b"}, {3, u"def"}}, 4},
        {u"*-*.", u"x-y-z.", {{0, u"x"}, {2, u"y-z"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.pattern) + " / " + U8(c.name));
        std::vector<Captured> got;
        int number = 0;
        ASSERT_EQ(1, MatchWildcardWith(c.pattern, c.name, &number, Collect, &got));
        EXPECT_EQ(c.next, number);
        ASSERT_EQ(c.captures.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.captures[i].first, got[i].number);
            EXPECT_EQ(c.captures[i].second, got[i].text);
        }
    }
}
