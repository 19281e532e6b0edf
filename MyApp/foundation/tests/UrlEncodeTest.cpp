#include <gtest/gtest.h>

#include <string>

#include "ToolRun.h"
#include "foundation/UrlEncode.h"
#include "support/TestText.h"

TEST(UrlEncode, MatchesPythonQuoteWithUnreservedSafeSet)
{
    const std::u16string samples[] = {
        u"a b/c", u"%2F", u"~_-.*'()!", u"\u00E9t\u00E9 & \u6771\u4EAC=1?x#y", u"\U0001F600 emoji", u"+@:;,$",
        std::u16string(u"\x01\x7F", 2), u"",
    };
    // One python run quotes every sample (hex in, one line per sample and
    // flag out).
    std::string hexLines;
    for (const std::u16string& s : samples) {
        for (unsigned char c : U8(s)) hexLines += "0123456789abcdef"[c >> 4], hexLines += "0123456789abcdef"[c & 15];
        hexLines += '\n';
    }
    const std::string py = ToolOutput("python3 -c \"import sys,urllib.parse as u\n"
                                   "for l in sys.stdin.read().split('\\n')[:-1]:\n"
                                   " b=bytes.fromhex(l); print(u.quote(b,safe='')); print(u.quote(b,safe='%'))\"",
                                   hexLines);
    size_t at = 0;
    for (const std::u16string& s : samples) {
        const std::string utf8 = U8(s);
        SCOPED_TRACE(utf8);
        for (int keep = 0; keep <= 1; ++keep) {
            const size_t eol = py.find('\n', at);
            ASSERT_NE(std::string::npos, eol);
            const std::string expected = py.substr(at, eol - at);
            at = eol + 1;
            CMString a(65001);
            UrlEncodeA(utf8.c_str(), a, keep);
            EXPECT_EQ(expected, a.text ? a.text : "");
            CWString w(65001);
            UrlEncodeW(s.c_str(), w, keep);
            EXPECT_EQ(expected, U8(w.text ? w.text : u""));
        }
    }
}

TEST(UrlEncode, ReplacesEarlierOutput)
{
    CMString a(65001);
    a.SetText("old");
    UrlEncodeA(nullptr, a, 0);
    EXPECT_STREQ("", a.text);
    CWString w(65001);
    w.SetText(u"old");
    UrlEncodeW(u"", w, 0);
    EXPECT_EQ(std::u16string(), std::u16string(w.text));
    UrlEncodeW(u"\u00E9", w, 0);
    EXPECT_EQ(u"%C3%A9", std::u16string(w.text));
}
