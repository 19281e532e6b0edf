// The token pool: recurring path prefixes collapse into one id, and every
// id list decodes back to its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/TokenConvertor.h"

namespace {

std::vector<uint32_t> Encode(CTokenConvertor& pool, const std::u16string& text)
{
    const uint32_t* ids = nullptr;
    int count = -1;
    EXPECT_EQ(1, pool.Encode(text.c_str(), &ids, &count));
    return std::vector<uint32_t>(ids, ids + count);
}

std::u16string Decode(CTokenConvertor& pool, const std::vector<uint32_t>& ids)
{
    const WCHAR* text = nullptr;
    const int n = pool.Decode(ids.data(), static_cast<int>(ids.size()), &text);
    EXPECT_EQ(std::u16string(text).size(), size_t(n));
    return text;
}

} // namespace

TEST(TokenConvertor, RecurringPrefixBecomesOneTokenAndEveryListDecodes)
{
    CTokenConvertor pool;
    const struct {
        const char16_t* text;
        size_t ids;
    } cases[] = {
        {u"C:\\a\\b1.txt", 3},   // C:\ a\ b1.txt
        {u"C:\\a\\b2.txt", 3},
        {u"C:\\a\\b3.txt", 2},   // the pieces seen three times: a new token C:\a\ .
        {u"C:\\a\\b4.txt", 2},   // ... found again
    };
    std::vector<std::vector<uint32_t>> lists;
    for (const auto& c : cases) {
        lists.push_back(Encode(pool, c.text));
        EXPECT_EQ(c.ids, lists.back().size()) << std::string(c.text, c.text + 11);
    }
    // The run token is shared and the first piece's id never moved.
    EXPECT_EQ(lists[2][0], lists[3][0]);
    EXPECT_EQ(lists[0][0], lists[1][0]);
    const int prefix = pool.FindToken(u"C:\\a\\", 5);
    ASSERT_GE(prefix, 0);
    EXPECT_EQ(2, pool.GetToken(prefix)->useCount);
    for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(std::u16string(cases[i].text), Decode(pool, lists[i]));
}

TEST(TokenConvertor, OneTextThreeTimesIsOneTokenAndOddInputIsHandled)
{
    CTokenConvertor pool;
    const std::u16string text = u"250-mail.example.org Hello /home/user/x y";
    EXPECT_EQ(7u, Encode(pool, text).size());
    EXPECT_EQ(7u, Encode(pool, text).size());
    const std::vector<uint32_t> third = Encode(pool, text);
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ(text, Decode(pool, third));
    EXPECT_EQ(text, Decode(pool, Encode(pool, text)));

    // An empty text: no ids, success. A missing one: 0, no ids.
    EXPECT_TRUE(Encode(pool, u"").empty());
    const uint32_t* ids = reinterpret_cast<const uint32_t*>(1);
    int count = 5;
    EXPECT_EQ(0, pool.Encode(nullptr, &ids, &count));
    EXPECT_EQ(nullptr, ids);
    EXPECT_EQ(0, count);

    // Ids beyond the used area are skipped; separators alone are pieces.
    std::vector<uint32_t> bad = Encode(pool, u"a b");
    bad.insert(bad.begin() + 1, 0x7FFFFFF0u);
    EXPECT_EQ(u"a b", Decode(pool, bad));
    EXPECT_EQ(u"//\\ ", Decode(pool, Encode(pool, u"//\\ ")));
    // Case matters: "A " is another token than "a ".
    EXPECT_NE(Encode(pool, u"A ")[0], Encode(pool, u"a ")[0]);
}
