// The one cipher interface for data at rest: encrypted files, task files,
// cloud RAID stripes and stored data blobs.
//   CCryptData     RC2 keyed from MD5 of the password through the CryptoAPI
//                  layer; reads files of the older kind, protects secrets.
//   CCryptDataAES  the WinZip AES scheme: AES-256 counter mode, keys from
//                  PBKDF2-HMAC-SHA1 (1000 rounds), 10-byte HMAC-SHA1 code.
// A stream: CreateKey (or SetPasswordBytes) once, then BeginCrypt, any
// number of Encrypt/Decrypt pieces, EndCrypt. Every call but the text and
// length getters returns non-zero on success and leaves a text for
// GetErrorText on failure. Length arguments hold the capacity or size on
// entry and the size produced on return. One thread at a time per object.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/wincrypt.h"
#include "platform/wintypes.h"

class ICryptData {
public:
    virtual ~ICryptData() = default;
    virtual int SetAlgorithm(LPCWSTR provider, DWORD keyBits) = 0;
    virtual LPCWSTR GetAlgorithmName() = 0;
    virtual int SetKeyLength(DWORD bits) = 0;
    virtual DWORD GetKeyLength() = 0;
    virtual int IsKeyReady() = 0;
    virtual int CreateKey(const void* password, DWORD length, LPCWSTR provider, DWORD keyBits) = 0;
    // Encrypting writes the check data to buffer; decrypting checks it.
    virtual int BeginCrypt(DWORD encrypt, DWORD* length, BYTE* buffer) = 0;
    // Encrypting writes the authentication code; decrypting checks it.
    virtual int EndCrypt(DWORD* length, BYTE* buffer) = 0;
    virtual int Encrypt(BOOL final, BYTE* data, DWORD* length, DWORD capacity) = 0;
    virtual int Decrypt(BOOL final, BYTE* data, DWORD* length) = 0;
    virtual LPCWSTR GetErrorText() = 0;
};

// Name written into encrypted-file headers by the AES cipher.
inline constexpr const char16_t* kAesAlgorithmName = u"TARVENIX_AES_256BIT";

class CCryptData final : public ICryptData {
public:
    CCryptData();
    ~CCryptData() override;
    CCryptData(const CCryptData&) = delete;
    CCryptData& operator=(const CCryptData&) = delete;

    int SetAlgorithm(LPCWSTR provider, DWORD keyBits) override;
    LPCWSTR GetAlgorithmName() override { return m_provider.c_str(); }
    int SetKeyLength(DWORD bits) override;
    DWORD GetKeyLength() override { return m_keyBits; }
    int IsKeyReady() override { return m_key != 0; }
    // password: length bytes (only the first 64 count). Returns 1 for a new
    // key, 2 when nothing changed, 0 on failure (no key, no provider left).
    int CreateKey(const void* password, DWORD length, LPCWSTR provider, DWORD keyBits) override;
    // Check data: the first 16 bytes of MD5(MD5(password)).
    int BeginCrypt(DWORD encrypt, DWORD* length, BYTE* buffer) override;
    int EndCrypt(DWORD* length, BYTE* buffer) override { return 1; }
    int Encrypt(BOOL final, BYTE* data, DWORD* length, DWORD capacity) override;
    int Decrypt(BOOL final, BYTE* data, DWORD* length) override;
    LPCWSTR GetErrorText() override { return m_error.c_str(); }

    // The provider and key length used when a key names none, worked out
    // once per process: the strong provider with 128 bits when installed,
    // else the base provider with 40.
    static const char16_t* DefaultProvider();
    static DWORD DefaultKeyBits();

private:
    void Release();
    void SetSystemError();
    static bool ProviderInstalled(LPCWSTR name);

    HCRYPTPROV m_prov = 0;
    HCRYPTKEY m_key = 0;
    BYTE m_password[64] = {};
    DWORD m_passwordLength = 0;
    BYTE m_hash[16] = {};
    BYTE m_check[16] = {};
    DWORD m_keyBits = 0;
    bool m_hasProvider = false;
    std::u16string m_provider;
    std::u16string m_error;
};

class CCryptDataAES final : public ICryptData {
public:
    // The code that makes the key stream: the fastest this processor has,
    // its plain AES instructions (one block per instruction), or OpenSSL's
    // block cipher over counter blocks (always there). Each falls back to
    // the next where the processor lacks it; the bytes are the same.
    enum class Engine { Fastest, AesInstructions, OpenSsl };
    explicit CCryptDataAES(Engine engine = Engine::Fastest);
    ~CCryptDataAES() override;
    CCryptDataAES(const CCryptDataAES&) = delete;
    CCryptDataAES& operator=(const CCryptDataAES&) = delete;

    int SetAlgorithm(LPCWSTR provider, DWORD keyBits) override { return 1; }
    LPCWSTR GetAlgorithmName() override { return kAesAlgorithmName; }
    int SetKeyLength(DWORD bits) override { return 1; }
    DWORD GetKeyLength() override { return 256; }
    int IsKeyReady() override { return !m_password.empty(); }
    // password: a terminated UTF-16 text, kept as UTF-8; the rest is unused.
    int CreateKey(const void* password, DWORD length, LPCWSTR provider, DWORD keyBits) override;
    int BeginCrypt(DWORD encrypt, DWORD* length, BYTE* buffer) override
    {
        return BeginCryptEx(encrypt, length, buffer, nullptr, 0);
    }
    // Code: the first 10 bytes of HMAC-SHA1 over all cipher text.
    int EndCrypt(DWORD* length, BYTE* buffer) override;
    int Encrypt(BOOL final, BYTE* data, DWORD* length, DWORD capacity) override;
    int Decrypt(BOOL final, BYTE* data, DWORD* length) override;
    LPCWSTR GetErrorText() override { return m_error.c_str(); }

    // A terminated narrow text taken as raw password bytes.
    int SetPasswordBytes(const char* bytes);
    // Check data: 16 bytes of salt and the 2-byte password verifier (18).
    // A caller salt (first 16 bytes, zero-padded) is refused when this object
    // already encrypted with it under the same password: a repeated salt
    // would repeat the key stream.
    int BeginCryptEx(DWORD encrypt, DWORD* length, BYTE* buffer, const BYTE* salt, DWORD saltLength);

private:
    void ResetStream();
    bool Crypt(BYTE* data, DWORD n);
    bool Mac(const BYTE* data, DWORD n);

    bool m_encrypt = false;
    bool m_streamReady = false;
    void* m_mac = nullptr;   // EVP_MAC_CTX
    void* m_aes = nullptr;   // EVP_CIPHER_CTX, AES-256-ECB over runs of counter blocks, without a kernel
    int m_kernel = 0;        // AesCounterKernel: the processor's AES instructions, 0 for none
    alignas(16) BYTE m_schedule[240] = {};   // the kernel's round keys
    uint64_t m_counter = 0;  // of the last block made
    BYTE m_stream[16] = {};  // the last block's key stream, for a piece that ends inside it
    std::vector<BYTE> m_keys;   // counter blocks turned into key stream in place
    unsigned m_streamPos = 16;
    std::string m_password;
    std::set<std::string> m_usedSalts;
    std::u16string m_error;
};
