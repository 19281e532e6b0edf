#include "tasks/TaskXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesys/RenamePatterns.h"
#include "foundation/CryptData.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "foundation/AttributedText.h"

namespace {

template <size_t N>
void WcsCpy(WCHAR (&dst)[N], const WCHAR* src)
{
    lstrcpynW(dst, src, static_cast<int>(N));
}

std::string Xml(const tagSYNC_ITEM& t, ICryptData* key = nullptr)
{
    CXmlOut out;
    EXPECT_TRUE(WriteTaskOptionsXml(&t, &out, key, 2));
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

// The children of <Task> parsed from text.
std::unique_ptr<CXmlTag> Parse(const std::string& body)
{
    std::string doc = "<Task>\r\n" + body + "</Task>\r\n";
    auto root = std::make_unique<CXmlTag>();
    CXmlError errors;
    const char* p = doc.c_str();
    EXPECT_EQ(root->Parse(&p, &errors), 0) << doc;
    return root;
}

std::vector<uint32_t> Pattern(const std::u16string& text)
{
    std::vector<uint32_t> cells(text.size() + 1);
    ToAttributedText(text.c_str(), -1, cells.data(), static_cast<int>(cells.size()), 0, 0);
    return cells;
}

void Fill(tagSYNC_ITEM& t)
{
    for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&t.guid)[i] = static_cast<uint8_t>(0xA0 + i);
    t.bActive = 0;
    t.ftLast = {0x12345678u, 0x01D00000u};
    t.ftLastFullBack = 133000000000000000ull;
    WcsCpy(t.General.szTaskName, u"Fotos <&> \"Sicherung\"");
    t.General.dwTaskID = 7;
    t.General.iDirection = DIRECTION_BOTH;
    t.General.Side1.dwFileSys = SIDE_LOCAL;
    WcsCpy(t.General.Side1.szFolder, u"/home/user/Bilder");
    t.General.Side2.dwFileSys = SIDE_SHARE;
    WcsCpy(t.General.Side2.szFolder, u"\\\\nas\\backup\\bilder");
    WcsCpy(t.General.Side2.szDevice, u"NAS-1");
    t.General.Side2.Property.SetString("szNetUser", u"anna");
    t.General.Side2.Property.SetProtectedString("szNetPassword", u"geheim");
    t.Backup.bBackup = 1;
    t.Backup.SideB.dwFileSys = SIDE_LOCAL;
    WcsCpy(t.Backup.SideB.szFolder, u"/srv/old");
    t.Backup.SideB.Property.SetInt("iKeep", 4);
    t.Backup.dwFullBackupMinutes = 90;
    t.ExcludeInclude.AddItem(u"*.tmp", 0, 0, 0);
    t.ExcludeInclude.AddItem(u"cache", 1, 1, 0);
    WcsCpy(t.ExcludeInclude.szExcludeSub, u"node_modules");
    WcsCpy(t.Filter.szTypes, u"*.jpg;*.png");
    t.Filter.bDesignatedTimeRange = 1;
    t.Filter.iTimeType = TIMEFILTER_PAST;
    t.Filter.wPastDays = 3;
    t.Filter.wPastMins = 30;
    t.CopyOptions.iRetryCount = 9;
    t.VSS.bUseVolumeShadowCopy = 1;
    t.Rename.bAttachNumber = 1;
    t.Rename.AddRenameRule(Pattern(u"*.jpeg").data(), Pattern(u"*.jpg").data(), 1);
    t.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    WcsCpy(t.Encryption.szCryptPassword, u"pa55");
    WcsCpy(t.Encryption.szCryptDes, u"the usual");
    t.Delete.bDeleteOldFiles = 1;
    t.Delete.iOldDays = 33;
    t.Schedule.ScheduleMode = SCHEDULE_TIMED | SCHEDULE_REALTIME;
    t.Schedule.wType = SCHEDULE_WEEKLY;
    t.Schedule.EveryDay.wDay = 0x3E;
    t.Schedule.wHourB = 21;
    t.Schedule.wMinB = 5;
    t.Schedule.dNextStartTime = 46000.875;
    t.BandwidthLimit.bLimitSpeed = 1;
    t.BandwidthLimit.lMaxKbLimit0 = 512;
    t.BandwidthLimit.wPercentLimits1[47] = 2500;
    t.Log.bSendMail = 1;
    WcsCpy(t.Log.szAddress, u"a@example.org;b@example.org");
    WcsCpy(t.Application.szApp1, u"/usr/bin/true");
    WcsCpy(t.Application.szArg1, u"--quiet");
    t.Misc.MonitorSyncCycle = 3600;
    t.Misc.bPercentThreshhold = 1;
    t.Misc.uPercentThreshhold = 40;
}

TEST(TaskXml, RoundTripKeepsEveryWrittenField)
{
    tagSYNC_ITEM t;
    Fill(t);
    const std::string first = Xml(t);
    auto root = Parse(first);
    tagSYNC_ITEM back;
    ASSERT_TRUE(ReadTaskOptionsXml(&back, root.get(), nullptr, kProjectVersion));
    EXPECT_EQ(Xml(back), first);
    EXPECT_EQ(std::memcmp(&back.guid, &t.guid, 16), 0);
    EXPECT_EQ(std::u16string(back.General.szTaskName), t.General.szTaskName);
    EXPECT_EQ(std::u16string(back.Encryption.szCryptPassword), u"pa55");
    EXPECT_TRUE(back.General.Side2.Property.IsEqual(t.General.Side2.Property));
    EXPECT_EQ(back.ExcludeInclude.GetItemCount(), 2);
    EXPECT_EQ(back.Rename.GetRuleCount(), 1);
    EXPECT_EQ(back.Schedule.EveryDay.wDay, 0x3E);
    EXPECT_EQ(back.Schedule.dNextStartTime, 46000.875);
    EXPECT_EQ(back.BandwidthLimit.wPercentLimits1[47], 2500);
    // Secrets never appear in the clear.
    EXPECT_EQ(first.find("pa55"), std::string::npos);
    EXPECT_EQ(first.find("geheim"), std::string::npos);
}

TEST(TaskXml, GroupKeyWritesProtectedFormsAndReadsBackOnlyWithTheKey)
{
    tagSYNC_ITEM t;
    Fill(t);
    CCryptDataAES key;
    ASSERT_TRUE(key.CreateKey(u"group pw", 0, nullptr, 0));
    const std::string xml = Xml(t, &key);
    for (const char* name : {"<szTaskNameE>", "<szFolder1E>", "<szFolder2E>", "<Property1E>", "<Property2E>",
                             "<szBackupDirE>", "<PropertyBE>"})
        EXPECT_NE(xml.find(name), std::string::npos) << name;
    EXPECT_EQ(xml.find("<szFolder1>"), std::string::npos);
    EXPECT_EQ(xml.find("Bilder"), std::string::npos);
    EXPECT_EQ(xml.find("anna"), std::string::npos);

    auto root = Parse(xml);
    tagSYNC_ITEM back;
    CCryptDataAES key2;
    ASSERT_TRUE(key2.CreateKey(u"group pw", 0, nullptr, 0));
    ASSERT_TRUE(ReadTaskOptionsXml(&back, root.get(), &key2, kProjectVersion));
    EXPECT_EQ(Xml(back), Xml(t));

    // Without the key the task still reads, its bags stay empty.
    tagSYNC_ITEM keyless;
    EXPECT_TRUE(ReadTaskOptionsXml(&keyless, root.get(), nullptr, kProjectVersion));
    EXPECT_EQ(keyless.General.Side2.Property.GetCount(), 0);
}

TEST(TaskXml, ReaderRulesForOddInput)
{
    struct Case {
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {"<guid>A0A1A2A3A4A5A6A7A8A9AAABACADAEA</guid>\r\n", false},   // 31 digits
        {"<guid>A0A1A2A3A4A5A6A7A8A9AAABACADAEAF</guid>\r\n<Unknown>1</Unknown>\r\n", true},
    };
    for (const Case& c : cases) {
        tagSYNC_ITEM t;
        auto root = Parse(c.body);
        EXPECT_EQ(ReadTaskOptionsXml(&t, root.get(), nullptr, kProjectVersion), c.ok) << c.body;
    }

    tagSYNC_ITEM t;
    auto root = Parse("<Misc><MonitorSyncIdle>3</MonitorSyncIdle><MonitorMail>0</MonitorMail>"
                      "<MonitorSyncCycle>0</MonitorSyncCycle></Misc>\r\n"
                      "<Schedule><ScheduleMode>0</ScheduleMode></Schedule>\r\n"
                      "<BandwidthLimit><wPercentLimits0>1,2,3,4,5,6,7,8,9,10</wPercentLimits0></BandwidthLimit>\r\n"
                      "<Backup><bBackup>1</bBackup><bZipBackup>1</bZipBackup>"
                      "<szBackupDir>/b/x.zip</szBackupDir><ZIP.bProtect>1</ZIP.bProtect>"
                      "<ZIP.iEncryptionAlgorithm>0</ZIP.iEncryptionAlgorithm></Backup>\r\n");
    ReadTaskOptionsXml(&t, root.get(), nullptr, kProjectVersion);
    EXPECT_EQ(t.Misc.MonitorSyncIdle, 6u);
    EXPECT_EQ(t.Misc.MonitorMail, 600u);
    EXPECT_EQ(t.Misc.MonitorSyncCycle, 0u);
    EXPECT_EQ(t.Schedule.wMinInterval, 15);
    const tagSYNC_BANDWIDTHLIMIT defaults = DefaultBandwidthLimits();
    EXPECT_EQ(t.BandwidthLimit.wPercentLimits0[9], 10);
    EXPECT_EQ(t.BandwidthLimit.wPercentLimits0[10], defaults.wPercentLimits0[10]);
    EXPECT_EQ(t.Backup.SideB.dwFileSys, static_cast<DWORD>(SIDE_ZIP));
    EXPECT_EQ(std::u16string(t.Backup.SideB.Property.GetString("szZipFile")), u"/b/x.zip");
    // The zip page's setting, by its one name (0: traditional encryption).
    ASSERT_TRUE(t.Backup.SideB.Property.Find("iEncryptionAlgorithm"));
    EXPECT_EQ(t.Backup.SideB.Property.GetInt("iEncryptionAlgorithm"), 0);
    EXPECT_FALSE(t.Backup.SideB.Property.Find("iEncryptionMethod"));

    tagSYNC_ITEM share;
    auto root2 = Parse("<Backup><bBackup>1</bBackup><szBackupDir>\\\\srv\\b</szBackupDir></Backup>\r\n");
    ReadTaskOptionsXml(&share, root2.get(), nullptr, kProjectVersion);
    EXPECT_EQ(share.Backup.SideB.dwFileSys, static_cast<DWORD>(SIDE_SHARE));
}

TEST(TaskXml, ResultContentRoundTrip)
{
    tagSYNC_ITEM t;
    Fill(t);
    t.Statistics.nOK = 12;
    t.Statistics.nFail = -1;
    t.dwLastError = 0x80070005u;
    WcsCpy(t.szLastError, u"Zugriff verweigert");
    CXmlOut out;
    ASSERT_TRUE(WriteTaskResultXml(&t, &out, 2));
    auto root = Parse(std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size()));
    tagSYNC_ITEM back;
    back.ftLastFullBack = t.ftLastFullBack + 1;   // a larger stored value stays
    ASSERT_TRUE(ReadTaskResultXml(&back, root.get()));
    EXPECT_EQ(back.Statistics.nOK, 12);
    EXPECT_EQ(back.Statistics.nFail, -1);
    EXPECT_EQ(back.dwLastError, 0x80070005u);
    EXPECT_EQ(std::u16string(back.szLastError), u"Zugriff verweigert");
    EXPECT_EQ(back.ftLastFullBack, t.ftLastFullBack + 1);
    EXPECT_EQ(back.Schedule.dNextStartTime, 46000.875);
}

} // namespace

namespace {

TEST(TaskXml, ShareBackupBorrowsTheAccountOfTheSideOnTheSameShare)
{
    tagSYNC_ITEM t;
    t.General.Side2.dwFileSys = SIDE_SHARE;
    WcsCpy(t.General.Side2.szFolder, u"\\\\NAS\\Data\\docs");
    t.General.Side2.Property.SetString("szNetResource", u"\\\\NAS\\Data");
    t.General.Side2.Property.SetString("szNetUser", u"anna");
    t.General.Side2.Property.SetProtectedString("szNetPassword", u"pw");
    t.Backup.bBackup = 1;
    t.Backup.SideB.dwFileSys = SIDE_SHARE;
    WcsCpy(t.Backup.SideB.szFolder, u"\\\\nas\\data\\old");
    auto root = Parse(Xml(t));
    tagSYNC_ITEM back;
    ReadTaskOptionsXml(&back, root.get(), nullptr, kProjectVersion);
    EXPECT_EQ(std::u16string(back.Backup.SideB.Property.GetString("szNetUser")), u"anna");
    WCHAR pw[8] = {};
    uint32_t size = sizeof pw;
    ASSERT_TRUE(back.Backup.SideB.Property.GetProtectedData("szNetPassword", pw, &size));
    EXPECT_EQ(std::u16string(pw), u"pw");
}

TEST(TaskXml, OlderDocumentsUpgradeStorageClassAndGoogleDrive)
{
    tagSYNC_ITEM t;
    t.General.Side1.dwFileSys = SIDE_S3;
    t.General.Side1.Property.SetInt("bReducedRedandancy", 1);
    t.General.Side2.dwFileSys = SIDE_GOOGLE_DRIVE;
    auto root = Parse(Xml(t));
    tagSYNC_ITEM old;
    ReadTaskOptionsXml(&old, root.get(), nullptr, 0x3B000101u - 1);
    EXPECT_EQ(old.General.Side1.Property.GetInt("iStorageClass"), 2);
    EXPECT_EQ(old.General.Side2.Property.GetInt("V2ToV3"), 1);
    tagSYNC_ITEM current;
    ReadTaskOptionsXml(&current, root.get(), nullptr, kProjectVersion);
    EXPECT_EQ(current.General.Side1.Property.Find("iStorageClass"), nullptr);
    EXPECT_EQ(current.General.Side2.Property.Find("V2ToV3"), nullptr);
}

} // namespace

// Rules with numbered wildcards, a literal digit after a wildcard and a
// token: read back cell for cell as they were written, so that they rename
// the same after a save.
TEST(TaskXml, RenameRulesReadBackAsTheyWereWritten)
{
    const struct {
        const char16_t* from;
        const char16_t* to;
    } rules[] = {
        {u"*<1>.doc", u"*<1>-v.doc"},
        {u"x*<1>.log", u"logs\\*<1>.log"},
        {u"a#<1>9?<2>.txt", u"b#<2>-#<1>.txt"},
        {u"*.jpeg", u"*.jpg"},
        {u"r*<1>.txt", u"*<1>-<date>.txt"},
    };
    auto compile = [](const char16_t* text) {
        const int n = CompileRenamePattern(text, -1, nullptr, 0, 0);
        std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0);
        CompileRenamePattern(text, -1, out.data(), n + 1, 0);
        return out;
    };
    tagSYNC_ITEM t;
    for (const auto& r : rules) ASSERT_TRUE(t.Rename.AddRenameRule(compile(r.from).data(), compile(r.to).data(), 0));
    auto root = Parse(Xml(t));
    tagSYNC_ITEM back;
    ASSERT_TRUE(ReadTaskOptionsXml(&back, root.get(), nullptr, kProjectVersion));
    ASSERT_EQ(t.Rename.GetRuleCount(), back.Rename.GetRuleCount());
    for (int i = 0; i < t.Rename.GetRuleCount(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> o1(256), n1(256), o2(256), n2(256);
        uint32_t c1 = 0, c2 = 0;
        ASSERT_TRUE(t.Rename.GetRenameRule(i, o1.data(), 256, n1.data(), 256, c1));
        ASSERT_TRUE(back.Rename.GetRenameRule(i, o2.data(), 256, n2.data(), 256, c2));
        EXPECT_EQ(o1, o2);
        EXPECT_EQ(n1, n2);
    }
}
