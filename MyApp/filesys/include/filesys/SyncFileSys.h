// The one interface through which the engine, the restorer, the views and
// the browse pages reach any storage: a local folder, a share, an archive,
// a layer stack or a remote back-end. Every kind of target is a class
// derived from CSyncFileSys (a shared base, with CLastError shared too), and
// every implementation marks its members override, so that a drifted
// signature does not build. Nothing here throws: results are codes, details
// stay in the object's CLastError.
#pragma once

#include <cstdint>

#include "foundation/CLastError.h"
#include "platform/wintypes.h"

class CBuf;
class CSharedReadWriteFileMngr;
class CVykPropertyBag;
class CWString;

// Answers of CSyncFileSys::WritesWholeFiles.
constexpr int kWritesWholeNew = 1;
constexpr int kWritesWholeReplace = 2;

// Type codes of GetFileSysType. Callers test bits: 0x1 content encrypted,
// 0x40000000 stored names differ (GetStoredName), 0x80000000 layer stack.
constexpr DWORD FILESYS_LOCAL = 0;
constexpr DWORD FILESYS_ENCRYPTED = 0x1;
constexpr DWORD FILESYS_FTP = 0x2;
constexpr DWORD FILESYS_FRONTPAGE = 0x4;   // OR-ed onto the wrapped code
constexpr DWORD FILESYS_MAPI = 0x8;
constexpr DWORD FILESYS_WINMAIL = 0x10;
constexpr DWORD FILESYS_ZIP = 0x20;
constexpr DWORD FILESYS_SFTP = 0x40;
constexpr DWORD FILESYS_WEBDAV = 0x80;
constexpr DWORD FILESYS_WEBSITE = 0x100;
constexpr DWORD FILESYS_NETSHARE = 0x200;
constexpr DWORD FILESYS_ONEDRIVE = 0x400;
constexpr DWORD FILESYS_GOOGLEDRIVE = 0x800;
constexpr DWORD FILESYS_DROPBOX = 0x1000;
constexpr DWORD FILESYS_S3 = 0x2000;
constexpr DWORD FILESYS_GCS = 0x4000;
constexpr DWORD FILESYS_AZURE = 0x8000;
constexpr DWORD FILESYS_RACKSPACE = 0x10000;
constexpr DWORD FILESYS_AMAZONDRIVE = 0x20000;
constexpr DWORD FILESYS_ONEDRIVE_BIZ = 0x40000;
constexpr DWORD FILESYS_RAID = 0x100000;
constexpr DWORD FILESYS_NAME_LAYER = 0x40000000;   // OR-ed onto the wrapped code
constexpr DWORD FILESYS_LAYER_STACK = 0x80000000;

// Transfer results of fetch, store and verify. Anything not listed is a
// failure: a Win32 error, an HRESULT or an error code of the foundation.
constexpr DWORD TRANSFER_DONE = 0;
constexpr DWORD TRANSFER_WARN_BACKEND = static_cast<DWORD>(-1);
constexpr DWORD TRANSFER_WARN_TIME = static_cast<DWORD>(-7);
constexpr DWORD TRANSFER_WARN_BACKEND2 = static_cast<DWORD>(-8);
constexpr DWORD TRANSFER_SOURCE_KEPT = static_cast<DWORD>(-9);   // a move stored but did not remove: failure
constexpr DWORD TRANSFER_WARN_VERIFY = static_cast<DWORD>(-11);
constexpr DWORD TRANSFER_WARN_SECURITY = static_cast<DWORD>(-12);
constexpr DWORD TRANSFER_WRONG_PASSWORD = static_cast<DWORD>(-13);
constexpr DWORD TRANSFER_DAMAGED = static_cast<DWORD>(-14);
constexpr DWORD TRANSFER_CANCELLED = 1235;   // ERROR_REQUEST_ABORTED

// Success or a warning (the file is in place): layer stacks and the
// transfer helper continue after these and stop after anything else.
constexpr bool IsTransferSuccess(DWORD result)
{
    return result == TRANSFER_DONE || result == TRANSFER_WARN_BACKEND || result == TRANSFER_WARN_TIME ||
           result == TRANSFER_WARN_BACKEND2 || result == TRANSFER_WARN_VERIFY || result == TRANSFER_WARN_SECURITY;
}

// Stage codes of a transfer through a staging file.
constexpr int32_t TRANSFER_STAGE_FETCH = static_cast<int32_t>(0x80000000u);
constexpr int32_t TRANSFER_STAGE_STORE = static_cast<int32_t>(0x90000000u);

struct tagTRANSFER_SLICE {
    int32_t index;
    BYTE flag;
    uint64_t start;
    uint64_t position;
    uint64_t end;   // -1 until known
    int32_t value;
    int32_t extra;   // -1; never copied
};
void InitTransferSlice(tagTRANSFER_SLICE* slice);

// The per-file transfer record: built by the caller, handed by pointer to
// fetch, store and verify.
struct tagTRANSFER_INFO {
    uint32_t attributes;
    int32_t sourceTag;   // low 5 bits of the source item's packed side value
    uint16_t sourceCount;   // its next 15 bits
    int32_t targetTag;
    uint16_t targetCount;
    FILETIME modified;   // the source's last write
    uint64_t size;   // the source's size: progress total, copy method
    uint64_t storedSize;
    uint64_t reservedSize;
    int32_t taskId;
    uint64_t progressContext;   // opaque, handed back in progress records
    int32_t stageCode;
    int32_t stageCount;
    int32_t slicesWanted;
    int32_t progressFlag;
    int32_t allMembers;
    int32_t verify;   // CRC while copying and compare afterwards
    int32_t copySecurity;   // copy the source's owner and access rules
    int32_t sliceCount;
    tagTRANSFER_SLICE* slices;   // owned, sliceCount entries
    uint64_t reserved;
};

// Clears every field (no slice array).
void InitTransferInfo(tagTRANSFER_INFO* info);
// Frees the slice array.
void FreeTransferInfo(tagTRANSFER_INFO* info);
// Every field, with a copy of the slice array of its own; when that copy
// cannot be made the target has no slices (count 0, null).
void CopyTransferInfo(tagTRANSFER_INFO* target, const tagTRANSFER_INFO* source);

// One progress record as the sink receives it.
struct tagFILESYS_PROGRESS {
    uint64_t cookie;
    uint64_t rangeStart;   // start of the slice worked on, 0 for whole-file work
    uint64_t position;   // how far that range has been transferred
    uint64_t total;   // size of the whole transfer
    uint64_t delta;   // bytes since the previous record
    uint64_t context;
    int32_t flag;
    int32_t stage;   // -1 during verification
};

constexpr uint32_t FILESYS_NOTIFY_PROGRESS = 0x2;
constexpr uint32_t FILESYS_NOTIFY_MESSAGES = 0x8;

// The event sink of a file system's owner. The mask is asked on every
// event, so a sink may change it during a transfer.
class IFileSysNotify {
public:
    virtual uint32_t GetFileSysNotifyMask() { return FILESYS_NOTIFY_PROGRESS; }
    virtual void OnFileSysProgress(const tagFILESYS_PROGRESS* record) { (void)record; }
    virtual void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text)
    {
        (void)cookie, (void)level, (void)text;
    }

protected:
    ~IFileSysNotify() = default;   // never destroyed through the interface
};

// The bytes between two progress reports of a transfer of size bytes:
// about 500 reports, 64 KiB to 10 MiB apart; a smaller file at its end.
uint64_t ProgressStep(uint64_t size);

// The callback of EnumFolder: (path, caller flags, listing, its capacity,
// listing result, caller record).
using FILESYS_ENUM_CALLBACK = int (*)(const WCHAR* path, DWORD callerFlags, BYTE* list, int32_t capacity, DWORD result,
                                      int32_t* record);

class CSyncFileSys : public virtual CLastError {
public:
    CSyncFileSys() = default;
    CSyncFileSys(const CSyncFileSys&) = delete;
    CSyncFileSys& operator=(const CSyncFileSys&) = delete;

    // Atomic; Release destroys the object when the count was 1 and then
    // returns 0.
    virtual LONG AddRef();
    virtual LONG Release();
    // Never releases the sink, the manager or the task name: the owner
    // keeps them alive for the object's lifetime.
    ~CSyncFileSys() override = default;

    virtual void SetSharedFileMngr(CSharedReadWriteFileMngr* manager);
    virtual CSharedReadWriteFileMngr* GetSharedFileMngr();
    virtual void SetTaskName(const WCHAR* name);   // not copied
    virtual const WCHAR* GetTaskName();
    virtual void SetPriority(int priority);
    virtual int GetPriority();

    virtual DWORD GetFileSysType() = 0;
    // Nonzero when stored files are ordinary files another file system may
    // open by path (peer and paths of an intended transfer may be null).
    virtual int IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target) = 0;
    virtual int IsLocalStorage() = 0;   // changes are announced to the shell
    virtual int HasVtiCnfFiles() = 0;   // a "_vti_cnf" companion beside each file
    virtual int CanOpenInPlace() = 0;
    // What its StoreFile (fetch 0) or FetchFile (fetch 1), without
    // verification, may leave under the target's name: kWritesWholeNew, a
    // new target appears only whole, so it needs no temporary name of the
    // caller; kWritesWholeReplace, an existing target too keeps its old
    // contents until the new ones are whole, and keeps them when the write
    // fails or stops. 0: neither.
    virtual int WritesWholeFiles(int fetch) { (void)fetch; return 0; }

    virtual int LoadSettings(CVykPropertyBag* settings) = 0;   // nonzero on success
    virtual int Connect() = 0;
    virtual void ClearCache();
    virtual int Flush();   // 1
    virtual int Disconnect() = 0;
    // Callable from another thread while an operation runs: only sets state
    // that the running operation polls.
    virtual void Abort() = 0;
    virtual int IsConnected() = 0;
    virtual WCHAR GetPathSeparator();   // '\'

    // The packed folder list (a malloc'd block the caller frees). Depth 1
    // lists one folder, -1 the subtree where CanListRecursively allows it;
    // flags bit 0: folders only. 0, 3 for a missing folder, or an error.
    virtual DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                             DWORD flags) = 0;
    // Without a callback 0. Else lists the path (depth from record[6],
    // reserved from record[0]), calls back once and returns the listing's
    // result; the callback's answer is not used.
    virtual DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record);
    virtual const WCHAR* FindNamePart(const WCHAR* path) = 0;
    virtual const WCHAR* FindLastSeparator(const WCHAR* path) = 0;   // null when none

    virtual int CanSetFileTime();   // 1
    virtual int CanQueryFileTime();   // 1
    virtual int ListHasExactTimes();   // 1
    // 0 folder by folder; 1 one call lists the subtree; 2 it may, and the
    // walk applies its own depth limit.
    virtual int CanListRecursively(int depth, int maxDepth, int side);   // 0
    virtual int CanResume();   // 1
    virtual int GetServerTimeBias();   // minutes, 0

    // Precision 3: the time is exact. Nonzero when found.
    virtual int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) = 0;
    virtual int ChangeFileTime(const WCHAR* path, const FILETIME* modified) = 0;   // nonzero when set
    virtual int QueryFileSize(const WCHAR* path, ULONGLONG* size) = 0;
    // 1 encrypted-file header (original size), 2 zip (first entry's size),
    // 0 neither (stored size); the size is unchanged when unreadable.
    virtual int GetLogicalSize(const WCHAR* path, ULONGLONG* size) = 0;
    // 0 missing, 1 file, 2 folder; every output may be null.
    virtual int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                              BYTE* precision) = 0;
    // Nonzero when found: the time the side's listing shows for a file. An
    // object store lists when the object was stored and keeps the file's
    // own time beside it, which QueryFileInfo gives; the default is that.
    virtual int QueryListedTime(const WCHAR* path, FILETIME* listed);
    // Around a batch of QueryListedTime calls while nothing is written on
    // the side: a side may answer them from one listing of each folder.
    virtual void BeginListedTimes() {}
    virtual void EndListedTimes() {}
    virtual int ChangeAttributes(const WCHAR* path, DWORD attributes) = 0;
    virtual DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) = 0;
    virtual DWORD MakeFolder(const WCHAR* path) = 0;
    virtual DWORD RemoveFolder(const WCHAR* path) = 0;
    virtual DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) = 0;

    // Transfers: results as above. *resume on entry asks to continue an
    // interrupted transfer; on return 1 means resumable state was left.
    // A nonzero quiet flag suppresses progress.
    virtual DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                            int quiet) = 0;
    virtual DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                            int quiet) = 0;
    // E_NOTIMPL where not offered.
    virtual DWORD VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                             int quiet) = 0;
    // Flags bit 0: the transfer will be verified.
    virtual void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags);   // work = size
    virtual void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags);   // work = size
    virtual DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) = 0;
    virtual DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) = 0;
    // ERROR_PATH_NOT_FOUND (3) counts as removed after a move.
    virtual DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) = 0;
    virtual DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) = 0;   // replaces the target

    virtual CSyncFileSys* GetTopLayer();   // this
    virtual CSyncFileSys* GetBottomLayer();   // this
    virtual int EnableTopLayer(int enable);   // previous state; 0 and nothing changed
    virtual int EnableBottomLayer(int enable);
    virtual void CopyStateFrom(CSyncFileSys* other);   // nothing
    // Mode 1: the name under which the item is stored. The base copies the
    // path unchanged.
    virtual const WCHAR* GetStoredName(const WCHAR* path, CWString& out, int mode, int reserved);
    virtual void SetEventSink(IFileSysNotify* sink, uint64_t cookie);
    virtual IFileSysNotify* GetEventSink();
    virtual void NotifyProgress(uint64_t rangeStart, uint64_t position, uint64_t total, uint64_t delta, int32_t stage,
                                uint64_t context, int32_t flag);
    virtual void NotifyLog(int32_t level, const WCHAR* text);

protected:
    // The record's progress values, taken at the start of every transfer
    // (zeros without a record).
    void TakeProgressValues(const tagTRANSFER_INFO* info);
    // A progress record with the kept context, flag and stage.
    void Progress(uint64_t rangeStart, uint64_t position, uint64_t total, uint64_t delta)
    {
        NotifyProgress(rangeStart, position, total, delta, m_progressStage, m_progressContext, m_progressFlag);
    }

    int32_t m_option = 1;
    CSharedReadWriteFileMngr* m_sharedFileMngr = nullptr;
    const WCHAR* m_taskName = nullptr;
    int32_t m_priority = 0;
    volatile LONG m_refCount = 1;
    IFileSysNotify* m_sink = nullptr;
    uint64_t m_sinkCookie = 0;
    uint64_t m_progressContext = 0;
    int32_t m_progressStage = 0;
    int32_t m_progressFlag = 0;
};
