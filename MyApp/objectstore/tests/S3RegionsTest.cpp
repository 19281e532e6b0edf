#include "objectstore/S3Regions.h"

#include <gtest/gtest.h>

TEST(S3Regions, FindsTheFirstRowOfACodeOrLegacyNumber)
{
    EXPECT_EQ(37, S3Region_GetCount());
    struct Case {
        const char* code;
        int row;
    };
    const Case byCode[] = {
        {"US-EAST-1", 0}, {"us-east-2", 1}, {"eu-north-1", 12}, {"ap-northeast-3", 19},
        {"sa-east-1", 30}, {"cn-northwest-1", 29}, {"us-gov-west-1", 36}, {"moon-1", -1}, {"", -1},
    };
    for (const Case& c : byCode) EXPECT_EQ(c.row, S3Region_FindByCode(c.code)) << c.code;
    EXPECT_EQ(-1, S3Region_FindByCode(nullptr));

    const int legacy[][2] = {{0, 0}, {1, 7}, {2, 3}, {9, 8}, {15, 29}, {-1, 1}, {8, -1}, {12, -1}};
    for (const auto& c : legacy) EXPECT_EQ(c[1], S3Region_FindByLegacyIndex(c[0])) << c[0];
    EXPECT_STREQ("us-east-1", S3Region_GetAt(-1).code);
    EXPECT_STREQ("us-east-1", S3Region_GetAt(37).code);
}
