/*
 * Releases the contents of a task and copies one task onto another, field by field. CopySyncItem
 * takes over settings, identity and run state alike, with one encryption marker as the exception.
 * As the fields are listed by hand, a new member of the task is not copied until it gets a line
 * there.
 */
#include "tasks/SyncItem.h"

#include <cstring>

// Empties the parts in place and leaves the task object itself allocated. Members outside these
// five parts keep their values.
void tagSYNC_ITEM::FreeContents()
{
    Rename.RenameList.RemoveAll();
    VSS.SetDefaults();
    DestroyTaskExclusionOptions(&ExcludeInclude);
    DestroyTaskBackupOptions(&Backup);
    DestroyTaskGeneralOptions(&General);
}

// Does nothing when either task is null or both are the same one. Owner and guid are taken over
// too, so the target carries the source's identity afterwards.
void CopySyncItem(tagSYNC_ITEM* dst, const tagSYNC_ITEM* src)
{
    if (!dst || !src || dst == src) return;
    dst->owner = src->owner;
    dst->General = src->General;
    dst->Backup = src->Backup;
    // This part and VSS are copied through their own methods, unlike the neighbours that use
    // assignment.
    dst->ExcludeInclude.CopySettingsFrom(src->ExcludeInclude);
    dst->Filter = src->Filter;
    dst->CopyOptions = src->CopyOptions;
    dst->VSS.CopyFrom(src->VSS);
    dst->Rename = src->Rename;
    // An edited task keeps its own marker of the older encrypted-file form.
    const int32_t asVyk = dst->Encryption.bAsVYK;
    dst->Encryption = src->Encryption;
    // The assignment above replaced the whole part, so the value saved before it is put back: a
    // target with 1 and a source with 0 ends with 1.
    dst->Encryption.bAsVYK = asVyk;
    dst->Delete = src->Delete;
    dst->Schedule = src->Schedule;
    dst->BandwidthLimit = src->BandwidthLimit;
    dst->Log = src->Log;
    dst->Application = src->Application;
    dst->Misc = src->Misc;
    dst->iTaskKind = src->iTaskKind;
    dst->guid = src->guid;
    dst->bActive = src->bActive;
    dst->bServiceTask = src->bServiceTask;
    dst->uOwnerUid = src->uOwnerUid;
    dst->ftLast = src->ftLast;
    dst->ftLastFullBack = src->ftLastFullBack;

    // From here on it is the state of a run. A target that is itself running would lose its own
    // engine, thread and progress values to those of the source.
    dst->dwStatus = src->dwStatus;
    dst->bShellTask = src->bShellTask;
    dst->dwStartArg1 = src->dwStartArg1;
    dst->dwStartArg2 = src->dwStartArg2;
    dst->dwLastError = src->dwLastError;
    // Fixed buffers are copied at full size, whatever the length of the text in them.
    std::memcpy(dst->szLastError, src->szLastError, sizeof dst->szLastError);
    dst->dwSpeedLimitNow = src->dwSpeedLimitNow;
    dst->iPriorityNow = src->iPriorityNow;
    dst->iRunDirection = src->iRunDirection;
    dst->bSingleFolderRun = src->bSingleFolderRun;
    dst->pEngine = src->pEngine;
    dst->pShellFileList = src->pShellFileList;
    dst->pThread = src->pThread;
    dst->bSuspended = src->bSuspended;
    dst->bByScheduler = src->bByScheduler;
    dst->bRunStarted = src->bRunStarted;
    dst->bStartFlag = src->bStartFlag;
    dst->bHasLog = src->bHasLog;
    dst->nRetryRound = src->nRetryRound;
    std::memcpy(dst->szVersionFolder, src->szVersionFolder, sizeof dst->szVersionFolder);
    std::memcpy(dst->szResultFile, src->szResultFile, sizeof dst->szResultFile);
    dst->Statistics = src->Statistics;
    std::memcpy(dst->dwPrevCarried, src->dwPrevCarried, sizeof dst->dwPrevCarried);
    dst->nPrevCount = src->nPrevCount;
    dst->nPrevCountThreshold = src->nPrevCountThreshold;
    dst->uPrevCountSize = src->uPrevCountSize;
    dst->uPrevCountSize2 = src->uPrevCountSize2;
    dst->nProgress = src->nProgress;
    dst->nPhase0 = src->nPhase0;
    dst->nPhase1 = src->nPhase1;
    dst->nPhase2 = src->nPhase2;
    dst->nPhase3 = src->nPhase3;
    dst->pNotifyWindow = src->pNotifyWindow;
    dst->pFileView = src->pFileView;
    dst->pLogView = src->pLogView;
    dst->pMonitorList = src->pMonitorList;
    dst->bBusy = src->bBusy;
    dst->nModalDepth = src->nModalDepth;
    dst->iRunBy = src->iRunBy;
}
