#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailstore/MailItemNames.h"

namespace {

std::u16string Signs(WCHAR c)
{
    return {static_cast<char16_t>(kSafeNameAlphabet[c % 41]), static_cast<char16_t>(kSafeNameAlphabet[(c / 41) % 41]),
            static_cast<char16_t>(kSafeNameAlphabet[c / 1681])};
}

TEST(MailItemNames, BuildsNamesFromSubjectAndKey)
{
    const tagMAPI_NAME_KEY key{0xAD957AB0u, {0xC3D4E5F6u, 0x01D9A1B2u}};
    struct Case {
        const char16_t* subject;
        int flags;
        const char16_t* name;
    } cases[] = {
        {u"abc", MAIL_NAME_CONTACTS, u"@B07A95AD@abc.msg"},
        {u"abc", MAIL_NAME_MAIL_FOLDER, u"@B07A95ADF6E5D4C3B2A1D901@abc.msg"},
        {u"abc", 0x8 | 0x20, u"abc.eml"},
        {u"abc", 0x8 | 0x10 | 0x20, u"abc.msg"},
        {u"Offer...", MAIL_NAME_CONTACTS, u"@B07A95AD@Offer.msg"},
        {u"a . ", 0x8, u"a"},
        {u"...", MAIL_NAME_CONTACTS, u"@B07A95AD@.msg"},
        {u"a.b", 0x1 | 0x4 | 0x8, u"@B07A95AD@a.b"},
    };
    for (const Case& c : cases) {
        std::u16string out = u"old";
        const bool keyed = c.name[0] == u'@';
        EXPECT_EQ(1, BuildMailItemName(out, c.subject, keyed ? &key : nullptr, c.flags));
        EXPECT_EQ(std::u16string(c.name), out);
    }
    std::u16string out;
    BuildMailItemName(out, nullptr, &key, MAIL_NAME_CONTACTS);
    EXPECT_EQ(u"@B07A95AD@.msg", out);
}

TEST(MailItemNames, ParsesOnlyUpperCaseKeysOfWholeByteGroups)
{
    struct Case {
        const char16_t* path;
        int result, flags;
        uint32_t crc;
        uint64_t time;
        const char16_t* title;
    } cases[] = {
        {u"@B07A95AD@abc.msg", 1, 1, 0xAD957AB0u, 0, u"abc.msg"},
        {u"x\\y:@B07A95ADF6E5D4C3B2A1D901@abc.msg", 1, 3, 0xAD957AB0u, 0x01D9A1B2C3D4E5F6ull, u"abc.msg"},
        {u"@B07A95AD11111111@t", 1, 1, 0xAD957AB0u, 0, u"t"},   // the rest of 16 digits is not read
        {u"@B07A95ADF6E5D4C3B2A1D901GGGGGGGG@t", 1, 3, 0xAD957AB0u, 0x01D9A1B2C3D4E5F6ull, u"t"},
        {u"@b07a95ad@abc.msg", 0, 0, 0, 0, nullptr},
        {u"@B07A@abc.msg", 0, 0, 0, 0, nullptr},
        {u"@@abc.msg", 0, 0, 0, 0, nullptr},
        {u"@B07A95ADabc.msg", 0, 0, 0, 0, nullptr},
        {u"abc.msg", 0, 0, 0, 0, nullptr},
        {u"@B07A95ADF6E5D4C3B2A1D901B2A1D901B2A1D901@t", 0, 0, 0, 0, nullptr},   // 40 digits
    };
    for (const Case& c : cases) {
        tagMAPI_NAME_KEY key{7, {7, 7}};
        int flags = 9;
        const WCHAR* title = nullptr;
        EXPECT_EQ(c.result, ParseMailItemName(c.path, &key, &flags, &title) != 0);
        EXPECT_EQ(c.flags, flags);
        if (!c.result) continue;
        EXPECT_EQ(c.crc, key.crc);
        EXPECT_EQ(c.time, (uint64_t(key.time.dwHighDateTime) << 32) | key.time.dwLowDateTime);
        EXPECT_EQ(std::u16string(c.title), title);
    }
}

TEST(MailItemNames, TitlesStopAtTheLastDotAndUndoEscapes)
{
    struct Case {
        const char16_t* name;
        const char16_t* title;
    } cases[] = {
        {u"@B07A95AD@Offer.msg", u"Offer"},
        {u"@@abc.def.msg", u"abc.def"},
        {u"@B07A@x.msg", u"x"},
        {u"@nosecond.msg", u"@nosecond.msg"},
        {u"plain.msg", u"plain.msg"},
        {u"@1@noext", u"noext"},
    };
    WCHAR buffer[260];
    for (const Case& c : cases) {
        EXPECT_EQ(1, GetMailItemTitle(c.name, buffer, 260));
        EXPECT_EQ(std::u16string(c.title), buffer);
    }
    // Cut before escapes are undone.
    const std::u16string longName = u"@B07A95AD@" + std::u16string(300, u'x') + u".msg";
    EXPECT_EQ(1, GetMailItemTitle(longName.c_str(), buffer, 260));
    EXPECT_EQ(std::u16string(259, u'x'), buffer);
    buffer[0] = u'z';
    EXPECT_EQ(0, GetMailItemTitle(nullptr, buffer, 260));
    EXPECT_EQ(0, buffer[0]);
}

TEST(MailItemNames, SafeNameCodingRunsAndCapacity)
{
    WCHAR out[64];
    struct Case {
        std::u16string source;
        int maximum;
        std::u16string expected;
    } cases[] = {
        {u"a:b", 63, u"a%" + Signs(u':') + u"b"},
        {u"a::b", 63, u"a(" + Signs(u':') + Signs(u':') + u")b"},
        {u"a::b", 7, u"a(" + Signs(u':') + u")"},
        {u"a:", 63, u"a%" + Signs(u':')},
        {u"::", 63, u"(" + Signs(u':') + Signs(u':') + u")"},
        {u"A z&,.;@9", 63, u"A z&,.;@9"},
        {u"\u00e9\U0001F600", 63, u"(" + Signs(0xE9) + Signs(0xD83D) + Signs(0xDE00) + u")"},
        {u"abcdefgh", 5, u"abcde"},
    };
    for (const Case& c : cases) {
        const int n = EncodeSafeNameChars(c.source.data(), static_cast<int>(c.source.size()), out, c.maximum);
        EXPECT_EQ(c.expected, std::u16string(out));
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
        EXPECT_LE(n, c.maximum);
    }
    // Every sign is a valid file-name character outside the coding's own.
    for (const char* p = kSafeNameAlphabet; *p; ++p) EXPECT_EQ(nullptr, std::strchr("%()\\/:*?\"<>|", *p)) << *p;
    EXPECT_EQ(41u, std::strlen(kSafeNameAlphabet));
}

} // namespace
