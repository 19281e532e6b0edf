// Conversion of tasks of the oldest archives into today's sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tasks/LegacyTask.h"

namespace {

void Put(WCHAR* field, const char16_t* text) { std::memcpy(field, text, (std::char_traits<char16_t>::length(text) + 1) * 2); }

std::u16string Str(const CVykPropertyBag& bag, const char* name)
{
    bool found = false;
    const WCHAR* s = bag.GetString(name, &found);
    return found && s ? std::u16string(s) : u"<missing>";
}

std::u16string Secret(const CVykPropertyBag& bag, const char* name)
{
    WCHAR out[128] = {};
    uint32_t size = sizeof out;
    if (!bag.GetProtectedData(name, out, &size)) return u"<missing>";
    return out;
}

TEST(LegacyTaskTest, FtpFamilyBecomesAnFtpSideWithItsSslMode)
{
    const struct {
        uint32_t kind;
        DWORD side;
        int ssl;
    } rows[] = {{LEGACY_FTP, SIDE_FTP, 0}, {LEGACY_FTPS_IMPLICIT, SIDE_FTP, 1}, {LEGACY_FTPS_EXPLICIT, SIDE_FTP, 2},
                {LEGACY_SFTP, SIDE_SFTP, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        tagLEGACY_SYNC_ITEM r;
        r.General.dwLegacyKind = row.kind;
        Put(r.General.Side2.szRootPath, u"/pub/in");
        Put(r.Ftp.szServer, u"ftp.example.net");
        Put(r.Ftp.szPassword, u"pw");
        Put(r.szSvcUser, u"svc");
        ASSERT_TRUE(ConvertLegacyTask(&r));
        const CVykPropertyBag& bag = r.General.Side2.Property;
        EXPECT_EQ(SIDE_LOCAL, r.General.Side1.dwFileSys);
        EXPECT_EQ(u"svc", Str(r.General.Side1.Property, "szSvcUser"));
        EXPECT_EQ(row.side, r.General.Side2.dwFileSys);
        if (row.ssl >= 0) EXPECT_EQ(row.ssl, bag.GetInt("iUseSSL"));
        else EXPECT_EQ(nullptr, bag.Find("iUseSSL"));
        EXPECT_EQ(21, bag.GetInt("iPort"));
        EXPECT_EQ(1, bag.GetInt("bPassive"));
        EXPECT_EQ(90, bag.GetInt("iTimeOut"));
        EXPECT_EQ(1, bag.GetInt("Adv.bPreserveTimestamp"));
        EXPECT_EQ(65001u, bag.GetUInt("Adv.uCodePage"));
        EXPECT_EQ(u"*.pl;*.php", Str(bag, "Adv.szAsciiTypes"));
        EXPECT_EQ(u"ftp.example.net", Str(bag, "szServer"));
        EXPECT_EQ(u"pw", Secret(bag, "szPassword"));
        EXPECT_EQ(u"/pub/in", Str(bag, "strRootDir"));
    }
}

TEST(LegacyTaskTest, ObjectStoresKeepTheirClassAndMetadata)
{
    for (int storageClass : {0, 2}) {
        tagLEGACY_SYNC_ITEM r;
        r.General.dwLegacyKind = LEGACY_S3;
        Put(r.General.Side2.szRootPath, u"bucket/dir");
        Put(r.S3.szAccessKey, u"AK");
        Put(r.S3.szSecretKey, u"SK");
        r.S3.iStorageClass = storageClass;
        r.S3.iRegion = 4;
        r.pszMetadata = static_cast<WCHAR*>(std::calloc(8, sizeof(WCHAR)));
        Put(r.pszMetadata, u"k=v");
        ASSERT_TRUE(ConvertLegacyTask(&r));
        const CVykPropertyBag& bag = r.General.Side2.Property;
        EXPECT_EQ(SIDE_S3, r.General.Side2.dwFileSys);
        EXPECT_EQ(storageClass, bag.GetInt("iStorageClass"));
        EXPECT_EQ(storageClass == 2 ? 1 : 0, bag.GetInt("bReducedRedandancy"));
        EXPECT_EQ(4, bag.GetInt("iRegion"));
        EXPECT_EQ(u"AK", Str(bag, "strAccessKeyID"));
        EXPECT_EQ(u"SK", Secret(bag, "strScretAccessKeyID"));
        EXPECT_EQ(u"bucket/dir", Str(bag, "strRootDir"));
        EXPECT_EQ(u"k=v", Str(bag, "pszMetadata"));
    }
    tagLEGACY_SYNC_ITEM g;
    g.General.dwLegacyKind = LEGACY_GOOGLE_STORAGE;
    g.S3.iRegion = 4;
    ASSERT_TRUE(ConvertLegacyTask(&g));
    EXPECT_EQ(SIDE_GOOGLE_STORAGE, g.General.Side2.dwFileSys);
    EXPECT_EQ(nullptr, g.General.Side2.Property.Find("iRegion"));
}

TEST(LegacyTaskTest, WebDavAddressIsSplitIntoServerAndPath)
{
    const struct {
        const char16_t* url;
        const char16_t* host;
        int https;
        const char16_t* path;
    } rows[] = {{u"https://dav.example.org:8443/remote/files", u"dav.example.org", 1, u"/remote/files"},
                {u"http://dav.example.org", u"dav.example.org", 0, u"/"},
                {u"HTTPS://h/x", u"h", 1, u"/x"}};
    for (const auto& row : rows) {
        tagLEGACY_SYNC_ITEM r;
        r.General.dwLegacyKind = LEGACY_WEBDAV;
        Put(r.General.Side2.szRootPath, row.url);
        r.Dav.iPort = 8443;
        Put(r.Dav.szPassword, u"dp");
        ASSERT_TRUE(ConvertLegacyTask(&r));
        const CVykPropertyBag& bag = r.General.Side2.Property;
        EXPECT_EQ(SIDE_WEBDAV, r.General.Side2.dwFileSys);
        EXPECT_EQ(row.host, Str(bag, "szServer"));
        EXPECT_EQ(row.https, bag.GetInt("bUseHttps"));
        EXPECT_EQ(row.path, Str(bag, "strRootDir"));
        EXPECT_EQ(std::u16string(row.path), std::u16string(r.General.Side2.szRootPath));
        EXPECT_EQ(std::u16string(row.path), std::u16string(r.General.Side2.szFolder));
        EXPECT_EQ(8443, bag.GetInt("iPort"));
        EXPECT_EQ(u"dp", Secret(bag, "szPassword"));
    }
}

TEST(LegacyTaskTest, LocalTaskOnAShareTakesItsLogon)
{
    tagLEGACY_SYNC_ITEM r;
    Put(r.General.Side1.szFolder, u"\\\\srv\\data");
    Put(r.General.Side2.szFolder, u"/home/backup");
    static const char16_t block[] = u"\\\\srv\\data\0alice\0secret";
    r.nNetLogon1 = sizeof block / 2;
    r.pNetLogon1 = static_cast<WCHAR*>(std::malloc(sizeof block));
    std::memcpy(r.pNetLogon1, block, sizeof block);
    ASSERT_TRUE(ConvertLegacyTask(&r));
    const CVykPropertyBag& bag = r.General.Side1.Property;
    EXPECT_EQ(SIDE_SHARE, r.General.Side1.dwFileSys);
    EXPECT_EQ(SIDE_LOCAL, r.General.Side2.dwFileSys);
    EXPECT_EQ(u"\\\\srv\\data", Str(bag, "szNetResource"));
    EXPECT_EQ(u"alice", Str(bag, "szNetUser"));
    EXPECT_EQ(u"secret", Secret(bag, "szNetPassword"));
    EXPECT_EQ(0, r.General.Side2.Property.GetCount());

    // A block cut short (no terminators) is read within its bound.
    static const char16_t cut[] = {u'\\', u'\\', u'x'};
    tagLEGACY_SYNC_ITEM s;
    SetSideNetLogon(&s, 2, cut, 3);
    EXPECT_EQ(SIDE_SHARE, s.General.Side2.dwFileSys);
    EXPECT_EQ(u"\\\\x", Str(s.General.Side2.Property, "szNetResource"));
    EXPECT_EQ(u"", Str(s.General.Side2.Property, "szNetUser"));
}

TEST(LegacyTaskTest, ZipMailAndUnknownKinds)
{
    tagLEGACY_SYNC_ITEM z;
    z.General.dwLegacyKind = LEGACY_ZIP;
    Put(z.General.Side2.szRootPath, u"/tmp/a.zip");
    z.Zip.bProtect = 1;
    Put(z.Zip.szPassword, u"zp");
    ASSERT_TRUE(ConvertLegacyTask(&z));
    EXPECT_EQ(SIDE_ZIP, z.General.Side2.dwFileSys);
    EXPECT_EQ(u"/tmp/a.zip", Str(z.General.Side2.Property, "szZipFile"));
    EXPECT_EQ(3, z.General.Side2.Property.GetInt("iEncryptionAlgorithm"));
    EXPECT_EQ(u"zp", Secret(z.General.Side2.Property, "szPassword"));

    tagLEGACY_SYNC_ITEM o;
    o.General.dwLegacyKind = LEGACY_OUTLOOK;
    Put(o.szMailUser, u"me");
    ASSERT_TRUE(ConvertLegacyTask(&o));
    EXPECT_EQ(SIDE_OUTLOOK, o.General.Side1.dwFileSys);
    EXPECT_EQ(u"me", Str(o.General.Side1.Property, "szUser"));

    tagLEGACY_SYNC_ITEM bad;
    bad.General.dwLegacyKind = 3;
    bad.General.Side2.Property.SetInt("stale", 1);
    EXPECT_FALSE(ConvertLegacyTask(&bad));
    EXPECT_EQ(0, bad.General.Side2.Property.GetCount());
}

}  // namespace
