/*
 * Checks charset names, locale records, font signature bits and text conversion, both through
 * CMLangEx objects and through the process-wide MLang functions. RunIconv supplies the expected
 * bytes for conversions, so the library is measured against an independent converter. The
 * process-wide functions work only between MLangInit and MLangRelease, so the tests that use them
 * wrap their calls in that pair. Sizes passed by pointer go in as capacity or length and come back
 * as what was used, which is why the tests set them again before a further call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/MLangEx.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// The bytes the iconv program makes of a file.
std::string RunIconv(const std::string& from, const std::string& to, const std::string& input)
{
    TempDir dir;
    const std::string in = dir.Join("in"), out = dir.Join("out");
    // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
    // closed before the child process reads it.
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid == 0) {
        // The redirection happens in the child only; the program started by execlp inherits it and
        // writes its output to the file.
        std::freopen(out.c_str(), "wb", stdout);
        execlp("iconv", "iconv", "-f", from.c_str(), "-t", to.c_str(), in.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 makes the status check below fail.
        _exit(127);
    }
    int status = 0;
    // Waiting first ensures that the output file is complete before it is read.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "iconv " << from << " " << to;
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

TEST(CMLangEx, CharsetNamesMapToCodePages)
{
    CMLangEx lang;
    // CMLangEx does not need this call, but MLangCharsetToCodePage below fails without it.
    MLangInit();
    // One name has two answers: euc-jp converts with 51932, while its family is 932. Some names
    // appear in two spellings, such as utf-8 and UTF-8, because case must not matter.
    const struct {
        const char16_t* name;
        UINT encoding;   // the code page that converts it
        UINT family;     // its script's code page
    } cases[] = {
        {u"iso-8859-1", 28591, 1252}, {u"ISO-8859-1", 28591, 1252},   {u"latin1", 28591, 1252},
        {u"windows-1252", 1252, 1252}, {u"us-ascii", 20127, 1252},    {u"iso-8859-15", 28605, 1252},
        {u"utf-8", 65001, 1200},       {u"UTF-8", 65001, 1200},       {u"utf-16", 1200, 1200},
        {u"shift_jis", 932, 932},      {u"Shift_JIS", 932, 932},      {u"euc-jp", 51932, 932},
        {u"iso-2022-jp", 50220, 932},  {u"gb2312", 936, 936},         {u"gbk", 936, 936},
        {u"gb18030", 54936, 936},      {u"big5", 950, 950},           {u"euc-kr", 51949, 949},
        {u"ks_c_5601-1987", 949, 949}, {u"koi8-r", 20866, 1251},      {u"windows-1251", 1251, 1251},
        {u"iso-8859-2", 28592, 1250},  {u"windows-1250", 1250, 1250}, {u"iso-8859-7", 28597, 1253},
        {u"iso-8859-9", 28599, 1254},  {u"windows-1255", 1255, 1255}, {u"windows-1256", 1256, 1256},
        {u"windows-1257", 1257, 1257}, {u"windows-874", 874, 874},    {u"tis-620", 874, 874},
    };
    for (const auto& c : cases) {
        UINT cp = 0;
        EXPECT_TRUE(lang.CharsetToCodePage(c.name, &cp)) << U8(c.name);
        EXPECT_EQ(c.encoding, cp) << U8(c.name);
        UINT family = 0;
        EXPECT_TRUE(MLangCharsetToCodePage(U8(c.name).c_str(), &family)) << U8(c.name);
        EXPECT_EQ(c.family, family) << U8(c.name);
        // Every code page the table names converts here.
        EXPECT_TRUE(lang.IsConvertible(c.encoding, 1200)) << U8(c.name);
    }
    // The odd start value shows that a failed lookup writes nothing to the output; with 0 a stray
    // zero would go unnoticed.
    UINT untouched = 77;
    EXPECT_FALSE(lang.CharsetToCodePage(u"x-no-such-charset", &untouched));
    EXPECT_FALSE(lang.CharsetToCodePage(u"", &untouched));
    EXPECT_EQ(77u, untouched);
    EXPECT_FALSE(MLangCharsetToCodePage("x-no-such-charset", &untouched));
    EXPECT_EQ(77u, untouched);
    MLangRelease();
}

TEST(CMLangEx, CharsetNamesOfCodePagesAreCut)
{
    CMLangEx lang;
    WCHAR buffer[64];
    ASSERT_TRUE(lang.GetBodyCharset(1252, buffer, 64));
    EXPECT_EQ("iso-8859-1", U8(buffer));
    // The same code page has a body name and a web name, and for 1252 they differ: iso-8859-1
    // against windows-1252.
    ASSERT_TRUE(lang.GetWebCharset(1252, buffer, 64));
    EXPECT_EQ("windows-1252", U8(buffer));
    ASSERT_TRUE(lang.GetWebCharset(932, buffer, 64));
    EXPECT_EQ("shift_jis", U8(buffer));
    ASSERT_TRUE(lang.GetBodyCharset(65001, buffer, 64));
    EXPECT_EQ("utf-8", U8(buffer));
    // The size counts the terminator, so 4 leaves room for "iso", and a cut name still counts as
    // success.
    ASSERT_TRUE(lang.GetBodyCharset(1252, buffer, 4));
    EXPECT_EQ("iso", U8(buffer));
    buffer[0] = u'x';
    buffer[1] = u'y';
    // Size 1 has room for the terminator alone: the call fails but empties the buffer. Size 0
    // below must not write even that, so the 'x' stays.
    EXPECT_FALSE(lang.GetBodyCharset(1252, buffer, 1));
    EXPECT_EQ(0, buffer[0]);
    buffer[0] = u'x';
    EXPECT_FALSE(lang.GetBodyCharset(1252, buffer, 0));
    EXPECT_EQ(u'x', buffer[0]);
    buffer[0] = u'z';
    EXPECT_FALSE(lang.GetBodyCharset(12345, buffer, 64));
    EXPECT_EQ(u'z', buffer[0]) << "an unknown code page leaves the buffer alone";

    MLangInit();
    char narrow[64];
    ASSERT_TRUE(MLangGetBodyCharset(1251, narrow));
    EXPECT_STREQ("koi8-r", narrow);
    ASSERT_TRUE(MLangGetWebCharset(1251, narrow));
    EXPECT_STREQ("windows-1251", narrow);
    MLangRelease();
}

TEST(CMLangEx, LocaleNamesAndLanguageRecords)
{
    CMLangEx lang;
    WCHAR name[32];
    ASSERT_TRUE(lang.GetLocaleName(0x0407, name, 32));
    EXPECT_EQ("German (Germany)", U8(name));
    EXPECT_FALSE(lang.GetLocaleName(0x7777, name, 32));

    const struct {
        DWORD language;
        UINT codePage;
        UINT gdi;
        const char* english;
        const char* iso;
        const char* body;
    } cases[] = {
        {0x0409, 1252, ANSI_CHARSET, "English", "en", "iso-8859-1"},
        {0x0411, 932, SHIFTJIS_CHARSET, "Japanese", "ja", "iso-2022-jp"},
        {0x0419, 1251, RUSSIAN_CHARSET, "Russian", "ru", "koi8-r"},
        {0x0404, 950, CHINESEBIG5_CHARSET, "Chinese", "zh", "big5"},
        {0x0415, 1250, EASTEUROPE_CHARSET, "Polish", "pl", "iso-8859-2"},
    };
    for (const auto& c : cases) {
        tagLANGUAGE_INFO info;
        ASSERT_TRUE(lang.GetLanguageInfo(c.language, &info)) << c.language;
        EXPECT_EQ(1u, info.dwFilled);
        EXPECT_EQ(c.language, info.dwLanguage);
        EXPECT_EQ(c.codePage, info.uiCodePage);
        EXPECT_EQ(c.gdi, info.uiGdiCharset);
        EXPECT_EQ(c.english, U8(info.szEnglishName));
        EXPECT_EQ(c.iso, U8(info.szIso639));
        EXPECT_EQ(c.body, U8(info.szBodyCharset));
        EXPECT_NE(0, info.szLocalName[0]);
        EXPECT_NE(0, info.szFixedWidthFont[0]);
    }
    tagLANGUAGE_INFO info;
    // This failure differs from an unknown language: the record is still filled in, as the next
    // line shows, so dwFilled does not tell whether the call succeeded.
    EXPECT_FALSE(lang.GetLanguageInfo(0x0439, &info)) << "a Unicode-only locale has no code-page bit";
    EXPECT_EQ(1u, info.dwFilled);
    EXPECT_FALSE(lang.GetLanguageInfo(0x7777, &info));

    MLangInit();
    ASSERT_TRUE(MLangGetLocaleName(0x0411, name));
    EXPECT_EQ("Japanese (Japan)", U8(name));
    MLangRelease();
}

TEST(CMLangEx, FontSignatureBits)
{
    // The two words act as one row of 64 bits. The value 0x6 has bits 1 and 2 set and gives 1250,
    // the page of the lower one. The pair 0x200 and 0x80000000 finds nothing, although the second
    // word alone gives 437, so the second word counts only while the first is zero.
    const struct {
        DWORD first, second;
        bool found;
        UINT codePage;
    } cases[] = {
        {0x1, 0x80000000u, true, 1252}, {0x6, 0, true, 1250},           {0x20000, 0, true, 932},
        {0x200000, 0, true, 1361},      {0, 0x80000000u, true, 437},    {0, 0x8000, true, 1258},
        {0, 0x10000, true, 869},        {0, 0x40000000u, true, 850},    {0x200, 0x80000000u, false, 0},
        {0, 0x1, false, 0},             {0, 0, false, 0},
    };
    for (const auto& c : cases) {
        UINT cp = 0;
        EXPECT_EQ(c.found, CodePageFromFontSignature(c.first, c.second, &cp)) << c.first << " " << c.second;
        if (c.found) {
            EXPECT_EQ(c.codePage, cp) << c.first << " " << c.second;
        }
    }
}

TEST(CMLangEx, ConversionsEqualIconv)
{
    // Each text uses only characters its code page has, since iconv would otherwise exit with an
    // error. The 50220 literal is split before "b" because b is a hex digit and would be read as
    // part of the \xAC escape.
    const struct {
        UINT codePage;
        const char* iconvName;
        const char* utf8;
    } cases[] = {
        {1252, "CP1252", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC 5 \xE2\x80\x94 caf\xC3\xA9"},
        {28591, "ISO-8859-1", "Gr\xC3\xBC\xC3\x9F caf\xC3\xA9"},
        {932, "CP932", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt"},
        {51932, "EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {50220, "ISO-2022-JP", "a\xE6\x97\xA5\xE6\x9C\xAC" "b"},
        {936, "CP936", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6"},
        {949, "CP949", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {950, "CP950", "\xE4\xB8\xAD\xE6\x96\x87"},
        {1251, "CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {20866, "KOI8-R", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {65001, "UTF-8", "\xF0\x9F\x98\x80 ok"},
    };
    CMLangEx lang;
    for (const auto& c : cases) {
        const std::u16string wide = WideFromUtf8(c.utf8);
        const std::string expected = RunIconv("UTF-8", c.iconvName, c.utf8);
        std::u16string source = wide;
        // Going in, this is the number of characters offered; coming out, the number consumed. The
        // check after the call proves that nothing was left over.
        UINT sourceSize = static_cast<UINT>(source.size());
        char out[256];
        UINT outSize = sizeof out;
        ASSERT_EQ(S_OK, lang.FromUnicode(c.codePage, source.data(), &sourceSize, out, &outSize)) << c.iconvName;
        EXPECT_EQ(expected, std::string(out, outSize)) << c.iconvName;
        EXPECT_EQ(wide.size(), sourceSize);

        // The way back starts from iconv's bytes, not from the library's own output, so errors in
        // the two directions cannot cancel out.
        std::string bytes = expected;
        UINT byteCount = static_cast<UINT>(bytes.size());
        WCHAR back[256];
        UINT backSize = 256;
        ASSERT_EQ(S_OK, lang.ToUnicode(c.codePage, bytes.data(), &byteCount, back, &backSize)) << c.iconvName;
        EXPECT_EQ(U8(wide), U8(std::u16string(back, backSize))) << c.iconvName;

        // Measuring gives the same length.
        UINT measure = 0;
        // The earlier call has overwritten the count, so it is set again. A null target with size
        // 0 asks only for the number of bytes needed.
        sourceSize = static_cast<UINT>(source.size());
        ASSERT_EQ(S_OK, lang.FromUnicode(c.codePage, source.data(), &sourceSize, nullptr, &measure));
        EXPECT_EQ(expected.size(), measure);
    }
    // Between two narrow code pages.
    const char* japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // Three characters of two bytes each make six bytes in both code pages, so only the contents
    // can show a missing conversion.
    std::string sjis = RunIconv("UTF-8", "CP932", japanese);
    UINT size = static_cast<UINT>(sjis.size());
    BYTE euc[64];
    UINT eucSize = sizeof euc;
    ASSERT_EQ(S_OK, lang.ConvertString(932, 51932, reinterpret_cast<BYTE*>(sjis.data()), &size, euc, &eucSize));
    EXPECT_EQ(RunIconv("UTF-8", "EUC-JP", japanese), std::string(reinterpret_cast<char*>(euc), eucSize));

    char out[8];
    UINT outSize = sizeof out;
    UINT sourceSize = 1;
    // S_FALSE passes the SUCCEEDED test, so an unsupported code page is recognised only by
    // comparing with S_OK.
    EXPECT_EQ(S_FALSE, lang.FromUnicode(4242, const_cast<WCHAR*>(u"a"), &sourceSize, out, &outSize));
    EXPECT_FALSE(lang.IsConvertible(4242, 1252));
}

TEST(CMLangEx, ShortTargetsTakeWholeCharacters)
{
    CMLangEx lang;
    std::u16string text = u"\u65E5\u672C\u8A9E";   // two bytes each in 932
    UINT sourceSize = static_cast<UINT>(text.size());
    // Two characters fill four of the five bytes, and the last byte stays unused because half a
    // character is never written. The source count comes back as 2, which tells a caller where to
    // go on.
    char out[5];
    UINT outSize = sizeof out;
    ASSERT_EQ(S_OK, lang.FromUnicode(932, text.data(), &sourceSize, out, &outSize));
    EXPECT_EQ(4u, outSize);
    EXPECT_EQ(2u, sourceSize);
    EXPECT_EQ("\x93\xFA\x96\x7B", std::string(out, outSize));

    MLangInit();
    // Six bytes would hold all three characters, but the terminator takes one, so again only two
    // fit. In the wide buffer below, three places give "ab" and the terminator in the same way.
    char terminated[6];
    UINT capacity = sizeof terminated;
    ASSERT_TRUE(MLangFromUnicode(932, text.c_str(), terminated, &capacity));
    EXPECT_STREQ("\x93\xFA\x96\x7B", terminated);
    WCHAR wide[3];
    capacity = 3;
    ASSERT_TRUE(MLangToUnicode(1252, "abcdef", wide, &capacity));
    EXPECT_EQ("ab", U8(wide));
    MLangRelease();
}

TEST(CMLangEx, ObjectsAndTheSharedObjectLiveApart)
{
    CMLangEx first, second;
    UINT cp = 0;
    // Both objects are used once before their pointers are compared, so each holds an open
    // interface by then.
    ASSERT_TRUE(first.CharsetToCodePage(u"utf-8", &cp));
    ASSERT_TRUE(second.CharsetToCodePage(u"utf-8", &cp));
    EXPECT_NE(first.m_pMLang, second.m_pMLang);
    // Closing one object clears its own pointer only; the second goes on answering.
    first.Close();
    EXPECT_EQ(nullptr, first.m_pMLang);
    EXPECT_TRUE(second.CharsetToCodePage(u"big5", &cp));
    EXPECT_EQ(950u, cp);
    EXPECT_TRUE(first.CharsetToCodePage(u"big5", &cp)) << "a closed object opens again when used";

    // Enumeration through the object lists convertible code pages.
    IEnumCodePage* pages = nullptr;
    ASSERT_EQ(S_OK, second.m_pMLang->EnumCodePages(MIMECONTF_BROWSER, 0, &pages));
    MIMECPINFO info;
    ULONG fetched = 0;
    bool saw932 = false;
    int count = 0;
    // One record is asked for at a time, and the loop ends at the first call that does not deliver
    // exactly one.
    while (pages->Next(1, &info, &fetched) == S_OK && fetched == 1) {
        ++count;
        saw932 = saw932 || info.uiCodePage == 932;
        EXPECT_TRUE(second.IsConvertible(info.uiCodePage, 1200)) << info.uiCodePage;
    }
    // The caller owns the enumerator and has to release it.
    pages->Release();
    EXPECT_TRUE(saw932);
    UINT total = 0;
    second.m_pMLang->GetNumberOfCodePageInfo(&total);
    // Equal counts mean that the browser flag filtered nothing out of the full list.
    EXPECT_EQ(total, static_cast<UINT>(count));

    // The process-wide object is counted.
    UINT family = 0;
    // This expects failure before any MLangInit, so it also depends on the earlier tests in this
    // process having released as often as they initialised.
    EXPECT_FALSE(MLangCharsetToCodePage("utf-8", &family));
    ASSERT_TRUE(MLangInit());
    ASSERT_TRUE(MLangInit());
    // Two calls to MLangInit and one release leave the count at one, so the next lookup still
    // works; the second release brings it to zero and the last lookup fails.
    MLangRelease();
    EXPECT_TRUE(MLangCharsetToCodePage("utf-8", &family));
    MLangRelease();
    EXPECT_FALSE(MLangCharsetToCodePage("utf-8", &family));
}
