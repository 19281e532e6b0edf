// The Copy options and Delete pages' rules as plain functions: clamps,
// corrections, state rules and enabling, without a window.
#include <gtest/gtest.h>

#include <fstream>

#include "settingsui/CopyPageRules.h"
#include "settingsui/DeletePageRules.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

// SaveCopySection returns 0 to keep the page open and 1 to let it go. It writes its corrections
// both to the record and back into the form, so saving the same form a second time goes through.
TEST(CopyPageRules, ThreadsAreClampedOnceRetriesSilently)
{
    tagSYNC_ITEM t;
    tagCOPY_FORM f = LoadCopySection(t);
    f.threads = true;
    f.threadCount = u"40";
    f.retry = true;
    f.retryCount = u"25";
    // One call clamps both numbers, 40 to 32 and 25 to 10, but only the thread count causes the 0.
    // The loop below shows 25 retries alone returning 1.
    EXPECT_EQ(0, SaveCopySection(t, f)) << "40 threads must keep the page once";
    EXPECT_EQ(u"32", f.threadCount);
    EXPECT_EQ(32u, t.CopyOptions.iNumOfThread);
    EXPECT_EQ(10u, t.CopyOptions.iRetryCount) << "stored even though the page stays";
    EXPECT_EQ(1, SaveCopySection(t, f)) << "the corrected value is accepted";

    // The form still holds 32 threads here, so these results depend on the retry text alone. Text
    // that gives no number is stored as 0, and so is "-3", which must not wrap round to a huge
    // unsigned value.
    const std::pair<const char16_t*, uint32_t> retries[] = {{u"25", 10}, {u"7", 7}, {u"x1", 0}, {u"", 0}, {u"-3", 0}};
    for (const auto& [text, stored] : retries) {
        f.retryCount = text;
        EXPECT_EQ(1, SaveCopySection(t, f));
        // The failure message narrows the text one character at a time, which works because these
        // literals are plain ASCII.
        EXPECT_EQ(stored, t.CopyOptions.iRetryCount) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }
    // Too few threads are raised to 1 without a refusal: "0" and "abc" both store 1 and still
    // return 1. Only a count above the maximum keeps the page.
    const std::pair<const char16_t*, uint32_t> threads[] = {{u"0", 1}, {u"abc", 1}, {u"32", 32}, {u"5", 5}};
    for (const auto& [text, stored] : threads) {
        f.threadCount = text;
        EXPECT_EQ(1, SaveCopySection(t, f));
        EXPECT_EQ(stored, t.CopyOptions.iNumOfThread);
    }
    // The count text is still "5" from the loop, yet 0 is stored: the unchecked box wins over the
    // number. Saving without threads also sets bNotUseSegments.
    f.threads = false;
    SaveCopySection(t, f);
    EXPECT_EQ(0u, t.CopyOptions.iNumOfThread);
    EXPECT_EQ(1u, t.CopyOptions.bNotUseSegments);
}

TEST(CopyPageRules, SidesAndDirectionDecideWhatIsShownAndStored)
{
    // Two-way: no folder time stamps, whatever was stored or checked.
    tagSYNC_ITEM t;
    t.General.iDirection = DIRECTION_BOTH;
    t.CopyOptions.bCopyFolderTimestamp = 1;
    tagCOPY_FORM f = LoadCopySection(t);
    EXPECT_FALSE(f.folderTimesShown);
    // The form is set by hand although the box is hidden, so the 0 below proves that saving
    // applies the two-way rule itself and does not rely on the page hiding the control.
    f.folderTimes = true;
    SaveCopySection(t, f);
    EXPECT_EQ(0, t.CopyOptions.bCopyFolderTimestamp);

    // A Windows Mail side: one thread, no segments, even when stored otherwise.
    tagSYNC_ITEM mail;
    mail.General.Side2.dwFileSys = SIDE_WINDOWS_MAIL;
    mail.CopyOptions.iNumOfThread = 6;
    mail.CopyOptions.bNotUseSegments = 0;
    // Loading alone changes the record: the two values below are read from mail with no save in
    // between. A caller must therefore expect LoadCopySection to correct what it is given.
    f = LoadCopySection(mail);
    EXPECT_FALSE(f.threadsEnabled);
    EXPECT_EQ(0u, mail.CopyOptions.iNumOfThread);
    EXPECT_EQ(1u, mail.CopyOptions.bNotUseSegments);

    // The segments choice only for FTP-like sides (mask 0x59).
    const std::pair<DWORD, bool> kinds[] = {{SIDE_FTP, true}, {SIDE_SFTP, true}, {SIDE_S3, false}, {SIDE_LOCAL, false}};
    for (const auto& [kind, ftpLike] : kinds) {
        tagSYNC_ITEM r;
        r.General.Side2.dwFileSys = kind;
        // A non-zero thread count matters here. With threads off, the first test got
        // bNotUseSegments as 1, which would blur the difference between the kinds of side.
        r.CopyOptions.iNumOfThread = 4;
        f = LoadCopySection(r);
        EXPECT_EQ(ftpLike, f.noSegmentsShown) << kind;
        // Checked for every kind, even where the choice is not shown, so that the S3 and local
        // rows prove a hidden check mark is stored as 0.
        f.noSegments = true;
        SaveCopySection(r, f);
        EXPECT_EQ(ftpLike ? 1u : 0u, r.CopyOptions.bNotUseSegments) << kind;
        // The form's flag changes first and the click handler runs after it, because the handler
        // works from the new state. Switching off writes "0", and switching on again finds that
        // "0" and replaces it with "8".
        f.threads = false;
        CopyThreadsClicked(r, f);
        EXPECT_EQ(u"0", f.threadCount);
        f.threads = true;
        CopyThreadsClicked(r, f);
        EXPECT_EQ(u"8", f.threadCount) << "a checked box without a number offers 8";
    }

    // Without the intermediate file there is no resume.
    f = LoadCopySection(t);
    f.tempFile = false;
    CopyTempFileClicked(f);
    EXPECT_FALSE(f.resume);
    EXPECT_FALSE(f.resumeEnabled);
    SaveCopySection(t, f);
    EXPECT_EQ(0, t.CopyOptions.bResumeFromBreakPoint);

    // Encrypt-only and decrypt-only records keep neither empty folders nor read-only protection.
    tagSYNC_ITEM shell;
    shell.Encryption.dwEncryptOpt = 3;
    f = LoadCopySection(shell);
    // Both flags are set after loading, so the zeros below can only come from the save.
    f.emptyFolder = f.protectReadOnly = true;
    SaveCopySection(shell, f);
    EXPECT_EQ(0u, shell.CopyOptions.bCopyEmptyFolder);
    EXPECT_EQ(0u, shell.CopyOptions.bProtectReadOnly);
}

// ApplyDeleteStateRules does two things in one call: it corrects the modes in the record and
// returns which choices are enabled. Each row checks both results on a fresh record.
TEST(DeletePageRules, StateTable)
{
    // Rows are filled by position: first the inputs from direction to attach, then the corrected
    // modes, then the enabled flags. A new field must go into the same place in every row.
    struct Row {
        const char* what;
        int direction;
        uint32_t mode, mode2, schedule;
        uint32_t attach;
        uint32_t wantMode, wantMode2;
        bool copyEnabled, mirrorEnabled, unchangedEnabled, oldFilesEnabled;
    };
    // The second group's value 1 counts only for one-way tasks. In the two-way row it is cleared
    // to 0 and mirror becomes DELETE_FROM_OTHER; in the one-way row it stays 1, resets the first
    // group to DELETE_NOTHING and enables the old-files option.
    const Row rows[] = {
        {"one-way mirror stays", DIRECTION_1_TO_2, DELETE_MIRROR, 0, 0, 0, DELETE_MIRROR, 0, false, true, true, false},
        {"two-way turns mirror into delete", DIRECTION_BOTH, DELETE_MIRROR, 1, 0, 0, DELETE_FROM_OTHER, 0, true, false, false, false},
        {"copy is for two-way tasks", DIRECTION_1_TO_2, 2, 0, 0, 0, DELETE_NOTHING, 0, false, true, true, false},
        {"moving the source resets the first group", DIRECTION_1_TO_2, DELETE_MIRROR, 1, 0, 0, DELETE_NOTHING, 1, false, false, true, true},
        {"real-time drops unchanged-file deletion", DIRECTION_1_TO_2, DELETE_NOTHING, 2, SCHEDULE_REALTIME, 0, DELETE_NOTHING, 0, false, true, false, false},
        {"numbered copies block delete and mirror", DIRECTION_2_TO_1, DELETE_FROM_OTHER, 0, 0, 1, DELETE_NOTHING, 0, false, false, true, false},
    };
    for (const Row& r : rows) {
        // All rows share the same assertion lines, so the row's text is attached to failures to
        // tell them apart.
        SCOPED_TRACE(r.what);
        tagSYNC_ITEM t;
        t.General.iDirection = r.direction;
        t.Delete.DeleteMode = r.mode;
        t.Delete.DeleteMode2 = r.mode2;
        t.Schedule.ScheduleMode = r.schedule;
        t.Rename.bAttachNumber = r.attach;
        const tagDELETE_VIEW v = ApplyDeleteStateRules(t);
        EXPECT_EQ(r.wantMode, t.Delete.DeleteMode);
        EXPECT_EQ(r.wantMode2, t.Delete.DeleteMode2);
        EXPECT_EQ(r.copyEnabled, v.modeEnabled[2]);
        EXPECT_EQ(r.mirrorEnabled, v.modeEnabled[3]);
        EXPECT_EQ(r.unchangedEnabled, v.mode2Enabled[2]);
        EXPECT_EQ(r.oldFilesEnabled, v.oldFilesEnabled);
        EXPECT_TRUE(v.modeEnabled[0]);
    }
}

TEST(DeletePageRules, OldFilesDaysAndTheFilter)
{
    // Target-only deletion after 10 days: a 30-day Filter becomes 10, a 5-day one stays.
    for (const auto& [pastDays, want] : {std::pair<uint16_t, uint16_t>{30, 10}, {5, 5}}) {
        tagSYNC_ITEM t;
        // The Filter's days are only ever lowered to the deletion age: 30 against 10 gives 10,
        // while 5 against 10 stays 5. iOldDays is 10 in both cases.
        t.Filter.wPastDays = pastDays;
        tagDELETE_INPUT in{0, 1, true, true, u"10", true};
        EXPECT_EQ(1, SaveDeleteSection(t, in));
        EXPECT_EQ(10u, t.Delete.iOldDays);
        EXPECT_EQ(want, t.Filter.wPastDays);
        // The save also switches the time range on and selects the past-days kind, neither of
        // which this test set beforehand.
        EXPECT_EQ(1u, t.Filter.bDesignatedTimeRange);
        EXPECT_EQ(TIMEFILTER_PAST, t.Filter.iTimeType);
    }
    // A Filter that asks at each run keeps its kind.
    tagSYNC_ITEM ask;
    ask.Filter.bDesignatedTimeRange = 1;
    ask.Filter.iTimeType = TIMEFILTER_ASK;
    tagDELETE_INPUT in{0, 1, true, false, u"10", true};
    EXPECT_EQ(1, SaveDeleteSection(ask, in));
    EXPECT_EQ(TIMEFILTER_ASK, ask.Filter.iTimeType);
    // No number of days: refused, corrected to 1 (and 1 stored).
    for (const char16_t* bad : {u"0", u"", u"ten"}) {
        // A new record for each text, so the stored 1 cannot be left over from the previous round.
        tagSYNC_ITEM t;
        tagDELETE_INPUT bin{0, 1, true, false, bad, false};
        EXPECT_EQ(0, SaveDeleteSection(t, bin));
        EXPECT_EQ(u"1", bin.days);
        EXPECT_EQ(1u, t.Delete.iOldDays);
    }
    // Unchecked: any text is fine; two-way always deletes on the target only.
    tagSYNC_ITEM off;
    // Compared with the refused "ten" above, only the third value differs: with it false, the days
    // text is not checked.
    tagDELETE_INPUT oin{0, 1, false, false, u"ten", false};
    EXPECT_EQ(1, SaveDeleteSection(off, oin));
    tagSYNC_ITEM two;
    two.General.iDirection = DIRECTION_BOTH;
    two.Delete.bDeleteTargetOnly = 0;
    tagDELETE_INPUT tin{1, 0, true, false, u"3", false};
    EXPECT_EQ(1, SaveDeleteSection(two, tin));
    EXPECT_EQ(1u, two.Delete.bDeleteTargetOnly);
}

#include "settingsui/BackupPageRules.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include <filesystem>

TEST(BackupPageRules, PeriodModesAndPreservingDays)
{
    // A day has 1440 minutes, so 1.5 days are 2160. Going back, a fraction is shown with five
    // decimals and a whole number of days with none; text without a number counts as 0.
    EXPECT_EQ(2160u, FullBackupMinutes(u"1.5"));
    EXPECT_EQ(u"1.50000", FullBackupDaysText(2160));
    EXPECT_EQ(u"2", FullBackupDaysText(2880));
    EXPECT_EQ(u"0", FullBackupDaysText(0));
    EXPECT_EQ(0u, FullBackupMinutes(u"soon"));

    // preserving is the text as typed and shown is the same text after the save, which may rewrite
    // it. stored is checked for refused rows too.
    struct Row {
        int mode;
        const char16_t* preserving;
        int valid;
        const char16_t* shown;
        uint32_t stored;
    };
    // Per month, 15 is refused and replaced by 32, yet 31 passes unchanged, and so does 0. Without
    // subfolders the text "45" stays visible but 0 is stored. Text that is no number also stores 0
    // and is left as typed.
    const Row rows[] = {
        {SUBFOLDER_PER_MONTH, u"15", 0, u"32", 32}, {SUBFOLDER_PER_MONTH, u"0", 1, u"0", 0},
        {SUBFOLDER_PER_MONTH, u"31", 1, u"31", 31}, {SUBFOLDER_PER_WEEK, u"-2", 0, u"8", 8},
        {SUBFOLDER_PER_DAY, u"45", 1, u"45", 45},   {SUBFOLDER_NONE, u"45", 1, u"45", 0},
        {SUBFOLDER_PER_DAY, u"x", 1, u"x", 0},
    };
    for (const Row& r : rows) {
        tagSYNC_BACKUP b;
        std::u16string preserving = r.preserving;
        EXPECT_EQ(r.valid, SaveBackupSchedule(b, r.mode, u"1.5", preserving)) << r.mode;
        EXPECT_EQ(std::u16string(r.shown), preserving);
        EXPECT_EQ(r.stored, b.iMaxPreservingDays);
        // The full backup period is stored in every row, including the refused ones.
        EXPECT_EQ(2160u, b.dwFullBackupMinutes);
    }
    tagSYNC_BACKUP none;
    std::u16string p = u"5";
    EXPECT_EQ(0, SaveBackupSchedule(none, -1, u"", p)) << "no selection keeps the page";

    // Only an empty value gets a default: going from no subfolders to daily ones turns 0 into 60,
    // while an existing 12 survives the change from daily to weekly.
    EXPECT_EQ(60u, PreservingDaysAfterModeChange(SUBFOLDER_NONE, SUBFOLDER_PER_DAY, 0));
    EXPECT_EQ(12u, PreservingDaysAfterModeChange(SUBFOLDER_PER_DAY, SUBFOLDER_PER_WEEK, 12));
    EXPECT_EQ(0u, PreservingDaysAfterModeChange(SUBFOLDER_PER_DAY, SUBFOLDER_NONE, 0));
}

TEST(BackupPageRules, ExampleNamesAndTheTimeRangeMode)
{
    SYSTEMTIME t{};
    // 30 December 2026 is a Wednesday, which is 3 in SYSTEMTIME, where Sunday is 0. Three days
    // back gives the 27th expected for the weekly name.
    t.wYear = 2026, t.wMonth = 12, t.wDay = 30, t.wDayOfWeek = 3, t.wHour = 1, t.wMinute = 2, t.wSecond = 3;
    tagSYNC_FILTER f;
    EXPECT_EQ(u"", BackupExampleName(SUBFOLDER_NONE, false, t, f));
    EXPECT_EQ(u"/20261230", BackupExampleName(SUBFOLDER_PER_DAY, false, t, f));
    EXPECT_EQ(u"20261230.zip", BackupExampleName(SUBFOLDER_PER_DAY, true, t, f));
    EXPECT_EQ(u"/20261230-010203", BackupExampleName(SUBFOLDER_PER_RUN, false, t, f));
    EXPECT_EQ(u"/20261227", BackupExampleName(SUBFOLDER_PER_WEEK, false, t, f)) << "that week's Sunday";
    EXPECT_EQ(u"/20261201", BackupExampleName(SUBFOLDER_PER_MONTH, false, t, f));
    EXPECT_FALSE(OffersTimeRangeMode(f));
    f.bDesignatedTimeRange = 1;
    f.iTimeType = 3;
    EXPECT_TRUE(OffersTimeRangeMode(f));
}

TEST(BackupPageRules, TargetInsideASideIsRefused)
{
    TempDir dir;
    const std::string one = dir.Join("one"), two = dir.Join("two");
    std::filesystem::create_directories(one + "/inner");
    std::filesystem::create_directories(two);
    std::ofstream(dir.Join("file.txt")) << "x";
    // Both a side itself and a folder below it are refused. "one.bak" merely starts with the same
    // letters as "one" and must pass, so a plain prefix comparison would be wrong; the test does
    // not create it either. A path to an existing file and an empty path have their own results.
    const std::pair<std::string, int> rows[] = {
        {one + "/inner/", kBackupInsideSides}, {two + "/", kBackupInsideSides}, {one + "/", kBackupInsideSides},
        {dir.Join("one.bak") + "/", 0},         {dir.Join("file.txt"), 3},     {"", 1},
    };
    for (const auto& [folder, refusal] : rows) {
        tagSYNC_ITEM t;
        SafeCopyW(t.General.Side1.szFolder, WideFromUtf8(one + "/").c_str(), kSideFolderSize);
        SafeCopyW(t.General.Side2.szFolder, WideFromUtf8(two + "/").c_str(), kSideFolderSize);
        t.General.ResolveRootPaths();
        t.Backup.bBackup = 1;
        SafeCopyW(t.Backup.SideB.szFolder, WideFromUtf8(folder).c_str(), kSideFolderSize);
        EXPECT_EQ(refusal, CheckBackupTarget(t)) << folder;
    }
}

#include "settingsui/AppPageRules.h"

TEST(AppPageRules, TaskIdsUrlsAndWaiting)
{
    tagSYNC_ITEM t;
    tagAPP_INPUT in;
    in.runTaskIds = true;
    in.arg2 = u"(3,5)";
    // The cleaned list goes back into the input and into the record in the same call, although the
    // result is not APP_VALID. That lets the user see the change and confirm it with a second
    // save.
    EXPECT_EQ(APP_TASK_IDS_NORMALISED, SaveApplicationSection(t, in));
    EXPECT_EQ(u"3,5", in.arg2);
    EXPECT_EQ(u"3,5", std::u16string(t.Application.szArg2));
    EXPECT_EQ(APP_VALID, SaveApplicationSection(t, in)) << "the corrected list is accepted";
    in.arg2 = u"  (7).";
    EXPECT_EQ(APP_TASK_IDS_NORMALISED, SaveApplicationSection(t, in));
    EXPECT_EQ(u"7", in.arg2);
    in.arg2 = u"";
    EXPECT_EQ(APP_EMPTY_TASK_IDS, SaveApplicationSection(t, in));

    // The URL test ignores the scheme's case; other programs are not URLs.
    in = tagAPP_INPUT{};
    // An http address needs a host and a closed bracket around an IPv6 one. A plain program path
    // skips that test, and an empty field is accepted.
    const std::pair<const char16_t*, int> apps[] = {
        {u"HTTPS://example.org/hook?run=1", APP_VALID}, {u"Http://", APP_BAD_URL}, {u"HTTP://[::1", APP_BAD_URL},
        {u"/usr/bin/notify-send", APP_VALID},           {u"", APP_VALID},
    };
    for (const auto& [app, result] : apps) {
        in.app2 = app;
        EXPECT_EQ(result, SaveApplicationSection(t, in)) << std::string(app, app + std::char_traits<char16_t>::length(app));
    }

    // Without waiting for the end there is no exit-code condition.
    in = tagAPP_INPUT{};
    in.waitForEnd = false;
    in.runWhenExitZero = true;
    EXPECT_EQ(APP_VALID, SaveApplicationSection(t, in));
    EXPECT_EQ(0u, t.Application.bRunWhenExitCodeIs0);
    // runWhenExitZero is still true in the input, so the earlier save dropped the condition only
    // in the record. Waiting again brings it back.
    in.waitForEnd = true;
    SaveApplicationSection(t, in);
    EXPECT_EQ(1u, t.Application.bRunWhenExitCodeIs0);

    // An add-on that is no library is refused; none is fine.
    TempDir dir;
    // The file exists and has a library's extension but holds only text, so neither of these is
    // enough to be accepted.
    std::ofstream(dir.Join("addon.so")) << "text";
    in.addOn = WideFromUtf8(dir.Join("addon.so"));
    EXPECT_EQ(APP_BAD_ADDON, SaveApplicationSection(t, in));
    in.addOn.clear();
    EXPECT_EQ(APP_VALID, SaveApplicationSection(t, in));
}
