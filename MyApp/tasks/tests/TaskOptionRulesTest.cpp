/*
 * Checks the rules that bring a task's option pages into line with its two sides, its direction
 * and its encryption mode, and the helpers that pick a backup folder, decide on shadow copies and
 * realtime runs, and look for a camera folder. The tests build a task in memory through MakeTask,
 * change a few fields, call one rule function and read the fields back. The larger tables first
 * load the task with non-default values through SetEverything, so that a kept value and a reset
 * one can be told apart. Wherever a side's folder is rewritten by hand and the outcome depends on
 * its location, the root path is resolved again before the rule runs.
 */
#include "tasks/TaskOptionRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SafeText.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"
#include "foundation/AttributedText.h"

namespace {

// Builds a task from two side kinds and folders. Direction 0 runs from Folder1 to Folder2, 1 runs
// the other way and 2 is two-way; the rules below depend on which side is the source.
std::unique_ptr<tagSYNC_ITEM> MakeTask(DWORD kind1, const std::u16string& folder1, DWORD kind2,
                                       const std::u16string& folder2, int direction = 0)
{
    auto task = std::make_unique<tagSYNC_ITEM>();
    task->General.Side1.dwFileSys = kind1;
    SafeCopyW(task->General.Side1.szFolder, folder1.c_str(), kSideFolderSize);
    task->General.Side2.dwFileSys = kind2;
    SafeCopyW(task->General.Side2.szFolder, folder2.c_str(), kSideFolderSize);
    task->General.iDirection = direction;
    // Remote sides get a server each, with different names, so two remote sides never share one.
    if (kind1 & SIDE_MASK_REMOTE) task->General.Side1.Property.SetString("szServer", u"one.example.org");
    if (kind2 & SIDE_MASK_REMOTE) task->General.Side2.Property.SetString("szServer", u"two.example.org");
    // Must come last: the root paths are worked out from the values filled in above.
    task->General.ResolveRootPaths();
    return task;
}

// Turns plain text into attributed cells, one per character plus one for the terminator, so "a*"
// needs 3 cells.
std::vector<uint32_t> Pattern(const std::u16string& text)
{
    std::vector<uint32_t> cells(text.size() + 1);
    ToAttributedText(text.c_str(), -1, cells.data(), static_cast<int>(cells.size()), 0, 0);
    return cells;
}

// Settings that every page's reset undoes.
void SetEverything(tagSYNC_ITEM* t)
{
    t->ExcludeInclude.AddItem(u"*.tmp", 0, 0, 0);
    t->ExcludeInclude.bFirstLevelFolderOnly = 1;
    SafeCopyW(t->ExcludeInclude.szExcludeSub, u"\\cache\\", 1024);
    SafeCopyW(t->Filter.szTypes, u"*.doc", 520);
    t->Filter.bBackupNoChanged = 1;
    t->CopyOptions.iNumOfThread = 8;
    t->CopyOptions.iRetryCount = 9;
    t->VSS.bUseVolumeShadowCopy = 1;
    // A reset must bring this pointer back to null, not merely to an empty string.
    t->VSS.pszWriters = WcsDup(u"w");
    t->Encryption.bEncryptName = 1;
    // The exception among these settings: the row that resets every page still expects 2 here.
    t->Encryption.iEncryptDecryptOnce = 2;
    t->Backup.bEncryptBackup = 1;
    // Both vectors are temporaries that live until the end of this statement, so the pointers are
    // good for the duration of the call only.
    t->Rename.AddRenameRule(Pattern(u"a*").data(), Pattern(u"b*").data(), 0);
    // Mirror is also what a one-way task has after a reset, so this field alone can't show that
    // the page was reset. DeleteMode2 and iOldDays (5 here, 90 after a reset) can.
    t->Delete.DeleteMode = DELETE_MIRROR;
    t->Delete.DeleteMode2 = 1;
    t->Delete.iOldDays = 5;
    // All three triggers are on, so each row can show which ones survive. With a local source and
    // no removable side, timed and realtime stay; with an FTP source only timed does.
    t->Schedule.ScheduleMode = SCHEDULE_TIMED | SCHEDULE_REALTIME | SCHEDULE_ON_DEVICE;
    t->Schedule.wMinInterval = 30;
    t->BandwidthLimit.bLimitSpeed = 1;
    t->BandwidthLimit.wPercentLimits0[0] = 1;
    // Logging is on after a reset, so it is turned off here to make the reset visible.
    t->Log.bLog = 0;
    t->Log.iMaxLogDays = 3;
    SafeCopyW(t->Application.szApp1, u"/bin/true", 260);
    SafeCopyW(t->Application.szAddonDLL, u"addon.so", 260);
    t->Application.iRunTaskIDs = 1;
}

// Null and empty both read as empty text, which keeps a null field from crashing a comparison.
// Where the difference matters, the raw pointer is compared instead.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

} // namespace

// Covers both ways the backup page is handled: a reset picks a new default folder or turns backup
// off, while a plain check only objects to a folder that can't be used.
TEST(AdjustTaskOptions, BackupFollowsTheSides)
{
    // A remote side: no backup.
    auto ftp = MakeTask(SIDE_LOCAL, u"/home/ann/Data", SIDE_FTP, u"/pub");
    ftp->Backup.bBackup = 1;
    SafeCopyW(ftp->Backup.SideB.szFolder, u"/old", kSideFolderSize);
    // Returns true although backup is switched off: with reset on, that is an ordinary result and
    // not a rejected setting.
    EXPECT_TRUE(AdjustTaskOptions(ftp.get(), PAGE_BACKUP, 1, true));
    EXPECT_EQ(0, ftp->Backup.bBackup);
    EXPECT_EQ(u"", Text(ftp->Backup.SideB.szFolder));

    // Two local sides: a backup beside Folder1.
    struct Case {
        DWORD kind1;
        std::u16string folder1;
        DWORD kind2;
        std::u16string folder2;
        // Empty means that no side can hold a backup, so backup must end up off.
        std::u16string backup;
    };
    const Case cases[] = {
        {SIDE_LOCAL, u"/home/ann/Data/", SIDE_LOCAL, u"/media/usb/Data", u"/home/ann/Data.bak/"},
        {SIDE_LOCAL, u"D:\\Data\\", SIDE_SHARE, u"\\\\nas\\d", u"D:\\Data.bak\\"},
        {SIDE_ZIP, u"/a/x.zip", SIDE_SHARE, u"\\\\nas\\share\\d", u"\\\\nas\\share\\d.bak\\"},
        {SIDE_ZIP, u"/a/x.zip", SIDE_OUTLOOK, u"Inbox", u""},   // neither can hold backups
    };
    for (const Case& c : cases) {
        auto task = MakeTask(c.kind1, c.folder1, c.kind2, c.folder2);
        // Differs from the default on purpose, so the per-day value checked below can only come
        // from the reset. That holds even for the row that ends without a backup.
        task->Backup.dwSubFolderMode = SUBFOLDER_PER_RUN;
        EXPECT_TRUE(AdjustTaskOptions(task.get(), PAGE_BACKUP, 1, true));
        EXPECT_EQ(c.backup, Text(task->Backup.SideB.szFolder)) << U8(c.folder1);
        EXPECT_EQ(c.backup.empty() ? 0 : 1, task->Backup.bBackup) << U8(c.folder1);
        EXPECT_EQ(SUBFOLDER_PER_DAY, task->Backup.dwSubFolderMode);
        if (!c.backup.empty()) {
            EXPECT_EQ(IsLocalOrShareSideKind(c.kind1) ? c.kind1 : c.kind2, task->Backup.SideB.dwFileSys);
            EXPECT_EQ(c.backup, Text(task->Backup.SideB.szRootPath));   // resolved for the new folder
        }
    }

    // Without reset a backup inside a synchronised folder is switched off.
    auto inside = MakeTask(SIDE_LOCAL, u"/home/ann/Data", SIDE_LOCAL, u"/media/usb/Data");
    inside->Backup.bBackup = 1;
    inside->Backup.bEncryptBackup = 1;
    SafeCopyW(inside->Backup.SideB.szFolder, u"/home/ann/Data/.versions", kSideFolderSize);
    inside->Backup.SideB.ResolveRootPath();
    // False reports that a setting had to be switched off. The second call below returns true
    // because the first one already corrected the task.
    EXPECT_FALSE(AdjustTaskOptions(inside.get(), 0, -1, false));
    EXPECT_EQ(0, inside->Backup.bBackup);
    EXPECT_EQ(0, inside->Backup.bEncryptBackup);
    EXPECT_TRUE(AdjustTaskOptions(inside.get(), 0, -1, false));   // already off: nothing to report

    // This folder starts with the same text as /home/ann/Data but is its sibling, not inside it. A
    // bare prefix comparison would wrongly turn backup off here.
    SafeCopyW(inside->Backup.SideB.szFolder, u"/home/ann/Data.bak", kSideFolderSize);
    // Without this the root path would still be that of the .versions folder.
    inside->Backup.SideB.ResolveRootPath();
    inside->Backup.bBackup = 1;
    EXPECT_TRUE(AdjustTaskOptions(inside.get(), 0, -1, false));
    EXPECT_EQ(1, inside->Backup.bBackup);
}

// Each row starts from the same fully changed task, so an expected value is either the one from
// SetEverything (kept) or the default (reset): 8 or 0 threads, 5 or 90 days, 3 or 60 log days.
TEST(AdjustTaskOptions, PagesFollowTheKindsDirectionAndMode)
{
    using Check = std::function<void(const tagSYNC_ITEM&)>;
    struct Case {
        const char* name;
        DWORD kind1, kind2;
        int direction;
        bool reset;
        // Optional; runs after SetEverything, so what it sets is what the rules see. Null skips
        // it.
        std::function<void(tagSYNC_ITEM*)> setup;
        Check check;
    };
    const Case cases[] = {
        {"two-way keeps no rename rules and never mirrors", SIDE_LOCAL, SIDE_LOCAL, 2, false, nullptr,
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(0, t.Rename.GetRuleCount());
             EXPECT_EQ(DELETE_FROM_OTHER, t.Delete.DeleteMode);
             EXPECT_EQ(0u, t.Delete.DeleteMode2);
             // Still 5: without reset only the forbidden delete modes are corrected, and the rest
             // of the page is left alone.
             EXPECT_EQ(5u, t.Delete.iOldDays);
             EXPECT_EQ(0u, t.Filter.bBackupNoChanged);
             EXPECT_EQ(0u, t.VSS.bUseVolumeShadowCopy);   // no shadow copy both ways
         }},
        {"two-way with reset does not mirror either", SIDE_LOCAL, SIDE_LOCAL, 2, true, nullptr,
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(DELETE_FROM_OTHER, t.Delete.DeleteMode);
             // 90 shows that the page really was reset, yet the mode is not the mirror that a
             // one-way reset gives.
             EXPECT_EQ(90u, t.Delete.iOldDays);
         }},
        {"one-way keeps what was set", SIDE_LOCAL, SIDE_SHARE, 0, false, nullptr,
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(1, t.Rename.GetRuleCount());
             EXPECT_EQ(DELETE_MIRROR, t.Delete.DeleteMode);
             EXPECT_EQ(1u, t.Delete.DeleteMode2);
             EXPECT_EQ(1u, t.VSS.bUseVolumeShadowCopy);
             EXPECT_EQ(u"w", Text(t.VSS.pszWriters));
             EXPECT_EQ(8u, t.CopyOptions.iNumOfThread);
             EXPECT_EQ(1u, t.ExcludeInclude.bFirstLevelFolderOnly);
             EXPECT_EQ(2, t.Encryption.iEncryptDecryptOnce);
             // Neither side remote: no speed limit. Realtime allowed, no device trigger.
             EXPECT_EQ(0u, t.BandwidthLimit.bLimitSpeed);
             EXPECT_EQ(SCHEDULE_TIMED | SCHEDULE_REALTIME, t.Schedule.ScheduleMode);
             EXPECT_EQ(u"/bin/true", Text(t.Application.szApp1));
         }},
        {"a remote target keeps the speed limit; realtime needs a local source", SIDE_FTP, SIDE_LOCAL, 0, false, nullptr,
         [](const tagSYNC_ITEM& t) {
             // With direction 0 the FTP side is the source. One remote side is enough to keep the
             // limit, while realtime and shadow copy are both lost.
             EXPECT_EQ(1u, t.BandwidthLimit.bLimitSpeed);
             EXPECT_EQ(SCHEDULE_TIMED, t.Schedule.ScheduleMode);
             EXPECT_EQ(0u, t.VSS.bUseVolumeShadowCopy);
         }},
        {"realtime from Folder2 when it is local", SIDE_FTP, SIDE_LOCAL, 1, false, nullptr,
         [](const tagSYNC_ITEM& t) { EXPECT_EQ(SCHEDULE_TIMED | SCHEDULE_REALTIME, t.Schedule.ScheduleMode); }},
        {"encrypting in place resets the later pages", SIDE_LOCAL, SIDE_LOCAL, 0, false,
         [](tagSYNC_ITEM* t) { t->Encryption.dwEncryptOpt = ENCRYPT_IN_PLACE; },
         [](const tagSYNC_ITEM& t) {
             // Reset is off in this row, yet Rename and the pages checked after it return to their
             // defaults, because the mode itself calls for it.
             EXPECT_EQ(0, t.Rename.GetRuleCount());
             EXPECT_EQ(DELETE_MIRROR, t.Delete.DeleteMode);
             EXPECT_EQ(0u, t.Delete.DeleteMode2);
             EXPECT_EQ(90u, t.Delete.iOldDays);
             EXPECT_EQ(0u, t.Schedule.ScheduleMode);
             EXPECT_EQ(15, t.Schedule.wMinInterval);
             EXPECT_EQ(0u, t.BandwidthLimit.bLimitSpeed);
             EXPECT_EQ(0xFFFF, t.BandwidthLimit.wPercentLimits0[0]);
             EXPECT_EQ(1, t.Log.bLog);
             EXPECT_EQ(60, t.Log.iMaxLogDays);
             EXPECT_EQ(u"", Text(t.Application.szApp1));
             // Pages before Rename keep their settings, the encryption too.
             EXPECT_EQ(8u, t.CopyOptions.iNumOfThread);
             EXPECT_EQ(1u, t.Encryption.bEncryptName);
             EXPECT_EQ(0u, t.VSS.bUseVolumeShadowCopy);   // no shadow copy for it
         }},
        {"reset of every page", SIDE_LOCAL, SIDE_LOCAL, 0, true, nullptr,
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(0, t.ExcludeInclude.GetItemCount());
             EXPECT_EQ(0u, t.ExcludeInclude.bFirstLevelFolderOnly);
             EXPECT_EQ(u"", Text(t.ExcludeInclude.szExcludeSub));
             EXPECT_EQ(u"*.*", Text(t.Filter.szTypes));
             EXPECT_EQ(0u, t.CopyOptions.iNumOfThread);
             EXPECT_EQ(3u, t.CopyOptions.iRetryCount);
             // Compared as a pointer, since Text would let an empty string pass as well.
             EXPECT_EQ(nullptr, t.VSS.pszWriters);
             EXPECT_EQ(0u, t.Encryption.bEncryptName);
             EXPECT_EQ(2, t.Encryption.iEncryptDecryptOnce);   // kept
             EXPECT_EQ(0, t.Backup.bEncryptBackup);
             EXPECT_EQ(0, t.Rename.GetRuleCount());
             EXPECT_EQ(DELETE_MIRROR, t.Delete.DeleteMode);
             EXPECT_EQ(0u, t.Schedule.ScheduleMode);
             EXPECT_EQ(u"", Text(t.Application.szAddonDLL));
             EXPECT_EQ(0, t.Application.iRunTaskIDs);
         }},
        {"Outlook side", SIDE_OUTLOOK, SIDE_LOCAL, 0, false, [](tagSYNC_ITEM* t) { t->Filter.bExclude = 1; t->bServiceTask = 1; },
         [](const tagSYNC_ITEM& t) {
             // The mail side forces its own file type over *.doc even without a reset, and also
             // clears the exclude flag, the rename rules and the service flag. The thread count
             // stays, unlike in the Windows Mail row, where 8 drops to 0.
             EXPECT_EQ(u"*.msg", Text(t.Filter.szTypes));
             EXPECT_EQ(0u, t.Filter.bExclude);
             EXPECT_EQ(0, t.Rename.GetRuleCount());
             EXPECT_EQ(0, t.bServiceTask);
             EXPECT_EQ(8u, t.CopyOptions.iNumOfThread);
         }},
        {"Windows Mail side", SIDE_LOCAL, SIDE_WINDOWS_MAIL, 0, false, nullptr,
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(u"*.eml", Text(t.Filter.szTypes));
             EXPECT_EQ(0u, t.CopyOptions.iNumOfThread);
             EXPECT_FALSE(CanUseMultipleThreads(&t));
         }},
        {"a shell task logs nothing and renames nothing", SIDE_LOCAL, SIDE_LOCAL, 0, false,
         [](tagSYNC_ITEM* t) { t->bShellTask = 1; },
         [](const tagSYNC_ITEM& t) {
             EXPECT_EQ(0, t.Log.bLog);
             // Still 3, so logging is switched off without resetting the rest of its page.
             EXPECT_EQ(3, t.Log.iMaxLogDays);
             EXPECT_EQ(0, t.Rename.GetRuleCount());
             EXPECT_EQ(u"", Text(t.Application.szApp1));
             EXPECT_EQ(0, t.Application.iRunTaskIDs);
         }},
        {"numbered or flat copies delete nothing", SIDE_LOCAL, SIDE_LOCAL, 0, false,
         [](tagSYNC_ITEM* t) { t->Rename.bAttachNumber = 1; },
         [](const tagSYNC_ITEM& t) { EXPECT_EQ(DELETE_NOTHING, t.Delete.DeleteMode); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two folders are siblings, so neither lies inside the other.
        auto task = MakeTask(c.kind1, u"/tmp/tvx-adjust/one", c.kind2, u"/tmp/tvx-adjust/two", c.direction);
        SetEverything(task.get());
        if (c.setup) c.setup(task.get());
        // The second argument is the first page and the third a page count; 100 is enough to reach
        // the Application page. Corrections made without reset still return true here.
        EXPECT_TRUE(AdjustTaskOptions(task.get(), 1, 100, c.reset));
        c.check(*task);
    }
}

TEST(AdjustTaskOptions, OnlyThePagesAskedFor)
{
    // Two-way on purpose: had the Rename or Delete page been included, the rule and the mirror
    // mode would be gone. Finding them intact proves that those pages were not touched.
    auto task = MakeTask(SIDE_LOCAL, u"/tmp/a", SIDE_LOCAL, u"/tmp/b", 2);
    SetEverything(task.get());
    EXPECT_TRUE(AdjustTaskOptions(task.get(), PAGE_VSS, 2, true));   // VSS and Encryption
    EXPECT_EQ(nullptr, task->VSS.pszWriters);
    EXPECT_EQ(0u, task->Encryption.bEncryptName);
    EXPECT_EQ(1, task->Rename.GetRuleCount());
    EXPECT_EQ(DELETE_MIRROR, task->Delete.DeleteMode);
    EXPECT_EQ(u"*.doc", Text(task->Filter.szTypes));
    // Starts at a page that comes after Rename; a count of 5 must not wrap round to earlier pages,
    // so the rename rule survives.
    EXPECT_TRUE(AdjustTaskOptions(task.get(), PAGE_APPLICATION, 5, true));
    EXPECT_EQ(u"", Text(task->Application.szApp1));
    EXPECT_EQ(1, task->Rename.GetRuleCount());
}

// A shadow copy needs a one-way task whose source is local or a share, and is refused for
// encrypting or decrypting in place. Realtime needs such a source too, but in a two-way task
// either side will do: FTP with a share qualifies, FTP with S3 does not. Encrypting into Folder2
// restricts neither.
TEST(TaskOptionDecisions, ShadowCopyAndRealtimeBySourceSide)
{
    struct Case {
        DWORD kind1, kind2;
        int direction;
        uint32_t encrypt;
        bool shadow, realtime;
    };
    const Case cases[] = {
        {SIDE_LOCAL, SIDE_FTP, 0, 0, true, true},      {SIDE_SHARE, SIDE_FTP, 0, 0, true, true},
        {SIDE_FTP, SIDE_LOCAL, 0, 0, false, false},    {SIDE_FTP, SIDE_LOCAL, 1, 0, true, true},
        {SIDE_LOCAL, SIDE_LOCAL, 2, 0, false, true},   {SIDE_FTP, SIDE_SHARE, 2, 0, false, true},
        {SIDE_FTP, SIDE_S3, 2, 0, false, false},       {SIDE_ZIP, SIDE_LOCAL, 0, 0, false, false},
        {SIDE_LOCAL, SIDE_LOCAL, 0, ENCRYPT_IN_PLACE, false, true},
        {SIDE_LOCAL, SIDE_LOCAL, 0, DECRYPT_IN_PLACE, false, true},
        {SIDE_LOCAL, SIDE_LOCAL, 0, ENCRYPT_FOLDER2, true, true},
    };
    for (const Case& c : cases) {
        auto task = MakeTask(c.kind1, u"/a", c.kind2, u"/b", c.direction);
        task->Encryption.dwEncryptOpt = c.encrypt;
        EXPECT_EQ(c.shadow, CanUseShadowCopy(task.get())) << c.kind1 << " " << c.kind2 << " " << c.direction;
        EXPECT_EQ(c.realtime, IsRealtimeAllowed(task.get())) << c.kind1 << " " << c.kind2 << " " << c.direction;
    }
    // Folders on the system's own disks and shares by name are no removable media.
    auto task = MakeTask(SIDE_LOCAL, u"/tmp", SIDE_SHARE, u"\\\\nas\\share");
    EXPECT_FALSE(HasRemovableSide(task.get()));
}

// The base folder is Folder1 if it is local or a share; further down come the cases where neither
// side qualifies and the backup side's own kind decides.
TEST(SetDefaultBackupFolder, BesideTheLocalSide)
{
    struct Case {
        DWORD kind1;
        std::u16string folder1;
        // With zip on, the result is a backup.zip inside the .bak folder instead of the folder
        // itself.
        bool zip;
        std::u16string backup;
    };
    const Case cases[] = {
        {SIDE_LOCAL, u"D:\\Data\\", false, u"D:\\Data.bak\\"},
        {SIDE_LOCAL, u"D:\\Data\\", true, u"D:\\Data.bak\\backup.zip"},
        {SIDE_LOCAL, u"/home/ann/Data", false, u"/home/ann/Data.bak/"},
        {SIDE_LOCAL, u"/home/ann/Data/", true, u"/home/ann/Data.bak/backup.zip"},
        {SIDE_SHARE, u"\\\\nas\\share\\", false, u"\\\\nas\\share.bak\\"},
        {SIDE_LOCAL, u"D:\\", false, u"D:\\.bak\\"},   // a drive root keeps its separator
    };
    for (const Case& c : cases) {
        // Folder2 is remote, so only Folder1 can serve as the base.
        auto task = MakeTask(c.kind1, c.folder1, SIDE_FTP, u"/pub");
        EXPECT_TRUE(SetDefaultBackupFolder(task.get(), c.zip)) << U8(c.folder1);
        // A closing separator on the input makes no difference: /home/ann/Data gives
        // /home/ann/Data.bak/, ending in the kind of separator the folder already uses.
        EXPECT_EQ(c.backup, Text(task->Backup.SideB.szFolder)) << U8(c.folder1);
        EXPECT_EQ(1, task->Backup.bBackup);
        EXPECT_EQ(c.kind1, task->Backup.SideB.dwFileSys);
    }

    // On with a folder already: nothing changes.
    auto set = MakeTask(SIDE_LOCAL, u"/home/ann/Data", SIDE_LOCAL, u"/b");
    set->Backup.bBackup = 1;
    SafeCopyW(set->Backup.SideB.szFolder, u"/elsewhere", kSideFolderSize);
    EXPECT_TRUE(SetDefaultBackupFolder(set.get(), false));
    EXPECT_EQ(u"/elsewhere", Text(set->Backup.SideB.szFolder));

    // No local side and Folder2 of another kind: the backup side's own folder.
    auto remote = MakeTask(SIDE_FTP, u"/a", SIDE_S3, u"/b");
    // The backup side has no usable folder yet, so there is nothing to build on and backup stays
    // off.
    EXPECT_FALSE(SetDefaultBackupFolder(remote.get(), false));
    EXPECT_EQ(0, remote->Backup.bBackup);
    remote->Backup.SideB.dwFileSys = SIDE_LOCAL;
    SafeCopyW(remote->Backup.SideB.szFolder, u"/backups/", kSideFolderSize);
    EXPECT_TRUE(SetDefaultBackupFolder(remote.get(), false));
    // The side's own folder is treated like any other base: /backups/ loses its closing separator,
    // then gains .bak and a new one. The root path follows, though only the folder was written
    // above.
    EXPECT_EQ(u"/backups.bak/", Text(remote->Backup.SideB.szFolder));
    EXPECT_EQ(u"/backups.bak/", Text(remote->Backup.SideB.szRootPath));

    // Folder2 an archive of the backup's kind: an archive beside it, never
    // the synchronised archive itself.
    auto archive = MakeTask(SIDE_FTP, u"/a", SIDE_ZIP, u"/home/ann/x.zip");
    archive->General.Side2.Property.SetString("szZipFile", u"/home/ann/x.zip");
    archive->Backup.SideB.dwFileSys = SIDE_ZIP;
    EXPECT_TRUE(SetDefaultBackupFolder(archive.get(), true));
    // The suffix goes before the extension and without a dot of its own: x.zip becomes xbak.zip.
    // The folder and the szZipFile property must name the same archive.
    EXPECT_EQ(u"/home/ann/xbak.zip", Text(archive->Backup.SideB.szFolder));
    EXPECT_EQ(u"/home/ann/xbak.zip", Text(archive->Backup.SideB.Property.GetString("szZipFile")));
    EXPECT_EQ(SIDE_ZIP, archive->Backup.SideB.dwFileSys);
    EXPECT_EQ(-2, archive->General.Side2.CompareLocation(archive->Backup.SideB));

    auto beside = MakeTask(SIDE_FTP, u"/a", SIDE_ZIP, u"/home/ann/x.zip");
    beside->General.Side2.Property.SetString("szZipFile", u"/home/ann/x.zip");
    beside->Backup.SideB.dwFileSys = SIDE_ZIP;
    EXPECT_TRUE(SetDefaultBackupFolder(beside.get(), false));
    // Without zip the archive's name is dropped and .bak is added to the folder that holds it. The
    // side therefore changes from archive to local and carries no properties.
    EXPECT_EQ(u"/home/ann/.bak/", Text(beside->Backup.SideB.szFolder));
    EXPECT_EQ(SIDE_LOCAL, beside->Backup.SideB.dwFileSys);
    EXPECT_EQ(0, beside->Backup.SideB.Property.GetCount());

    // A folder that leaves no room for ".bak": refused, nothing changed.
    auto full = MakeTask(SIDE_LOCAL, u"/" + std::u16string(256, u'x'), SIDE_FTP, u"/p");
    EXPECT_FALSE(SetDefaultBackupFolder(full.get(), false));
    EXPECT_EQ(0, full->Backup.bBackup);
    EXPECT_EQ(u"", Text(full->Backup.SideB.szFolder));
}

TEST(FindCameraFolder, NeedsAPictureFolderAtTheVolumeRoot)
{
    TempDir dir;
    // Filled beforehand so the test can see that a failed search empties the buffer and leaves no
    // old path behind.
    WCHAR out[260] = u"stale";
    const std::u16string folder = WideFromUtf8(dir.Path());
    // The volume of a temporary folder holds no DCIM folder.
    EXPECT_EQ(0, FindCameraFolder(folder.c_str(), out));
    EXPECT_EQ(u"", Text(out));
    // A network path and a null folder both count as not found; only the return value is checked
    // for these.
    EXPECT_EQ(0, FindCameraFolder(u"\\\\camera\\card", out));
    EXPECT_EQ(0, FindCameraFolder(nullptr, out));
}
