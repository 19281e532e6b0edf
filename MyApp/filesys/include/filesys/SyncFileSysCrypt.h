// The local file system whose fetch and store transform file contents: in
// its own form into and out of the system's encrypted-file format, in zip
// mode into one-entry zip archives encrypted with WinZip AES-256. Listings,
// sizes and names stay those of the stored files; GetLogicalSize tells the
// size of the data. Settings ("bAsZIP", "bMyCrypt", "szCryptPassword"
// (protected), "bEncryptBasicSide", "szCryptHint", "szCryptProvider",
// "iCryptKeyLength") are read by Connect from the bag of LoadSettings.
// A fetch that cannot decrypt (wrong password -13, damaged file -14) leaves
// the target as it was.
#pragma once

#include <memory>
#include <string>

#include "filesys/CryptFile.h"
#include "filesys/FilterHelper.h"
#include "filesys/SyncFileSysBasic.h"

class CSyncFileSysCrypt final : public CSyncFileSysBasic {
public:
    CSyncFileSysCrypt();
    ~CSyncFileSysCrypt() override;

    // The no-compress file types (";"-separated patterns of the filter).
    int LoadFilter(const WCHAR* text);

    DWORD GetFileSysType() override;
    int IsLocalPath(CSyncFileSys* peer, const WCHAR* source, const WCHAR* target) override;
    int CanOpenInPlace() override;
    int WritesWholeFiles(int) override { return 0; }   // the encrypting writers work on the target itself
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int CanResume() override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;

private:
    enum class Action { Plain, Encrypt, Decrypt, AddToArchive, Extract };
    DWORD Start(tagTRANSFER_INFO* info, int quiet);
    DWORD Run(Action action, const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume,
              int quiet, bool fetching);
    DWORD Encrypt(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info);
    DWORD Decrypt(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info);
    DWORD AddToArchive(const WCHAR* source, const WCHAR* archive, tagTRANSFER_INFO* info, int quiet);
    DWORD ExtractFromArchive(const WCHAR* archive, const WCHAR* target, tagTRANSFER_INFO* info, int quiet);
    bool IsCryptFile(const WCHAR* path);
    DWORD CancelledOr(DWORD error);
    static int ReportCryptProgress(ULONGLONG total, ULONGLONG done, DWORD flag, void* context);

    int m_encryptBasicSide = 0;
    std::unique_ptr<CCryptFile> m_crypt;
    bool m_zipReady = false;
    int m_asZip = 0;
    int m_myCrypt = 0;
    CFilterHelper m_noCompress;
    WCHAR m_password[64] = {};
    uint64_t m_total = 0;
    uint64_t m_done = 0;
    volatile LONG m_stop = 0;
};

// What FindEncryptedFileHeader found.
struct tagCRYPT_HEADER_INFO {
    std::u16string path;
    ULONGLONG originalSize = 0;
    WCHAR hint[64] = {};
};

// The header of the first encrypted file in the folder (a folder path,
// optionally followed by ';' and names in it), looking four levels down.
// 1 when one was found.
int FindEncryptedFileHeader(const WCHAR* list, tagCRYPT_HEADER_INFO* header);
