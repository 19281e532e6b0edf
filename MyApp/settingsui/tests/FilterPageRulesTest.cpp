// The Filter page's rules as plain functions: the all-files rule, the
// tool-tip text, the past period and the refusals and corrections of its
// save, without a window.
#include <gtest/gtest.h>

#include <string>

#include "foundation/SafeText.h"
#include "settingsui/FilterPageRules.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"

namespace {

std::string FilterRulesNarrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}   // namespace

TEST(FilterPageRules, AllFilesRuleDisablesAndClearsExclude)
{
    const std::pair<const char16_t*, bool> cases[] = {
        {u"*.*", true},          {u"*.txt;*.*", true},   {u"*.*;*.txt", true}, {u"Music|*.*", true},
        {u"*.*x", false},        {u"a*.*", false},       {u"*.txt;", false},   {u"*.txt;a*.*;*.*", false},
        {u"Docs|*.doc;*.*;", true}, {u"", false},
    };
    for (const auto& [text, all] : cases) EXPECT_EQ(all, TypesHaveAllFiles(text)) << FilterRulesNarrow(text);

    tagSYNC_ITEM t;
    SafeCopyW(t.Filter.szTypes, u"*.txt;", 520);
    t.Filter.bExclude = 1;
    tagFILTER_FORM f = LoadFilterSection(t);
    EXPECT_TRUE(f.excludeEnabled);
    EXPECT_TRUE(f.exclude);
    f.types = u"*.txt;*.*";
    FilterTypesChanged(f);
    EXPECT_FALSE(f.excludeEnabled);
    EXPECT_FALSE(f.exclude) << "a disabled box loses its check";
    f.types = u"a*.*";
    FilterTypesChanged(f);
    EXPECT_TRUE(f.excludeEnabled);
    f.exclude = true;
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(1u, t.Filter.bExclude);
    EXPECT_EQ(u"a*.*", std::u16string(t.Filter.szTypes));
}

TEST(FilterPageRules, TypeTextIsNormalisedAndItsTipSpacesTheSeparators)
{
    tagSYNC_ITEM t;
    tagFILTER_FORM f = LoadFilterSection(t);
    f.types = u" Music | *.mp3;*.wav ";
    EXPECT_EQ(u"Music|*.mp3; *.wav", FilterTypesChanged(f));
    EXPECT_EQ(u"Music|*.mp3;*.wav", f.types);
    f.types = u"|*.doc;*.xls";
    EXPECT_EQ(u"*.doc; *.xls", FilterTypesChanged(f));

    CTooltipListText tip;
    EXPECT_EQ(nullptr, tip.Text());
    EXPECT_EQ(1, tip.SetFromList(u"*.doc;*.xls;", u';'));
    EXPECT_EQ(u"*.doc; *.xls; ", std::u16string(tip.Text()));
    EXPECT_EQ(0, tip.SetFromList(nullptr, u';'));
    EXPECT_EQ(u"*.doc; *.xls; ", std::u16string(tip.Text())) << "a failed build keeps the old text";
    tip.Free();
    EXPECT_EQ(nullptr, tip.Text());
}

TEST(FilterPageRules, MailStoreSidesForceTheirTypes)
{
    const std::pair<DWORD, const char16_t*> kinds[] = {{SIDE_OUTLOOK, u"*.msg"}, {SIDE_WINDOWS_MAIL, u"*.eml"}};
    for (const auto& [kind, types] : kinds) {
        tagSYNC_ITEM t;
        t.General.Side2.dwFileSys = kind;
        t.Filter.bExclude = 1;
        SafeCopyW(t.Filter.szTypes, u"*.txt", 520);
        const tagFILTER_FORM f = LoadFilterSection(t);
        EXPECT_EQ(types, std::u16string(t.Filter.szTypes));
        EXPECT_EQ(0u, t.Filter.bExclude);
        EXPECT_FALSE(f.typesEnabled);
        EXPECT_FALSE(f.excludeEnabled);
        EXPECT_FALSE(f.exclude);
    }
}

TEST(FilterPageRules, SaveRefusesAndCorrects)
{
    tagSYNC_ITEM t;
    tagFILTER_FORM f = LoadFilterSection(t);

    f.types.clear();
    EXPECT_EQ(0, SaveFilterSection(t, f));
    EXPECT_EQ(IDC_FILTER_TYPES, f.focus);
    f.types = u"*.txt;";

    // The past period: "3-30" is 3 days 30 minutes; empty is refused.
    f.timeRange = true;
    FilterTimeRangeClicked(f);
    FilterTimeTypeClicked(f, 1);
    EXPECT_EQ(u"7", f.past) << "an empty period becomes 7 days on the click";
    EXPECT_TRUE(f.pastEnabled);
    f.past.clear();
    EXPECT_EQ(0, SaveFilterSection(t, f));
    EXPECT_EQ(IDC_FILTER_PAST, f.focus);
    f.past = u"3-30";
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(3, t.Filter.wPastDays);
    EXPECT_EQ(30, t.Filter.wPastMins);
    EXPECT_EQ(TIMEFILTER_PAST, t.Filter.iTimeType);
    EXPECT_EQ(u"3-30", LoadFilterSection(t).past);

    // The change delay: 901 refused with 900 written back, 900 taken.
    f.ignoreChanging = true;
    FilterChangingClicked(f);
    EXPECT_EQ(u"30", f.changingSeconds);
    f.changingSeconds = u"901";
    EXPECT_EQ(0, SaveFilterSection(t, f));
    EXPECT_EQ(u"900", f.changingSeconds);
    EXPECT_EQ(IDC_FILTER_CHANGING_SECONDS, f.focus);
    EXPECT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(900, t.Filter.iIgnoreChangedInSeconds);

    // Large files: 0 MB refused with 1 written back; the daytime box picks the mode.
    f.largeFiles = true;
    f.largeSize = u"0";
    EXPECT_EQ(0, SaveFilterSection(t, f));
    EXPECT_EQ(u"1", f.largeSize);
    EXPECT_EQ(1u, t.Filter.dwLargeFileSizeMB);
    EXPECT_EQ(IDC_FILTER_LARGE_SIZE, f.focus);
    f.largeSize = u"50";
    f.onlyDaytime = true;
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(1u, t.Filter.bNoCopyLargeFileAtDaytime);
    EXPECT_EQ(50u, t.Filter.dwLargeFileSizeMB);
    f.onlyDaytime = false;
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(2u, t.Filter.bNoCopyLargeFileAtDaytime);
    f.largeFiles = false;
    FilterLargeFilesClicked(f);
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(0u, t.Filter.bNoCopyLargeFileAtDaytime);
    EXPECT_EQ(0u, t.Filter.dwLargeFileSizeMB);
}

TEST(FilterPageRules, TwoWayClearsTheSourceOnlyScan)
{
    tagSYNC_ITEM t;
    t.Filter.bOnlyScanSourceFolder = 1;
    tagFILTER_FORM f = LoadFilterSection(t);
    EXPECT_TRUE(f.onlyScanSourceEnabled);
    EXPECT_TRUE(f.onlyScanSource);
    f.ignoreDst = true;
    FilterDstClicked(t, f);
    EXPECT_FALSE(f.onlyScanSourceEnabled);
    EXPECT_FALSE(f.onlyScanSource);

    t.General.iDirection = DIRECTION_BOTH;
    FilterPageActivated(t);
    EXPECT_EQ(0u, t.Filter.bOnlyScanSourceFolder);
    f = LoadFilterSection(t);
    EXPECT_FALSE(f.onlyScanSourceEnabled);
    f.onlyScanSource = true;
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(0u, t.Filter.bOnlyScanSourceFolder);
}

TEST(FilterPageRules, TimeFilterClampsAndTheBackupOfUnchangedFiles)
{
    tagSYNC_ITEM t;
    t.Filter.bDesignatedTimeRange = 1;
    t.Filter.iTimeType = TIMEFILTER_RANGE;
    t.Filter.bBackupNoChanged = 1;
    t.Filter.ftFrom = FILETIME{5, 5};
    t.Backup.bBackup = 1;
    tagFILTER_FORM f = LoadFilterSection(t);
    EXPECT_EQ(TIMEFILTER_ASK, t.Filter.iTimeType) << "a stored type above 2 is clamped";
    EXPECT_EQ(2, f.timeType);
    EXPECT_FALSE(f.pastEnabled);
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(0u, t.Filter.ftFrom.dwLowDateTime) << "the range is the popup's, cleared here";
    EXPECT_EQ(SUBFOLDER_TIME_RANGE, t.Backup.dwSubFolderMode);

    // Without backup the unchanged-file backup is dropped on load.
    t.Backup.bBackup = 0;
    f = LoadFilterSection(t);
    EXPECT_EQ(0u, t.Filter.bBackupNoChanged);
    ASSERT_EQ(1, SaveFilterSection(t, f));
    EXPECT_EQ(SUBFOLDER_PER_DAY, t.Backup.dwSubFolderMode);

    // An encrypt-only shell record keeps no time or size filter.
    tagSYNC_ITEM shell;
    shell.bShellTask = 1;
    shell.Encryption.dwEncryptOpt = ENCRYPT_IN_PLACE;
    shell.Filter.bDesignatedTimeRange = 1;
    shell.Filter.bNoCopyLargeFileAtDaytime = 2;
    f = LoadFilterSection(shell, false);
    ASSERT_EQ(1, SaveFilterSection(shell, f));
    EXPECT_EQ(0u, shell.Filter.bDesignatedTimeRange);
    EXPECT_EQ(0u, shell.Filter.bNoCopyLargeFileAtDaytime);
    EXPECT_EQ(0u, shell.Filter.dwLargeFileSizeMB);
}
