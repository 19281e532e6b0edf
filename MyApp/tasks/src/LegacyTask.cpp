#include "tasks/LegacyTask.h"

#include <cstdlib>
#include <cstring>

#include "platform/wstr.h"

tagLEGACY_SYNC_ITEM::~tagLEGACY_SYNC_ITEM()
{
    std::free(pszMetadata);
    std::free(pNetLogon1);
    std::free(pNetLogon2);
}

namespace {

tagSYNC_SIDE& Side(tagLEGACY_SYNC_ITEM* r, int index) { return index == 1 ? r->General.Side1 : r->General.Side2; }

// The next terminated text of a logon block; past the end gives "".
const WCHAR* NextText(const WCHAR* block, uint32_t units, uint32_t& at, WCHAR* out, size_t size)
{
    size_t n = 0;
    while (at < units && block[at]) {
        if (n + 1 < size) out[n++] = block[at];
        ++at;
    }
    if (at < units) ++at;
    out[n] = 0;
    return out;
}

void ServiceAccount(tagLEGACY_SYNC_ITEM* r, int index)
{
    if (!r->szSvcUser[0]) return;
    CVykPropertyBag& bag = Side(r, index).Property;
    bag.SetString("szSvcUser", r->szSvcUser);
    bag.SetProtectedString("szSvcPassword", r->szSvcPassword);
}

void Logon(tagLEGACY_SYNC_ITEM* r, int index)
{
    WCHAR* block = index == 1 ? r->pNetLogon1 : r->pNetLogon2;
    if (block) SetSideNetLogon(r, index, block, index == 1 ? r->nNetLogon1 : r->nNetLogon2);
}

void LocalSide(tagLEGACY_SYNC_ITEM* r, int index)
{
    Side(r, index).dwFileSys = SIDE_LOCAL;
    ServiceAccount(r, index);
    Logon(r, index);
}

bool IsUnc(const WCHAR* folder) { return folder[0] == u'\\' && folder[1] == u'\\'; }

void FtpSettings(const tagLEGACY_FTP_SETTINGS& f, CVykPropertyBag& bag)
{
    bag.SetString("szServer", f.szServer);
    bag.SetString("szUser", f.szUser);
    bag.SetProtectedString("szPassword", f.szPassword);
    bag.SetInt("iTimeOut", f.iTimeOut);
    bag.SetInt("iPort", f.iPort);
    bag.SetInt("bPassive", f.bPassive);
    bag.SetInt("bUseFirewall", f.bUseFirewall);
    bag.SetInt("bSupportFrontPage", f.bSupportFrontPage);
    bag.SetInt("Adv.iTransferType", f.iTransferType);
    bag.SetString("Adv.szAsciiTypes", f.szAsciiTypes);
    bag.SetUInt("Adv.uCodePage", f.uCodePage);
    bag.SetInt("Adv.iCaseConvert", f.iCaseConvert);
    bag.SetInt("Adv.DonotDecodePercentage", f.DonotDecodePercentage);
    bag.SetString("Adv.szTimeZoneKey", f.szTimeZoneKey);
    bag.SetInt("Adv.TimeZone.Bias", f.Bias);
    bag.SetInt("Adv.TimeZone.StandardBias", f.StandardBias);
    bag.SetInt("Adv.TimeZone.DaylightBias", f.DaylightBias);
    bag.SetSystemTime("Adv.TimeZone.StandardDate", f.StandardDate);
    bag.SetSystemTime("Adv.TimeZone.DaylightDate", f.DaylightDate);
    bag.SetInt("Adv.bDaylightAdjust", f.bDaylightAdjust);
    bag.SetInt("Adv.bGetAccurateTime", f.bGetAccurateTime);
    bag.SetInt("Adv.bCallCwdFirst", f.bCallCwdFirst);
    bag.SetInt("Adv.bPreserveTimestamp", f.bPreserveTimestamp);
    bag.SetInt("Adv.bModifyAttribute", f.bModifyAttribute);
    bag.SetString("Adv.szAttributeTypes", f.szAttributeTypes);
    bag.SetString("Adv.szAttributeFolders", f.szAttributeFolders);
    bag.SetInt("Adv.wAttributes", f.wAttributes);
    bag.SetInt("Adv.iPublicKey", f.iPublicKey);
    bag.SetString("Adv.szKeyFile", f.szKeyFile);
    bag.SetInt("bProtectDataChannel", f.bProtectDataChannel);
}

void ObjectStore(tagLEGACY_SYNC_ITEM* r, CVykPropertyBag& bag, bool all)
{
    bag.SetString("strAccessKeyID", r->S3.szAccessKey);
    bag.SetProtectedString("strScretAccessKeyID", r->S3.szSecretKey);
    bag.SetInt("bUseHttpProxy", r->S3.bUseHttpProxy);
    if (all) {
        bag.SetInt("iRegion", r->S3.iRegion);
        bag.SetInt("iStorageClass", r->S3.iStorageClass);
        bag.SetInt("bReducedRedandancy", r->S3.iStorageClass == 2 ? 1 : 0);
    }
    bag.SetString("strRootDir", r->General.Side2.szRootPath);
    bag.SetString("pszMetadata", r->pszMetadata ? r->pszMetadata : u"");
}

void CopyText(WCHAR* out, size_t size, const WCHAR* from, size_t n)
{
    if (n >= size) n = size - 1;
    std::memcpy(out, from, n * sizeof(WCHAR));
    out[n] = 0;
}

// "scheme://host[:port]/path": host without the port, the path from its
// slash on ("/" when there is none).
void SplitUrl(const WCHAR* url, WCHAR* host, size_t hostSize, WCHAR* path, size_t pathSize, bool& https)
{
    const WCHAR* p = url;
    https = false;
    const WCHAR* scheme = nullptr;
    for (const WCHAR* q = url; *q; ++q)
        if (q[0] == u':' && q[1] == u'/' && q[2] == u'/') {
            scheme = q;
            break;
        }
    if (scheme) {
        static const char16_t https5[] = u"https";
        https = scheme - url == 5;
        for (int i = 0; https && i < 5; ++i)
            if ((url[i] | 0x20) != https5[i]) https = false;
        p = scheme + 3;
    }
    const WCHAR* slash = p;
    while (*slash && *slash != u'/') ++slash;
    const WCHAR* colon = p;
    while (colon < slash && *colon != u':') ++colon;
    CopyText(host, hostSize, p, size_t(colon - p));
    if (*slash) {
        size_t n = 0;
        while (slash[n]) ++n;
        CopyText(path, pathSize, slash, n);
    } else {
        CopyText(path, pathSize, u"/", 1);
    }
}

}  // namespace

void SetSideNetLogon(tagLEGACY_SYNC_ITEM* record, int sideIndex, const WCHAR* block, uint32_t units)
{
    tagSYNC_SIDE& side = Side(record, sideIndex);
    WCHAR share[kSideRootSize], user[260], password[260];
    share[0] = user[0] = password[0] = 0;
    if (block) {
        uint32_t at = 0;
        NextText(block, units, at, share, kSideRootSize);
        NextText(block, units, at, user, 260);
        NextText(block, units, at, password, 260);
    }
    if (share[0]) side.dwFileSys = SIDE_SHARE;
    side.Property.SetString("szNetResource", share);
    side.Property.SetString("szNetUser", user);
    side.Property.SetProtectedString("szNetPassword", password);
}

DWORD LegacySide2Kind(uint32_t legacyKind)
{
    switch (legacyKind) {
    case LEGACY_FTP:
    case LEGACY_FTPS_IMPLICIT:
    case LEGACY_FTPS_EXPLICIT: return SIDE_FTP;
    case LEGACY_SFTP: return SIDE_SFTP;
    case LEGACY_ZIP: return SIDE_ZIP;
    case LEGACY_S3: return SIDE_S3;
    case LEGACY_GLACIER: return SIDE_GLACIER;
    case LEGACY_WEBDAV: return SIDE_WEBDAV;
    case LEGACY_GOOGLE_STORAGE: return SIDE_GOOGLE_STORAGE;
    default: return SIDE_LOCAL;
    }
}

bool ConvertLegacyTask(tagLEGACY_SYNC_ITEM* r)
{
    tagSYNC_GENERAL& g = r->General;
    g.Side1.Property.RemoveAll();
    g.Side2.Property.RemoveAll();
    CVykPropertyBag& bag2 = g.Side2.Property;
    switch (g.dwLegacyKind) {
    case LEGACY_LOCAL:
        g.Side1.dwFileSys = IsUnc(g.Side1.szFolder) ? SIDE_SHARE : SIDE_LOCAL;
        g.Side2.dwFileSys = IsUnc(g.Side2.szFolder) ? SIDE_SHARE : SIDE_LOCAL;
        if (g.Side1.dwFileSys == SIDE_SHARE) {
            ServiceAccount(r, 1);
            Logon(r, 1);
        }
        if (g.Side2.dwFileSys == SIDE_SHARE) {
            ServiceAccount(r, 2);
            Logon(r, 2);
        }
        return true;
    case LEGACY_FTP:
    case LEGACY_FTPS_IMPLICIT:
    case LEGACY_FTPS_EXPLICIT:
    case LEGACY_SFTP:
        LocalSide(r, 1);
        FtpSettings(r->Ftp, bag2);
        g.Side2.dwFileSys = LegacySide2Kind(g.dwLegacyKind);
        if (g.dwLegacyKind != LEGACY_SFTP) {
            bag2.SetInt("iUseSSL", g.dwLegacyKind == LEGACY_FTP ? 0 : g.dwLegacyKind == LEGACY_FTPS_IMPLICIT ? 1 : 2);
        }
        bag2.SetString("strRootDir", g.Side2.szRootPath);
        return true;
    case LEGACY_OUTLOOK:
        g.Side1.dwFileSys = SIDE_OUTLOOK;
        g.Side1.Property.SetString("szUser", r->szMailUser);
        g.Side1.Property.SetProtectedString("szPassword", r->szMailPassword);
        LocalSide(r, 2);
        return true;
    case LEGACY_WINDOWS_MAIL:
        g.Side1.dwFileSys = SIDE_WINDOWS_MAIL;
        LocalSide(r, 2);
        return true;
    case LEGACY_ZIP:
        LocalSide(r, 1);
        g.Side2.dwFileSys = LegacySide2Kind(g.dwLegacyKind);
        bag2.SetInt("bProtect", r->Zip.bProtect);
        bag2.SetProtectedString("szPassword", r->Zip.szPassword);
        bag2.SetInt("iEncryptionAlgorithm", r->Zip.iEncryptionAlgorithm);
        bag2.SetString("szZipFile", g.Side2.szRootPath);
        return true;
    case LEGACY_S3:
    case LEGACY_GLACIER:
        LocalSide(r, 1);
        g.Side2.dwFileSys = LegacySide2Kind(g.dwLegacyKind);
        ObjectStore(r, bag2, true);
        return true;
    case LEGACY_GOOGLE_STORAGE:
        LocalSide(r, 1);
        g.Side2.dwFileSys = LegacySide2Kind(g.dwLegacyKind);
        ObjectStore(r, bag2, false);
        return true;
    case LEGACY_WEBDAV: {
        LocalSide(r, 1);
        g.Side2.dwFileSys = LegacySide2Kind(g.dwLegacyKind);
        bag2.SetString("szUser", r->Dav.szUser);
        bag2.SetProtectedString("szPassword", r->Dav.szPassword);
        bag2.SetInt("iPort", r->Dav.iPort);
        bag2.SetInt("bUseHttpProxy", r->Dav.bUseHttpProxy);
        WCHAR url[kSideRootSize];
        CopyText(url, kSideRootSize, g.Side2.szRootPath, kSideRootSize - 1);
        WCHAR host[kSideRootSize], path[kSideRootSize];
        bool https = false;
        SplitUrl(url, host, kSideRootSize, path, kSideRootSize, https);
        bag2.SetString("szServer", host);
        bag2.SetInt("bUseHttps", https ? 1 : 0);
        size_t n = 0;
        while (path[n]) ++n;
        CopyText(g.Side2.szRootPath, kSideRootSize, path, n);
        CopyText(g.Side2.szFolder, kSideFolderSize, path, n);
        bag2.SetString("strRootDir", path);
        return true;
    }
    default:
        return false;
    }
}
