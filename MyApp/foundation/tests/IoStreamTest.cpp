#include "foundation/IoStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Buffers.h"

namespace {

void Feed(CIoStreamAutoContract& s, const std::string& text, bool end = true)
{
    if (!text.empty()) s.Write(text.data(), static_cast<uint32_t>(text.size()), nullptr);
    if (end) s.Write(nullptr, 0, nullptr);
}

std::string Rest(CIoStreamAutoContract& s)
{
    std::string out;
    char buf[256];
    while (uint32_t n = s.Read(buf, sizeof buf, true)) out.append(buf, n);
    return out;
}

TEST(IoStream, PeekThenConsumeGivesTheSameBytes)
{
    CIoStreamAutoContract s;
    Feed(s, "abcdef");
    char a[2], b[2];
    EXPECT_EQ(s.Read(a, 2, false), 2u);
    EXPECT_EQ(s.Read(b, 2, true), 2u);
    EXPECT_EQ(std::string(a, 2), "ab");
    EXPECT_EQ(std::string(b, 2), "ab");
    EXPECT_EQ(s.GetChar(false), 'c');
    EXPECT_EQ(s.GetChar(true), 'c');
    EXPECT_EQ(Rest(s), "def");
    EXPECT_EQ(s.GetChar(true), 0);
    char c;
    EXPECT_EQ(s.Read(&c, 1, true), 0u);
}

struct UntilCase {
    const char* input;
    const char* delimiters;
    bool text;  // delimiters is one delimiter text
    const char* expected;
    const char* rest;
};

TEST(IoStream, ReadUntilTable)
{
    const UntilCase cases[] = {
        {"abc>def", ">", false, "abc", ">def"},
        {"a\"x>y\"b>c", ">", false, "a\"x>y\"b", ">c"},        // delimiter in quotes
        {"a\"x>y", ">\"", false, "a", "\"x>y"},                 // quote is itself a delimiter
        {"\"a\\\nb\">", ">", false, "\"ab\"", ">"},             // backslash-LF in quotes
        {"\"a\\\r\nb\">", ">", false, "\"ab\"", ">"},           // backslash-CR-LF in quotes
        {"a\\\nb>", ">", false, "a\\\nb", ">"},                 // outside quotes kept
        {"a\\b>", "\\", false, "a", "\\b>"},                    // backslash as delimiter
        {"no end", ">", false, "no end", ""},
        {"x-- y --> z", "-->", true, "x-- y ", "--> z"},
        {"\"-->\"-->", "-->", true, "\"-->\"", "-->"},          // text inside quotes
        {"ab-", "-->", true, "ab-", ""},                        // partial match at the end
    };
    for (const auto& c : cases) {
        CIoStreamAutoContract s;
        Feed(s, c.input);
        CBuf buf;
        const char* got = c.text ? s.ReadUntilText(buf, c.delimiters, true) : s.ReadUntil(buf, c.delimiters, true);
        EXPECT_STREQ(got, c.expected) << c.input;
        EXPECT_EQ(Rest(s), c.rest) << c.input;
    }
}

TEST(IoStream, ReadUntilWithoutConsumeAndReadWhile)
{
    CIoStreamAutoContract s;
    Feed(s, "  \t\r\nname=1");
    CBuf buf;
    EXPECT_STREQ(s.ReadUntil(buf, "=", false), "  \t\r\nname");
    EXPECT_STREQ(s.ReadWhile(buf, " \t\r\n"), "  \t\r\n");
    EXPECT_STREQ(s.ReadWhile(buf, " "), "");
    EXPECT_EQ(Rest(s), "name=1");
}

TEST(IoStream, DelimiterTextAcrossBlocks)
{
    CIoStreamAutoContract s;
    std::string big(20000, 'a');
    s.Write(big.data(), static_cast<uint32_t>(big.size()), nullptr);
    s.Write("-", 1, nullptr);
    s.Write("->x", 3, nullptr);
    s.Write(nullptr, 0, nullptr);
    CBuf buf;
    EXPECT_EQ(std::string(s.ReadUntilText(buf, "-->", true)), big);
    EXPECT_EQ(Rest(s), "-->x");
    EXPECT_EQ(s.GetBuffered(), 4u);  // the last block is kept until the next one fills
}

TEST(IoStream, EndedBeforeAnyDataThrowsTimeOut)
{
    CIoStreamAutoContract s;
    s.Write(nullptr, 0, nullptr);
    EXPECT_TRUE(s.IsEnded());
    try {
        s.GetChar(true);
        FAIL() << "no exception";
    } catch (CIoStreamException* e) {
        EXPECT_EQ(e->code, 2u);
        char text[5];
        UINT help = 7;
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text, &help));
        EXPECT_STREQ(text, "TIME");  // bounded and terminated
        EXPECT_EQ(help, 0u);
        WCHAR wide[16];
        e->GetErrorMessage(wide, 16);
        EXPECT_EQ(std::u16string(wide), u"TIME_OUT");
        e->Delete();
    }
    // Reset makes it usable again.
    s.Reset();
    Feed(s, "x");
    EXPECT_EQ(s.GetChar(true), 'x');
}

TEST(IoStream, ConsumerWaitsForTheProducer)
{
    CIoStreamAutoContract s;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Feed(s, "late>");
    });
    CBuf buf;
    EXPECT_STREQ(s.ReadUntil(buf, ">", true), "late");
    producer.join();
}

TEST(IoStream, ThrottleAbove16MiBAndTheStopFlag)
{
    CIoStreamAutoContract s;
    std::vector<char> chunk(1 << 20, 'z');
    for (int i = 0; i < 17; ++i) s.Write(chunk.data(), static_cast<uint32_t>(chunk.size()), nullptr);
    EXPECT_GT(s.GetBuffered(), CIoStreamAutoContract::kThrottleBytes);

    std::atomic<bool> stop{true};
    EXPECT_EQ(s.Write("a", 1, &stop), 1u);  // does not wait

    // Without the flag the producer waits until the consumer frees enough.
    std::atomic<bool> written{false};
    std::thread producer([&] {
        s.Write("b", 1, nullptr);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load());
    std::vector<char> sink(3 << 20);
    s.Read(sink.data(), static_cast<uint32_t>(sink.size()), true);
    producer.join();
    EXPECT_TRUE(written.load());
    EXPECT_LE(s.GetBuffered(), CIoStreamAutoContract::kThrottleBytes);
}

TEST(IoStream, RandomStreamPassesIntact)
{
    const size_t total = 100u << 20;
    CIoStreamAutoContract s;
    std::thread producer([&] {
        std::mt19937 rng(7), sizes(11);
        std::vector<uint8_t> chunk;
        for (size_t sent = 0; sent < total;) {
            size_t n = std::min<size_t>(total - sent, 1 + sizes() % 70000);
            chunk.resize(n);
            for (auto& b : chunk) b = static_cast<uint8_t>(rng());
            s.Write(chunk.data(), static_cast<uint32_t>(n), nullptr);
            sent += n;
        }
        s.Write(nullptr, 0, nullptr);
    });
    std::mt19937 rng(7), sizes(5);
    std::vector<uint8_t> got(100000), peek(100000);
    size_t received = 0;
    bool same = true;
    for (;;) {
        uint32_t want = 1 + sizes() % 100000;
        // Every fourth read is peeked first; the consuming read must agree.
        uint32_t peeked = sizes() % 4 == 0 ? s.Read(peek.data(), want, false) : 0;
        uint32_t n = s.Read(got.data(), want, true);
        if (peeked) same = same && peeked == n && std::memcmp(peek.data(), got.data(), n) == 0;
        if (n == 0) break;
        for (uint32_t i = 0; i < n && same; ++i) same = got[i] == static_cast<uint8_t>(rng());
        received += n;
    }
    producer.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(received, total);
    EXPECT_LE(s.GetBuffered(), 70000u);  // read blocks were freed
}

}  // namespace
