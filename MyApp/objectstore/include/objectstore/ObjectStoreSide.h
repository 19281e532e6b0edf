// What the four object-store side classes declare alike, written once: the
// creator's setters, the file-system operations whose form is the same in
// every store, the request core's error and wait calls, and the state the
// shared transfer loops (ObjectCore) read. Each class keeps in its own
// header what differs: its type, time abilities, listing extras and the
// store's own requests.
#pragma once

#include <atomic>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "net/RemotePath.h"
#include "tasks/HttpProxyInfo.h"

class CRateLimiter;

// Public: set by the creator before LoadSettings. The single-retry switch
// is the file system's (the cloud RAID sets it on its members).
#define OBJECTSTORE_SIDE_SETTERS                                                 \
    void SetProxy(const CHttpProxyInfo& proxy) { m_proxy = proxy; }              \
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }      \
    void SetSingleRetry(int on) { m_singleRetry = on; }

// Public: the CSyncFileSys operations every store declares the same way.
#define OBJECTSTORE_SIDE_OPERATIONS                                                                            \
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }                          \
    int IsLocalStorage() override { return 0; }                                                                \
    int HasVtiCnfFiles() override { return 0; }                                                                \
    int CanOpenInPlace() override { return 0; }                                                                \
    int LoadSettings(CVykPropertyBag* settings) override;                                                      \
    int Connect() override;                                                                                    \
    int Disconnect() override;                                                                                 \
    void Abort() override;                                                                                     \
    int IsConnected() override;                                                                                \
    WCHAR GetPathSeparator() override { return u'/'; }                                                         \
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags)  \
        override;                                                                                              \
    const WCHAR* FindNamePart(const WCHAR* path) override;                                                     \
    const WCHAR* FindLastSeparator(const WCHAR* path) override;                                                \
    int CanQueryFileTime() override { return 1; }                                                              \
    int CanListRecursively(int, int, int) override { return 1; }                                               \
    int CanResume() override { return 1; }                                                                     \
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;                        \
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;                                  \
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;                                            \
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;                                           \
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,               \
                      BYTE* precision) override;                                                               \
    int ChangeAttributes(const WCHAR*, DWORD) override { return 0; }                                           \
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;                                            \
    DWORD MakeFolder(const WCHAR* path) override;                                                              \
    DWORD RemoveFolder(const WCHAR* path) override;                                                            \
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;                 \
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet)   \
        override;                                                                                              \
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet)   \
        override;                                                                                              \
    DWORD VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override { return E_NOTIMPL; }  \
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;                 \
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;                       \
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;                                \
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;                                     \
    void CopyStateFrom(CSyncFileSys* other) override;                                                          \
    void SetEventSink(IFileSysNotify* sink, uint64_t cookie) override;                                         \
    void SetErrorTable(CErrorMessage* table) override;

// Public: the request core's session, error texts and the wait for a
// running transfer (SendWithRetry stays with each store: its path differs).
#define OBJECTSTORE_REQUEST_CORE                                          \
    DWORD OpenSession();                                                  \
    void CloseSession();                                                  \
    DWORD SetErrorText(const WCHAR* text, const WCHAR* context = nullptr); \
    DWORD SetSystemError(DWORD code, const WCHAR* context = nullptr);     \
    int WaitWhileBusy();                                                  \
    CHttpRequest& Http() { return m_http; }

// Protected: the helpers and flags the shared loops use. m_aborted: an
// Abort ended the call in progress, the next operation reconnects;
// m_ownFiles serves a side without the task's manager. ObjectPath: the
// request path of path's object (folder: of its marker, none for a bucket
// or container), false when it names none.
#define OBJECTSTORE_SIDE_STATE                                                                          \
    friend struct ObjectCore;                                                                           \
    std::u16string Encode(const WCHAR* path, bool trailingSlash);                                       \
    bool ObjectPath(const WCHAR* path, bool folder, std::u16string& request);                           \
    bool BeginOperation();                                                                              \
    DWORD Fail(DWORD code);                                                                             \
    CSharedReadWriteFileMngr* Files() { return m_sharedFileMngr ? m_sharedFileMngr : &m_ownFiles; }     \
    CHttpProxyInfo m_proxy;                                                                             \
    CRateLimiter* m_rateLimiter = nullptr;                                                              \
    INTERNET_PORT m_port = 443;                                                                         \
    int m_protocol = 2;                                                                                 \
    int m_singleRetry = 0;                                                                              \
    std::atomic<int> m_abortState{0};                                                                   \
    std::atomic<bool> m_busy{false};                                                                    \
    std::atomic<bool> m_cancel{false};                                                                  \
    std::atomic<bool> m_closing{false};                                                                 \
    std::atomic<bool> m_aborted{false};                                                                 \
    RemotePathEncoder m_encoder;                                                                        \
    CSharedReadWriteFileMngr m_ownFiles;
