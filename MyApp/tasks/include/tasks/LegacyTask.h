// The task of the oldest archives: one remote kind with fixed settings per
// back-end. ConvertLegacyTask turns it into today's two sides with their
// property bags.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "tasks/TaskOptions.h"

// dwLegacyKind
constexpr uint32_t LEGACY_LOCAL = 0;
constexpr uint32_t LEGACY_FTP = 1;
constexpr uint32_t LEGACY_OUTLOOK = 2;
constexpr uint32_t LEGACY_WINDOWS_MAIL = 4;
constexpr uint32_t LEGACY_FTPS_IMPLICIT = 8;
constexpr uint32_t LEGACY_FTPS_EXPLICIT = 16;
constexpr uint32_t LEGACY_ZIP = 32;
constexpr uint32_t LEGACY_SFTP = 64;
constexpr uint32_t LEGACY_S3 = 128;
constexpr uint32_t LEGACY_WEBDAV = 256;
constexpr uint32_t LEGACY_GOOGLE_STORAGE = 512;
constexpr uint32_t LEGACY_GLACIER = 0x100000;

struct tagLEGACY_FTP_SETTINGS {
    WCHAR szServer[128] = {};
    WCHAR szUser[64] = {};
    WCHAR szPassword[64] = {};
    int32_t iUseSSL = 0;
    int32_t iTimeOut = 90;
    int32_t iPort = 21;
    int32_t bPassive = 1;
    int32_t bUseFirewall = 0;
    int32_t bSupportFrontPage = 0;
    int32_t iTransferType = 1;
    WCHAR szAsciiTypes[520] = u"*.pl;*.php";
    uint32_t uCodePage = 65001;
    int32_t iCaseConvert = 0;
    int32_t DonotDecodePercentage = 0;
    WCHAR szTimeZoneKey[36] = {};
    int32_t Bias = 0;
    int32_t StandardBias = 0;
    int32_t DaylightBias = 0;
    SYSTEMTIME StandardDate = {};
    SYSTEMTIME DaylightDate = {};
    int32_t bDaylightAdjust = 0;
    int32_t bGetAccurateTime = 0;
    int32_t bCallCwdFirst = 0;
    int32_t bPreserveTimestamp = 1;
    int32_t bModifyAttribute = 0;
    WCHAR szAttributeTypes[520] = {};
    WCHAR szAttributeFolders[520] = {};
    int32_t wAttributes = 0;
    int32_t iPublicKey = 0;
    WCHAR szKeyFile[260] = {};
    int32_t bProtectDataChannel = 1;
};

struct tagLEGACY_ZIP_SETTINGS {
    int32_t bProtect = 0;
    WCHAR szPassword[64] = {};
    int32_t iEncryptionAlgorithm = 3;
};

struct tagLEGACY_S3_SETTINGS {
    WCHAR szAccessKey[64] = {};
    WCHAR szSecretKey[128] = {};
    int32_t bUseHttpProxy = 0;
    int32_t iRegion = 0;
    int32_t iStorageClass = 0;
};

struct tagLEGACY_DAV_SETTINGS {
    WCHAR szUser[64] = {};
    WCHAR szPassword[64] = {};
    int32_t iPort = 0;
    int32_t bUseHttpProxy = 0;
};

struct tagLEGACY_SYNC_ITEM {
    tagSYNC_GENERAL General;   // side 2's szRootPath: the remote path text
    WCHAR szMailUser[64] = {};
    WCHAR szMailPassword[64] = {};
    tagLEGACY_FTP_SETTINGS Ftp;
    tagLEGACY_ZIP_SETTINGS Zip;
    tagLEGACY_S3_SETTINGS S3;
    WCHAR* pszMetadata = nullptr;   // owned, malloc'ed
    tagLEGACY_DAV_SETTINGS Dav;
    WCHAR szSvcUser[64] = {};
    WCHAR szSvcPassword[64] = {};
    // Three consecutive terminated texts: share, user, password. Owned,
    // malloc'ed; unitCount bounds the reading of a block from a file.
    WCHAR* pNetLogon1 = nullptr;
    WCHAR* pNetLogon2 = nullptr;
    uint32_t nNetLogon1 = 0;
    uint32_t nNetLogon2 = 0;

    tagLEGACY_SYNC_ITEM() = default;
    tagLEGACY_SYNC_ITEM(const tagLEGACY_SYNC_ITEM&) = delete;
    tagLEGACY_SYNC_ITEM& operator=(const tagLEGACY_SYNC_ITEM&) = delete;
    ~tagLEGACY_SYNC_ITEM();
};

// The kind side 2 becomes for a legacy remote kind (local for the mail
// stores, whose store is side 1, and for kinds not listed).
DWORD LegacySide2Kind(uint32_t legacyKind);
// False for a remote kind not listed (the sides keep empty bags).
bool ConvertLegacyTask(tagLEGACY_SYNC_ITEM* record);
// sideIndex 1 or 2; block: three texts within units units (null or an
// empty first text sets the three settings empty).
void SetSideNetLogon(tagLEGACY_SYNC_ITEM* record, int sideIndex, const WCHAR* block, uint32_t units);
