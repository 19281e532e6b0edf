// The file system of local folders (and, through the share file system,
// of folders on network shares). Fetch and store are the same copy between
// two paths: files below 1 MiB through CopyLocalFile, larger ones (and
// transfers without a record) in 1 MiB blocks. Every copy is written under
// a temporary name beside the target and renamed into place only when it
// is complete; a failed or cancelled copy leaves that partial file for the
// next copy with the resume flag and nothing under the target's name.
#pragma once

#include <string>

#include "filesys/SyncFileSys.h"
#include "foundation/PropertyBag.h"

// Not final: the share file system and the content-encrypting file system
// build on it.
class CSyncFileSysBasic : public virtual CSyncFileSys {
public:
    CSyncFileSysBasic() = default;
    ~CSyncFileSysBasic() override = default;

    // The copy of files below 1 MiB: CopyLocalFile with this object's
    // progress and cancel flag.
    virtual DWORD CopyLocal(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume, int quiet);

    DWORD GetFileSysType() override;
    int IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target) override;
    int IsLocalStorage() override;
    int HasVtiCnfFiles() override;
    int CanOpenInPlace() override;
    int WritesWholeFiles(int fetch) override;
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Flush() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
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

    // The folder the side's task names: every write below it reaches its
    // path through a folder opened beneath it without following a link
    // (ERROR_CANT_RESOLVE_FILENAME when a link is on the way). Empty: paths
    // are used as they are.
    void SetWriteRoot(const WCHAR* root) { m_writeRoot = root ? root : u""; }

protected:
    // The copy both transfer directions share.
    DWORD LocalCopy(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume, int quiet);
    bool Cancelled() const { return __atomic_load_n(&m_cancel, __ATOMIC_RELAXED) != 0; }

    CVykPropertyBag m_settings;

private:
    DWORD BlockCopy(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume, int quiet);
    static DWORD SmallCopyProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                                   DWORD, DWORD reason, HANDLE, HANDLE, LPVOID data);

    uint64_t m_reportedBytes = 0;
    BOOL m_cancel = FALSE;
    std::u16string m_writeRoot;
};
