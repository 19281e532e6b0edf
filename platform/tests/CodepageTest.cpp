/*
 * Checks the layer's conversions between UTF-16 and code pages, partly against the iconv program
 * and partly against literal bytes. ExpectedNarrow builds the reference bytes by running RunIconv
 * on one character at a time, and the two iconv tests compare both directions with them over
 * kCases. The later tests cover short buffers, refused arguments, malformed UTF-8, the process
 * code page and bytes mapped to the private use area. WrittenUnits finds how much a failed call
 * left in its buffer. The process code page is shared state, so the test that changes it puts it
 * back.
 */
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
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before iconv opens it.
    std::ofstream(in, std::ios::binary) << bytes;
    const std::string cmd = "iconv -f " + from + " -t " + to + " " + in + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    out.clear();
    char buf[4096];
    // Reads to the end of the output before pclose, so iconv can't block on a full pipe. What was
    // read before a refusal stays in out, so out counts only when the result is true.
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
        // A high surrogate is taken together with the unit after it, so U+1F600 goes to iconv as
        // one character and yields one '?', not two. The step at the end of the loop then skips
        // the second unit.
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

// One text and the page to convert it to. cp and iconvName must name the same code page, and text
// must end in a zero because the tests pass it with length -1.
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
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(std::to_string(c.cp) + ": " + U8(c.text));
        bool lacking = false;
        const std::string expected = ExpectedNarrow(c.iconvName, c.text, lacking);
        const int n = WideCharToMultiByte(c.cp, 0, c.text, -1, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(static_cast<int>(expected.size()) + 1, n) << "measured size counts the terminator";
        std::string out(static_cast<size_t>(n), '\xFF');
        // Starts as TRUE so that the call has to clear it for a text that converts completely; the
        // 0xFF fill likewise exposes a byte that was counted but not written.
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
        // Characters the page lacks are already '?' here, so for those rows the wide result is
        // compared with iconv's reading of these bytes, not with the row's text.
        const std::string narrow = ExpectedNarrow(c.iconvName, c.text, lacking);
        std::string utf16;
        ASSERT_TRUE(RunIconv(c.iconvName, "UTF-16LE", narrow, utf16));
        // UTF-16LE puts the low byte first: E5 65 becomes 0xE5 | 0x65 << 8 = 0x65E5. The casts to
        // unsigned char keep bytes from 0x80 up from being sign-extended.
        std::u16string expected(utf16.size() / 2, 0);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                                (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
        // With an explicit length no terminator is converted or counted, unlike the calls with -1.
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
    // Seven bytes are needed with the terminator and four are there: the result is 0, yet the
    // first four characters are in the buffer.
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
    // A size of 0 only measures, so the null buffer is fine and the answer is three units plus the
    // terminator.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
}

TEST(CodePages, RefusesBadArguments)
{
    char out[8];
    // A length of 0 is an error, not an empty text; only -1 asks for the terminator to be
    // searched.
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
    // Only the first unit is compared, so the test doesn't fix how many replacements an overlong
    // form gives.
    EXPECT_EQ(u"\uFFFD", WideFromUtf8("\xC0\xAF").substr(0, 1)) << "overlong form";
    // E2 82 begins a three-byte sequence that z can't continue: the two bytes together give one
    // U+FFFD, and z is kept.
    EXPECT_EQ(u"\uFFFDz", WideFromUtf8("\xE2\x82z"));
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
    // A lone surrogate becomes U+FFFD.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The literal is in two pieces because b is a hex digit and would otherwise be read as part of
    // the escape before it.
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
    // The checks above are EXPECT, not ASSERT, so a failure still reaches this line and later
    // tests get their code page back.
    SetProcessACP(before);
}

namespace {

// Every code page the layer converts (52936 is unknown to glibc).
const UINT kAllCodePages[] = {37,    437,   850,   852,   866,   874,   932,   936,   949,   950,   1200,
                              1201,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000,
                              12000, 20127, 20866, 20932, 21866, 28591, 28592, 28594, 28595, 28596, 28597,
                              28598, 28599, 28603, 28605, 855,   857,   862,   737,   775,   869,   50220,
                              51932, 51936, 51949, 54936, 65000, 65001};

// The units a conversion into a too-small buffer wrote: two runs over
// buffers filled differently agree exactly on what was written.
template <typename Char, typename Convert>
std::basic_string<Char> WrittenUnits(size_t size, Convert convert)
{
    // A position neither run wrote holds 0 in one buffer and 0xEE in the other, so the first
    // difference marks the end of the output. With three of four units written, the fourth differs
    // and k is 3. This needs convert to give the same output on both runs.
    std::basic_string<Char> a(size, static_cast<Char>(0)), b(size, static_cast<Char>(0xEE));
    SetLastError(0);
    EXPECT_EQ(0, convert(a.data()));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(0, convert(b.data()));
    size_t k = 0;
    while (k < size && a[k] == b[k]) ++k;
    return a.substr(0, k);
}

} // namespace

TEST(CodePages, TooSmallBuffersGetWholeCharactersOnlyInEveryCodePage)
{
    const std::u16string text = u"a\u65E5\u672C\u00FC\u20AC\u0416\U0001F600z\u03A9";
    for (UINT cp : kAllCodePages) {
        SCOPED_TRACE(cp);
        ASSERT_TRUE(IsValidCodePage(cp));
        const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        ASSERT_GT(n, 0);
        std::string full(static_cast<size_t>(n), '\0');
        ASSERT_EQ(n, WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), full.data(), n, nullptr, nullptr));
        // Where each whole character ends, from prefixes of the text (the
        // stateful pages close their shift state there, so only the bytes
        // written are checked for them).
        const bool stateful = cp == 50220 || cp == 52936 || cp == 65000;
        // Starts with 0 for the case where not even the first character fits.
        std::vector<size_t> ends = {0};
        for (size_t i = 1; i <= text.size(); ++i) {
            // Skips the prefix that would end between the two halves of U+1F600, which is not a
            // whole character.
            if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) continue;
            ends.push_back(NarrowFromWide(cp, text.substr(0, i)).size());
        }
        // Tries each size that is too small; 0 is left out because it would measure instead of
        // fail.
        for (size_t size = 1; size < full.size(); ++size) {
            SCOPED_TRACE(size);
            const std::string written = WrittenUnits<char>(size, [&](char* out) {
                return WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out,
                                           static_cast<int>(size), nullptr, nullptr);
            });
            const size_t k = written.size();
            EXPECT_EQ(full.substr(0, k), written);
            if (!stateful) {
                // The largest end that still fits. In 932 the ends begin 0, 1, 3, 5, so a buffer
                // of 2 must hold 1 byte and one of 4 must hold 3.
                size_t expected = 0;
                for (size_t e : ends)
                    if (e <= size) expected = e;
                EXPECT_EQ(expected, k);
            }
        }

        // And back: never the first half of a surrogate pair.
        const std::u16string wide = WideFromNarrow(cp, full);
        for (size_t size = 1; size < wide.size(); ++size) {
            SCOPED_TRACE(size);
            const std::u16string written = WrittenUnits<char16_t>(size, [&](char16_t* out) {
                return MultiByteToWideChar(cp, 0, full.data(), static_cast<int>(full.size()), out, static_cast<int>(size));
            });
            // If the last unit that fits is a high surrogate, it must be left out too. In UTF-8
            // the pair sits at units 6 and 7, so a buffer of 7 gets only 6.
            const bool split = wide[size - 1] >= 0xD800 && wide[size - 1] <= 0xDBFF;
            EXPECT_EQ(wide.substr(0, split ? size - 1 : size), written);
        }
    }
    // The two cases seen in the field.
    char dbcs[2] = {'x', 'x'};
    EXPECT_EQ(0, WideCharToMultiByte(932, 0, u"a\u65E5\u672C", 3, dbcs, 2, nullptr, nullptr));
    EXPECT_EQ('a', dbcs[0]);
    EXPECT_EQ('x', dbcs[1]);
    char16_t wide[2] = {u'x', u'x'};
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, wide, 2));
    EXPECT_EQ(u'a', wide[0]);
    EXPECT_EQ(u'x', wide[1]);
}

TEST(CodePages, BytesWindowsMapsToPrivateUseRoundTrip)
{
    struct Case {
        UINT cp;
        unsigned char byte;
        char16_t ch;
    };
    const Case cases[] = {
        {932, 0xA0, 0xF8F0}, {932, 0xFD, 0xF8F1}, {932, 0xFE, 0xF8F2}, {932, 0xFF, 0xF8F3},
        {936, 0xFF, 0xF8F5}, {949, 0xFF, 0xF8F7}, {950, 0xFF, 0xF8F8}, {1252, 0x81, 0x81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cp) + " " + std::to_string(c.byte));
        // The letters on both sides show that the byte stands alone: taken as a lead byte, it
        // would swallow the B.
        const std::string narrow = std::string("A") + static_cast<char>(c.byte) + "B";
        const std::u16string wide = std::u16string(u"A") + c.ch + u"B";
        char16_t w[3] = {};
        // The strict flag makes the call fail on undecodable input, so success shows that the byte
        // counts as a valid character.
        ASSERT_EQ(3, MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, narrow.data(), 3, w, 3));
        EXPECT_EQ(wide, std::u16string(w, 3));
        char n[3] = {};
        BOOL used = TRUE;
        ASSERT_EQ(3, WideCharToMultiByte(c.cp, 0, wide.data(), 3, n, 3, nullptr, &used));
        EXPECT_EQ(narrow, std::string(n, 3));
        EXPECT_FALSE(used);
        EXPECT_EQ(narrow, NarrowFromWide(c.cp, WideFromNarrow(c.cp, narrow)));
    }
    // Other undecodable bytes still are.
    char16_t w[2] = {};
    EXPECT_EQ(0, MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x80", 1, w, 2));
    // Without the strict flag, the replacement in 932 is the katakana middle dot, not U+FFFD as in
    // UTF-8.
    EXPECT_EQ(u"\u30FB", WideFromNarrow(932, "\x80"));
}
