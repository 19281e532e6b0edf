/*
 * Tests bounded string, hex, checksum, 128-bit and locking helpers against fixed results, with
 * much weight on edge cases such as full buffers, null, empty text and overflow. Where a function
 * has modes or flags, a table of cases runs through one loop. The CRC is compared with zlib as an
 * independent reference. Heap copies that the helpers hand out are freed by the test or replaced
 * until the pointer is null, so the tests themselves leave no leak.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>
#include <zlib.h>

#include "foundation/Crc32.h"
#include "foundation/Hex.h"
#include "foundation/Int128.h"
#include "foundation/SafeText.h"
#include "foundation/ScopedLock.h"
#include "support/TestText.h"

TEST(SafeCopy, CutsToSizeMinusOneAndTerminates)
{
    char16_t w[5];
    // The size includes the terminator: 5 leaves room for 4 characters, and the return value is
    // the number copied.
    EXPECT_EQ(4, SafeCopyW(w, u"0123456789", 5));
    EXPECT_EQ(std::u16string(u"0123"), w);
    EXPECT_EQ(0, SafeCopyW(w, nullptr, 5));
    EXPECT_EQ(0, w[0]);
    EXPECT_EQ(0, SafeCopyW(w, u"x", 0));
    // The checked form takes the size before the source and reports a cut: five characters need
    // six places, so 0, while four fit, so 1. Null counts as empty text and succeeds.
    EXPECT_EQ(0, SafeCopyCheckedW(w, 5, u"01234"));
    EXPECT_EQ(1, SafeCopyCheckedW(w, 5, u"0123"));
    EXPECT_EQ(1, SafeCopyCheckedW(w, 5, nullptr));

    char a[6] = "abcde";
    EXPECT_TRUE(SafeCatA(a, "xyz", 6)) << "a full buffer is left as it is";
    EXPECT_STREQ("abcde", a);
    char b[8] = "ab";
    // The last argument limits how many source characters are appended, here "cd". The next call
    // has room for three more in the 8 bytes, so "efghij" ends at "efg".
    EXPECT_TRUE(SafeCatNA(b, "cdefgh", 8, 2));
    EXPECT_STREQ("abcd", b);
    EXPECT_TRUE(SafeCatA(b, "efghij", 8));
    EXPECT_STREQ("abcdefg", b);
    EXPECT_FALSE(SafeCatA(nullptr, "x", 8));
    // With no terminator inside the given size there is no end to append to, so the call must fail
    // without searching further.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_FALSE(SafeCatA(unterminated, "x", 3));
    char16_t c[8] = u"ab";
    EXPECT_TRUE(SafeCatW(c, u"\u00C4", 8));
    EXPECT_EQ(std::u16string(u"ab\u00C4"), c);
}

TEST(ReverseFind, FindsTheLastOccurrenceStartingAtOrBefore)
{
    const char* t = "abcabc";
    EXPECT_EQ(t + 5, ReverseFindA(t, "c", 6)) << "one character at the last position";
    // The third argument is the highest index where a match may start, and one past the end is
    // harmless. With 2 below, the match at 3 is out of reach and the one at 0 is found.
    EXPECT_EQ(t + 3, ReverseFindA(t, "abc", 100));
    EXPECT_EQ(t, ReverseFindA(t, "abc", 2));
    EXPECT_EQ(nullptr, ReverseFindA(t, "abcd", 1));
    EXPECT_EQ(nullptr, ReverseFindA(t, "", 3));
    const char16_t* w = u"a\\b\\c";
    EXPECT_EQ(w + 3, ReverseFindW(w, u"\\", 5));
    EXPECT_EQ(w + 1, ReverseFindW(w, u"\\", 2));
}

TEST(Hex, WritesAndReadsDigits)
{
    char out[3];
    EXPECT_STREQ("AB", ByteToHexA(0xAB, out, false));
    EXPECT_STREQ("ab", ByteToHexA(0xAB, out, true));
    // Two digits for each of the 3 bytes and a terminator make 7.
    char16_t wout[7];
    const uint8_t bytes[] = {0x01, 0xFE, 0x7A};
    BytesToHexW(bytes, 3, wout, false);
    EXPECT_EQ(std::u16string(u"01FE7A"), wout);
    uint8_t b = 0;
    HexPairToByteA("fE", &b);
    EXPECT_EQ(0xFE, b);
    HexPairToByteW(u"z1", &b);
    EXPECT_EQ(0x01, b) << "a non-digit counts as 0";

    struct Case {
        const char* text;
        uint32_t value;
    };
    // Leading spaces and a 0x prefix are skipped, and reading stops at the first non-digit, so
    // "12G4" is 0x12 = 18. Nine digits keep the low 32 bits, but ten give 0xFFFFFFFF. That value
    // is also the valid result of "ffffffff", so it does not prove an overflow.
    const Case kCases[] = {
        {"  0x1F", 31}, {"12G4", 18}, {"", 0}, {"ffffffff", 0xFFFFFFFFu}, {"123456789", 0x23456789u},
        {"1234567890", 0xFFFFFFFFu}, {"0X10", 16}, {"zz", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.value, HexToUInt32A(c.text)) << c.text;
    EXPECT_EQ(0u, HexToUInt32A(nullptr));
    EXPECT_EQ(0xABCu, HexToUInt32W(u" abc"));
}

TEST(Crc32, EqualsZlibOnRandomBuffers)
{
    EXPECT_EQ(0xCBF43926u, Crc32StringA("123456789"));
    EXPECT_EQ(0u, Crc32StringA(nullptr));
    // The fixed seed gives the same data and piece sizes on each run, so a failure can be
    // repeated.
    std::mt19937 rng(42);
    for (uint32_t size : {0u, 1u, 3u, 7u, 64u, 255u, 256u, 1000u, 4097u, 65536u, 1000003u}) {
        std::vector<uint8_t> data(size);
        for (auto& byte : data) byte = static_cast<uint8_t>(rng());
        const uLong reference = crc32(crc32(0L, Z_NULL, 0), data.data(), size);
        EXPECT_EQ(reference, Crc32(data.data(), size)) << size;
        // The running form over uneven pieces gives the same value.
        uint32_t running = 0xFFFFFFFFu;
        for (uint32_t pos = 0; pos < size;) {
            const uint32_t piece = std::min<uint32_t>(size - pos, 1 + rng() % 5000);
            // Crc32Update returns the bytes it took and carries the state in running, which starts
            // with all bits set. Pieces are 1 to 5000 bytes, cut to what is left.
            EXPECT_EQ(piece, Crc32Update(data.data() + pos, piece, &running));
            pos += piece;
        }
        // The final inversion belongs to the caller. For size 0 the loop does not run and
        // ~0xFFFFFFFF is 0, the same as zlib.
        EXPECT_EQ(reference, ~running) << size;
    }
    // UTF-16LE bytes of the text, without terminator.
    const uint8_t le[] = {'a', 0, 0xC4, 0};
    EXPECT_EQ(Crc32(le, 4), Crc32StringW(u"a\u00C4"));
}

TEST(Trim, SpacesInEveryMode)
{
    struct Case {
        int mode;
        const char16_t* in;
        const char16_t* out;
    };
    // Mode 1 trims the front, 2 the end, 3 both and shrinks inner runs to one space, 4 both with
    // inner runs kept, and 5 removes all spaces. Tabs are not spaces here.
    const Case kCases[] = {
        {1, u"  a  b  ", u"a  b  "}, {2, u"  a  b  ", u"  a  b"}, {3, u"   a  b   ", u"a b"},
        {4, u"  a  b  ", u"a  b"},   {5, u"  a  b  ", u"ab"},     {3, u"    ", u""},
        {3, u"", u""},               {3, u"\ta\t", u"\ta\t"},
    };
    for (const Case& c : kCases) {
        // The leading '?' makes an empty result count only if the function writes the terminator
        // itself.
        char16_t out[32] = {u'?'};
        TrimSpacesW(c.in, c.mode, out);
        EXPECT_EQ(std::u16string(c.out), out) << c.mode << " [" << U8(c.in) << "]";
    }
    char16_t untouched[4] = u"abc";
    TrimSpacesW(u"  x", 9, untouched);
    EXPECT_EQ(std::u16string(u"abc"), untouched) << "unknown mode does nothing";
}

TEST(Trim, CharsInPlace)
{
    char16_t t[] = u",,a, ,b,,";
    // In mode 3 an inner run of listed characters becomes the first one listed: ", ," turns into a
    // single comma, and the lone space in "a b" below becomes a comma too.
    EXPECT_EQ(1, TrimCharsW(t, 3, u", "));
    EXPECT_EQ(std::u16string(u"a,b"), t);
    char16_t single[] = u"a b";
    EXPECT_EQ(0, TrimCharsW(single, 3, u", ")) << "a replacement alone is no removal";
    EXPECT_EQ(std::u16string(u"a,b"), single);
    char n[] = "xxhixx";
    EXPECT_EQ(1, TrimCharsA(n, 2, "x"));
    EXPECT_STREQ("xxhi", n);
    EXPECT_EQ(0, TrimCharsA(n, 2, ""));
    EXPECT_EQ(1, TrimCharsA(n, 5, "x"));
    EXPECT_STREQ("hi", n);
}

TEST(Replace, PlainAndWholeWords)
{
    struct Case {
        const char16_t *text, *find, *repl;
        int maximum, caseSensitive, wholeWords;
        const char16_t* out;
    };
    // A maximum of -1 means no limit, and 2 changes only the first two matches. A null replacement
    // deletes the match, and an empty search text changes nothing. For whole words, a letter next
    // to the match blocks it, while a comma or bracket does not. Ignoring case also covers
    // non-ASCII letters.
    const Case kCases[] = {
        {u"concat", u"cat", u"dog", -1, 1, 1, u"concat"},
        {u"concat", u"cat", u"dog", -1, 1, 0, u"condog"},
        {u"cat,Cat cat", u"cat", u"dog", -1, 0, 1, u"dog,dog dog"},
        {u"cat,Cat cat", u"cat", u"dog", -1, 1, 1, u"dog,Cat dog"},
        {u"aaa", u"a", u"bb", 2, 1, 0, u"bbbba"},
        {u"aaa", u"a", nullptr, -1, 1, 0, u""},
        {u"abc", u"", u"x", -1, 1, 0, u"abc"},
        {u"x(cat)y", u"cat", u"dog", -1, 1, 1, u"x(dog)y"},
        {u"\u00C4rger", u"\u00E4RGER", u"ok", -1, 0, 0, u"ok"},
    };
    for (const Case& c : kCases) {
        char16_t* r = ReplaceSubstringAllocW(c.text, c.find, c.repl, c.maximum, c.caseSensitive, c.wholeWords);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(std::u16string(c.out), r) << U8(c.text) << " / " << U8(c.find);
        // The result is a separate heap block that the caller owns and must release with free.
        std::free(r);
    }
    EXPECT_EQ(nullptr, ReplaceSubstringAllocW(nullptr, u"a", u"b", -1, 1, 0));

    char16_t buf[6] = u"aaaa";
    ReplaceSubstringW(buf, 6, u"a", u"bb", -1, 1, 0);
    EXPECT_EQ(std::u16string(u"bbbbb"), buf) << "cut to the buffer";

    char* p = nullptr;
    EXPECT_TRUE(ReplaceStringA(&p, "hello", 3));
    EXPECT_STREQ("hel", p);
    // The source lies in the block being replaced, so the new copy must be made before the old
    // block is freed. A length of 0 takes the whole text.
    EXPECT_TRUE(ReplaceStringA(&p, p + 1, 0)) << "a text inside the old one";
    EXPECT_STREQ("el", p);
    EXPECT_TRUE(ReplaceStringA(&p, nullptr, 0));
    EXPECT_EQ(nullptr, p);
}

TEST(FormatShortText, FollowsTheBoundedFormattingRules)
{
    char16_t buf[32];
    EXPECT_EQ(5, FormatShortText(buf, 32, u"%d%%", 1234));
    EXPECT_EQ(std::u16string(u"1234%"), buf);
    const std::u16string longText(40, u'x');
    // The second argument is a character limit, not the buffer size: -1 cuts at the 31 that fit,
    // and 3 keeps "abc". A limit of 32 leaves no place for the terminator, so text that is too
    // long gives an empty buffer. The return is -1 in these cases, so it does not tell a cut from
    // an error.
    EXPECT_EQ(-1, FormatShortText(buf, -1, u"%s", longText.c_str()));
    EXPECT_EQ(std::u16string(31, u'x'), buf) << "cut at the buffer";
    EXPECT_EQ(-1, FormatShortText(buf, 32, u"%s", longText.c_str()));
    EXPECT_EQ(std::u16string(), buf) << "does not fit: an error";
    EXPECT_EQ(-1, FormatShortText(buf, 3, u"%s", u"abcdef"));
    EXPECT_EQ(std::u16string(u"abc"), buf);
}

TEST(SplitLabeledPath, SplitsAtTheBarAndTrims)
{
    char16_t label[260], path[520];
    SplitLabeledPath(u"  Backup | /home/ann/Documents  ", label, path);
    EXPECT_EQ(std::u16string(u"Backup"), label);
    EXPECT_EQ(std::u16string(u"/home/ann/Documents"), path);
    SplitLabeledPath(u"  /srv/data ", label, path);
    EXPECT_EQ(std::u16string(), label);
    EXPECT_EQ(std::u16string(u"/srv/data"), path);
    SplitLabeledPath(u"only path", nullptr, path);
    EXPECT_EQ(std::u16string(u"only path"), path);
    // Of the 519 characters kept, 300 are the label and one is the bar, which leaves 218 for the
    // path. The label is then cut again to its own 259.
    const std::u16string longText = std::u16string(300, u'L') + u"|" + std::u16string(400, u'p');
    SplitLabeledPath(longText.c_str(), label, path);
    EXPECT_EQ(259u, std::u16string(label).size());
    EXPECT_EQ(519u - 301u, std::u16string(path).size()) << "the text is first cut to 519 characters";
}

TEST(SetStringRangeW, CopiesRangesAndFreesTheOldCopy)
{
    char16_t* s = nullptr;
    const char16_t* text = u"abcdef";
    // The end pointer is exclusive, and a null end means up to the terminator.
    EXPECT_EQ(1, SetStringRangeW(&s, text + 2, text + 3));
    EXPECT_EQ(std::u16string(u"c"), s);
    EXPECT_EQ(1, SetStringRangeW(&s, text + 4, nullptr)) << "the first copy is freed (leak checker)";
    EXPECT_EQ(std::u16string(u"ef"), s);
    // An end before the start fails and still clears the old copy. An empty range succeeds, but
    // gives null and not an empty string.
    EXPECT_EQ(0, SetStringRangeW(&s, text + 3, text + 1));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(1, SetStringRangeW(&s, text, text));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(1, SetStringRangeW(&s, nullptr, nullptr));
}

TEST(Int128, MultipliesAndDividesWithoutOverflow)
{
    // 2^62 * 12 is 3 * 2^64, too big for 64 bits, so exceeds is set. Divided by 8 it is 6 * 2^60,
    // which fits again and clears the flag.
    const tagINT128 p = Int128Multiply(1LL << 62, 12);
    EXPECT_EQ(1u, p.exceeds);
    const tagINT128 q = Int128Divide(p, 8);
    EXPECT_EQ(0u, q.high);
    EXPECT_EQ(6ULL << 60, q.low);
    EXPECT_EQ(0u, q.negative);
    EXPECT_EQ(0u, q.exceeds);
    // The sign is kept apart from the magnitude: -21 / 2 gives negative 1 and low 10.
    const tagINT128 n = Int128Divide(Int128Multiply(-7, 3), 2);
    EXPECT_EQ(1u, n.negative);
    EXPECT_EQ(10u, n.low) << "truncated towards zero";
    const tagINT128 flip = Int128Divide(Int128Multiply(-7, 3), -2);
    EXPECT_EQ(0u, flip.negative);
    // Division by zero does not trap; it fills both halves with ones.
    const tagINT128 zero = Int128Divide(Int128Multiply(5, 5), 0);
    EXPECT_EQ(~0ULL, zero.high);
    EXPECT_EQ(~0ULL, zero.low);
    // progress = done * 100 / total for sizes near the top of the range
    const int64_t total = INT64_MAX - 5, done = total / 3;
    EXPECT_EQ(33u, Int128Divide(Int128Multiply(done, 100), total).low);
}

TEST(CScopedLock, LeavesAsOftenAsItEntered)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    {
        CScopedLock guard(&cs);
        EXPECT_EQ(1, guard.entries);
        try {
            // The same thread may enter a critical section again. The throw checks that unwinding
            // leaves this inner entry, or the section would stay held below.
            CScopedLock inner(&cs);
            throw 1;
        } catch (int) {
        }
        // After an early release the destructor must not leave again, which is why entries drops
        // to 0.
        ReleaseScopedLock(&guard);
        EXPECT_EQ(0, guard.entries);
        ReleaseScopedLock(&guard);   // a second release does nothing
    }
    bool free = false;
    // The try runs on another thread because this one could re-enter a section it still held,
    // hiding a missing leave. The join comes before free is read.
    std::thread([&] {
        free = TryEnterCriticalSection(&cs);
        if (free) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(free);
    CScopedLock none(nullptr);
    EXPECT_EQ(0, none.entries);
    DestroyCriticalSection(&cs);
}
