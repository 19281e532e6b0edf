// The cloud RAID file system: every user file is compressed, encrypted,
// cut into rows and spread over the data members by their position tables,
// and the parity member gets the XOR of their shares, so a file still
// reads when one data member lost its member file. Each member is driven
// by a worker thread of its own (CSyncFileSys_RaidThread); the RAID posts
// the same job to every member and waits, so members work in parallel.
// Members are local folders and network shares, and every remote kind
// whose back-end the program registered (SetRaidMemberFactory); other
// kinds are refused with a clear error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesys/CloudRaid.h"
#include "filesys/CloudRaidFolders.h"
#include "filesys/FileTree.h"
#include "filesys/SyncFileSys.h"
#include "foundation/CryptData.h"

// Worker results that are no job result.
constexpr DWORD RAID_JOB_QUEUED = static_cast<DWORD>(-1);
constexpr DWORD RAID_JOB_UNKNOWN = static_cast<DWORD>(-2);

constexpr const WCHAR* kRaidNoMemberText = u"Invalid RAID setting (Set one file system at least).";
constexpr const WCHAR* kRaidEncryptFailedText = u"Failed to encrypt data.";

// Job kinds (the worker runs every kind the same way: the job's action
// over the member's back-end).
enum RAID_JOB_KIND : int {
    RAID_JOB_CONNECT = 1,
    RAID_JOB_LIST = 2,
    RAID_JOB_QUERY = 3,
    RAID_JOB_CHANGE_TIME = 4,
    RAID_JOB_STORE = 6,
    RAID_JOB_FETCH = 7,
    RAID_JOB_REMOVE_FILE = 9,
    RAID_JOB_RENAME = 11,
    RAID_JOB_MAKE_FOLDER = 12,
    RAID_JOB_MAKE_FOLDER_TREE = 13,
    RAID_JOB_REMOVE_FOLDER = 14,
    RAID_JOB_LOAD_TABLE = 15,
    RAID_JOB_WRITE_TABLE = 16,
};

class CSyncFileSys_RaidThread;

// A member's entry of an item is the item's extra record of the member's
// position (tree side number position + 3): presence bits 0-2 of state and
// bit 6 once written or fetched for a member in rebuild; time, member-file
// size (size) and user-file size (secondSize) as the member lists them;
// request bits in value; the status in the low and the secondary status
// in the high half of word (-1 after a reset: nothing to do).
constexpr uint32_t RAID_REQUEST_STORE = 0x1;
constexpr uint32_t RAID_REQUEST_FETCH = 0x2;
constexpr uint32_t RAID_REQUEST_REMOVE = 0x4;
constexpr uint32_t RAID_REQUEST_FETCH_SECOND = 0x40;   // fetch in the secondary pass
constexpr uint8_t RAID_ENTRY_PRESENT = 0x7;
constexpr uint8_t RAID_ENTRY_REBUILT = 0x40;
constexpr DWORD RAID_STATUS_TO_DO = 1;
DWORD GetRaidEntryStatus(const tagEXTRA_RECORD* entry, bool secondary);
void SetRaidEntryStatus(tagEXTRA_RECORD* entry, bool secondary, DWORD status);
// Still to do or failed: nonzero and none of the answers that end a job
// for good (-1, -7, -8, -11, -12).
bool IsRaidStatusOpen(DWORD status);

// What a member rebuild did.
struct tagRAID_REBUILD_RESULT {
    uint64_t files = 0;     // user files whose member files were put back
    uint64_t folders = 0;   // folders made on members
    uint64_t bytes = 0;     // member-file bytes stored
    uint64_t failed = 0;    // files or folders still missing on a member
};

// Back-ends of members that are neither local folders nor shares come from
// the program's side factory, which sits above this library: the program
// installs this hook where it registers its side kinds. Until then, and
// for a kind nobody registered, such members are refused as not available.
struct tagRAID_MEMBER_FACTORY {
    // A new back-end of the member's kind (a task side kind code) with one
    // reference, or null when no back-end of that kind is registered.
    CSyncFileSys* (*construct)(DWORD memberKind);
    // The kind's own set-up before its settings are loaded (proxy or
    // firewall copies); may be null.
    void (*prepare)(CSyncFileSys* fileSys, DWORD memberKind, CVykPropertyBag* settings);
};
void SetRaidMemberFactory(const tagRAID_MEMBER_FACTORY* factory);   // null removes it

// A member kind's own step once its back-end loaded the member's settings:
// it may write values back into them (an FTP client keeps its server's
// certificate thumbprint as "Adv.CertThumbprint"), which the member's
// later connections use. Installed where the kind registers; null removes.
using RaidMemberLoaded = void (*)(CSyncFileSys* fileSys, CVykPropertyBag* settings);
void SetRaidMemberLoaded(DWORD memberKinds, RaidMemberLoaded hook);

// What the member workers call back on their own threads.
class CSyncFileSys_RaidCallback {
public:
    virtual int GetNotifyMask() { return 2; }
    virtual void OnMemberMessage(int position, int32_t level, const WCHAR* text) { (void)position, (void)level, (void)text; }
    virtual void OnMemberProgress(const tagFILESYS_PROGRESS* record, CSyncFileSys_RaidThread* worker)
    {
        (void)record, (void)worker;
    }
    virtual void OnMemberJobDone(int kind, DWORD result, int position) { (void)kind, (void)result, (void)position; }

protected:
    ~CSyncFileSys_RaidCallback() = default;
};

// One member: its back-end, a queue of at most 16 jobs run in order on the
// worker's thread, and the results of the 16 jobs finished last.
class CSyncFileSys_RaidThread final : public IFileSysNotify {
public:
    using Action = std::function<DWORD(CSyncFileSys_RaidThread& worker)>;

    // The owning RAID hands its task name, shared-file manager, error
    // table and priority to the member's back-end.
    CSyncFileSys_RaidThread(CSyncFileSys_RaidCallback* owner, int position, const CSetting_RAID& member,
                            CSyncFileSys* raid);
    ~CSyncFileSys_RaidThread();
    CSyncFileSys_RaidThread(const CSyncFileSys_RaidThread&) = delete;
    CSyncFileSys_RaidThread& operator=(const CSyncFileSys_RaidThread&) = delete;

    // 1 when queued; a stopped worker refuses every job (0).
    int PostJob(uint32_t number, int kind, Action action);
    // RAID_JOB_QUEUED while queued or running, the result, or RAID_JOB_UNKNOWN.
    DWORD GetJobStatus(uint32_t number);
    DWORD WaitJob(uint32_t number);
    // Ends the thread after the running job; the worker then takes no jobs.
    int Stop();
    void Abort();

    // Worker-side helpers, valid on the worker's thread.
    DWORD EnsureConnected();
    CSyncFileSys* Backend() { return m_backend; }
    // The member's path of a RAID path, in the back-end's separators.
    std::u16string MapPath(const WCHAR* raidPath) const;
    int Position() const { return m_position; }
    bool IsParity() const { return m_isParity; }
    DWORD SideType() const { return m_sideType; }
    // A copy of the member's target settings as the worker holds them.
    void CopySettings(CVykPropertyBag& out);

    uint32_t GetFileSysNotifyMask() override { return 63; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override;
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override;

private:
    struct Job {
        uint32_t number;
        int kind;
        Action action;
        DWORD result;
    };
    void Run();
    DWORD Connect();
    // The member failed to connect for text: the code of text in the RAID's
    // error table (ERROR_NOT_SUPPORTED without one).
    DWORD Fail(const std::u16string& text);

    CSyncFileSys_RaidCallback* m_owner;
    int m_position;
    bool m_isParity;
    DWORD m_sideType;
    CVykPropertyBag m_settings;
    std::u16string m_root;
    CSyncFileSys* m_raid;
    CSyncFileSys* m_backend = nullptr;
    int m_state = 0;   // 0 not connected, 2 connected, 3 failed
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_pending;
    std::deque<Job> m_done;
    std::thread m_thread;
    bool m_stopped = false;
};

class CSyncFileSys_RAID final : public CSyncFileSys_RaidCallback, public virtual CSyncFileSys {
public:
    CSyncFileSys_RAID();
    ~CSyncFileSys_RAID() override;

    DWORD GetFileSysType() override { return FILESYS_RAID; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 0; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }

    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;

    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override;
    // The per-member enumeration: every member's own listing of path,
    // converted to user names (member files by their user name, time and
    // size, of two versions the later; the member-file size as size, the
    // user-file size as logical size; the root's store file once), handed
    // to each member by member (one at a time) with the member's side
    // number, position + 3, the numbering of a tree item's member entries.
    // EnumFolder stays the one merged listing every file system gives.
    using MemberListing = std::function<void(int sideNumber, BYTE* list, int32_t capacity, DWORD result)>;
    DWORD EnumMembers(const WCHAR* path, const MemberListing& each);
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    // 0 when any member lists folder by folder, 2 when one may list a
    // subtree, else 1 (every member lists a whole subtree in one call).
    int CanListRecursively(int depth, int maxDepth, int side) override;
    int CanResume() override { return 0; }   // every store splits anew

    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int ChangeAttributes(const WCHAR* path, DWORD attributes) override;   // the read-only mark
    DWORD QueryCurrentFolder(WCHAR*, DWORD) override { return static_cast<DWORD>(E_NOTIMPL); }
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;

    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override
    {
        return static_cast<DWORD>(E_NOTIMPL);
    }
    void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;

    void OnMemberMessage(int position, int32_t level, const WCHAR* text) override;
    // A member back-end's transfer record: its bytes count into the running
    // store's or fetch's progress.
    void OnMemberProgress(const tagFILESYS_PROGRESS* record, CSyncFileSys_RaidThread* worker) override;

    // The table records of the members' store files ("_KV_Store.bin"):
    // tables[i] receives member position i's (left empty for a deleted
    // member or one whose record cannot be read; "Invalid Data Table." for
    // a damaged one). E_INVALIDARG when count is below the member count or
    // tables is null, E_OUTOFMEMORY when a member has no worker; else 0 or
    // the error once more members failed than there are parity members.
    DWORD RunOnAllRaidMembers(int count, CRAID_SettingStore* tables);
    // Writes every member's store file from the member list: the data
    // member count, the member's parity flag, guid and position table.
    DWORD StoreTables();

    // The member rebuild: every member of mask (bit i: position i) gets
    // each folder, store file and file version it lacks; a file's member
    // file is put together from the other members' files (the parity XOR)
    // and stored on that member alone. 0 when every one is in place,
    // else the last error; result counts what was done. The folders are
    // listed first; progress then follows the files' bytes.
    using RebuildProgress = std::function<void(uint64_t done, uint64_t total)>;
    DWORD RebuildMembers(uint32_t mask, tagRAID_REBUILD_RESULT* result = nullptr, const RebuildProgress& progress = {});

    // Split and join over the cache folder (member files of one user file,
    // piece digits 0 .. d-1 for the data members, d for the parity member).
    DWORD SplitToRaidMembers(const WCHAR* source, std::u16string& cacheName);
    // A data member file that fails the content check is rebuilt from the
    // parity file; the member is logged under shownName (or cacheName).
    DWORD JoinRaidMembers(const WCHAR* target, const WCHAR* cacheName, const WCHAR* shownName = nullptr);
    // Cache folder + the member-file name of the path's name part, digit 0.
    DWORD MakeCacheName(const WCHAR* path, const FILETIME& time, uint64_t size, std::u16string& out) const;

    int DataMembers() const { return m_dataCount; }
    int WritingMembers() const { return m_writeCount; }
    // Threads running for the members (0 after Disconnect or a refused load).
    int WorkerCount() const;
    // The target settings member position's worker holds (values its
    // back-end wrote back included); 0 without that worker.
    int GetMemberSettings(int position, CVykPropertyBag& out);

private:
    struct tagJOIN_OUTCOME {
        bool retryable = false;   // failed in the rows with every member file usable
    };
    // One join; forced >= 0 takes that data member's file as missing.
    DWORD JoinPass(const WCHAR* target, const WCHAR* cacheName, int forced, tagJOIN_OUTCOME* outcome);
    struct tagREBUILD_FILE {
        std::u16string path;
        CFileTreeItem* item;
    };
    // Lists path into node (its items' entries per member), makes the
    // folders and store files that members of mask lack and collects the
    // files to rebuild.
    DWORD RebuildFolder(const std::u16string& path, CFileTreeNode& node, uint32_t mask, tagRAID_REBUILD_RESULT& result,
                        std::vector<tagREBUILD_FILE>& files, int depth);
    // The file's missing member files for the members whose entries of
    // item ask for a store, from the members whose entries ask for a
    // secondary fetch; entries and statuses updated.
    DWORD RebuildFile(const std::u16string& path, CFileTreeItem* item, const FILETIME& time, uint64_t size,
                      tagRAID_REBUILD_RESULT& result);
    // Piece digit of the cache name from the other pieces: the XOR of
    // their chunks, row by row.
    DWORD MakeMissingPiece(const std::u16string& cacheName, int digit);
    DWORD WriteMemberTable(CSyncFileSys_RaidThread& w);
    // The member's other versions of the user file whose member file is
    // memberName go (the new one stays).
    static void RemoveOtherVersions(CSyncFileSys_RaidThread& w, const std::u16string& memberName);
    // The size of the member's file of that version of the user file at
    // RAID path: from the folder cache, else asked of the member; 0 when
    // neither knows it. Members read exactly that many bytes, so a guess
    // (the user size / d) would cut their files short.
    uint64_t MemberFileSize(CSyncFileSys_RaidThread& w, const WCHAR* path, const FILETIME& time, uint64_t size);
    uint32_t NextJob();
    // Posts action to every worker that pred accepts and waits; failures
    // beyond the parity count fail the whole.
    DWORD RunOnMembers(int kind, const std::function<bool(int position)>& pred,
                       const CSyncFileSys_RaidThread::Action& action);
    DWORD WaitForJob(uint32_t number, const std::vector<int>& posted);
    // Members in piece order: data members in list order, then the parity member.
    std::vector<int> PieceOrder() const;
    int ParityCount() const { return m_members.FindParity() >= 0 ? 1 : 0; }
    void RemoveCacheFiles(const std::u16string& cacheName, int pieces);
    DWORD SetError(const WCHAR* text);
    std::u16string DataFileName();

    std::mutex m_lock;
    std::atomic<int> m_aborted{0};
    CRaidMemberList m_members;
    int m_dataCount = 0;
    int m_writeCount = 0;
    std::vector<std::unique_ptr<CSyncFileSys_RaidThread>> m_workers;
    std::u16string m_cacheFolder;
    // The members' folder listings in user names, shared by the workers.
    CRaidFolderCache* m_folderCache = nullptr;
    std::atomic<uint32_t> m_jobNumber{1};
    CCryptDataAES m_cipher;
    std::mutex m_cipherLock;   // one transfer at a time uses the cipher
    bool m_splitProgress = false;   // the running store reports its progress

    // The running transfer's progress, told in the user file's bytes: the
    // split or join and every member's upload or download count as work,
    // so the record moves once through the whole of it. Member reports
    // arrive on the workers' threads.
    void BeginProgress(uint64_t total, uint64_t work);
    void SetProgressWork(uint64_t work);
    void AddProgress(uint64_t units);
    void EndProgress(bool complete);
    std::mutex m_progressLock;
    bool m_progressActive = false;
    uint64_t m_progressTotal = 0, m_progressWork = 0, m_progressDone = 0, m_progressReported = 0;
};

// The pass phrase appended to every RAID password (existing RAID data was
// written with it; a setting may replace it).
extern const char16_t* const kRaidDefaultPassPhrase;
