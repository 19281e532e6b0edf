#include <gtest/gtest.h>

#include <string>

#include "ToolRun.h"
#include "foundation/UrlEncode.h"
#include "support/TestText.h"

namespace {

std::string AppendA(const std::string& before, const char* text, int encodeSlash, int encodePercent)
{
    std::string out = before;
    UrlEncodeAppendA(text, out, encodeSlash, encodePercent);
    return out;
}

} // namespace

TEST(UrlEncode, AppendTable)
{
    struct Case {
        const char* text;
        int encodeSlash, encodePercent;
        const char* expected;
    };
    const Case cases[] = {
        {"", 0, 0, ""},
        {"a b", 0, 0, "a%20b"},
        {"/docs/a+b.txt", 0, 0, "/docs/a%2Bb.txt"},
        {"/docs/a+b.txt", 1, 0, "%2Fdocs%2Fa%2Bb.txt"},
        {"100%", 0, 0, "100%"},
        {"100%", 1, 1, "100%25"},
        {"a%2Fb", 1, 0, "a%2Fb"},
        {"\xC3\xA9", 0, 0, "%C3%A9"},
        {"AZaz09-._~", 1, 1, "AZaz09-._~"},
        {"*=&", 0, 0, "%2A%3D%26"},
        {"\x7F\x01\xFF", 0, 0, "%7F%01%FF"},
        {"?#:@!$'()+,;", 0, 0, "%3F%23%3A%40%21%24%27%28%29%2B%2C%3B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, AppendA("", c.text, c.encodeSlash, c.encodePercent));
    }
    // Appends, never clears: empty or absent text leaves out as it was.
    EXPECT_EQ("key=", AppendA("key=", "", 1, 1));
    EXPECT_EQ("key=", AppendA("key=", nullptr, 1, 1));
    EXPECT_EQ("key=a%2Fb", AppendA("key=", "a/b", 1, 1));
}

TEST(UrlEncode, MatchesPythonQuote)
{
    const std::u16string samples[] = {
        u"a b/c", u"%2F", u"~_-.*'()!", u"\u00E9t\u00E9 & \u6771\u4EAC=1?x#y", u"\U0001F600 emoji", u"+@:;,$",
        std::u16string(u"\x01\x7F", 2), u"/a//b/%", u"",
    };
    // Python's safe set for each (encodeSlash, encodePercent); it always
    // keeps letters, digits and "-._~" as well.
    const struct {
        int encodeSlash, encodePercent;
        const char* safe;
    } flags[] = {{1, 1, ""}, {1, 0, "%"}, {0, 1, "/"}, {0, 0, "/%"}};
    // One python run quotes every sample (hex in, one line per sample and
    // flag out).
    std::string hexLines;
    for (const std::u16string& s : samples) {
        for (unsigned char c : U8(s)) hexLines += "0123456789abcdef"[c >> 4], hexLines += "0123456789abcdef"[c & 15];
        hexLines += '\n';
    }
    const std::string py = ToolOutput("python3 -c \"import sys,urllib.parse as u\n"
                                   "for l in sys.stdin.read().split('\\n')[:-1]:\n"
                                   " b=bytes.fromhex(l)\n"
                                   " for s in ('','%','/','/%'): print(u.quote(b,safe=s))\"",
                                   hexLines);
    size_t at = 0;
    for (const std::u16string& s : samples) {
        const std::string utf8 = U8(s);
        SCOPED_TRACE(utf8);
        for (const auto& f : flags) {
            SCOPED_TRACE(f.safe);
            const size_t eol = py.find('\n', at);
            ASSERT_NE(std::string::npos, eol);
            const std::string expected = py.substr(at, eol - at);
            at = eol + 1;
            EXPECT_EQ(expected, AppendA("", utf8.c_str(), f.encodeSlash, f.encodePercent));
            // The wide form always encodes '/'.
            if (f.encodeSlash) {
                CWString w(65001);
                UrlEncodeW(s.c_str(), w, !f.encodePercent);
                EXPECT_EQ(expected, U8(w.text ? w.text : u""));
            }
        }
    }
}

TEST(UrlEncode, WideReplacesEarlierOutput)
{
    CWString w(65001);
    w.SetText(u"old");
    UrlEncodeW(u"", w, 0);
    EXPECT_EQ(std::u16string(), std::u16string(w.text));
    UrlEncodeW(u"\u00E9", w, 0);
    EXPECT_EQ(u"%C3%A9", std::u16string(w.text));
}
