// Several file systems stacked into one: transfers pass through every
// layer (index 0 the top, nearest the caller; the last the bottom, nearest
// the storage), each stage writing a staging file in the temporary folder
// for the next, with a resume entry per stage in the top layer's shared
// file manager; every other operation goes to the base layer alone. The
// engine stacks the content-encrypting file system on a remote back-end.
#pragma once

#include <vector>

#include "filesys/SyncFileSys.h"

struct tagFILESYSLAYER {
    CSyncFileSys* fileSys;   // a reference held by the stack
    int32_t enabled;
};

class CSyncFileSysLayers : public virtual CSyncFileSys {
public:
    CSyncFileSysLayers() = default;
    ~CSyncFileSysLayers() override;

    // Appends the file system below the others and takes over the caller's
    // reference; with isBase it also becomes the base (a layer already in
    // the stack is not added twice). 0 for null.
    virtual int AddLayer(CSyncFileSys* fileSys, int isBase);
    // Set by settings load, connect, disconnect and abort.
    virtual int IsActivated();

    LONG AddRef() override;
    LONG Release() override;
    void SetSharedFileMngr(CSharedReadWriteFileMngr* manager) override;
    CSharedReadWriteFileMngr* GetSharedFileMngr() override;
    void SetPriority(int priority) override;
    void SetEventSink(IFileSysNotify* sink, uint64_t cookie) override;
    DWORD GetLastErrorCode() override;

    DWORD GetFileSysType() override;
    int IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target) override;
    int IsLocalStorage() override;
    int HasVtiCnfFiles() override;
    int CanOpenInPlace() override;
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    WCHAR GetPathSeparator() override;
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override;
    DWORD EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback, int32_t* record) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int CanSetFileTime() override;
    int CanQueryFileTime() override;
    int ListHasExactTimes() override;
    int CanListRecursively(int depth, int maxDepth, int side) override;
    int CanResume() override;
    int GetServerTimeBias() override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int QueryListedTime(const WCHAR* path, FILETIME* listed) override;
    int ChangeAttributes(const WCHAR* path, DWORD attributes) override;
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;
    CSyncFileSys* GetTopLayer() override;
    CSyncFileSys* GetBottomLayer() override;
    int EnableTopLayer(int enable) override;
    int EnableBottomLayer(int enable) override;

private:
    // Fetch (store false) or store through every layer; see the header.
    DWORD Transfer(bool store, const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                   int quiet);

    std::vector<tagFILESYSLAYER> m_layers;
    CSyncFileSys* m_base = nullptr;
    int32_t m_activated = 0;
};
