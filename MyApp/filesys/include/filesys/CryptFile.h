// The encrypted-file format: a plain file to an encrypted file and back,
// and the header probe that tells whether a file is encrypted, its original
// size and its password hint.
//   header  magic, version 0x20000003, original size, masked hint, key
//           bits, masked algorithm name, check data (salt and verifier),
//           compression flag: 106 + 2n bytes for a hint of n characters
//   blocks  marker, checksum, compressed flag, L, P, L encrypted bytes:
//           20 + L bytes for at most 262144 plain bytes each
//   end     marker, 0, 0, L = 0, code length 10, authentication code: 30
// A password block follows the first block when its L is above 32; readers
// skip it. Writers put random bytes there: the password is never stored.
// Errors stay in the object's CLastError: -13 wrong password, -14 not an
// encrypted file, otherwise a registered text or the system's code.
#pragma once

#include <memory>
#include <vector>

#include "foundation/CLastError.h"
#include "foundation/CryptData.h"
#include "foundation/Lzw.h"
#include "platform/wintypes.h"

// (total bytes, bytes done, 0, context); 1 or 2 asks to cancel.
using CRYPT_FILE_PROGRESS = int (*)(ULONGLONG total, ULONGLONG done, DWORD reserved, void* context);

constexpr DWORD CRYPT_ERROR_WRONG_PASSWORD = static_cast<DWORD>(-13);
constexpr DWORD CRYPT_ERROR_INVALID_HEADER = static_cast<DWORD>(-14);

class CCryptFile : public virtual CLastError {
public:
    CCryptFile();
    ~CCryptFile() override;
    CCryptFile(const CCryptFile&) = delete;
    CCryptFile& operator=(const CCryptFile&) = delete;

    // mode 0 or 1 (the task's bMyCrypt); password: UTF-16 text, length in
    // bytes (twice its characters). 1, 2 when the older cipher reports no
    // change, 0 on failure.
    virtual int SetPassword(int mode, const void* password, DWORD length, LPCWSTR hint, LPCWSTR provider,
                            DWORD keyBits);
    virtual int Finish() { return 1; }

    // Written under a temporary name beside the target and renamed over it
    // only when complete: a failed or cancelled run leaves an existing
    // target as it was. 1 or 0.
    int WriteCryptFile(LPCWSTR source, LPCWSTR target, BOOL compress, ULONGLONG* resultSize,
                       CRYPT_FILE_PROGRESS progress, void* context);
    // The same guarantee for the decrypted target, which ends at the bytes
    // written. Files from version 0x20000000 on must carry their end block
    // and code: a cut file fails.
    int ReadCryptFile(LPCWSTR source, LPCWSTR target, ULONGLONG* resultSize, CRYPT_FILE_PROGRESS progress,
                      void* context);
    // The hint given to SetPassword.
    const WCHAR* GetPasswordHint() const { return m_hint; }
    // 1 for an encrypted file; hint: 64 characters.
    int ProbeCryptHeader(LPCWSTR path, ULONGLONG* originalSize, WCHAR* hint, BOOL quiet);

private:
    void SetErrorText(UINT id);
    bool UseOlderCipher(LPCWSTR provider, DWORD keyBits);
    void WcsNCpyTerminated(LPCWSTR hint);
    bool Fail(DWORD systemError);

    int m_mode = 0;
    std::unique_ptr<CCryptDataAES> m_aes;
    std::unique_ptr<CCryptData> m_older;
    std::vector<BYTE> m_plain;
    std::vector<BYTE> m_packed;
    HANDLE m_mutex = nullptr;
    WCHAR m_hint[64] = {};
    std::vector<BYTE> m_password;
    DWORD m_recordLength = 0;
    tagLZW_CODER m_lzw{};
};

// mode: 0 or 1 as above, any other value accepts every magic. The error
// number is 1800 when the file was read but is no encrypted file, 0 when
// it could not be opened. An empty file counts as encrypted when its name
// is an encrypted name.
int ReadCryptFileHeader(LPCWSTR path, int mode, ULONGLONG* originalSize, WCHAR* hint, DWORD* errorNumber);
int ParseCryptFileHeader(const BYTE* header, int mode, DWORD n, ULONGLONG* originalSize, WCHAR* hint);
