#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/ToolRun.h"
#include "tasks/ElevationRecords.h"
#include "platform/wstr.h"

namespace {

std::string Base64Of(const std::string& bytes)
{
    std::string out;
    EXPECT_EQ(0, RunToolWithInput("base64 -w0", bytes, &out));
    return out;
}

std::string Utf8(const std::u16string& s)
{
    std::string out;
    for (WCHAR c : s) out.push_back(static_cast<char>(c));
    return out;
}

struct Parsed {
    BOOL ok = FALSE;
    WCHAR name[128] = {};
    WCHAR path[260] = {};
    WCHAR args[260] = {};
    int highest = -1;
};

Parsed Parse(const std::string& text, size_t size)
{
    Parsed p;
    p.ok = ParseLogonTaskRecord(text.c_str(), size, p.name, 128, p.path, 260, p.args, 260, &p.highest);
    return p;
}

Parsed Parse(const std::string& text) { return Parse(text, text.size() + 1); }

// Base64 of a UTF-16LE text with four zero bytes, as another writer might
// make it.
std::string RecordOf(const std::u16string& text)
{
    std::string bytes;
    for (WCHAR c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(4, '\0');
    return Base64Of(bytes);
}

} // namespace

// The record is read back by independent tools and by the parser.
TEST(LogonTaskRecord, RoundTripReadableByBase64AndIconv)
{
    const std::string record = BuildLogonTaskRecord(u"StartTarvenix", u"/opt/t v/TarvenixApp", u"/trayicon", TRUE);
    std::string text;
    ASSERT_EQ(0, RunToolWithInput("(base64 -d | iconv -f UTF-16LE -t UTF-8 | tr -d '\\000')", record, &text));
    EXPECT_EQ("|<N>:StartTarvenix|<P>:/opt/t v/TarvenixApp|<A>:/trayicon|<H>:1", text);
    const Parsed p = Parse(record);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(u"StartTarvenix", std::u16string(p.name));
    EXPECT_EQ(u"/opt/t v/TarvenixApp", std::u16string(p.path));
    EXPECT_EQ(u"/trayicon", std::u16string(p.args));
    EXPECT_EQ(1, p.highest);
}

TEST(LogonTaskRecord, FieldsInAnyOrderAndCaseCutToCapacity)
{
    struct Case {
        std::u16string text;
        BOOL ok;
        std::string name, path, args;
        int highest;
    };
    const std::u16string longName(200, u'n');
    const Case kCases[] = {
        {u"|<h>:1|<a>:/trayicon|<p>:/x|<n>:T", TRUE, "T", "/x", "/trayicon", 1},
        {u"|<N>:T|<P>:/x", FALSE, "T", "/x", "", 0},                      // neither A nor H
        {u"|<N>:T|<X>:skip|<H>:0", TRUE, "T", "", "", 0},                 // unknown tag skipped
        {u"|<N>:" + longName + u"|<H>:7", TRUE, std::string(127, 'n'), "", "", 7},
        {u"|<P>:|<H>:-2", TRUE, "", "", "", -2},                           // empty path
        {u"|<H>:12abc", TRUE, "", "", "", 12},
        {u"|<H", FALSE, "", "", "", 0},                                   // short tag at the end
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Utf8(c.text));
        const Parsed p = Parse(RecordOf(c.text));
        EXPECT_EQ(c.ok, p.ok);
        EXPECT_EQ(c.name, Utf8(p.name));
        EXPECT_EQ(c.path, Utf8(p.path));
        EXPECT_EQ(c.args, Utf8(p.args));
        EXPECT_EQ(c.highest, p.highest);
    }
}

// A text not terminated inside its bytes, or not Base64, is no record.
TEST(LogonTaskRecord, DamagedTextsAreRefused)
{
    const std::string record = BuildLogonTaskRecord(u"T", u"/x", u"/trayicon", FALSE);
    EXPECT_FALSE(Parse(record, record.size()).ok);   // NUL outside the array
    EXPECT_FALSE(Parse("", 1).ok);
    EXPECT_FALSE(Parse("fA=x=").ok);
    EXPECT_FALSE(Parse("!!!!").ok);
    EXPECT_FALSE(ParseLogonTaskRecord(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
    // An odd last byte of the decoded text is ignored, not read past.
    EXPECT_TRUE(Parse(Base64Of(std::string("|\0<\0H\0>\0:\0001\0\x01", 13))).ok);
}

TEST(AccountRecord, LayoutAndDamage)
{
    const std::vector<BYTE> r = BuildAccountRecord(u"svc", u"pw");
    ASSERT_EQ(2u * (3 + 2) + 6, r.size());
    std::u16string account, password;
    ASSERT_TRUE(ParseAccountRecord(r.data(), r.size(), &account, &password));
    EXPECT_EQ(u"svc", account);
    EXPECT_EQ(u"pw", password);
    const std::vector<BYTE> none = BuildAccountRecord(u"svc", nullptr);
    ASSERT_TRUE(ParseAccountRecord(none.data(), none.size(), &account, &password));
    EXPECT_EQ(u"", password);
    // Without its NULs (cut before them): refused, nothing kept.
    EXPECT_FALSE(ParseAccountRecord(r.data(), 8, &account, &password));   // "svc" and half of 'p'
    EXPECT_TRUE(account.empty());
    EXPECT_FALSE(ParseAccountRecord(r.data(), 7, &account, &password));
    const BYTE noNul[] = {'a', 0, 'b', 0};
    EXPECT_FALSE(ParseAccountRecord(noNul, sizeof noNul, &account, &password));
}

TEST(MessageRecord, TwentyEightBytesLittleEndian)
{
    const MessageRecord m{0x1122334455667788ull, 0x111, 0x0102030405060708ull, 0xA0B0C0D0E0F00010ull};
    const std::vector<BYTE> r = BuildMessageRecord(m);
    ASSERT_EQ(28u, r.size());
    EXPECT_EQ(0x88, r[0]);
    EXPECT_EQ(0x11, r[8]);
    EXPECT_EQ(0x08, r[12]);
    EXPECT_EQ(0x10, r[20]);
    MessageRecord back;
    ASSERT_TRUE(ParseMessageRecord(r.data(), r.size(), &back));
    EXPECT_EQ(m.window, back.window);
    EXPECT_EQ(m.message, back.message);
    EXPECT_EQ(m.wParam, back.wParam);
    EXPECT_EQ(m.lParam, back.lParam);
    EXPECT_FALSE(ParseMessageRecord(r.data(), 27, &back));
    std::vector<BYTE> longer = r;
    longer.push_back(0);
    EXPECT_FALSE(ParseMessageRecord(longer.data(), longer.size(), &back));
}

TEST(ElevationFrame, EveryTypeRoundTripsAndMalformedHeadersFail)
{
    const ElevationValue values[] = {ElevationValue{}, ElevationValue::Of(130), ElevationValue::OfBytes("\0\1\2", 3),
                                     ElevationValue::OfText(u"/opt/\u00e9/")};
    for (const ElevationValue& v : values) {
        const std::vector<BYTE> f = BuildElevationFrame(16, v);
        DWORD command = 0;
        ElevationValue back;
        ASSERT_EQ(static_cast<int64_t>(f.size() - kElevationFrameHeader), ElevationFramePayloadSize(f.data()));
        ASSERT_TRUE(ParseElevationFrame(f.data(), f.size(), &command, &back));
        EXPECT_EQ(16u, command);
        EXPECT_EQ(v.type, back.type);
        EXPECT_EQ(v.number, back.number);
        EXPECT_EQ(v.bytes, back.bytes);
        EXPECT_EQ(v.text, back.text);
        EXPECT_FALSE(ParseElevationFrame(f.data(), f.size() - 1, &command, &back));
    }
    struct Header {
        uint32_t type, length;
    };
    for (const Header h : {Header{9, 0}, Header{0, 1}, Header{1, 3}, Header{3, 5}, Header{2, (1u << 20) + 1}}) {
        BYTE header[12] = {16};
        std::memcpy(header + 4, &h.type, 4);
        std::memcpy(header + 8, &h.length, 4);
        EXPECT_EQ(-1, ElevationFramePayloadSize(header)) << h.type << " " << h.length;
    }
}
