#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Runs the iconv program over bytes; false when it refuses them.
bool RunIconv(const std::string& from, const std::string& to, const std::string& bytes, std::string& out)
{
    TempDir dir;
    const std::string in = dir.Join("in");
    std::ofstream(in, std::ios::binary) << bytes;
    const std::string cmd = "iconv -f " + from + " -t " + to + " " + in + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    out.clear();
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the code page should hold for a text, by iconv one character at a
// time: a character iconv cannot convert is the default character '?'.
std::string ExpectedNarrow(const std::string& iconvName, const std::u16string& text, bool& lacking)
{
    lacking = false;
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1;
        std::string one;
        if (RunIconv("UTF-8", iconvName, Utf8FromWide(text.substr(i, n)), one)) {
            expected += one;
        } else {
            expected += '?';
            lacking = true;
        }
        i += n - 1;
    }
    return expected;
}

struct CodePageCase {
    UINT cp;
    const char* iconvName;
    const char16_t* text;
};

const CodePageCase kCases[] = {
    {1252, "CP1252", u"Hello, world"},
    {1252, "CP1252", u"Gr\u00FC\u00DFe aus K\u00F6ln \u00E9\u00E8\u00EA"},
    {1252, "CP1252", u"\u20AC \u201Equoted\u201C \u2014 \u2122 \u0152\u0153"},
    {1252, "CP1252", u"lacks \u03A9 and \u65E5\u672C and \U0001F600"},
    {1252, "CP1252", u"\u0100 best fit is not used"},
    {932, "CP932", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
    {932, "CP932", u"\uFF76\uFF80\uFF76\uFF85 half width"},
    {932, "CP932", u"\u2460 \uFF5E \u2015 \u00A5"},
    {932, "CP932", u"lacks \u00FC and \u20AC and \U0001F600"},
};

} // namespace

TEST(CodePages, WideToNarrowEqualsIconv)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cp) + ": " + U8(c.text));
        bool lacking = false;
        const std::string expected = ExpectedNarrow(c.iconvName, c.text, lacking);
        const int n = WideCharToMultiByte(c.cp, 0, c.text, -1, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(static_cast<int>(expected.size()) + 1, n) << "measured size counts the terminator";
        std::string out(static_cast<size_t>(n), '\xFF');
        BOOL used = TRUE;
        ASSERT_EQ(n, WideCharToMultiByte(c.cp, 0, c.text, -1, out.data(), n, nullptr, &used));
        EXPECT_EQ(expected + '\0', out);
        EXPECT_EQ(lacking, used != FALSE);
        EXPECT_EQ(expected, NarrowFromWide(c.cp, c.text));
    }
}

TEST(CodePages, NarrowToWideEqualsIconv)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cp) + ": " + U8(c.text));
        bool lacking = false;
        const std::string narrow = ExpectedNarrow(c.iconvName, c.text, lacking);
        std::string utf16;
        ASSERT_TRUE(RunIconv(c.iconvName, "UTF-16LE", narrow, utf16));
        std::u16string expected(utf16.size() / 2, 0);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                                (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
        const int n = MultiByteToWideChar(c.cp, MB_PRECOMPOSED, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
        ASSERT_EQ(static_cast<int>(expected.size()), n);
        std::u16string out(static_cast<size_t>(n), 0);
        ASSERT_EQ(n, MultiByteToWideChar(c.cp, MB_PRECOMPOSED, narrow.data(), static_cast<int>(narrow.size()), out.data(), n));
        EXPECT_EQ(expected, out);
        EXPECT_EQ(expected, WideFromNarrow(c.cp, narrow));
    }
}

TEST(CodePages, TooSmallBufferFailsWithWhatFitsWritten)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(1252, 0, u"abcdef", -1, out, 4, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(std::string("abcd"), std::string(out, 4));
    // A double-byte character is never split at the end of the buffer.
    char dbcs[3] = {'x', 'x', 'x'};
    EXPECT_EQ(0, WideCharToMultiByte(932, 0, u"a\u65E5\u672C", 3, dbcs, 2, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    char16_t wout[2];
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wout, 2));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
}

TEST(CodePages, RefusesBadArguments)
{
    char out[8];
    EXPECT_EQ(0, WideCharToMultiByte(1252, 0, u"a", 0, out, 8, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, 8, "?", nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << "UTF-8 takes no default character";
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_COMPOSITECHECK, u"a", -1, out, 8, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_FLAGS, GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(12345, 0, "a", -1, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(932));
}

TEST(CodePages, Utf8FollowsTheWindowsRules)
{
    EXPECT_EQ(u"\u00C4\U0001F600", WideFromUtf8("\xC3\x84\xF0\x9F\x98\x80"));
    EXPECT_EQ("\xC3\x84\xF0\x9F\x98\x80", Utf8FromWide(u"\u00C4\U0001F600"));
    // Malformed input becomes U+FFFD, or fails when asked to.
    EXPECT_EQ(u"a\uFFFDb", WideFromUtf8("a\xFF" "b"));
    EXPECT_EQ(u"\uFFFD", WideFromUtf8("\xC0\xAF").substr(0, 1)) << "overlong form";
    EXPECT_EQ(u"\uFFFDz", WideFromUtf8("\xE2\x82z"));
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    // A lone surrogate becomes U+FFFD.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ("a\xEF\xBF\xBD" "b", Utf8FromWide(lone));
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr));
}

TEST(CodePages, AnsiCodePageFollowsTheSetting)
{
    const UINT before = GetACP();
    SetProcessACP(932);
    EXPECT_EQ(932u, GetACP());
    EXPECT_EQ("\x93\xFA", NarrowFromWide(CP_ACP, u"\u65E5"));
    SetProcessACP(12345);   // not a code page: ignored
    EXPECT_EQ(932u, GetACP());
    SetProcessACP(before);
}
