// A file system over another one (the lower file system) that stores
// every file and folder under an encrypted name. Callers see plain paths;
// below the cipher's name root each component is stored under its name
// from CCryptFileName (names too long for one stored name keep their tail
// in the long-name store file of their folder, which listings hide), in
// version folders where the cipher's name form asks for them, and in zip
// mode every stored file name ends in ".zip" (the content layer below then
// keeps each file as a one-entry archive). Stored folders are made on
// demand, at most once per layer while that works.
#pragma once

#include <set>
#include <string>

#include "filesys/SyncFileSys.h"
#include "platform/sync.h"

class CCryptFileName;

class CSyncFileSys_CryptNameLayer final : public virtual CSyncFileSys {
public:
    // mode 0: the "_KE" family, 1: the "_MY" family (the cipher's); the
    // cipher belongs to the caller and outlives the layer; null passes
    // names through unchanged.
    CSyncFileSys_CryptNameLayer(int mode, CCryptFileName* cipher, int decryptOnce, int zipMode);
    ~CSyncFileSys_CryptNameLayer() override;

    virtual void SetNameOptions(int options, int flags);
    // Takes over the caller's reference; null releases the current one.
    virtual void SetLowerFileSys(CSyncFileSys* lower);
    virtual CSyncFileSys* GetLowerFileSys();
    // Renames a stored file still under its plain name to its encrypted
    // name, and back.
    virtual DWORD EncryptStoredName(const WCHAR* plainPath);
    virtual DWORD DecryptStoredName(const WCHAR* plainPath);
    // The stored path without making folders (".zip" added in zip mode).
    int GetStoredPath(const WCHAR* plainPath, std::u16string* stored);
    // The plain name of one stored name (zip mode: its ".zip" dropped).
    int DecodeStoredName(const WCHAR* storedName, std::u16string* plain);

    DWORD GetLastErrorCode() override;
    DWORD GetFileSysType() override;
    int IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target) override;
    int IsLocalStorage() override;
    int HasVtiCnfFiles() override;
    int CanOpenInPlace() override;
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Flush() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    void SetPriority(int priority) override;
    void SetEventSink(IFileSysNotify* sink, uint64_t cookie) override;
    WCHAR GetPathSeparator() override;
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override;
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
    const WCHAR* GetStoredName(const WCHAR* path, CWString& out, int mode, int reserved) override;

private:
    // Plain to stored: each component below the name root encrypted. With
    // makeFolders the stored parent folders (and version folders) are made.
    // A folder path gets no ".zip". 0 when a name cannot be encrypted.
    int EncodePath(const WCHAR* plain, std::u16string* stored, bool makeFolders, bool isFile);
    bool EnsureFolder(const std::u16string& stored);
    DWORD NotFound(const std::u16string& stored, DWORD result);
    bool IsStoreFileName(const WCHAR* name) const;
    // Lists one stored folder into the packed list, names decrypted.
    DWORD ListStored(const std::u16string& folder, BYTE*& folders, int32_t& folderCapacity, BYTE*& files,
                     int32_t& fileCapacity, DWORD flags, bool inVersionFolder);
    void SaveNames();

    int m_mode;
    CCryptFileName* m_cipher;
    int m_decryptOnce;
    int m_zipMode;
    int m_options = 1;
    int m_flags = 0;
    volatile LONG m_cancel = 0;
    CSyncFileSys* m_lower = nullptr;
    CRITICAL_SECTION m_lock;
    std::set<std::u16string> m_madeFolders;   // stored folders known to exist
};
