// The folder restorer: copies files of one finished run back from the
// backup location the run wrote into Folder1, into Folder2 or into the
// folder each file came from. The task log view makes one per task, hands
// it a run's log (engine/TaskLog.h) and a selection of that run's tree,
// and runs Prepare and Restore on a worker thread of its own; Abort comes
// from the view's thread.
//
// The three sides: 0 Folder1, 1 Folder2, 2 the run's backup (its version
// folder or dated zip). The sides' file systems come from the engine's
// factory (engine/SideFactory.h) with the kinds and settings of the task,
// the folders of the log. States, progress, messages and updated items go
// to the ISyncNotify sinks under the observer mutex; the outcome of each
// file goes into its tree item (result) and the restorer's item state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"

class CCryptFileName;
class CErrorMessage;
class ISyncNotify;
struct tagTASK_LOG_HEADER;

// Restore modes.
constexpr DWORD RESTORE_TO_FOLDER1 = 1;
constexpr DWORD RESTORE_TO_FOLDER2 = 2;
constexpr DWORD RESTORE_TO_ORIGINAL = 4;
// The result of a selected file the backup does not hold.
constexpr int32_t RESTORE_NOT_IN_BACKUP = 1168;
// The result of a read-only target the task protects (nothing written).
constexpr int32_t RESTORE_READ_ONLY_KEPT = -2;

// What the restorer knows of a tree item beside its result.
struct tagRESTORE_ITEM {
    uint8_t targets = 0;      // bit 1 side 1, bit 2 side 2
    uint8_t present = 0;      // the backup holds it (a file, or a folder for folders)
    uint8_t restoring = 0;
    uint8_t done = 0;
    int32_t backupError = 0;  // a failed put-back of a local copy into the backup
    uint64_t time = 0;        // the backup's copy (FILETIME, UTC)
    uint64_t size = 0;
    uint32_t attributes = 0;
};

class CFolderRestorer : public IFileSysNotify, public tagSTATISTICS_SET, public IUpdateFile {
public:
    explicit CFolderRestorer(tagSYNC_ITEM* task);
    virtual ~CFolderRestorer();
    CFolderRestorer(const CFolderRestorer&) = delete;
    CFolderRestorer& operator=(const CFolderRestorer&) = delete;

    void AddNotifySink(ISyncNotify* sink);
    void RemoveNotifySink(ISyncNotify* sink);

    // Sets up the three sides for a run's log (zip: the view's zip file
    // system of a zipped backup, not owned, may be null). 1 when ready.
    int Prepare(DWORD mode, tagTASK_LOG_HEADER* log, CSyncFileSys* zip);
    // Restores the selection (items of root's tree; a folder stands for
    // everything below it). 0 without a prepared log, else 1.
    int Restore(DWORD mode, CFileTreeNode* root, const std::vector<CFileTreeItem*>& selection);
    // Stops a restore at the next item and the sides' current transfers.
    void Abort();

    // The backup side seen through its name layer when the log's backup
    // names are encrypted (made once); null otherwise.
    CSyncFileSys* GetBackupNameLayer();
    void ReleaseBackupNameLayer();

    // IUpdateFile: a locally edited copy back to the backup (0), Folder1
    // (1) or Folder2 (2).
    int UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item) override;

    // IFileSysNotify
    uint32_t GetFileSysNotifyMask() override;
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override;
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override;

    virtual void PostStatus(DWORD status, CFileTreeNode* data);
    virtual void NotifyItemUpdate(CFileTreeItem* item, DWORD value1, DWORD value2);
    virtual void NotifyItemRemoved(CFileTreeItem* item);

    // Null for an item the restorer has not met.
    const tagRESTORE_ITEM* GetItemState(const CFileTreeItem* item) const;
    int GetPrepareResult() const { return m_prepareResult; }
    DWORD GetLastStatus() const { return m_lastStatus; }
    tagSIDE_CONTEXT* GetSideContext(int index) { return index >= 0 && index < 3 ? &m_sides[index] : nullptr; }
    CErrorMessage* GetErrorTable() const { return m_errorTable; }

private:
    void CloseFileSystems();
    // Sets a context's file system where Abort may be reading it.
    void SetSideFileSys(tagSIDE_CONTEXT& c, CSyncFileSys* fs);
    DWORD CreateFileSystems();
    DWORD MakeSideFileSystem(int index, CSyncFileSys* crypt);
    DWORD MakeNameLayer(int index);
    int CheckReachable();
    void ScanSelection();
    void ScanSourceFolder(CFileTreeNode* node, const std::u16string& path);
    void NoteBackupEntry(CFileTreeItem* item, int isFolder, uint64_t time, uint64_t size, uint32_t attributes);
    bool LoggedBackupSize(const CFileTreeItem* item, uint64_t* size) const;
    int32_t CheckStoredCopy(CFileTreeItem* item, const std::u16string& source, const tagRESTORE_ITEM& s);
    void CountSelection();
    void CountItem(CFileTreeItem* item);
    int CheckFreeSpace(int ask);
    void RestoreSelection();
    void RestoreFolder(CFileTreeNode* node);
    void RestoreItem(CFileTreeItem* item, int direct);
    int32_t RestoreFile(CSyncFileSys* source, const std::u16string& sourcePath, const tagRESTORE_ITEM& from,
                        int target, CFileTreeItem* item);
    // The item's paths below the restore root on the three sides.
    void GetItemPaths(const CFileTreeItem* item, std::u16string paths[3]) const;
    std::u16string SidePath(int side, const std::u16string& relative) const;
    void ResetProgressClock();
    void ReportPhaseDone();
    void ReportOverall(int force);
    tagRESTORE_ITEM& StateOf(const CFileTreeItem* item) { return m_items[item]; }

    tagSYNC_ITEM* m_task;
    tagTASK_LOG_HEADER* m_log = nullptr;
    CSyncFileSys* m_zip = nullptr;               // the view's, not owned
    tagSIDE_CONTEXT m_sides[3];
    CRITICAL_SECTION m_sideLock;                 // the sides' file systems against Abort
    tagSYNC_SIDE m_sideSettings[3];              // the task's kinds and settings, the log's folders
    CNetLogon m_netLogon;
    CSharedReadWriteFileMngr m_sharedFiles;
    CErrorMessage* m_errorTable = nullptr;       // one reference held
    WCHAR m_password[64] = {};
    WCHAR m_hint[64] = {};
    WCHAR m_noCompressTypes[520] = {};
    int m_nameSide = 0;                          // 1 or 2: the side with encrypted names
    CCryptFileName* m_nameCipher = nullptr;
    CSyncFileSys* m_nameLayer = nullptr;         // held by the side's context
    CCryptFileName* m_backupCipher = nullptr;
    CSyncFileSys* m_backupLayer = nullptr;       // held by side 3's context while in use
    CSyncFileSys* m_backupPlain = nullptr;       // side 3 under its layer

    DWORD m_mode = 0;
    CFileTreeNode* m_root = nullptr;
    std::vector<CFileTreeItem*> m_selection;
    std::map<const CFileTreeItem*, tagRESTORE_ITEM> m_items;

    volatile LONG m_stop = 0;
    int m_ok = 1;
    DWORD m_prepareResult = 0;
    DWORD m_lastStatus = 0;

    std::vector<ISyncNotify*> m_sinks;
    DWORD m_notifyMask = 3;
    HANDLE m_sinkMutex = nullptr;

    // progress
    uint64_t m_clockStart = 0;                   // ms
    uint64_t m_lastReport = 0;
    uint64_t m_fileTotal = 0;
    int m_lastFilePercent = -1;
    int64_t m_lastFileValue = -1;
    uint64_t m_estimateTime = 0;
    uint64_t m_estimateBytes = 0;
    int64_t m_remainingSeconds = -1;
    uint64_t m_completedBytes = 0;               // bytes of the files handled so far
    int m_currentSide = 0;
    std::u16string m_madeFolder[3];              // the folder the last file of each side went into
};
