// String resource ids shared by the resource scripts and the code. Only
// #define lines: the resource compiler reads this file too.
#pragma once

#define IDS_CANCELED 1397
#define IDS_FILE_FOLDER_CONFLICT 1740
#define IDS_CRYPT_BAD_HEADER 1800
#define IDS_CRYPT_INIT_FAILED 1802
#define IDS_CRYPT_BAD_PASSWORD 1803
#define IDS_CRYPT_VERSION_TOO_NEW 1806
#define IDS_CRYPT_PROVIDER_UNSUPPORTED 1808
#define IDS_CRYPT_KEYLEN_UNSUPPORTED 1809
#define IDS_CRYPT_CHECKSUM 1810
#define IDS_CRYPT_BAD_DATA 1811
#define IDS_MEMORY_ALLOCATION_FAILED 5181
#define IDS_SIZE_KB 6201
#define IDS_SIZE_MB 6202
#define IDS_SIZE_GB 6203
#define IDS_SIZE_TB 6204
#define IDS_VERSION_LANGUAGE 5121

// The program's version: the version resource and the built-in version
// constant carry the same four numbers.
#define TVX_VERSION_MAJOR 26
#define TVX_VERSION_MINOR 0
#define TVX_VERSION_BUILD 0
#define TVX_VERSION_REVISION 1
