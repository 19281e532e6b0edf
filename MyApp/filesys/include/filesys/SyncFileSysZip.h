// One zip archive as a file system: entries are files, the folders of
// entry paths are folders (the root is "\"), fetching extracts an entry,
// storing adds or replaces one, and the archive is written when the run
// flushes or disconnects. Entries may be encrypted (traditional zip or
// WinZip AES) under the side's password. Settings: "szZipFile" (the
// archive), "szPassword" (protected), "iEncryptionAlgorithm" (the zip
// page's choice: 0 traditional, 1, 2, 3 AES with 128, 192, 256 bits).
// Changes collect in libzip until the close, which writes a complete new
// archive and renames it over the old one: a failed close keeps the old
// archive, and a replaced entry goes only when its replacement is written.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "platform/sync.h"

struct zip;

// The side's encryption as the zip library's code (1 traditional, 2, 3, 4
// AES with 128, 192, 256 bits; 0: none chosen, AES-256 with a password):
// from "iEncryptionAlgorithm", or in settings saved before that name from
// "iEncryptionMethod", which held the code itself.
int32_t ZipEncryptionCode(const CVykPropertyBag* settings);

class CSyncFileSysZip : public virtual CSyncFileSys {
public:
    CSyncFileSysZip();
    ~CSyncFileSysZip() override;

    // Clears the listed mark of every entry (listing the root does too).
    void ResetListedMarks();
    // 1, or 0 when writing the archive failed (it is closed either way).
    int CloseArchive(bool final);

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

private:
    int OpenArchive();
    bool OpenOnDemand();
    bool CheckExists();
    // Index of the entry (a folder entry also by "name/"), -1 when missing.
    int64_t Find(const WCHAR* path);
    // A source added or replacing entry index (-1: new). 0, E_FAIL or the
    // Win32 error of the source.
    DWORD AddEntry(const std::string& name, int64_t index, struct zip_source* source, time_t when);
    DWORD LibraryError(DWORD fallback);
    static int CancelCallback(struct zip* archive, void* self);
    static void ProgressCallback(struct zip* archive, double fraction, void* self);

    volatile LONG m_abort = 0;
    struct zip* m_zip = nullptr;
    int m_exists = 0;   // 0 missing, 1 file, 2 folder
    int m_open = 0;
    int m_modified = 0;
    int m_encryptionState = 0;
    std::u16string m_archivePath;
    WCHAR m_password[64] = {};
    int32_t m_encryptionMethod = 0;
    std::vector<uint8_t> m_listed;
    std::set<uint64_t> m_nulNames;    // entries whose stored name holds a NUL: refused whole
    std::set<uint64_t> m_encrypted;   // entries given their encryption in this opening
    uint64_t m_progressTotal = 0;
    uint64_t m_progressDone = 0;
    struct tagCOPIES;
    tagCOPIES* m_copies;
};

// The same archive shared by several users of one engine (its backup
// side): every operation that reaches the archive runs inside the owner's
// critical section, queries too (the library is not safe to call from two
// threads at once).
class CSyncFileSysZipBak final : public CSyncFileSysZip {
public:
    explicit CSyncFileSysZipBak(CRITICAL_SECTION* lock) : m_lock(lock) {}
    ~CSyncFileSysZipBak() override;

    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    int Disconnect() override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;
    int Connect() override;
    int Flush() override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int ChangeAttributes(const WCHAR* path, DWORD attributes) override;
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    DWORD VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;

private:
    template <class F>
    auto Locked(F&& f);

    CRITICAL_SECTION* m_lock;
    volatile LONG m_depth = 0;
};
