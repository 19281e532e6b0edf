// Whole task documents against stored copies, and the reader's rules for
// values out of the ordinary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskXml.h"
#include "foundation/AttributedText.h"

namespace {

// N comes from the array itself, so the limit cannot differ from the field's size. A longer text
// is cut to N - 1 characters and still ends in a zero.
template <size_t N>
void Put(WCHAR (&dst)[N], const WCHAR* src)
{
    lstrcpynW(dst, src, static_cast<int>(N));
}

// One cell more than the text has characters leaves room for the closing zero.
std::vector<uint32_t> Pattern(const std::u16string& text)
{
    std::vector<uint32_t> cells(text.size() + 1);
    ToAttributedText(text.c_str(), -1, cells.data(), static_cast<int>(cells.size()), 0, 0);
    return cells;
}

// Every written field away from its default; on says whether the switches
// that make further fields written are on.
void FillAll(tagSYNC_ITEM& t, bool on)
{
    // Gives 0x0A, 0x1B, 0x2C and so on; the last one wraps from 0x109 to 0x09. All 16 bytes
    // differ, so a swapped byte order would show.
    for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&t.guid)[i] = static_cast<uint8_t>(0x0A + 17 * i);
    t.bActive = 0;
    t.ftLast = {0xFEDCBA98u, 0x01D9ABCDu};
    t.ftLastFullBack = 9000000000000000000ull;
    tagSYNC_GENERAL& g = t.General;
    // Holds the characters XML must escape, a letter outside ASCII and one character that takes
    // two UTF-16 units.
    Put(g.szTaskName, u"Ta<&>sk \"\u00fc\" \U0001D11E name");
    // Above the largest signed 32-bit number, so a signed conversion would print it as negative;
    // the direction below tests the opposite case.
    g.dwTaskID = 0xFFFFFFFEu;
    g.iDirection = -2;
    // The kinds of the sides depend on the switch, but their folders and properties are set either
    // way. With the switch off, the stored copy thus shows which values are left out.
    g.Side1.dwFileSys = on ? SIDE_S3 : SIDE_LOCAL;
    Put(g.Side1.szFolder, u"bucket/a&b");
    Put(g.Side1.szDevice, u"dev<1>");
    g.Side1.Property.SetString("szKey", u"k&y");
    g.Side2.dwFileSys = on ? SIDE_SHARE : SIDE_LOCAL;
    Put(g.Side2.szFolder, u"\\\\nas\\share\\x");
    Put(g.Side2.szDevice, u"NAS");
    g.Side2.Property.SetString("szNetUser", u"anna");
    tagSYNC_BACKUP& b = t.Backup;
    b.bBackup = on ? 3 : 0;
    b.bBackupNewFile = 0xFFFFFFFFu;
    b.bZipBackup = 1;
    b.bEncryptBackup = -1;
    b.SideB.dwFileSys = SIDE_ZIP;
    Put(b.SideB.szFolder, u"/srv/b<&>.zip");
    b.SideB.Property.SetString("szZipFile", u"/srv/b<&>.zip");
    b.dwSubFolderMode = 5;
    b.dwFullBackupMinutes = 4000000000u;
    b.iMaxPreservingDays = 0x80000001u;
    tagSYNC_EXCLUDEINCLUDE& e = t.ExcludeInclude;
    e.bFirstLevelFolderOnly = 2;
    e.bIgnoreReparsePoint = 7;
    Put(e.szExcludeSub, u"a;b<&>;c");
    e.AddItem(u"*.tmp", 0, 0, 0);
    e.AddItem(u"ca<&>che", 1, 1, 0);
    tagSYNC_FILTER& f = t.Filter;
    Put(f.szTypes, u"*.jpg;*.p&g");
    f.bIncludeDir = 0;
    f.bExclude = 1;
    f.bDesignatedTimeRange = on;
    f.iTimeType = TIMEFILTER_ONE_DAY;
    f.ftFrom = {1, 2};
    f.ftTo = {0xFFFFFFFFu, 0x7FFFFFFFu};
    f.wPastDays = 65535;
    f.wPastMins = 59;
    f.bBackupNoChanged = 1;
    f.iIgnoreChangedInSeconds = -30;
    f.bIgnoreDstDifference = 1;
    f.bFilterFolder = 1;
    f.bNoCopyLargeFileAtDaytime = on ? 2 : 0;
    f.dwLargeFileSizeMB = 4294967295u;
    f.bOnlyScanSourceFolder = 1;
    f.iTimeType2 = 4;
    f.bBackupNoChanged2 = 1;
    tagSYNC_COPYOPTIONS& c = t.CopyOptions;
    c.bCopyEmptyFolder = 0;
    c.bProtectReadOnly = 1;
    c.bUseTempFile = 0;
    c.bNotUseSegments = 1;
    c.iPriority = 3;
    c.bResumeFromBreakPoint = 0;
    c.iVerification = 2;
    c.bCopyNtfsPermissions = 1;
    c.bCopyFolderTimestamp = 1;
    c.iRetryCount = 0xFFFFFFFFu;
    c.iNumOfThread = 8;
    t.VSS.bUseVolumeShadowCopy = on;
    t.VSS.bVSSCheckOpen = 1;
    t.VSS.pszWriters = static_cast<WCHAR*>(std::malloc(32 * sizeof(WCHAR)));
    lstrcpynW(t.VSS.pszWriters, u"Writer <A>;B&C", 32);
    t.Rename.bAttachNumber = 1;
    t.Rename.bCopyToSameDirectory = 1;
    // The two patterns are temporaries that last until the end of this statement.
    t.Rename.AddRenameRule(Pattern(u"*.jpeg").data(), Pattern(u"*.jpg").data(), 1);
    tagSYNC_ENCRYPTION& en = t.Encryption;
    en.dwEncryptOpt = on ? DECRYPT_IN_PLACE : ENCRYPT_NONE;
    en.bRememberPassword = 0;
    en.bAsVYK = -5;
    en.bAsZIP = 1;
    Put(en.szCryptDes, u"hint & <hint>");
    Put(en.szCryptPassword, u"pa55&<");
    Put(en.szNoCompressTypes, u"*.zip;*.7z");
    en.bEncryptName = 1;
    en.iEncryptDecryptOnce = 1;
    tagSYNC_DELETE& d = t.Delete;
    d.DeleteMode = DELETE_COPY_BACK;
    d.DeleteMode2 = 2;
    d.iOldDays = 0xFFFFFFFFu;
    d.bDetectMoveFile = 0;
    d.bDeleteEmptyFolder = 0;
    d.bDeleteTargetOnly = 0;
    d.bDeleteOldFiles = on;
    tagSYNC_SCHEDULE& s = t.Schedule;
    s.ScheduleMode = on ? (SCHEDULE_TIMED | SCHEDULE_REALTIME | SCHEDULE_AT_PROGRAM_START) : 0;
    s.wType = SCHEDULE_MONTHLY;
    s.wMinB = 59;
    s.wHourB = 23;
    s.wMinInterval = 1440;
    // One 32-bit word that each schedule type reads in its own way, with four different bytes so
    // that NestedScheduleByType can tell which part a field takes.
    s.dwDayWord = 0x87654321u;
    // Three doubles that strain the number format in different ways: one exact in binary, one that
    // needs an exponent and one with more digits than a short format keeps.
    s.dNextStartTime = 46000.875;
    s.dLastStartTime = 1e-300;
    s.dMaxLap = 123456789.123456789;
    // The largest value that survives reading, which keeps the low 8 bits.
    s.wRunCount = 255;
    s.wStartDelay = 65535;
    tagSYNC_BANDWIDTHLIMIT& bw = t.BandwidthLimit;
    bw.bLimitSpeed = on;
    bw.dwNoLimitDays = 0x41;
    bw.lMaxKbLimit0 = -1;
    bw.lMaxKbLimit1 = 2147483647;
    for (int i = 0; i < 48; ++i) {
        // All 48 entries differ and many lie above 32767, so a wrong index or a signed 16-bit
        // conversion would show. The largest here is 47 * 1000 = 47000, which still fits.
        bw.wPercentLimits0[i] = static_cast<uint16_t>(i * 1000);
        bw.wPercentLimits1[i] = static_cast<uint16_t>(65535 - i);
    }
    tagSYNC_LOG& l = t.Log;
    l.bLog = on;
    l.iMaxLogDays = -7;
    l.bSaveLogFile = on;
    Put(l.szLogFile, u"/var/log/<x>&.log");
    l.iMaxPreservingDays = 9;
    l.bOnlyExportFailedItems = 1;
    l.bSendMail = on;
    l.iMailLogCondition = 2;
    Put(l.szSubject, u"Subj & <x>");
    Put(l.szAddress, u"a@b.c;d@e.f");
    l.DonotAttachLog = 1;
    tagSYNC_APPLICATION& a = t.Application;
    if (on) Put(a.szApp1, u"/bin/app1 & <x>");
    Put(a.szArg1, u"--arg1");
    a.bWaitForAppEnd = 1;
    a.bRunWhenHaveFile = 1;
    a.bRunWhenExitCodeIs0 = 1;
    if (on) Put(a.szApp2, u"/bin/app2");
    Put(a.szArg2, u"1,2,3");
    Put(a.szAddonDLL, u"addon.so");
    tagSYNC_MISC& m = t.Misc;
    m.CreateMetaFile = 1;
    m.DoFullSyncAtBegin = 1;
    m.bPercentThreshhold = on;
    m.iPercentCompare = 1;
    m.uPercentThreshhold = 40;
    // Has to lie within the reader's limits, at least 60 here and at most 86400 for MonitorMail,
    // or the document would not come back unchanged.
    m.MonitorSyncCycle = 3600;
    m.MonitorSyncIdle = 100;
    m.MonitorMail = 1000;
    m.MonitorIgnoreSubChange = 1;
    m.MonitorDetailedLog = 1;
}

std::string Written(const tagSYNC_ITEM& t)
{
    CXmlOut out;
    EXPECT_TRUE(WriteTaskOptionsXml(&t, &out, nullptr, 2));
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

// The stored copy with LF line ends, whatever a checkout made of them.
std::string Stored(const char* name)
{
    // Binary mode leaves the line ends as they are on disk, and the loop-free erase below then
    // removes each CR. A file that cannot be opened gives an empty text, so the comparison fails
    // with the file name.
    std::ifstream in(std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::erase(s, '\r');
    return s;
}

std::string WithoutCr(std::string s)
{
    std::erase(s, '\r');
    return s;
}

// Wraps the given elements in the one root that the parser needs, since the writer puts out just
// the children of Task. The caller owns the tree and must keep it alive while it reads from it.
std::unique_ptr<CXmlTag> Parse(const std::string& children)
{
    const std::string doc = "<Task>\r\n" + children + "</Task>\r\n";
    auto root = std::make_unique<CXmlTag>();
    CXmlError errors;
    const char* p = doc.c_str();
    EXPECT_EQ(root->Parse(&p, &errors), 0) << doc;
    return root;
}

TEST(TaskXmlDocument, WrittenExactlyAsStoredAndReadBackWhole)
{
    // One pass with the switches on and one with them off, each against its own stored copy.
    for (const auto& [on, file] : {std::pair{true, "task-all-on.xml"}, std::pair{false, "task-all-off.xml"}}) {
        tagSYNC_ITEM t;
        FillAll(t, on);
        const std::string doc = Written(t);
        // One element a line, each ended by CR LF.
        EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), static_cast<long>(doc.size() - WithoutCr(doc).size()));
        EXPECT_EQ(WithoutCr(doc), Stored(file)) << file;

        tagSYNC_ITEM back;
        ASSERT_TRUE(ReadTaskOptionsXml(&back, Parse(doc).get(), nullptr, kProjectVersion));
        // Writing the read task again compares every written field at once; a field that the
        // reader skipped would show up here with its default.
        EXPECT_EQ(Written(back), doc) << file;
        // With encryption off the password does not come back from the document, although FillAll
        // set it.
        EXPECT_EQ(std::u16string(back.Encryption.szCryptPassword), on ? u"pa55&<" : u"");
    }
}

TEST(TaskXmlDocument, NestedScheduleByType)
{
    // Each nested section is another view of dwDayWord, 0x87654321. Once splits it into wYear
    // 0x8765 = 34661, wMonth 0x43 = 67 and wDay 0x21 = 33; EveryHour takes all of it, 2271560481;
    // EveryMinutes takes the low half, 0x4321 = 17185. Types 0 and 6 write no section.
    const struct {
        uint16_t type;
        const char* nested;
    } cases[] = {
        {SCHEDULE_ONCE, "<Once>\n<wYear>34661</wYear>\n<wMonth>67</wMonth>\n<wDay>33</wDay>\n<wHourB>23</wHourB>\n"
                        "<wMinB>59</wMinB>\n<wMinInterval>1440</wMinInterval>\n</Once>\n"},
        {SCHEDULE_HOURLY, "<EveryHour>\n<dwHour>2271560481</dwHour>\n<wMinB>59</wMinB>\n"
                          "<wMinInterval>1440</wMinInterval>\n</EveryHour>\n"},
        {SCHEDULE_WEEKLY, "<EveryDay>\n<wDay>33</wDay>\n<wHourB>23</wHourB>\n<wMinB>59</wMinB>\n"
                          "<wMinInterval>1440</wMinInterval>\n</EveryDay>\n"},
        {SCHEDULE_EVERY_MINUTES, "<EveryMinutes>\n<wMinutes>17185</wMinutes>\n</EveryMinutes>\n"},
        {0, ""},
        {6, ""},
    };
    for (const auto& c : cases) {
        tagSYNC_ITEM t;
        FillAll(t, true);
        t.Schedule.wType = c.type;
        std::string doc = WithoutCr(Written(t));
        // Drops the indentation so that the expected texts need none. The part compared holds just
        // numbers, so no value loses a space.
        std::erase(doc, ' ');
        const size_t from = doc.find("<wType>"), to = doc.find("</Schedule>");
        ASSERT_NE(to, std::string::npos);
        EXPECT_EQ(doc.substr(from, to - from), "<wType>" + std::to_string(c.type) + "</wType>\n" + c.nested);

        tagSYNC_ITEM back;
        ReadTaskOptionsXml(&back, Parse(Written(t)).get(), nullptr, kProjectVersion);
        // Holds for types 0 and 6 too: the day word is lost on the way, but neither document shows
        // it.
        EXPECT_EQ(Written(back), Written(t)) << c.type;
    }
}

TEST(TaskXmlDocument, ReaderRulesForOlderNamesLimitsAndSignedness)
{
    tagSYNC_ITEM t;
    // Values set beforehand tell apart what the reader resets and what it leaves alone. The
    // document names none of these three: the hint and bRememberPassword stay, while bAsVYK goes
    // from 4 to 0.
    Put(t.Encryption.szCryptDes, u"kept");
    t.Encryption.bRememberPassword = 0;
    t.Encryption.bAsVYK = 4;
    auto root = Parse(
        // The older name of the sync cycle; 0 still means no idle wait.
        "<Misc><MonitorSync>30</MonitorSync><MonitorSyncIdle>0</MonitorSyncIdle>"
        "<MonitorMail>100000</MonitorMail><CreateMetaFile>-1</CreateMetaFile></Misc>\r\n"
        // Run-time copies are read; an empty type list keeps the default.
        "<Filter><iTimeType2>3</iTimeType2><bBackupNoChanged2>1</bBackupNoChanged2><szTypes></szTypes></Filter>\r\n"
        // A nested section that wType does not name, and the time of day from it.
        "<Schedule><wType>1</wType><EveryMinutes><wMinutes>90</wMinutes><wHourB>7</wHourB>"
        "<wMinInterval>1</wMinInterval></EveryMinutes><wRunCount>257</wRunCount></Schedule>\r\n"
        // Only two fields start over; names compare without case.
        "<Encryption><DWENCRYPTOPT>2</DWENCRYPTOPT><bEncryptName>9223372036854775808</bEncryptName></Encryption>\r\n"
        "<CopyOptions><iRetryCount>9223372036854775808</iRetryCount></CopyOptions>\r\n"
        "<VSS><pszWriters>w1</pszWriters><pszWriters></pszWriters></VSS>\r\n");
    ASSERT_TRUE(ReadTaskOptionsXml(&t, root.get(), nullptr, kProjectVersion));
    // 30 is raised to the lower limit of 60, while an idle time of 0 is not raised; MonitorMail is
    // cut from 100000 to 86400, the seconds of a day.
    EXPECT_EQ(t.Misc.MonitorSyncCycle, 60u);
    EXPECT_EQ(t.Misc.MonitorSyncIdle, 0u);
    EXPECT_EQ(t.Misc.MonitorMail, 86400u);
    EXPECT_EQ(t.Misc.CreateMetaFile, 0xFFFFFFFFu);
    EXPECT_EQ(t.Filter.iTimeType2, 3u);
    EXPECT_EQ(t.Filter.bBackupNoChanged2, 1u);
    EXPECT_EQ(std::u16string(t.Filter.szTypes), u"*.*");
    EXPECT_EQ(t.Schedule.wType, 1);
    // The section is read although wType is 1, and its hour reaches the shared wHourB. The
    // interval of 1 is raised to 2.
    EXPECT_EQ(t.Schedule.EveryMinutes.wMinutes, 90);
    EXPECT_EQ(t.Schedule.wHourB, 7);
    EXPECT_EQ(t.Schedule.wMinInterval, 2);
    // Only the low 8 bits are kept: 257 is 0x101, which leaves 1.
    EXPECT_EQ(t.Schedule.wRunCount, 1);
    EXPECT_EQ(t.Encryption.dwEncryptOpt, 2u);
    EXPECT_EQ(std::u16string(t.Encryption.szCryptDes), u"kept");
    EXPECT_EQ(t.Encryption.bRememberPassword, 0u);
    EXPECT_EQ(t.Encryption.bAsVYK, 0);
    // Past 2^63 an unsigned read keeps the low bits, a signed one saturates.
    EXPECT_EQ(t.Encryption.bEncryptName, 0u);
    // Both fields get the same text, 2^63. Unsigned, its low 32 bits are 0; signed, it stops at
    // 2^63 - 1, whose low 32 bits are all ones.
    EXPECT_EQ(t.CopyOptions.iRetryCount, 0xFFFFFFFFu);
    // The second, empty element does not replace the text from the first.
    EXPECT_EQ(std::u16string(t.VSS.pszWriters), u"w1");
}

} // namespace
