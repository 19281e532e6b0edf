#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ToolRun.h"
#include "foundation/Base64.h"
#include "support/TestText.h"

namespace {

std::string Enc64(const std::string& data)
{
    std::vector<char> out(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(data.size()))));
    Base64Encode(out.data(), data.data(), static_cast<int32_t>(data.size()));
    return out.data();
}

std::string Dec64(const std::string& text)
{
    std::vector<char> out(text.size() / 4 * 3 + 4);
    const int32_t n = Base64Decode(text.c_str(), out.data());
    EXPECT_NE(kBase64Invalid, n) << text;
    return std::string(out.data(), static_cast<size_t>(n < 0 ? 0 : n));
}

std::u16string Enc32(const std::string& data, bool padding)
{
    uint32_t count = 0;
    Base32Encode(data.data(), static_cast<uint32_t>(data.size()), nullptr, &count, padding);
    std::u16string out(count + 1, u'\0');
    count = static_cast<uint32_t>(out.size());
    EXPECT_TRUE(Base32Encode(data.data(), static_cast<uint32_t>(data.size()), out.data(), &count, padding));
    out.resize(count);
    return out;
}

std::string Dec32(const std::u16string& text, bool* ok = nullptr)
{
    std::string out(text.size() + 2, '\0');
    uint32_t count = static_cast<uint32_t>(out.size());
    const bool r = Base32Decode(text.c_str(), -1, out.data(), &count);
    if (ok) *ok = r;
    out.resize(count);
    return out;
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const char* const cases[][3] = {
        {"", "", ""},
        {"f", "Zg==", "MY======"},
        {"fo", "Zm8=", "MZXQ===="},
        {"foo", "Zm9v", "MZXW6==="},
        {"foob", "Zm9vYg==", "MZXW6YQ="},
        {"fooba", "Zm9vYmE=", "MZXW6YTB"},
        {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[1], Enc64(c[0]));
        EXPECT_EQ(c[0], Dec64(c[1]));
        if (!*c[0]) continue;
        const std::u16string b32 = WideFromUtf8(c[2]);
        EXPECT_EQ(b32, Enc32(c[0], true));
        std::u16string unpadded = b32.substr(0, b32.find(u'='));
        EXPECT_EQ(unpadded, Enc32(c[0], false));
        EXPECT_EQ(uint32_t(unpadded.size()), Base32EncodedLength(uint32_t(std::strlen(c[0])), false));
        EXPECT_EQ(c[0], Dec32(b32));
        EXPECT_EQ(c[0], Dec32(unpadded));
    }
}

// Random inputs against the coreutils tools, also read back line-broken.
TEST(Base64, MatchesCoreutilsOnRandomData)
{
    std::mt19937 rng(4648);
    std::string all64, all32, inputs;
    std::vector<std::string> samples;
    for (int len = 0; len <= 1000; len += 1 + static_cast<int>(rng() % 37)) {
        std::string data(static_cast<size_t>(len), '\0');
        for (char& ch : data) ch = static_cast<char>(rng());
        samples.push_back(data);
    }
    for (const std::string& data : samples) {
        SCOPED_TRACE(data.size());
        const std::string tool64 = ToolOutput("base64 -w0", data);
        const std::string tool32 = ToolOutput("base32 -w0", data);
        EXPECT_EQ(tool64, Enc64(data));
        if (!data.empty()) {
            EXPECT_EQ(WideFromUtf8(tool32), Enc32(data, true));
        }
        const std::string broken = ToolOutput("base64 -w76", data);
        EXPECT_EQ(data, Dec64(broken));
        EXPECT_EQ(data, Dec32(WideFromUtf8(tool32)));
        // Line breaks are skipped.
        bool clean = false;
        EXPECT_EQ(data, Dec32(WideFromUtf8(ToolOutput("base32 -w 64", data)), &clean));
        EXPECT_EQ(!data.empty(), clean);
        std::vector<WCHAR> wide(broken.begin(), broken.end());
        wide.push_back(0);
        std::string out(broken.size() / 4 * 3 + 4, '\0');
        EXPECT_EQ(int32_t(data.size()), Base64DecodeW(wide.data(), out.data()));
        EXPECT_EQ(data, out.substr(0, data.size()));
    }
}

TEST(Base64, EdgeCases)
{
    // A length of 0 takes the data as a terminated text.
    char out[16] = "xxxx";
    Base64Encode(out, "abc", 0);
    EXPECT_STREQ("YWJj", out);
    Base64Encode(out, "", 0);
    EXPECT_STREQ("", out);
    EXPECT_EQ("-_8", Base64EncodeString("\xFB\xFF", 1, false));
    EXPECT_EQ("+/8=", Base64EncodeString("\xFB\xFF", 0, true));
    EXPECT_EQ("", Base64EncodeString("", 0, true));
    // Blanks and line breaks are skipped; an unpadded tail is whole bytes.
    EXPECT_EQ("foobar", Dec64("Zm9v\r\n\t YmFy"));
    EXPECT_EQ("fo", Dec64("Zm8"));
    EXPECT_EQ("f", Dec64("Zg"));
    EXPECT_EQ("", Dec64(" \r\n"));
    EXPECT_EQ(Base64EncodedSize(3), 4 + 0 + 4);
    // The Content-MD5 of an empty body.
    const uint8_t emptyMd5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    EXPECT_EQ(u"1B2M2Y8AsgTpgAmY7PhCfg==", Md5Base64(emptyMd5));
}

TEST(Base32, EdgeCases)
{
    const std::string eight = "12345678";
    EXPECT_EQ(13u, Enc32(eight, false).size());
    EXPECT_EQ(13u, Base32EncodedLength(8, false));
    EXPECT_EQ(52u, Enc32(std::string(32, 'x'), false).size());
    EXPECT_EQ(52u, Base32EncodedLength(32, false));

    // Measuring, and a capacity below one group: false, full length.
    uint32_t count = 0;
    EXPECT_TRUE(Base32Encode("foobar", 6, nullptr, &count, true));
    EXPECT_EQ(16u, count);
    WCHAR small[4];
    count = 4;
    EXPECT_FALSE(Base32Encode("foobar", 6, small, &count, true));
    EXPECT_EQ(16u, count);
    count = 4;
    EXPECT_FALSE(Base32Encode("", 0, small, &count, true));
    EXPECT_EQ(0u, count);

    // Lower case reads the same; blanks and line breaks are skipped.
    bool ok = false;
    EXPECT_EQ("foobar", Dec32(u"mzxw6ytboi======", &ok));
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ("foobar", Dec32(u"MZXW6 YTB\r\nOI", &ok));
    EXPECT_TRUE(ok);

    // No room: nothing stored, false, the decoded length reported.
    uint8_t none[1] = {0xEE};
    count = 0;
    EXPECT_FALSE(Base32Decode(u"MZXW6YTB", -1, none, &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(0xEE, none[0]);
}

// Text no encoder writes is refused, so damaged stored values never read
// as shorter or different bytes.
TEST(BaseCoding, InvalidTextIsRefused)
{
    const char* const base64[] = {
        "Zg==Zm9v",    // data after the padded group
        "Zg==\nZg==",  // a second padded group
        "Zm9v-_Ym",    // the URL alphabet is not read
        "Zm9v*",       // outside the alphabet
        "Zm9v\x01",
        "Z===",        // padding after one symbol
        "====",
        "Zg=",         // a cut padded group
        "Zg=v",        // a symbol after '='
        "Zm9vY",       // a last group of 6 bits
        "Zh==",        // bits left over: a changed last symbol
        "Zm9=",
    };
    std::vector<char> out(64);
    EXPECT_EQ(5, Base64Decode("Zm9vYmE", out.data()));   // unpadded, but whole bytes
    for (const char* text : base64) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kBase64Invalid, Base64Decode(text, out.data()));
        std::u16string wide(text, text + std::strlen(text));
        EXPECT_EQ(kBase64Invalid, Base64DecodeW(wide.c_str(), out.data()));
    }

    const char16_t* const base32[] = {
        u"M=ZXW6YT",          // '=' inside the group
        u"MY======MZ======",  // a second padded group
        u"MZXW6YT",           // a dropped last symbol: bits left over
        u"MZXW6YTB1",         // outside the alphabet
        u"MZXW6YTB-",
        u"MY=====",           // a cut padded group
        u"MY=======",         // padding past its group
        u"M=======",          // one symbol holds no byte
        u"MZX=====",          // nor three
        u"MZXW6Y==",          // nor six
        u"MZ======",          // bits left over
        u"========",
        u"",
        u" \r\n",
    };
    for (const char16_t* text : base32) {
        SCOPED_TRACE(Utf8FromWide(text));
        uint8_t bytes[32] = {0xEE};
        uint32_t count = sizeof bytes;
        EXPECT_FALSE(Base32Decode(text, -1, bytes, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(0, bytes[0]);
    }
}
