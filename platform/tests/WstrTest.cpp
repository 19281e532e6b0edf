#include <gtest/gtest.h>

#include "platform/wstr.h"
#include "support/TestText.h"

TEST(WcsLen, CountsSurrogatePairsAsTwoUnits)
{
    EXPECT_EQ(0u, WcsLen(nullptr));
    EXPECT_EQ(0u, WcsLen(u""));
    EXPECT_EQ(3u, WcsLen(u"a\U0001F600"));
}
