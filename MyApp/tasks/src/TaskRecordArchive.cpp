// The writing direction of the legacy reader's record, at the newest
// version: every row whose condition that version meets, in stream order.
#include "tasks/TaskRecordArchive.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/SecretProtection.h"
#include "tasks/LegacyFields.h"
#include "tasks/LegacyLists.h"
#include "tasks/LegacyTask.h"
#include "tasks/SyncItem.h"

namespace {

// Atomic, so the getter and the setter below can be called from different threads without a lock.
std::atomic<uint32_t> g_revision{kTaskRecordRevision};

// Low half first, then high: together the eight bytes of one 64-bit time in the archive's field
// order.
void WriteFileTime(CLegacyArchive& ar, const FILETIME& t)
{
    ar.WriteU32(t.dwLowDateTime);
    ar.WriteU32(t.dwHighDateTime);
}

// u32 length, the protected bytes, zeros to a multiple of 4.
bool WritePassword(CLegacyArchive& ar, const WCHAR* text)
{
    // A null or empty password is a zero length alone, with no data and no padding after it.
    if (!text || !text[0]) {
        ar.WriteU32(0);
        return true;
    }
    size_t n = 0;
    while (text[n]) ++n;
    // Room for the text with its terminator, two bytes a character, and 16 more: 5 characters give
    // 28 bytes. size goes in as the capacity and comes back as the length used, which is what gets
    // written. On failure nothing has been written for this field yet.
    std::vector<BYTE> data((n + 1) * 2 + 16);
    DWORD size = static_cast<DWORD>(data.size());
    if (!ProtectSecretString(text, data.data(), &size) || size == 0) return false;
    ar.WriteU32(size);
    ar.Write(data.data(), size);
    static constexpr BYTE zeros[4] = {};
    // The outer modulo matters when the size is already a multiple of 4: 30 bytes need (4 - 2) % 4
    // = 2 zeros, while 32 need (4 - 0) % 4 = 0 and not 4.
    ar.Write(zeros, (4 - size % 4) % 4);
    return true;
}

// The element form: records, then the pool with every text.
template <class T, class Header>
void WriteList(CLegacyArchive& ar, const CVarArray<T>& list, Header header)
{
    const int n = list.GetCount();
    // An empty list is just its zero count; the pool's own count is left out as well.
    ar.WriteCount(static_cast<uint64_t>(n));
    if (n == 0) return;
    std::vector<uint8_t> pool;
    for (int i = 0; i < n; ++i) {
        const T* item = list.GetAt(i);
        // The caller writes the fields peculiar to its list first; the three words that follow are
        // common to both lists.
        header(*item);
        ar.WriteU32(0);   // placeholder
        ar.WriteU32(item->varData.dataSize);
        // The pool's size before this item's bytes are added is the item's offset. Two items of 10
        // and 6 bytes get offsets 0 and 10, and the pool ends at 16.
        ar.WriteU32(static_cast<uint32_t>(pool.size()));
        const auto* bytes = static_cast<const uint8_t*>(item->varData.data);
        // An item without data still takes up its declared size, filled with zeros, so that the
        // offsets of the items after it stay right.
        if (bytes) pool.insert(pool.end(), bytes, bytes + item->varData.dataSize);
        else pool.resize(pool.size() + item->varData.dataSize);
    }
    ar.WriteCount(pool.size());
    ar.Write(pool.data(), pool.size());
}

} // namespace

uint32_t GetTaskRecordRevision() { return g_revision; }
void SetTaskRecordRevision(uint32_t revision) { g_revision = revision; }

// The record has no field names, so position and width are all that identify a value: moving,
// adding or resizing one row shifts everything after it. The one false return is a password that
// could not be protected, and by then the archive already holds the first part of the record.
bool WriteTaskRecordArchive(CLegacyArchive& ar, const tagSYNC_ITEM* t)
{
    // Header
    ar.Write(&t->guid, sizeof t->guid);
    ar.WriteU32(static_cast<uint32_t>(t->bActive));
    WriteFileTime(ar, t->ftLast);
    ar.WriteU8(0);
    ar.WriteU16(LEGACY_ARCHIVE_MARKER);
    ar.WriteU8(static_cast<uint8_t>(t->Delete.bDetectMoveFile));
    ar.WriteU8(static_cast<uint8_t>(t->Delete.bDeleteTargetOnly));
    ar.WriteU8(static_cast<uint8_t>(t->VSS.bVSSCheckOpen));
    ar.WriteU8(0);   // the legacy FTP firewall flag
    ar.WriteU8(static_cast<uint8_t>(t->VSS.bUseVolumeShadowCopy));

    // Filter
    const tagSYNC_FILTER& f = t->Filter;
    ar.WriteU32(f.bDesignatedTimeRange);
    ar.WriteU32(f.iTimeType);
    WriteFileTime(ar, f.ftFrom);
    WriteFileTime(ar, f.ftTo);
    ar.WriteU32(f.bBackupNoChanged);
    ar.WriteU32(f.bExclude);
    ar.WriteU32(f.bIncludeDir);

    // General
    const tagSYNC_GENERAL& g = t->General;
    ar.WriteU32(static_cast<uint32_t>(g.iDirection));
    ar.WriteU32(t->CopyOptions.bProtectReadOnly);
    ar.WriteU32(t->CopyOptions.bCopyEmptyFolder);
    ar.WriteU32(static_cast<uint32_t>(t->Delete.bDeleteEmptyFolder));
    ar.WriteU32(t->Rename.bCopyToSameDirectory);
    ar.WriteString(g.Side1.szDevice);
    ar.WriteString(g.Side2.szDevice);
    ar.WriteString(g.Side1.szFolder);
    ar.WriteString(g.Side2.szFolder);
    ar.WriteString(g.szTaskName);
    ar.WriteU32(g.bAutoName);
    ar.WriteU32(g.dwTaskID);
    ar.WriteString(f.szTypes);
    // A constant, not taken from the kinds of the two sides. It is what allows the FTP settings to
    // be left out below.
    ar.WriteU32(LEGACY_LOCAL);

    // Encryption (no FTP settings for a local kind). The reader tests the
    // backup flag before it has read it, so only the option decides.
    const tagSYNC_ENCRYPTION& e = t->Encryption;
    ar.WriteU32(e.dwEncryptOpt);
    // With the option at 0 none of these fields is in the stream. The password field depends on
    // bRememberPassword too; without it not even a zero length is written.
    if (e.dwEncryptOpt) {
        ar.WriteU32(e.bRememberPassword);
        ar.WriteString(e.szCryptDes);
        ar.WriteString(e.szNoCompressTypes);
        if (e.bRememberPassword && !WritePassword(ar, e.szCryptPassword)) return false;
    }

    // Network logons of both sides (none), no service logon.
    ar.WriteU32(0);
    ar.WriteU32(0);
    ar.WriteU32(0);

    // Delete and schedule
    const tagSYNC_DELETE& d = t->Delete;
    // Deleting old files has no flag of its own in this record and is folded into the mode: with
    // bDeleteOldFiles set and DeleteMode2 at 0 the value is 3. A nonzero DeleteMode2 is written as
    // it is, whether the flag is set or not.
    ar.WriteU32(d.bDeleteOldFiles && d.DeleteMode2 == 0 ? 3 : d.DeleteMode2);
    ar.WriteU32(d.DeleteMode);
    ar.WriteU32(d.iOldDays);
    const tagSYNC_SCHEDULE& s = t->Schedule;
    ar.WriteU32(s.ScheduleMode);
    ar.WriteU16(s.wType);
    ar.WriteU8(static_cast<uint8_t>(s.wMinB));
    ar.WriteU8(static_cast<uint8_t>(s.wHourB));
    ar.WriteU16(s.wMinInterval);
    ar.WriteDouble(s.dNextStartTime);
    ar.WriteU8(static_cast<uint8_t>(s.wRunCount));
    ar.WriteU8(0);
    ar.WriteU16(s.wStartDelay);
    ar.WriteU32(s.dwDayWord);

    // Backup and log
    const tagSYNC_BACKUP& b = t->Backup;
    ar.WriteU32(static_cast<uint32_t>(b.bBackup));
    ar.WriteU32(static_cast<uint32_t>(b.bEncryptBackup));
    ar.WriteU32(b.dwSubFolderMode);
    ar.WriteU32(t->CopyOptions.iRetryCount);
    // Of the backup side only the folder goes into the record, neither its kind nor its
    // properties.
    ar.WriteString(b.SideB.szFolder);
    ar.WriteU32(static_cast<uint32_t>(t->Log.bLog));
    ar.WriteU32(static_cast<uint32_t>(t->Log.iMaxLogDays));
    ar.WriteU32(static_cast<uint32_t>(t->Statistics.nOK));
    ar.WriteU32(static_cast<uint32_t>(t->Statistics.nFail));
    ar.WriteU32(t->dwLastError);

    // Lists
    const tagSYNC_EXCLUDEINCLUDE& x = t->ExcludeInclude;
    ar.WriteU32(x.bFirstLevelFolderOnly);
    ar.WriteString(x.szExcludeSub);
    // Four single bytes and the name offset make 8 bytes ahead of the 12 common ones, so an
    // exclusion record is 20 bytes long. The zero byte completes the first group of four.
    WriteList(ar, x.ExclusionList, [&](const tag_EXCLUSION_ITEM& item) {
        ar.WriteU8(item.IsFolder);
        ar.WriteU8(item.IsInclude);
        ar.WriteU8(item.flags);
        ar.WriteU8(0);
        ar.WriteU32(item.nameOffset);
    });
    ar.WriteU32(x.bIgnoreReparsePoint);
    ar.WriteU32(t->Rename.bAttachNumber);
    // Here one word precedes the common fields, which makes a record of 16 bytes.
    WriteList(ar, t->Rename.RenameList,
              [&](const tag_RENAME_ITEM& item) { ar.WriteU32(static_cast<uint32_t>(item.nOldSize)); });

    // Application
    const tagSYNC_APPLICATION& a = t->Application;
    ar.WriteU32(a.bWaitForAppEnd);
    // The exit code flag takes up a byte only when the task waits for the program.
    if (a.bWaitForAppEnd) ar.WriteU8(static_cast<uint8_t>(a.bRunWhenExitCodeIs0));
    ar.WriteString(a.szApp1);
    ar.WriteString(a.szArg1);
    ar.WriteString(a.szApp2);
    ar.WriteString(a.szArg2);
    // Present only if the second program or its argument has text; with both empty the field is
    // absent, not zero.
    if (a.szApp2[0] || a.szArg2[0]) ar.WriteU32(static_cast<uint32_t>(a.iRunTaskIDs));
    ar.WriteString(a.szAddonDLL);

    // Log and mail, full backup, copy options
    const tagSYNC_LOG& l = t->Log;
    ar.WriteU32(static_cast<uint32_t>(l.bSaveLogFile));
    ar.WriteU32(l.iMaxPreservingDays);
    ar.WriteU32(l.bSendMail);
    ar.WriteU32(l.iMailLogCondition);
    ar.WriteString(l.szLogFile);
    ar.WriteString(l.szSubject);
    ar.WriteString(l.szAddress);
    ar.WriteU32(b.dwFullBackupMinutes);
    ar.WriteU32(b.iMaxPreservingDays);
    ar.WriteU32(static_cast<uint32_t>(t->CopyOptions.bUseTempFile));
    ar.WriteU32(static_cast<uint32_t>(t->CopyOptions.bResumeFromBreakPoint));
    ar.WriteU64(t->ftLastFullBack);

    // Tail
    ar.WriteU32(l.bOnlyExportFailedItems);
    ar.WriteU8(static_cast<uint8_t>(a.bRunWhenHaveFile));
    ar.WriteU16(f.wPastDays);
    ar.WriteU8(static_cast<uint8_t>(t->CopyOptions.iNumOfThread));
    ar.WriteU8(0);
    ar.WriteU8(static_cast<uint8_t>(f.bIgnoreDstDifference));
    ar.WriteString(t->VSS.pszWriters);
    ar.WriteU32(b.bZipBackup);
    ar.WriteU32(f.bOnlyScanSourceFolder);
    ar.WriteU32(static_cast<uint32_t>(f.iIgnoreChangedInSeconds));
    ar.WriteU32(f.bNoCopyLargeFileAtDaytime);
    ar.WriteU32(f.dwLargeFileSizeMB);
    const tagSYNC_BANDWIDTHLIMIT& w = t->BandwidthLimit;
    ar.WriteU32(static_cast<uint32_t>(w.bLimitSpeed));
    // The block is present only with the limit on: three words and two runs of 48 half-hour
    // values, 12 + 192 = 204 bytes. Set 1 comes before set 0 in both pairs, so the order must not
    // be tidied up.
    if (w.bLimitSpeed) {
        ar.WriteU32(static_cast<uint32_t>(w.lMaxKbLimit1));
        ar.WriteU32(static_cast<uint32_t>(w.lMaxKbLimit0));
        ar.WriteU32(w.dwNoLimitDays);
        for (uint16_t v : w.wPercentLimits1) ar.WriteU16(v);
        for (uint16_t v : w.wPercentLimits0) ar.WriteU16(v);
    }
    ar.WriteU16(f.wPastMins);
    // Any nonzero value is written as 1.
    ar.WriteU32(e.bEncryptName ? 1 : 0);
    ar.WriteU32(t->CopyOptions.iVerification);
    ar.WriteU32(t->CopyOptions.iPriority);
    ar.WriteU32(b.bBackupNewFile);
    return true;
}
