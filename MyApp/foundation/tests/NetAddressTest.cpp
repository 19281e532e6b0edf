#include <gtest/gtest.h>

#include <string>

#include "foundation/NetAddress.h"
#include "support/TestText.h"

namespace {

std::string Normalized(const char* text)
{
    CMString out(65001);
    NormalizeIPv6A(text, out);
    return out.text ? out.text : "";
}

std::string NormalizedW(const char16_t* text)
{
    CWString out(65001);
    NormalizeIPv6W(text, out);
    return out.text ? U8(out.text) : "";
}

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

} // namespace

TEST(NormalizeIPv6, WritesTheFullLowerCaseFormInBothWidths)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
        {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
        {"1::", "0001:0000:0000:0000:0000:0000:0000:0000"},
        {"1::2", "0001:0000:0000:0000:0000:0000:0000:0002"},
        {"::1:2:3:4:5:6:7", "0000:0001:0002:0003:0004:0005:0006:0007"},
        {"2001:db8::ff00:42:8329", "2001:0db8:0000:0000:0000:ff00:0042:8329"},
        {"ABCD::EF01", "abcd:0000:0000:0000:0000:0000:0000:ef01"},
        {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
        {"fe80::1%3", "fe80:0000:0000:0000:0000:0000:0000:0001"},
        {"[fe80::1%3]", "fe80:0000:0000:0000:0000:0000:0000:0001"},
        {"[::1]", "0000:0000:0000:0000:0000:0000:0000:0001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Normalized(c.text)) << c.text;
        EXPECT_EQ(c.expected, NormalizedW(Wide(c.text).c_str())) << c.text;
        EXPECT_EQ(kIpV6, IpAddressKindA(c.text)) << c.text;
        EXPECT_EQ(kIpV6, IpAddressKindW(Wide(c.text).c_str())) << c.text;
    }
}

TEST(NormalizeIPv6, RejectsMalformedTextsWithAnEmptyResult)
{
    const char* bad[] = {"1:2:3", "12", "cafe", "1::2::3", "1:::2", ":1::2", "12345::1", "1.2.3.4", "[::1",
                         "::1]", "1:2:3:4:5:6:7:8:9", "1:2:3:4::5:6:7:8", "1:2:3:4:5:6:7:", "::ffff:1.2.3.4",
                         "g::1", "", ":", "[]"};
    for (const char* text : bad) {
        CMString out(65001);
        out.SetText("left over");
        NormalizeIPv6A(text, out);
        EXPECT_TRUE(!out.text || !*out.text) << text;
        CWString wout(65001);
        wout.SetText(u"left over");
        NormalizeIPv6W(Wide(text).c_str(), wout);
        EXPECT_TRUE(!wout.text || !*wout.text) << text;
    }
    CMString out(65001);
    NormalizeIPv6A(nullptr, out);
    EXPECT_TRUE(!out.text || !*out.text);
}

TEST(IpAddressKind, DottedIPv4Rules)
{
    const struct {
        const char* text;
        int kind;
    } cases[] = {
        {"1.2.3.4", kIpV4Dotted}, {"01.2.3.4", kIpV4Dotted}, {"255.255.255.255", kIpV4Dotted},
        {"1.2.3.", kIpNotAddress}, {".1.2.3", kIpNotAddress}, {"1..2.3", kIpNotAddress},
        {"1.2.3.256", kIpNotAddress}, {"0.1.2.3", kIpNotAddress}, {"1.2.3.4.5", kIpNotAddress},
        {"1.2.3", kIpNotAddress}, {"1.2.3.a", kIpNotAddress}, {" 1.2.3.4", kIpNotAddress},
        {"host.example", kIpNotAddress}, {"", kIpNotAddress},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind, IpAddressKindA(c.text)) << c.text;
        EXPECT_EQ(c.kind, IpAddressKindW(Wide(c.text).c_str())) << c.text;
    }
    EXPECT_EQ(kIpNotAddress, IpAddressKindA(nullptr));
    EXPECT_EQ(kIpNotAddress, IpAddressKindW(nullptr));
}

TEST(IsPublicAddress, RangesOfBothFamilies)
{
    const struct {
        const char* text;
        bool isPublic;
    } cases[] = {
        {"8.8.8.8", true},          {"127.0.0.1", false},        {"10.1.2.3", false},
        {"010.1.2.3", false},       {"192.168.1.1", false},      {"169.254.3.4", false},
        {"172.15.0.1", true},       {"172.32.0.1", true},        {"172.16.0.1", false},
        {"172.31.255.255", false},  {"192.169.0.1", true},       {"0.1.2.3", false},
        {"not an address", false},  {"", false},                 {"::", false},
        {"::1", false},             {"::ffff:c0a8:0101", false}, {"::ffff:0808:0808", true},
        {"::ffff:7f00:1", false},   {"fc00::1", false},          {"fd12:3456::1", false},
        {"fe80::1%3", false},       {"febf::1", false},          {"fec0::1", true},
        {"2001:db8::1", true},      {"[2606:4700::1111]", true}, {"::2", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.isPublic, IsPublicAddressA(c.text)) << c.text;
        EXPECT_EQ(c.isPublic, IsPublicAddressW(Wide(c.text).c_str())) << c.text;
    }
    EXPECT_FALSE(IsPublicAddressA(nullptr));
    EXPECT_TRUE(IsPublicIPv4(0x08080808u));
    EXPECT_FALSE(IsPublicIPv4(0xAC1F0001u));   // 172.31.0.1
    EXPECT_TRUE(IsPublicIPv4(0xAC200001u));    // 172.32.0.1
    EXPECT_FALSE(IsPublicIPv4(0xA9FE0101u));   // 169.254.1.1
}

TEST(FormatIPv4, WritesOrReportsACut)
{
    char buffer[16];
    EXPECT_EQ(11, FormatIPv4A(0xC0A80101u, buffer, 16));
    EXPECT_STREQ("192.168.1.1", buffer);
    char small[8];
    EXPECT_EQ(-1, FormatIPv4A(0xC0A80101u, small, 8));
    EXPECT_STREQ("192.168", small);
    WCHAR wide[16];
    EXPECT_EQ(15, FormatIPv4W(0xFFFFFFFEu, wide, 16));
    EXPECT_EQ("255.255.255.254", U8(wide));
    WCHAR wideSmall[4];
    EXPECT_EQ(-1, FormatIPv4W(0x01020304u, wideSmall, 4));
    EXPECT_EQ("1.2", U8(wideSmall));
}

TEST(ResolveIPv4, DottedTextsNamesAndFailures)
{
    EXPECT_EQ(0x7F000001u, ResolveIPv4A("127.0.0.1"));
    EXPECT_EQ(0xC0000201u, ResolveIPv4W(u"192.0.2.1"));
    EXPECT_EQ(0x7F000001u, ResolveIPv4A("localhost"));
    EXPECT_EQ(kNoIPv4, ResolveIPv4A(""));
    EXPECT_EQ(kNoIPv4, ResolveIPv4A(nullptr));
    EXPECT_EQ(kNoIPv4, ResolveIPv4W(nullptr));
    EXPECT_EQ(kNoIPv4, ResolveIPv4A("no-such-host.invalid"));
}
