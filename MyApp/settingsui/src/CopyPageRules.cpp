/*
 * Moves the copy options between a task and the form value that the settings page shows.
 * LoadCopySection fills the form and also corrects the thread settings in the task; the click
 * functions then change the form alone, and SaveCopySection writes it back. A save result of 0
 * means the thread count was over the limit and was lowered in both places, while the other
 * options are stored all the same.
 */
#include "settingsui/CopyPageRules.h"

#include "tasks/SideKinds.h"
#include "settingsui/MyPropertyPage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskOptionRules.h"

namespace {



bool HasFtpLikeSide(const tagSYNC_ITEM& t)
{
    return ((t.General.Side1.dwFileSys | t.General.Side2.dwFileSys) & SIDE_MASK_FTP) != 0;
}

bool FolderTimesApply(const tagSYNC_ITEM& t)
{
    // Folder times need a one-way task with a local or share side at both ends. The save applies
    // the same test, so a box that was hidden cannot store a 1.
    return t.General.iDirection != DIRECTION_BOTH && IsLocalOrShareSideKind(t.General.Side1.dwFileSys) &&
           IsLocalOrShareSideKind(t.General.Side2.dwFileSys);
}

bool EncryptsOrDecryptsOnly(const tagSYNC_ITEM& t) { return t.Encryption.dwEncryptOpt == 3 || t.Encryption.dwEncryptOpt == 4; }

}   // namespace

tagCOPY_FORM LoadCopySection(tagSYNC_ITEM& t)
{
    tagSYNC_COPYOPTIONS& c = t.CopyOptions;
    tagCOPY_FORM f;
    f.folderTimesShown = FolderTimesApply(t);
    f.emptyFolder = c.bCopyEmptyFolder != 0;
    f.protectReadOnly = c.bProtectReadOnly != 0;
    f.verify = c.iVerification != 0;
    f.ntfs = c.bCopyNtfsPermissions != 0;
    f.folderTimes = c.bCopyFolderTimestamp != 0;
    f.retry = c.iRetryCount > 0;
    f.retryCount = PageNumberText(c.iRetryCount);
    f.retryCountEnabled = f.retry;
    f.tempFile = c.bUseTempFile != 0;
    f.resume = c.bResumeFromBreakPoint != 0;
    f.resumeEnabled = f.tempFile;
    const bool possible = CanUseMultipleThreads(&t);
    // Loading writes to the task here, which is why it is not const. A stored count of 1 is left
    // alone but counts as single-threaded: the form shows 0 with the box off.
    if (!possible) {
        c.iNumOfThread = 0;
        c.bNotUseSegments = 1;
    } else if (c.iNumOfThread <= 1) {
        c.bNotUseSegments = 1;
    }
    const bool many = c.iNumOfThread > 1;
    f.threadCount = PageNumberText(many ? c.iNumOfThread : 0);
    f.threads = many;
    f.noSegments = c.bNotUseSegments != 0;
    f.threadsEnabled = possible;
    f.threadCountEnabled = many;
    f.noSegmentsEnabled = many;
    f.noSegmentsShown = many && HasFtpLikeSide(t);
    f.priority = static_cast<int>(c.iPriority);
    return f;
}

void CopyThreadsClicked(const tagSYNC_ITEM& t, tagCOPY_FORM& f)
{
    f.threadCountEnabled = f.threads;
    if (f.threads) {
        // A positive count already typed survives switching on; the default replaces a count of
        // zero or below.
        if (PageUnsignedNumber(f.threadCount) <= 0) f.threadCount = u"8";
        f.noSegmentsShown = f.noSegmentsEnabled = HasFtpLikeSide(t);
    } else {
        f.threadCount = u"0";
        f.noSegmentsShown = f.noSegmentsEnabled = false;
    }
}

void CopyRetryClicked(tagCOPY_FORM& f)
{
    f.retryCountEnabled = f.retry;
    if (f.retry) {
        if (PageUnsignedNumber(f.retryCount) <= 0) f.retryCount = u"3";
    } else {
        f.retryCount = u"0";
    }
}

void CopyTempFileClicked(tagCOPY_FORM& f)
{
    if (!f.tempFile) f.resume = false;
    f.resumeEnabled = f.tempFile;
}

int SaveCopySection(tagSYNC_ITEM& t, tagCOPY_FORM& f)
{
    tagSYNC_COPYOPTIONS& c = t.CopyOptions;
    int valid = 1;
    const bool only = EncryptsOrDecryptsOnly(t);
    // With encryption option 3 or 4 this flag and the next are stored as 0 whatever the form says.
    c.bCopyEmptyFolder = !only && f.emptyFolder ? 1 : 0;
    c.bProtectReadOnly = !only && f.protectReadOnly ? 1 : 0;
    c.bUseTempFile = f.tempFile ? 1 : 0;
    c.iVerification = f.verify ? 1 : 0;
    c.bCopyNtfsPermissions = f.ntfs ? 1 : 0;
    c.bCopyFolderTimestamp = FolderTimesApply(t) && f.folderTimes ? 1 : 0;
    if (f.retry) {
        const long long n = PageUnsignedNumber(f.retryCount);
        // Retries are clamped silently: the result stays 1 and the form keeps the typed text.
        c.iRetryCount = static_cast<uint32_t>(n < 0 ? 0 : n > kCopyRetryLimit ? kCopyRetryLimit : n);
    } else {
        c.iRetryCount = 0;
    }
    if (f.threads) {
        long long n = PageUnsignedNumber(f.threadCount);
        if (n <= 0) n = 1;
        // The lowered count goes into the form too, so saving the same form again succeeds.
        if (n > kCopyThreadLimit) {
            n = kCopyThreadLimit;
            f.threadCount = PageNumberText(n);
            valid = 0;
        }
        c.iNumOfThread = static_cast<uint32_t>(n);
        c.bNotUseSegments = HasFtpLikeSide(t) && f.noSegments ? 1 : 0;
    } else {
        c.iNumOfThread = 0;
        c.bNotUseSegments = 1;
    }
    // A negative priority stands for no choice and keeps the stored one.
    if (f.priority >= 0) c.iPriority = static_cast<uint32_t>(f.priority);
    c.bResumeFromBreakPoint = f.resume ? 1 : 0;
    return valid;
}
