// The S3 region table: display name, region code (used in the signature
// scope and stored in the "Region" setting) and the number older settings
// kept in "iRegion" (-1 for rows that never had one). Codes repeat; a search
// by code finds the first row.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct tagS3_REGION {
    const WCHAR* displayName;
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
