/*
 * Holds constant tables of S3 regions, S3-style services and storage classes, and answers lookups
 * over them. For regions and storage classes, a finder turns a code or a legacy index into a row
 * number, and the matching GetAt turns that number into the row. The finders return -1 when
 * nothing matches, while GetAt maps a number outside the table to row 0, so a caller that must
 * tell "unknown" from the default has to test for -1 first. The tables are constexpr with static
 * storage, so the pointers and references handed out stay valid for the whole run and can be read
 * from several threads.
 */
#include "objectstore/S3Regions.h"

#include <strings.h>

namespace {

// Row 0 is the service's global endpoint; the others are the regions'
// published endpoints (China in its own partition's domain).
constexpr tagS3_REGION kRegions[] = {
    {u"US Standard", u"s3.amazonaws.com", "us-east-1", 0},
    {u"US East (Ohio)", u"s3.us-east-2.amazonaws.com", "us-east-2", -1},
    {u"US East (N. Virginia)", u"s3.us-east-1.amazonaws.com", "us-east-1", -1},
    {u"US West (N. California)", u"s3.us-west-1.amazonaws.com", "us-west-1", 2},
    {u"US West (Oregon)", u"s3.us-west-2.amazonaws.com", "us-west-2", 4},
    {u"Canada (Central)", u"s3.ca-central-1.amazonaws.com", "ca-central-1", -1},
    {u"Canada West (Calgary)", u"s3.ca-west-1.amazonaws.com", "ca-west-1", -1},
    {u"EU (Ireland)", u"s3.eu-west-1.amazonaws.com", "eu-west-1", 1},
    {u"EU (Frankfurt)", u"s3.eu-central-1.amazonaws.com", "eu-central-1", 9},
    {u"EU (London)", u"s3.eu-west-2.amazonaws.com", "eu-west-2", 10},
    {u"EU (Paris)", u"s3.eu-west-3.amazonaws.com", "eu-west-3", 11},
    {u"Europe (Spain)", u"s3.eu-south-2.amazonaws.com", "eu-south-2", -1},
    {u"Europe (EU, Stockholm)", u"s3.eu-north-1.amazonaws.com", "eu-north-1", -1},
    {u"Europe (Milan)", u"s3.eu-south-1.amazonaws.com", "eu-south-1", -1},
    {u"Europe (Stockholm)", u"s3.eu-north-1.amazonaws.com", "eu-north-1", -1},
    {u"Europe (Zurich)", u"s3.eu-central-2.amazonaws.com", "eu-central-2", -1},
    {u"Israel (Tel Aviv)", u"s3.il-central-1.amazonaws.com", "il-central-1", -1},
    {u"Asia Pacific (Hong Kong)", u"s3.ap-east-1.amazonaws.com", "ap-east-1", -1},
    {u"Asia Pacific (Mumbai)", u"s3.ap-south-1.amazonaws.com", "ap-south-1", -1},
    {u"Asia Pacific (Osaka-Local)", u"s3.ap-northeast-3.amazonaws.com", "ap-northeast-3", 13},
    {u"Asia Pacific (Singapore)", u"s3.ap-southeast-1.amazonaws.com", "ap-southeast-1", 3},
    {u"Asia Pacific (Sydney)", u"s3.ap-southeast-2.amazonaws.com", "ap-southeast-2", 7},
    {u"Asia Pacific (Tokyo)", u"s3.ap-northeast-1.amazonaws.com", "ap-northeast-1", 5},
    {u"Asia Pacific (Osaka)", u"s3.ap-northeast-3.amazonaws.com", "ap-northeast-3", -1},
    {u"Asia Pacific (Seoul)", u"s3.ap-northeast-2.amazonaws.com", "ap-northeast-2", -1},
    {u"Asia Pacific (Hyderabad)", u"s3.ap-south-2.amazonaws.com", "ap-south-2", -1},
    {u"Asia Pacific (Jakarta)", u"s3.ap-southeast-3.amazonaws.com", "ap-southeast-3", -1},
    {u"Asia Pacific (Melbourne)", u"s3.ap-southeast-4.amazonaws.com", "ap-southeast-4", -1},
    {u"\u4E2D\u56FD (\u5317\u4EAC)", u"s3.cn-north-1.amazonaws.com.cn", "cn-north-1", 14},
    {u"\u4E2D\u56FD (\u5BE7\u590F)", u"s3.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1", 15},
    {u"South America (Sao Paulo)", u"s3.sa-east-1.amazonaws.com", "sa-east-1", 6},
    {u"Middle East (Bahrain)", u"s3.me-south-1.amazonaws.com", "me-south-1", -1},
    {u"Middle East (UAE)", u"s3.me-central-1.amazonaws.com", "me-central-1", -1},
    {u"Africa (Cape Town)", u"s3.af-south-1.amazonaws.com", "af-south-1", -1},
    {u"South America (S\u00E3o Paulo)", u"s3.sa-east-1.amazonaws.com", "sa-east-1", -1},
    {u"AWS GovCloud (US-East)", u"s3.us-gov-east-1.amazonaws.com", "us-gov-east-1", -1},
    {u"AWS GovCloud (US-West)", u"s3.us-gov-west-1.amazonaws.com", "us-gov-west-1", -1},
};

// Taken from the array itself, so the loops and the bounds check in GetAt follow the table when
// rows change.
constexpr int kCount = static_cast<int>(sizeof kRegions / sizeof kRegions[0]);
// Stops the build when a row is added or dropped unnoticed. Row numbers are what the finders
// return, so a row inserted in the middle shifts the number of every row after it, while the
// legacy indexes stay as written.
static_assert(kCount == 37);

// Row 0 doubles as the default: S3Service_GetDefaultHost returns its host, so another row put
// first would change that default.
constexpr tagS3_SERVICE kServices[] = {
    {u"Amazon S3", u"s3.amazonaws.com"},
    {u"Hosteurope", u"cs.hosteurope.de"},
    {u"Dunkel", u"dcs.dunkel.de"},
    {u"DreamHost", u"objects-us-east-1.dream.io"},
    {u"dinCloud - Chicago", u"d3-ord.dincloud.com"},
    {u"dinCloud - Los Angeles", u"d3-lax.dincloud.com"},
    {u"IBM COS (S3) Public US", u"s3.us.cloud-object-storage.appdomain.cloud"},
    {u"Wasabi Hot Storage", u"s3.wasabisys.com"},
    {u"Wasabi Hot Storage (US West)", u"s3.us-west-1.wasabisys.com"},
    {u"Wasabi Hot Storage (EU Central)", u"s3.eu-central-1.wasabisys.com"},
    {u"Customized Server", u""},
};
// S3Service_GetTable reports the same 11 as a literal, so a change to the table has to be made in
// both places.
static_assert(sizeof kServices / sizeof kServices[0] == 11);

// The second column is the storage class name as the S3 API spells it, and the last is the legacy
// index, with -1 for a class that has none.
constexpr tagS3_STORAGE_CLASS kStorageClasses[] = {
    {u"Standard", u"STANDARD", 0},
    {u"Infrequent Access (IA)", u"STANDARD_IA", 1},
    {u"Reduced Redundancy Storage", u"REDUCED_REDUNDANCY", 2},
    {u"One Zone Infrequent Access", u"ONEZONE_IA", -1},
};
// Written by hand and not derived from the array: a row added without raising it would not be seen
// by the finders or GetAt.
constexpr int kClassCount = 4;

// Folds only A to Z, independent of the locale; other characters must be identical. Both strings
// must be non-null and end in a zero.
bool SameNoCase(const WCHAR* a, const WCHAR* b)
{
    for (;; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        // Tested before the end check, so a shorter string stops the loop at its terminator and
        // neither is read past its end: "STANDARD" against "STANDARD_IA" differs at the ninth
        // character, zero against '_'.
        if (x != y) return false;
        if (!x) return true;
    }
}

} // namespace

int S3Region_GetCount() { return kCount; }

const tagS3_REGION* S3Region_GetTable(int* count)
{
    if (count) *count = kCount;
    return kRegions;
}

// A -1 straight from a finder therefore yields row 0, the global endpoint, and not an invalid
// reference.
const tagS3_REGION& S3Region_GetAt(int index) { return kRegions[index >= 0 && index < kCount ? index : 0]; }

// The first match wins, which matters for codes listed twice: "us-east-1" gives row 0 with the
// global endpoint, not row 2, and "eu-north-1" gives row 12, not row 14. Case is ignored.
int S3Region_FindByCode(const char* code)
{
    if (!code) return -1;
    for (int i = 0; i < kCount; ++i)
        if (::strcasecmp(kRegions[i].code, code) == 0) return i;
    return -1;
}

// Legacy indexes are not row numbers: 9 gives row 8 (Frankfurt) and 1 gives row 7 (Ireland). A
// number no row carries, such as 8 or 12, gives -1.
int S3Region_FindByLegacyIndex(int legacyIndex)
{
    for (int i = 0; i < kCount; ++i)
        if (kRegions[i].legacyIndex == legacyIndex) return i;
    return -1;
}

const WCHAR* S3Service_GetDefaultHost() { return kServices[0].host; }

const tagS3_SERVICE* S3Service_GetTable(int* count)
{
    if (count) *count = 11;
    return kServices;
}

int S3StorageClass_GetCount() { return kClassCount; }

const tagS3_STORAGE_CLASS* S3StorageClass_GetTable(int* count)
{
    if (count) *count = kClassCount;
    return kStorageClasses;
}

// An index outside 0 to 3 gives row 0, the "Standard" class.
const tagS3_STORAGE_CLASS& S3StorageClass_GetAt(int index)
{
    return kStorageClasses[index >= 0 && index < kClassCount ? index : 0];
}

// Ignores ASCII case, so "standard_ia" gives 1; a null or unknown code gives -1.
int S3StorageClass_FindByCode(const WCHAR* code)
{
    if (!code) return -1;
    for (int i = 0; i < kClassCount; ++i)
        if (SameNoCase(kStorageClasses[i].code, code)) return i;
    return -1;
}

int S3StorageClass_FindByLegacyIndex(int legacyIndex)
{
    for (int i = 0; i < kClassCount; ++i)
        if (kStorageClasses[i].legacyIndex == legacyIndex) return i;
    return -1;
}
