#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filesys/MarkedNames.h"
#include "platform/codepage.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

std::u16string Marked(const std::u16string& name, uint64_t time, uint64_t size, uint32_t task, uint32_t extra)
{
    WCHAR buffer[400];
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(1, MakeMarkedName(buffer, 400, &time, &size, task, extra));
    return buffer;
}

} // namespace

TEST(MarkedNames, BuildMatchesAnIndependentEncoder)
{
    const uint64_t time = 0x01DA000012345678ULL;
    const std::u16string name = Marked(u"report.docx", time, 500, 7, 0);
    // The same fields from python's base64 and hashlib.
    std::string expected;
    ASSERT_EQ(0, RunTool("python3 -c \"import base64,hashlib,struct\n"
                         "b=lambda x: base64.b32encode(x).decode().rstrip('=')\n"
                         "print('_KV8_'+b(struct.pack('<Q',0x01DA000012345678))+'_01F4_07_00_MD5_'+"
                         "hashlib.md5(b'report.docx').hexdigest().upper()+'_'+b(b'report.docx')+'.KV_.docx',end='')\"",
                         &expected));
    EXPECT_EQ(expected, U8(name));
    EXPECT_EQ(1, GetMarkedNameKind(name.c_str()));
    EXPECT_EQ(2, GetMarkedNameKind((name + u"._slice_").c_str()));
    EXPECT_EQ(182, GetMarkedNameFixedLength());

    // Reading the fields back.
    const WCHAR* p = name.c_str() + 5;
    uint64_t t = 0, size = 0, task = 0, extra = 0;
    ASSERT_EQ(1, ReadMarkedBase32Field(&p, &t));
    EXPECT_EQ(time, t);
    ASSERT_EQ(1, ReadMarkedHexField(&p, &size, 1));
    ASSERT_EQ(1, ReadMarkedHexField(&p, &task, 1));
    ASSERT_EQ(1, ReadMarkedHexField(&p, &extra, 1));
    EXPECT_EQ(500u, size);
    EXPECT_EQ(7u, task);
    EXPECT_EQ(0u, extra);
    EXPECT_EQ(u"MD5_", std::u16string(p, 4));

    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    EXPECT_EQ(u"report.docx", std::u16string(ParseMarkedName(name.c_str(), 0, shortName, &digest)));
    ASSERT_NE(nullptr, digest);
    EXPECT_EQ(0, CompareWithMarkedName(u"report.docx", digest));
    EXPECT_EQ(0, CompareWithMarkedName(u"REPORT.DOCX", digest) == 0) << "the digest tells case apart";
    EXPECT_NE(0, CompareWithMarkedName(u"report.doc", digest));
}

TEST(MarkedNames, NumberFieldsAndNames)
{
    struct Case {
        uint64_t size;
        uint32_t task;
        const char* fields;
    } cases[] = {
        {0, 0, "_00_00_00_MD5_"},
        {0x1000000, 0x12345678, "_01000000_12345678_00_MD5_"},
        {0xFFFFFFFFFFFFFFFFULL, 1, "_FFFFFFFFFFFFFFFF_01_00_MD5_"},
    };
    for (const Case& c : cases) {
        const std::string name = U8(Marked(u"a", 0, c.size, c.task, 0));
        EXPECT_NE(std::string::npos, name.find(c.fields)) << name;
        EXPECT_EQ(".KV_", name.substr(name.size() - 4)) << "no extension: ends in .KV_";
    }

    // A long name keeps its first 16 characters; the digest tells it apart.
    const std::u16string longName = u"a rather long file name.txt";
    const std::u16string marked = Marked(longName, 1, 2, 3, 4);
    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    EXPECT_EQ(u"a rather long fi", std::u16string(ParseMarkedName(marked.c_str(), 0, shortName, &digest)));
    EXPECT_EQ(0, CompareWithMarkedName(longName.c_str(), digest));
    EXPECT_NE(0, CompareWithMarkedName(u"a rather long file name.doc", digest));
    EXPECT_EQ(u".txt", marked.substr(marked.size() - 4));

    // Non-ASCII names survive the short-name field.
    const std::u16string umlaut = u"\u00e4\u00f6\u00fc\u20ac.txt";
    EXPECT_EQ(umlaut, std::u16string(ParseMarkedName(Marked(umlaut, 0, 0, 0, 0).c_str(), 0, shortName, &digest)));

    // A capacity one short of the need changes nothing.
    WCHAR buffer[400] = u"report.docx";
    uint64_t v = 0;
    const int need = GetMarkedNameFixedLength() + 5 + 1;
    EXPECT_EQ(0, MakeMarkedName(buffer, need - 1, &v, &v, 0, 0));
    EXPECT_EQ(u"report.docx", std::u16string(buffer));
    EXPECT_EQ(1, MakeMarkedName(buffer, need, &v, &v, 0, 0));
    WCHAR empty[8] = u"";
    EXPECT_EQ(0, MakeMarkedName(empty, 8, &v, &v, 0, 0));
    WCHAR one[2] = u"x";
    EXPECT_EQ(0, MakeMarkedName(one, 1, &v, &v, 0, 0));
}

TEST(MarkedNames, KindsTable)
{
    struct Case {
        const char16_t* name;
        int kind;
    } cases[] = {
        {u"_KV8_.KV_", 0},                                 // base of 9 characters
        {u"_KV8_x.KV_", 1},
        {u"_kv8_x.kv_.docx", 1},
        {u"_KV8_x.KV_._slice_", 2},
        {u"_KV8_x.txt", 0},
        {u"_KVT_12345678901234.KV_", 9},
        {u"_KVT_123456789.KV_", 0},                         // 18 characters
        {u"_KVT_1234567890.KV_", 9},
        {u"_KVT_12345678901234._slice_", 10},
        {u"_KV7_12345678901234.KV_.doc", 17},
        {u"_KV7_12345678901234.KV_._slice_", 18},
        {u"_tarvenix_tmp_abcde.KV_", 5},
        {u"_TARVENIX_TMP_abcde._slice_", 6},
        {u"plain name.txt", 0},
        {u"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, GetMarkedNameKind(c.name)) << U8(c.name);
}

TEST(MarkedNames, MalformedAreRefused)
{
    const std::u16string good = Marked(u"f.txt", 5, 6, 7, 8);
    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    // Broken digests and missing parts give the name back, no digest.
    const size_t md5 = good.find(u"_MD5_");
    std::u16string shortDigest = good;
    shortDigest.erase(md5 + 10, 1);
    std::u16string badHex = good;
    badHex[md5 + 7] = u'G';
    for (const std::u16string& bad : {std::u16string(u"_KV8_nothing.KV_"), std::u16string(u"_KV8_a_b_MD5_x"),
                                      shortDigest, badHex, std::u16string(u"plain.txt")}) {
        SCOPED_TRACE(U8(bad));
        EXPECT_EQ(bad.c_str(), ParseMarkedName(bad.c_str(), 0, shortName, &digest));
        EXPECT_EQ(nullptr, digest);
        EXPECT_EQ(0, shortName[0]);
    }

    struct Hex {
        const char16_t* text;
        int kind;
        int ok;
        uint64_t value;
    } hexes[] = {
        {u"01F4_", 1, 1, 500}, {u"01f4_", 1, 0, 0}, {u"1F4_", 1, 0, 0},  {u"01F4", 1, 0, 0},
        {u"_", 1, 0, 0},       {u"0102030405060708AA_", 1, 0, 0},        {u"01F4~MD5~", 9, 1, 500},
        {u"01F4_x~MD5~", 17, 0, 0},
    };
    for (const Hex& h : hexes) {
        SCOPED_TRACE(U8(h.text));
        const WCHAR* p = h.text;
        uint64_t v = 77;
        EXPECT_EQ(h.ok, ReadMarkedHexField(&p, &v, h.kind));
        EXPECT_EQ(h.value, v);
        if (!h.ok) {
            EXPECT_EQ(h.text, p);
        }
    }
    const WCHAR* p = u"AAAA_";
    uint8_t bytes[8];
    EXPECT_EQ(0, ReadMarkedBase32Field(&p, bytes)) << "not 8 bytes";
    p = u"PBLDIEQAADNAC";
    EXPECT_EQ(0, ReadMarkedBase32Field(&p, bytes)) << "no end";
    p = u"PBLD1EQAADNAC_";
    EXPECT_EQ(0, ReadMarkedBase32Field(&p, bytes)) << "1 is no base-32 digit";
}

// Only a companion the engine wrote itself is one: a user's file that
// merely begins like one, or is shaped like one with a field broken, is a
// file like any other.
TEST(MarkedNames, CompanionsFollowTheWholeGrammar)
{
    const std::u16string good = Marked(u"report.docx", 0x01DA000012345678ULL, 500, 7, 0);
    std::u16string badTime = good;
    badTime[6] = u'1';   // not a base-32 digit
    std::u16string badSize = good;
    badSize[good.find(u"_01F4_") + 2] = u'x';
    std::u16string noDigest = good;
    noDigest.replace(noDigest.find(u"_MD5_"), 5, u"_MDX_");
    const struct {
        std::u16string name;
        int kind;
    } cases[] = {
        {good, 1},
        {good + u"._slice_", 2},
        {u"_KV8_x.txt", 0},
        {u"_KV8_x.KV_", 0},
        {u"_KV8_x.KV_._slice_", 0},
        {u"_kv8_report.docx", 0},
        {badTime, 0},
        {badSize, 0},
        {noDigest, 0},
        {u"report.docx", 0},
        {u"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind, GetCompanionNameKind(c.name.c_str())) << U8(c.name);
    EXPECT_EQ(0, GetCompanionNameKind(nullptr));
}
