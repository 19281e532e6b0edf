// The constant tables of S3 sides: the S3-compatible services of the
// browse page, the regions (display name, endpoint host, region code used
// in the signature scope and stored in the "Region" setting, and the number
// older settings kept in "iRegion", -1 for rows that never had one) and the
// storage classes. Codes repeat; a search by code finds the first row.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct tagS3_REGION {
    const WCHAR* displayName;
    const WCHAR* endpoint;
    const char* code;
    int32_t legacyIndex;
};

int S3Region_GetCount();
const tagS3_REGION* S3Region_GetTable(int* count);
// An index outside the table gives row 0.
const tagS3_REGION& S3Region_GetAt(int index);
// The first row whose code equals the code ignoring case; -1 when none.
int S3Region_FindByCode(const char* code);
// The first row with that legacy number; -1 when none (so -1 finds row 1).
int S3Region_FindByLegacyIndex(int legacyIndex);

struct tagS3_SERVICE {
    const WCHAR* displayName;
    const WCHAR* host;   // empty for the last row: the user names the server
};

// The host of row 0 (Amazon S3), the default server of an S3 side.
const WCHAR* S3Service_GetDefaultHost();
const tagS3_SERVICE* S3Service_GetTable(int* count);

struct tagS3_STORAGE_CLASS {
    const WCHAR* displayName;
    const WCHAR* code;   // the value of "x-amz-storage-class"
    int32_t legacyIndex;   // as older settings kept it in "iStorageClass"
};

int S3StorageClass_GetCount();
const tagS3_STORAGE_CLASS* S3StorageClass_GetTable(int* count);
// An index outside the table gives row 0.
const tagS3_STORAGE_CLASS& S3StorageClass_GetAt(int index);
int S3StorageClass_FindByCode(const WCHAR* code);   // ignoring case; -1 when none
int S3StorageClass_FindByLegacyIndex(int legacyIndex);   // -1 when none
