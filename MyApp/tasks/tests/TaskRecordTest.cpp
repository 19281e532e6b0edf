/*
 * Builds task records and their sections in memory, drives them through their own methods and
 * compares the results with literal values. The record tests cover the state after construction
 * and what CopySyncItem duplicates or leaves alone in the destination. The list tests add,
 * replace, move and remove entries, then read them back by index, because the order of entries is
 * part of the expected result. The run-state tests write status fields directly into a record and
 * check the state, text or decision derived from them. Helpers in the unnamed namespace turn raw
 * wide buffers into strings that the test macros can compare and print.
 */
#include "tasks/SyncItem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DateMacros.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/TestText.h"
#include "tasks/GlobalSettings.h"
#include "foundation/AttributedText.h"

namespace {

// A null pointer and an empty text both become an empty string here, so a test that must tell them
// apart checks the pointer first, as the copy test does with pszWriters.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// Builds the attributed form that the rename list takes as input. There is one cell for each
// UTF-16 unit and one more for the terminator, so "*.txt" needs six cells.
std::vector<uint32_t> Pattern(const std::u16string& text)
{
    std::vector<uint32_t> cells(text.size() + 1);
    ToAttributedText(text.c_str(), -1, cells.data(), static_cast<int>(cells.size()), 0, 0);
    return cells;
}

std::u16string ItemText(const tagSYNC_EXCLUDEINCLUDE& section, int i)
{
    WCHAR buffer[400];
    int folder = 0, flags = 0, include = 0, offset = 0;
    if (!section.GetItem(i, buffer, 400, folder, flags, include, offset)) return u"<none>";
    return buffer;
}

// Reads the expanded text from the working list, where ItemText reads the stored list. The item's
// data is looked at only when the index is below the count.
std::u16string WorkingText(const tagSYNC_EXCLUDEINCLUDE& section, int i)
{
    const tag_EXCLUSION_ITEM* item = section.WorkingList.GetAt(i);
    return i < section.WorkingList.GetCount() ? static_cast<const WCHAR*>(item->varData.data) : u"<none>";
}

// The percentages of one channel as the bandwidth page shows them by half hour.
std::vector<uint16_t> ExpectedPercentages(uint16_t day, std::vector<uint16_t> evening)
{
    // The index is twice the hour plus one for the half hour, so 08:00 is 16 and the first 17
    // entries end there. With five evening values the parts add up to 17 + 19 + 5 + 7 = 48, one
    // day.
    std::vector<uint16_t> v(17, 0xFFFF);   // 00:00 .. 08:00
    v.insert(v.end(), 19, day);            // 08:30 .. 17:30
    v.insert(v.end(), evening.begin(), evening.end());   // 18:00 .. 20:00
    v.insert(v.end(), 7, 10000);           // 20:30 .. 23:30
    return v;
}

} // namespace

TEST(TaskRecord, NewRecordHasEveryDefault)
{
    // Construction takes its monitor defaults from the program-wide settings, which the other code
    // in this process shares. The old values are kept so that the test leaves no trace in them.
    const DWORD savedSync = GlobalSettings().dwMonitorSync, savedMail = GlobalSettings().dwMonitorMail;
    GlobalSettings().dwMonitorSync = 4321;
    GlobalSettings().dwMonitorMail = 900;
    // The record must be created between setting and restoring the two globals. The numbers 4321
    // and 900 then show that the constructor read the settings at that moment.
    auto task = std::make_unique<tagSYNC_ITEM>();
    // Restored before the first assertion, so a check that ends the test early can't leave the
    // changed settings behind.
    GlobalSettings().dwMonitorSync = savedSync;
    GlobalSettings().dwMonitorMail = savedMail;
    const tagSYNC_ITEM& t = *task;

    // Members of different widths and signedness are widened to one 64-bit type so that a single
    // loop can compare them. Pointers enter the table as the result of a null test, where 0 means
    // null.
    struct Field {
        const char* name;
        int64_t value;
        int64_t expected;
    };
    // A new member with a default needs its own row here, since nothing finds members by itself.
    // The value 0x41 for dwNoLimitDays has bits 0 and 6 set.
    const Field fields[] = {
        {"owner", t.owner != nullptr, 0},
        {"iDirection", t.General.iDirection, 0},
        {"dwTaskID", t.General.dwTaskID, 0},
        {"bAutoName", t.General.bAutoName, 1},
        {"dwLegacyKind", t.General.dwLegacyKind, 0},
        {"dwFileSys1", t.General.Side1.dwFileSys, 0},
        {"dwFileSys2", t.General.Side2.dwFileSys, 0},
        {"Property1", t.General.Side1.Property.GetCount(), 0},
        {"bBackup", t.Backup.bBackup, 0},
        {"bBackupNewFile", t.Backup.bBackupNewFile, 0},
        {"bZipBackup", t.Backup.bZipBackup, 0},
        {"bEncryptBackup", t.Backup.bEncryptBackup, 0},
        {"dwFileSysB", t.Backup.SideB.dwFileSys, 0},
        {"dwSubFolderMode", t.Backup.dwSubFolderMode, 1},
        {"dwFullBackupMinutes", t.Backup.dwFullBackupMinutes, 0},
        {"Backup.iMaxPreservingDays", t.Backup.iMaxPreservingDays, 60},
        {"dwSubFolderModeRun", t.Backup.dwSubFolderModeRun, 1},
        {"bFirstLevelFolderOnly", t.ExcludeInclude.bFirstLevelFolderOnly, 0},
        {"stored list", t.ExcludeInclude.ExclusionList.GetCount(), 0},
        {"working list", t.ExcludeInclude.WorkingList.GetCount(), 0},
        {"bIgnoreReparsePoint", t.ExcludeInclude.bIgnoreReparsePoint, 0},
        {"bIncludeDir", t.Filter.bIncludeDir, 1},
        {"bExclude", t.Filter.bExclude, 0},
        {"bDesignatedTimeRange", t.Filter.bDesignatedTimeRange, 0},
        {"iTimeType", t.Filter.iTimeType, 0},
        {"bBackupNoChanged", t.Filter.bBackupNoChanged, 0},
        {"ftFrom", t.Filter.ftFrom.dwLowDateTime | t.Filter.ftFrom.dwHighDateTime, 0},
        {"wPastDays", t.Filter.wPastDays, 7},
        {"wPastMins", t.Filter.wPastMins, 0},
        {"bFilterFolder", t.Filter.bFilterFolder, 0},
        {"bOnlyScanSourceFolder", t.Filter.bOnlyScanSourceFolder, 0},
        {"iIgnoreChangedInSeconds", t.Filter.iIgnoreChangedInSeconds, 0},
        {"bNoCopyLargeFileAtDaytime", t.Filter.bNoCopyLargeFileAtDaytime, 0},
        {"dwLargeFileSizeMB", t.Filter.dwLargeFileSizeMB, 20},
        {"bCopyEmptyFolder", t.CopyOptions.bCopyEmptyFolder, 1},
        {"bProtectReadOnly", t.CopyOptions.bProtectReadOnly, 0},
        {"bUseTempFile", t.CopyOptions.bUseTempFile, 1},
        {"bNotUseSegments", t.CopyOptions.bNotUseSegments, 0},
        {"iPriority", t.CopyOptions.iPriority, 0},
        {"bResumeFromBreakPoint", t.CopyOptions.bResumeFromBreakPoint, 1},
        {"iVerification", t.CopyOptions.iVerification, 0},
        {"bCopyFolderTimestamp", t.CopyOptions.bCopyFolderTimestamp, 0},
        {"iRetryCount", t.CopyOptions.iRetryCount, 3},
        {"iNumOfThread", t.CopyOptions.iNumOfThread, 0},
        {"bUseVolumeShadowCopy", t.VSS.bUseVolumeShadowCopy, 0},
        {"pszWriters", t.VSS.pszWriters != nullptr, 0},
        {"rename rules", t.Rename.GetRuleCount(), 0},
        {"bAttachNumber", t.Rename.bAttachNumber, 0},
        {"bCopyToSameDirectory", t.Rename.bCopyToSameDirectory, 0},
        {"dwEncryptOpt", t.Encryption.dwEncryptOpt, 0},
        {"bRememberPassword", t.Encryption.bRememberPassword, 1},
        {"bAsVYK", t.Encryption.bAsVYK, 0},
        {"bAsZIP", t.Encryption.bAsZIP, 0},
        {"bEncryptName", t.Encryption.bEncryptName, 0},
        {"iEncryptDecryptOnce", t.Encryption.iEncryptDecryptOnce, 0},
        {"DeleteMode", t.Delete.DeleteMode, 3},
        {"DeleteMode2", t.Delete.DeleteMode2, 0},
        {"iOldDays", t.Delete.iOldDays, 90},
        {"bDetectMoveFile", t.Delete.bDetectMoveFile, 1},
        {"bDeleteEmptyFolder", t.Delete.bDeleteEmptyFolder, 1},
        {"bDeleteTargetOnly", t.Delete.bDeleteTargetOnly, 1},
        {"bDeleteOldFiles", t.Delete.bDeleteOldFiles, 0},
        {"ScheduleMode", t.Schedule.ScheduleMode, 0},
        {"wType", t.Schedule.wType, 0},
        {"wMinInterval", t.Schedule.wMinInterval, 15},
        {"day word", t.Schedule.dwDayWord, 0},
        {"wRunCount", t.Schedule.wRunCount, 0},
        {"wStartDelay", t.Schedule.wStartDelay, 0},
        {"bLimitSpeed", t.BandwidthLimit.bLimitSpeed, 0},
        {"dwNoLimitDays", t.BandwidthLimit.dwNoLimitDays, 0x41},
        {"lMaxKbLimit0", t.BandwidthLimit.lMaxKbLimit0, -1},
        {"lMaxKbLimit1", t.BandwidthLimit.lMaxKbLimit1, -1},
        {"bLog", t.Log.bLog, 1},
        {"iMaxLogDays", t.Log.iMaxLogDays, 60},
        {"bSaveLogFile", t.Log.bSaveLogFile, 0},
        {"Log.iMaxPreservingDays", t.Log.iMaxPreservingDays, 60},
        {"bSendMail", t.Log.bSendMail, 0},
        {"iMailLogCondition", t.Log.iMailLogCondition, 0},
        {"DonotAttachLog", t.Log.DonotAttachLog, 0},
        {"bWaitForAppEnd", t.Application.bWaitForAppEnd, 0},
        {"iRunTaskIDs", t.Application.iRunTaskIDs, 0},
        {"CreateMetaFile", t.Misc.CreateMetaFile, 1},
        {"DoFullSyncAtBegin", t.Misc.DoFullSyncAtBegin, 1},
        {"bPercentThreshhold", t.Misc.bPercentThreshhold, 0},
        {"iPercentCompare", t.Misc.iPercentCompare, 0},
        {"uPercentThreshhold", t.Misc.uPercentThreshhold, 95},
        {"MonitorSyncCycle", t.Misc.MonitorSyncCycle, 4321},   // the program-wide "MonitorSync"
        {"MonitorSyncIdle", t.Misc.MonitorSyncIdle, 900},
        {"MonitorMail", t.Misc.MonitorMail, 900},              // the program-wide "MonitorMail"
        {"MonitorIgnoreSubChange", t.Misc.MonitorIgnoreSubChange, 1},
        {"MonitorDetailedLog", t.Misc.MonitorDetailedLog, 0},
        {"iTaskKind", t.iTaskKind, 0},
        {"bActive", t.bActive, 1},
        {"bServiceTask", t.bServiceTask, 0},
        {"ftLastFullBack", static_cast<int64_t>(t.ftLastFullBack), 0},
        {"dwStatus", t.dwStatus, 0},
        {"dwLastError", t.dwLastError, 0},
        {"pEngine", t.pEngine != nullptr, 0},
        {"nHit", t.Statistics.nHit, 0},
        {"nProgress", t.nProgress, 0},
        {"progress word 3", t.nPhase1, -1},
        {"iRunBy", t.iRunBy, 0},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all wrong defaults, each
    // with the name from its row.
    for (const Field& f : fields) EXPECT_EQ(f.expected, f.value) << f.name;

    const GUID zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &t.guid, sizeof zero));
    EXPECT_EQ(u"*.*", Text(t.Filter.szTypes));
    // Text maps null to an empty string, so this loop accepts a member that is a null pointer as
    // well as one that holds an empty text.
    for (const WCHAR* empty : {t.General.szTaskName, t.General.Side1.szFolder, t.Encryption.szCryptPassword,
                               t.Encryption.szNoCompressTypes, t.ExcludeInclude.szExcludeSub, t.Log.szLogFile,
                               t.Application.szApp1, t.Application.szAddonDLL, t.szLastError, t.szVersionFolder})
        EXPECT_EQ(u"", Text(empty));

    // The two channels differ in their daytime value and in the five evening steps. A constructor
    // that filled both from the same numbers would fail one of the comparisons below.
    const auto channel0 = ExpectedPercentages(2500, {3750, 4750, 6000, 7250, 8250});
    const auto channel1 = ExpectedPercentages(3000, {4250, 5250, 6500, 7750, 8750});
    // Checks the expected table itself: an evening list of the wrong length would shift the night
    // entries and make the comparisons below misleading.
    ASSERT_EQ(48u, channel0.size());
    EXPECT_EQ(channel0, std::vector<uint16_t>(t.BandwidthLimit.wPercentLimits0, t.BandwidthLimit.wPercentLimits0 + 48));
    EXPECT_EQ(channel1, std::vector<uint16_t>(t.BandwidthLimit.wPercentLimits1, t.BandwidthLimit.wPercentLimits1 + 48));
    EXPECT_EQ(0xFFFF, t.BandwidthLimit.wPercentLimits0[16]);   // 08:00 is still free
    EXPECT_EQ(2500, t.BandwidthLimit.wPercentLimits0[17]);     // 08:30
    EXPECT_EQ(u"*.bz2;*.cab;*.gif;*.gz;*.jpg;*.lzh;*.mp3;*.mpg;*.tar;*.tgz;*.z;*.zip", Text(GetDefaultNoCompressTypes()));
}

// The test has two halves. The first checks what arrives in the destination and what the
// destination keeps, the second changes the copy and looks for effects in the source.
TEST(TaskRecord, ACopyOwnsItsListsAndKeepsItsOwnWorkingListAndMarker)
{
    auto source = std::make_unique<tagSYNC_ITEM>();
    source->General.Side1.Property.SetString("szServer", u"files.example.org");
    source->Backup.SideB.Property.SetInt("iPort", 21);
    // AddItem returns the index of the item, and the ASSERT stops the test if the lists the later
    // checks rely on were not set up.
    ASSERT_EQ(0, source->ExcludeInclude.AddItem(u"\\Temp\\", 1, 0, 0));
    ASSERT_EQ(1, source->ExcludeInclude.AddItem(u"*.bak", 0, 0, 0));
    // The vectors from Pattern live only until the end of this statement. The rule is still
    // counted later, so the list can't depend on these buffers.
    ASSERT_TRUE(source->Rename.AddRenameRule(Pattern(u"*.txt").data(), Pattern(u"*.doc").data(), 1));
    // The record gets a heap copy of the text, and the test itself does not free it.
    source->VSS.pszWriters = WcsDup(u"System Writer");
    // Both this marker and the phase value below are set to something other than their defaults,
    // so that copying and not copying give different results.
    source->Encryption.bAsVYK = 1;
    source->dwStatus = 0x80040005u;
    source->nPhase1 = 7;

    auto copy = std::make_unique<tagSYNC_ITEM>();
    // The destination gets an item and a working list of its own before the copy. Without them
    // there would be nothing to show that the working list survives.
    ASSERT_EQ(0, copy->ExcludeInclude.AddItem(u"mine", 0, 0, 0));
    copy->ExcludeInclude.BuildWorkingList();
    // The destination comes first and the source second.
    CopySyncItem(copy.get(), source.get());

    // Two items, not three: the stored list of the destination is replaced by the source's, and
    // "mine" is not merged into it.
    EXPECT_EQ(2, copy->ExcludeInclude.GetItemCount());
    EXPECT_EQ(u"mine", WorkingText(copy->ExcludeInclude, 0));   // the working list stays dst's
    EXPECT_EQ(0, copy->Encryption.bAsVYK);                     // so does the marker
    EXPECT_EQ(0x80040005u, copy->dwStatus);
    EXPECT_EQ(7, copy->nPhase1);
    ASSERT_NE(nullptr, copy->VSS.pszWriters);
    // Equal text at a different address shows that the string was duplicated. With a shared
    // pointer, resetting one record would also affect the other.
    EXPECT_NE(source->VSS.pszWriters, copy->VSS.pszWriters);
    EXPECT_EQ(u"System Writer", Text(copy->VSS.pszWriters));
    EXPECT_EQ(u"files.example.org", Text(copy->General.Side1.Property.GetString("szServer")));

    // Editing the copy leaves the source as it was.
    copy->ExcludeInclude.RemoveExclusionItem(u"\\temp\\");
    // "*.bak" came over with the copy, so this changes the flags of an existing item. If the two
    // lists shared items, the source would report folder and include as 1 below.
    copy->ExcludeInclude.AddItem(u"*.bak", 1, 1, 0);
    copy->Rename.SetDefaults();
    copy->General.Side1.Property.SetString("szServer", u"other");
    copy->Backup.SideB.Property.RemoveAll();
    // Resets the copy's section while the source still holds its writers. The last check of the
    // test reads the source's text again to see that it was not touched.
    copy->VSS.SetDefaults();
    EXPECT_EQ(2, source->ExcludeInclude.GetItemCount());
    // The removal above was made on the copy with "\\temp\\" in lower case. The source must still
    // have the item, in its original spelling.
    EXPECT_EQ(u"\\Temp\\", ItemText(source->ExcludeInclude, 0));
    WCHAR buffer[64];
    // Starting from -1 makes sure that the zeros expected below were written by GetItem and were
    // not there before.
    int folder = -1, flags = -1, include = -1, offset = -1;
    ASSERT_TRUE(source->ExcludeInclude.GetItem(1, buffer, 64, folder, flags, include, offset));
    EXPECT_EQ(0, folder);
    EXPECT_EQ(0, include);
    EXPECT_EQ(1, source->Rename.GetRuleCount());
    EXPECT_EQ(u"files.example.org", Text(source->General.Side1.Property.GetString("szServer")));
    EXPECT_EQ(21, source->Backup.SideB.Property.GetInt("iPort"));
    EXPECT_EQ(u"System Writer", Text(source->VSS.pszWriters));
}

TEST(ExclusionList, SameTextKeepsOneItemAndToTopMovesIt)
{
    tagSYNC_EXCLUDEINCLUDE section;
    // Without toTop a new text goes to the end, so the returned indexes rise 0, 1, 2.
    EXPECT_EQ(0, section.AddItem(u"docs\\*.tmp", 0, 0, 0));
    EXPECT_EQ(1, section.AddItem(u"Backup\\Old", 1, 0, 0));
    EXPECT_EQ(2, section.AddItem(u"report <DATE:yyyy>", 0, 1, 0));
    // Empty and null texts are refused with -1 and take no place, which the count of three below
    // confirms.
    EXPECT_EQ(-1, section.AddItem(u"", 0, 0, 0));
    EXPECT_EQ(-1, section.AddItem(nullptr, 0, 0, 0));

    // Again with other flags: the same place, the new flags.
    EXPECT_EQ(1, section.AddItem(u"BACKUP\\old", 0, 1, 0));
    ASSERT_EQ(3, section.GetItemCount());
    WCHAR text[64];
    int folder, flags, include, offset;
    ASSERT_TRUE(section.GetItem(1, text, 64, folder, flags, include, offset));
    EXPECT_EQ(u"Backup\\Old", Text(text));
    EXPECT_EQ(0, folder);
    EXPECT_EQ(1, include);
    EXPECT_EQ(0, flags);
    // The offset is where the last part of the text begins: "Backup\\" takes seven characters, so
    // "Old" starts at index 7.
    EXPECT_EQ(7, offset);

    // toTop moves it first; already first it stays.
    EXPECT_EQ(0, section.AddItem(u"report <date:yyyy>", 1, 0, 1));
    EXPECT_EQ(u"report <date:yyyy>", ItemText(section, 0));
    EXPECT_EQ(u"docs\\*.tmp", ItemText(section, 1));
    EXPECT_EQ(0, section.AddItem(u"REPORT <DATE:YYYY>", 0, 0, 1));
    EXPECT_EQ(3, section.GetItemCount());

    struct Case {
        int index;
        int flags;
        int offset;
    };
    // Flag 1 marks a wildcard, flag 2 a date macro. The offset 13 of item 0 comes from the colon:
    // "report <date:" has 13 characters, so a colon ends a part just as a backslash does.
    for (const Case& c : {Case{0, 2, 13}, Case{1, 1, 5}, Case{2, 0, 7}}) {
        ASSERT_TRUE(section.GetItem(c.index, text, 64, folder, flags, include, offset));
        EXPECT_EQ(c.flags, flags) << c.index;
        EXPECT_EQ(c.offset, offset) << c.index;
    }
    // The index equals the count here, which is the first one out of range.
    EXPECT_FALSE(section.GetItem(3, text, 64, folder, flags, include, offset));
    EXPECT_TRUE(section.AddItem(u"a*?#.<time:HH>", 0, 0, 0) >= 0);
    // Room for four units gives three characters and the terminator. The call still succeeds, so a
    // true result does not mean that the text is complete.
    ASSERT_TRUE(section.GetItem(3, text, 4, folder, flags, include, offset));
    EXPECT_EQ(3, flags);                 // wildcard and macro
    EXPECT_EQ(u"a*?", Text(text));       // cut to the buffer

    // Removal ignores case as well. The second call finds nothing and returns false, which leaves
    // three of the four items.
    EXPECT_TRUE(section.RemoveExclusionItem(u"DOCS\\*.TMP"));
    EXPECT_FALSE(section.RemoveExclusionItem(u"docs\\*.tmp"));
    EXPECT_EQ(3, section.GetItemCount());
}

TEST(ExclusionList, WorkingListExpandsDateMacrosOfTheStoredOnes)
{
    tagSYNC_EXCLUDEINCLUDE section;
    // The result is true when the working list comes out empty and false when it holds items, as
    // the later calls in this test show. It is not a success flag.
    EXPECT_TRUE(section.BuildWorkingList());
    EXPECT_EQ(0, section.WorkingList.GetCount());
    section.AddItem(u"logs\\<date:yyyy>\\*.log", 1, 0, 0);
    section.AddItem(u"*.tmp", 0, 0, 0);
    section.AddItem(u"open <date:yyyy", 0, 0, 0);   // never closed: applied as written

    SYSTEMTIME before, after;
    // The local time is taken before and after the build, because the year may change between the
    // two. Either year is then accepted in the expanded text.
    GetLocalTime(&before);
    EXPECT_FALSE(section.BuildWorkingList());
    GetLocalTime(&after);
    ASSERT_EQ(3, section.WorkingList.GetCount());
    const std::u16string expanded = WorkingText(section, 0);
    EXPECT_TRUE(expanded == WcsFormat(u"logs\\%04u\\*.log", before.wYear) ||
                expanded == WcsFormat(u"logs\\%04u\\*.log", after.wYear))
        << U8(expanded);
    // The offset belongs to the expanded text: "logs\\2026\\" has 10 characters. In the stored
    // form the name starts at 17, so the stored offset can't be carried over unchanged.
    EXPECT_EQ(10u, section.WorkingList.GetAt(0)->nameOffset);
    EXPECT_EQ(1, section.WorkingList.GetAt(0)->IsFolder);
    EXPECT_EQ(u"*.tmp", WorkingText(section, 1));
    EXPECT_EQ(u"open <date:yyyy", WorkingText(section, 2));
    // The stored list keeps the macro.
    EXPECT_EQ(u"logs\\<date:yyyy>\\*.log", ItemText(section, 0));

    // Rebuilt from scratch each time.
    section.RemoveExclusionItem(u"*.tmp");
    // Two items remain in the stored list. If the build appended to the old working list, the
    // count would be five.
    section.BuildWorkingList();
    EXPECT_EQ(2, section.WorkingList.GetCount());
    // Resetting the section empties the stored list. The working list is examined after the next
    // build.
    section.SetDefaults();
    EXPECT_TRUE(section.BuildWorkingList());
    EXPECT_EQ(0, section.WorkingList.GetCount());
}

TEST(RenameList, AGivenRuleMovesToTheEndAndSubfolderRulesAreSeen)
{
    // Both patterns of a rule are passed as attributed cells, so the results have to be turned
    // back into wide text before they can be compared.
    tagSYNC_RENAME rename;
    EXPECT_TRUE(rename.AddRenameRule(Pattern(u"*.txt").data(), Pattern(u"*.doc").data(), 0));
    EXPECT_TRUE(rename.AddRenameRule(Pattern(u"a*").data(), Pattern(u"b*").data(), 1));
    // Neither new name so far contains a backslash, so no rule moves a file into a subfolder.
    EXPECT_FALSE(rename.HasSubfolderRename());
    // The old pattern matches the first rule without regard to case. That rule goes away and the
    // new one is put at the end, so "a*" moves to index 0 and the count stays at two.
    EXPECT_TRUE(rename.AddRenameRule(Pattern(u"*.TXT").data(), Pattern(u"old\\*.txt").data(), 1));
    ASSERT_EQ(2, rename.GetRuleCount());

    uint32_t oldCells[16], newCells[16];
    // The start value 9 is neither of the results expected below, so both the 1 and the later 0
    // must have been written by the call.
    uint32_t next = 9;
    ASSERT_TRUE(rename.GetRenameRule(1, oldCells, 16, newCells, 16, next));
    WCHAR text[16];
    AttributedTextToWide(oldCells, -1, text, 16);
    EXPECT_EQ(u"*.TXT", Text(text));
    AttributedTextToWide(newCells, -1, text, 16);
    EXPECT_EQ(u"old\\*.txt", Text(text));
    // The value comes back as it was given in the third argument of AddRenameRule for this rule.
    EXPECT_EQ(1u, next);
    EXPECT_TRUE(rename.HasSubfolderRename());

    // A null buffer with size 0 skips the old pattern. Three cells are just enough for "b*" and
    // its terminator.
    ASSERT_TRUE(rename.GetRenameRule(0, nullptr, 0, newCells, 3, next));
    AttributedTextToWide(newCells, -1, text, 16);
    EXPECT_EQ(u"b*", Text(text));
    // The buffers still hold patterns from the calls above. A refused index must clear both and
    // the third value, so that a caller who ignores the result does not go on with an earlier
    // rule.
    EXPECT_FALSE(rename.GetRenameRule(2, oldCells, 16, newCells, 16, next));
    EXPECT_EQ(0u, oldCells[0]);
    EXPECT_EQ(0u, newCells[0]);
    EXPECT_EQ(0u, next);
}

TEST(RunState, StatesAndStatusTexts)
{
    // One record serves all rows, which works because the loop sets each of the six fields that a
    // row describes before it asks for the state and the text.
    auto task = std::make_unique<tagSYNC_ITEM>();
    struct Case {
        uint32_t status;
        uint32_t runStarted;
        uint32_t lastError;
        int hit, ok, fail;
        int state;
        const char16_t* text;
    };
    // The state follows the status, except that a status of 0 with the run-started field set
    // already counts as 1. For 0x8000000A the text also depends on the error and the counts: no
    // hits and four hits give different preview texts, while error 6703 gives "Canceled".
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, u""},
        {0, 1, 0, 0, 0, 0, 1, u""},
        {0x80000001u, 0, 0, 0, 0, 0, 3, u"Scheduled in queue..."},
        {0x80010002u, 0, 0, 0, 0, 0, 1, u"Running App..."},
        {0x80040009u, 0, 0, 0, 0, 0, 1, u"Running App..."},
        {0x80010003u, 0, 0, 0, 0, 0, 1, u"Creating VSS..."},
        {0x80010004u, 0, 0, 0, 0, 0, 1, u"Maintain backup..."},
        {0x80010005u, 0, 0, 0, 0, 0, 1, u"Scanning..."},
        {0x80010007u, 0, 0, 0, 0, 0, 1, u"Detecting Moved Files..."},
        {0x80040005u, 0, 0, 0, 0, 0, 1, u"Synchronizing..."},
        {0x80040008u, 0, 0, 0, 0, 0, 1, u"Ending..."},
        {0x8004000Au, 0, 0, 0, 0, 0, 1, u"Logging..."},
        {0x80000006u, 0, 0, 0, 0, 0, 2, u"Monitoring file change..."},
        {0x8000000Au, 0, 0, 0, 0, 0, 2, u"Preview completed, no hit file (Folder1==Folder2)"},
        {0x8000000Au, 0, 0, 4, 0, 0, 2, u"Preview completed"},
        {0x80000005u, 0, 0, 4, 3, 1, 1, u"Synchronization completed"},
        {0x8000000Au, 0, 6703, 4, 3, 1, 2, u"Canceled"},
        {0x8000000Au, 0, 5, 4, 3, 1, 2, u""},   // the caller shows szLastError
        {0x12345678u, 0, 0, 0, 0, 0, 0, u""},
    };
    for (const Case& c : cases) {
        task->dwStatus = c.status;
        task->bRunStarted = c.runStarted;
        task->dwLastError = c.lastError;
        task->Statistics.nHit = c.hit;
        task->Statistics.nOK = c.ok;
        task->Statistics.nFail = c.fail;
        // The buffer starts with other text, so the rows that expect an empty string also check
        // that the function writes a terminator.
        WCHAR text[128] = u"stale";
        GetTaskStatusText(task.get(), text, 128);
        EXPECT_EQ(c.state, GetTaskRunState(task.get())) << std::hex << c.status;
        EXPECT_EQ(std::u16string(c.text), Text(text)) << std::hex << c.status;
    }
}

TEST(RunState, ChangeThreshold)
{
    // The hits are taken as a percentage of the larger of the current and the previous count. The
    // compare value 0 stops at or above the threshold, 1 stops below it.
    auto task = std::make_unique<tagSYNC_ITEM>();
    struct Case {
        uint32_t on, compare, threshold;
        int32_t count, previous, hit;
        bool stops;
    };
    // In the row with 99 hits the counts are 10 and 200, so the share is 99 * 100 / 200, which is
    // under 50. Measured against the 10 it would be far above. The row without any count also
    // guards against a division by zero.
    const Case cases[] = {
        {0, 0, 95, 10, 10, 10, false},   // off
        {1, 0, 95, 0, 0, 5, false},      // nothing counted: never stops
        {1, 0, 95, 100, 0, 95, true},    // 95 % >= 95
        {1, 0, 95, 100, 0, 94, false},
        {1, 0, 50, 10, 200, 99, false},  // the larger count: 49 %
        {1, 1, 10, 100, 0, 9, true},     // "<"
        {1, 1, 10, 100, 0, 10, false},
    };
    for (const Case& c : cases) {
        task->Misc.bPercentThreshhold = c.on;
        task->Misc.iPercentCompare = c.compare;
        task->Misc.uPercentThreshhold = c.threshold;
        task->Statistics.nCountThreshold = c.count;
        // The previous count is a member of the record itself, while the current one is in its
        // statistics.
        task->nPrevCountThreshold = c.previous;
        task->Statistics.nHit = c.hit;
        EXPECT_EQ(c.stops, IsChangeRatioOverThreshold(task.get())) << c.count << " " << c.hit;
    }
}

TEST(RunState, SmallOperations)
{
    auto task = std::make_unique<tagSYNC_ITEM>();
    // Without a folder on side 2 there is no direction to show and the result is one blank,
    // whatever iDirection says.
    EXPECT_EQ(u" ", Text(GetTaskDirectionText(task.get())));   // nothing in Folder2
    // Six bytes are the two characters and the terminator at two bytes each.
    std::memcpy(task->General.Side2.szFolder, u"/b", 6);
    const std::pair<int, const char16_t*> directions[] = {{0, u" ==> "}, {1, u" <== "}, {2, u" <==> "}};
    for (const auto& d : directions) {
        task->General.iDirection = d.first;
        EXPECT_EQ(d.second, Text(GetTaskDirectionText(task.get())));
    }
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, TaskPriorityToThreadPriority(0));
    EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, TaskPriorityToThreadPriority(1));
    EXPECT_EQ(THREAD_PRIORITY_IDLE, TaskPriorityToThreadPriority(2));
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, TaskPriorityToThreadPriority(3));
    // A number outside 0 to 3 falls back to normal priority.
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, TaskPriorityToThreadPriority(7));

    // 2026-03-01 12:00 as a file time: an OLE date without zone conversion.
    SYSTEMTIME noon = {2026, 3, 0, 1, 12, 0, 0, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &ft));
    SetTaskLastRunTime(task.get(), &ft);
    EXPECT_EQ(ft.dwLowDateTime, task->ftLast.dwLowDateTime);
    // OLE dates count days from 1899-12-30, which makes 2026-03-01 day 46082, and noon adds half a
    // day.
    EXPECT_DOUBLE_EQ(46082.5, task->Schedule.dLastStartTime);
    // One tick after the start of file time, in 1601, updates ftLast but leaves the schedule's
    // date at its former value. The two members can therefore differ after a call.
    const FILETIME one = {1, 0};
    SetTaskLastRunTime(task.get(), &one);
    EXPECT_DOUBLE_EQ(46082.5, task->Schedule.dLastStartTime);
    EXPECT_EQ(1u, task->ftLast.dwLowDateTime);
    // A zero time is treated apart from the one above: it resets the schedule's date to 0.
    const FILETIME zero = {0, 0};
    SetTaskLastRunTime(task.get(), &zero);
    EXPECT_DOUBLE_EQ(0, task->Schedule.dLastStartTime);
    // The argument points into the record that is being changed, so the function has to cope with
    // source and destination being the same object.
    SetTaskLastRunTime(task.get(), &task->ftLast);   // itself
    EXPECT_EQ(0u, task->ftLast.dwLowDateTime);
}

TEST(Statistics, ResetClearsTheGroupsAskedForAndActionsCountBySide)
{
    // All counters start at zero, so the values set below are the ones the resets have to deal
    // with.
    tagSTATISTICS_SET s = {};
    s.nCount = 5;
    s.nHit = 4;
    s.nOK = 3;
    s.uDoneBytes = 100;
    s.uKept[0] = 77;
    s.uTreeSizes[7] = 9;
    s.uCounter10 = 8;
    // The two bits together clear the hits and the bytes done. The file count and the OK count
    // belong to other groups and stay.
    s.Reset(0x4 | 0x200);
    EXPECT_EQ(5, s.nCount);
    EXPECT_EQ(0, s.nHit);
    EXPECT_EQ(3, s.nOK);
    EXPECT_EQ(0u, s.uDoneBytes);
    // The name says all, yet uKept is left out on purpose of the check below: code that wants it
    // cleared can't rely on this call.
    s.Reset(STATISTICS_ALL);
    EXPECT_EQ(0, s.nCount);
    EXPECT_EQ(0, s.nOK);
    EXPECT_EQ(0u, s.uTreeSizes[7]);
    EXPECT_EQ(0u, s.uCounter10);
    EXPECT_EQ(77u, s.uKept[0]);   // the transfer statistics' share stays

    // An action of 0 means nothing was done, so it must not raise the OK count.
    s.CountAction(0);
    EXPECT_EQ(0, s.nOK);
    s.CountAction(0x2);        // side 1
    s.CountAction(0x1);        // side 2
    s.CountAction(0x40000);    // side 1
    // This action raises nOK without a side. That is why the total is four while the sides add up
    // to 2 + 1 = 3.
    s.CountAction(0x10);       // neither side
    EXPECT_EQ(4, s.nOK);
    EXPECT_EQ(2, s.nChanged1);
    EXPECT_EQ(1, s.nChanged2);
}
