/*
 * Checks the region, service and storage-class tables by looking rows up by code or legacy number
 * and by reading fields back by row index. Expected rows are literal positions, so inserting or
 * reordering a table row breaks these tests even when the lookups still work. A failed lookup
 * gives -1, while the out-of-range rows read here give the first row.
 */
#include "objectstore/S3Regions.h"

#include <gtest/gtest.h>

#include <string>

TEST(S3Regions, FindsTheFirstRowOfACodeOrLegacyNumber)
{
    EXPECT_EQ(37, S3Region_GetCount());
    struct Case {
        const char* code;
        int row;
    };
    // Codes match without regard to case: "US-EAST-1" finds row 0. The empty string and a null
    // pointer are misses, not the default region.
    const Case byCode[] = {
        {"US-EAST-1", 0}, {"us-east-2", 1}, {"eu-north-1", 12}, {"ap-northeast-3", 19},
        {"sa-east-1", 30}, {"cn-northwest-1", 29}, {"us-gov-west-1", 36}, {"moon-1", -1}, {"", -1},
    };
    for (const Case& c : byCode) EXPECT_EQ(c.row, S3Region_FindByCode(c.code)) << c.code;
    EXPECT_EQ(-1, S3Region_FindByCode(nullptr));

    // Legacy numbers are not row indexes: 1 maps to row 7, and -1 is itself a legacy number, for
    // row 1. 8 and 12 belong to no row.
    const int legacy[][2] = {{0, 0}, {1, 7}, {2, 3}, {9, 8}, {15, 29}, {-1, 1}, {8, -1}, {12, -1}};
    for (const auto& c : legacy) EXPECT_EQ(c[1], S3Region_FindByLegacyIndex(c[0])) << c[0];
    EXPECT_STREQ("us-east-1", S3Region_GetAt(-1).code);
    EXPECT_STREQ("us-east-1", S3Region_GetAt(37).code);
}

TEST(S3Regions, EndpointsServicesAndStorageClasses)
{
    EXPECT_EQ(std::u16string(u"s3.amazonaws.com"), S3Region_GetAt(0).endpoint);
    EXPECT_EQ(std::u16string(u"s3.eu-central-1.amazonaws.com"), S3Region_GetAt(8).endpoint);
    EXPECT_EQ(std::u16string(u"s3.cn-north-1.amazonaws.com.cn"), S3Region_GetAt(28).endpoint);
    int count = 0;
    const tagS3_SERVICE* services = S3Service_GetTable(&count);
    ASSERT_EQ(11, count);
    EXPECT_EQ(std::u16string(S3Service_GetDefaultHost()), services[0].host);
    EXPECT_EQ(std::u16string(u"Customized Server"), services[10].displayName);
    EXPECT_EQ(std::u16string(), services[10].host);

    EXPECT_EQ(4, S3StorageClass_GetCount());
    // Here too -1 is a real legacy number (row 3), while 3 is not one.
    const int legacy[][2] = {{0, 0}, {1, 1}, {2, 2}, {-1, 3}, {3, -1}};
    for (const auto& c : legacy) EXPECT_EQ(c[1], S3StorageClass_FindByLegacyIndex(c[0])) << c[0];
    EXPECT_EQ(std::u16string(u"STANDARD"), S3StorageClass_GetAt(-1).code);
    EXPECT_EQ(1, S3StorageClass_FindByCode(u"standard_ia"));
    EXPECT_EQ(-1, S3StorageClass_FindByCode(u"GLACIER"));
}
