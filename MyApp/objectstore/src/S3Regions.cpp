#include "objectstore/S3Regions.h"

#include <strings.h>

namespace {

constexpr tagS3_REGION kRegions[] = {
    {u"US Standard", "us-east-1", 0},
    {u"US East (Ohio)", "us-east-2", -1},
    {u"US East (N. Virginia)", "us-east-1", -1},
    {u"US West (N. California)", "us-west-1", 2},
    {u"US West (Oregon)", "us-west-2", 4},
    {u"Canada (Central)", "ca-central-1", -1},
    {u"Canada West (Calgary)", "ca-west-1", -1},
    {u"EU (Ireland)", "eu-west-1", 1},
    {u"EU (Frankfurt)", "eu-central-1", 9},
    {u"EU (London)", "eu-west-2", 10},
    {u"EU (Paris)", "eu-west-3", 11},
    {u"Europe (Spain)", "eu-south-2", -1},
    {u"Europe (EU, Stockholm)", "eu-north-1", -1},
    {u"Europe (Milan)", "eu-south-1", -1},
    {u"Europe (Stockholm)", "eu-north-1", -1},
    {u"Europe (Zurich)", "eu-central-2", -1},
    {u"Israel (Tel Aviv)", "il-central-1", -1},
    {u"Asia Pacific (Hong Kong)", "ap-east-1", -1},
    {u"Asia Pacific (Mumbai)", "ap-south-1", -1},
    {u"Asia Pacific (Osaka-Local)", "ap-northeast-3", 13},
    {u"Asia Pacific (Singapore)", "ap-southeast-1", 3},
    {u"Asia Pacific (Sydney)", "ap-southeast-2", 7},
    {u"Asia Pacific (Tokyo)", "ap-northeast-1", 5},
    {u"Asia Pacific (Osaka)", "ap-northeast-3", -1},
    {u"Asia Pacific (Seoul)", "ap-northeast-2", -1},
    {u"Asia Pacific (Hyderabad)", "ap-south-2", -1},
    {u"Asia Pacific (Jakarta)", "ap-southeast-3", -1},
    {u"Asia Pacific (Melbourne)", "ap-southeast-4", -1},
    {u"\u4E2D\u56FD (\u5317\u4EAC)", "cn-north-1", 14},
    {u"\u4E2D\u56FD (\u5BE7\u590F)", "cn-northwest-1", 15},
    {u"South America (Sao Paulo)", "sa-east-1", 6},
    {u"Middle East (Bahrain)", "me-south-1", -1},
    {u"Middle East (UAE)", "me-central-1", -1},
    {u"Africa (Cape Town)", "af-south-1", -1},
    {u"South America (S\u00E3o Paulo)", "sa-east-1", -1},
    {u"AWS GovCloud (US-East)", "us-gov-east-1", -1},
    {u"AWS GovCloud (US-West)", "us-gov-west-1", -1},
};

constexpr int kCount = static_cast<int>(sizeof kRegions / sizeof kRegions[0]);
static_assert(kCount == 37);

} // namespace

int S3Region_GetCount() { return kCount; }

const tagS3_REGION* S3Region_GetTable(int* count)
{
    if (count) *count = kCount;
    return kRegions;
}

const tagS3_REGION& S3Region_GetAt(int index) { return kRegions[index >= 0 && index < kCount ? index : 0]; }

int S3Region_FindByCode(const char* code)
{
    if (!code) return -1;
    for (int i = 0; i < kCount; ++i)
        if (::strcasecmp(kRegions[i].code, code) == 0) return i;
    return -1;
}

int S3Region_FindByLegacyIndex(int legacyIndex)
{
    for (int i = 0; i < kCount; ++i)
        if (kRegions[i].legacyIndex == legacyIndex) return i;
    return -1;
}
