#include <gtest/gtest.h>

#include <string>

#include "foundation/ValuePairs.h"

namespace {

std::u16string V(const WCHAR* s) { return s ? s : u"(null)"; }

} // namespace

TEST(ValuePairs, ParsesQueryAndAnswerTexts)
{
    CValuePairs oauth;
    oauth.itemSeparator = u"&";
    oauth.nameValueSeparator = u"=";
    oauth.Parse(u"oauth_token=abc&oauth_token_secret=x%2Fy");
    EXPECT_EQ(2, oauth.GetCount());
    EXPECT_EQ(u"abc", V(oauth.GetValue(u"OAUTH_TOKEN")));
    EXPECT_EQ(u"x%2Fy", V(oauth.GetValueA("oauth_token_secret")));

    CValuePairs order;
    order.itemSeparator = u"&";
    order.nameValueSeparator = u"=";
    order.Parse(u"B=2&a=1");
    ASSERT_EQ(2, order.GetCount());
    EXPECT_EQ(u"a", V(order.GetAt(0)->GetName()));
    EXPECT_EQ(u"b", V(order.GetAt(1)->GetName()));
    EXPECT_EQ(1, order.FindIndexA("B"));
    order.Parse(u"X=1&b=3");
    EXPECT_EQ(u"3", V(order.GetValue(u"b")));
    order.Parse(u"x=2");
    EXPECT_EQ(u"x", V(order.GetAt(2)->GetName()));
    EXPECT_EQ(u"2", V(order.GetValue(u"X")));

    CValuePairs items;
    items.itemSeparator = u"&";
    items.nameValueSeparator = u"=";
    items.Parse(u"a");
    EXPECT_EQ(0, items.GetAt(0)->GetValueCount());
    items.Parse(u"a=");
    EXPECT_EQ(1, items.GetAt(0)->GetValueCount());
    EXPECT_EQ(u"", V(items.GetValue(u"a")));
    items.Remove(u"A");
    EXPECT_EQ(0, items.GetCount());
    items.itemSeparator = u";";
    items.Parse(u" ;;a=1");
    EXPECT_EQ(1, items.GetCount());
    EXPECT_EQ(u"1", V(items.GetValue(u"a")));
}

TEST(ValuePairs, QuotesProtectSeparators)
{
    CValuePairs single;
    single.Parse(u"a: 'x;y';b:1");
    EXPECT_EQ(u"'x;y'", V(single.GetValue(u"a")));
    EXPECT_EQ(u"1", V(single.GetValue(u"b")));

    CValuePairs dbl;
    dbl.Parse(u"a: \"x;y\";b:1");
    EXPECT_EQ(u"x;y", V(dbl.GetValue(u"a")));
    EXPECT_EQ(u"1", V(dbl.GetValue(u"b")));

    CValuePairs open;
    open.Parse(u"a:\"x;y");   // no closing quote: to the end of the text
    EXPECT_EQ(u"x;y", V(open.GetValue(u"a")));

    CValuePairs spaces;
    spaces.Parse(u"name :v  ");
    EXPECT_EQ(u"v  ", V(spaces.GetValue(u"name ")));
    EXPECT_EQ(nullptr, spaces.GetValue(u"name"));

    EXPECT_EQ(nullptr, CValuePairs::FindUnquoted(u"\"a;b\"", u";"));
    const WCHAR* t = u"\"x'y\";z";
    EXPECT_EQ(nullptr, CValuePairs::FindUnquoted(t, u";"));   // a single quote opened inside double quotes
    const WCHAR* u = u"'a\"b';c";
    EXPECT_EQ(u + 5, CValuePairs::FindUnquoted(u, u";"));   // a double quote inside single quotes is text
    EXPECT_EQ(nullptr, CValuePairs::FindUnquoted(u, u""));
}

TEST(ValuePairs, NarrowAndMultiValue)
{
    CValuePairs types;
    EXPECT_TRUE(types.SetValueA("7Z", "application/x-7z-compressed"));
    EXPECT_EQ(u"application/x-7z-compressed", V(types.GetValueA("7z")));
    EXPECT_EQ(u"7z", V(types.GetAt(0)->GetName()));
    EXPECT_TRUE(types.SetValue(u"n", nullptr));
    EXPECT_EQ(nullptr, types.GetValue(u"n"));
    EXPECT_EQ(-1, types.FindIndexA("missing"));
    CValuePair pair;
    pair.SetValue(u"abc", 2);
    EXPECT_EQ(u"ab", V(pair.GetValueAt(0)));
    EXPECT_EQ(4, pair.bufferLength);
}
