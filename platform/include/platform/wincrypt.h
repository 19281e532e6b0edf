// The CryptoAPI subset the ciphers of stored data need: providers and key
// containers, MD5 hashes, RC2 keys derived from a hash, and block
// encryption with the providers' defaults (CBC, zero IV, PKCS#5 padding).
// The algorithms are reproduced byte for byte over OpenSSL (RC2 from its
// legacy provider). Key containers live in the process; their exchange
// key pair is only a presence flag, nothing signs or seals with it.
#pragma once

#include "platform/wintypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = UINT;

constexpr DWORD PROV_RSA_FULL = 1;

constexpr ALG_ID CALG_MD5 = 0x00008003;
constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr ALG_ID CALG_RC2 = 0x00006602;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr DWORD CRYPT_NO_SALT = 0x00000010;

constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

constexpr DWORD KP_SALT = 2;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD KP_EFFECTIVE_KEYLEN = 19;

// Results left in the thread's last error.
constexpr DWORD NTE_BAD_UID = 0x80090001u;
constexpr DWORD NTE_BAD_HASH = 0x80090002u;
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
constexpr DWORD NTE_BAD_LEN = 0x80090004u;
constexpr DWORD NTE_BAD_DATA = 0x80090005u;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
constexpr DWORD NTE_NO_KEY = 0x8009000Du;
constexpr DWORD NTE_EXISTS = 0x8009000Fu;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
constexpr DWORD NTE_FAIL = 0x80090020u;

// Providers this layer offers: "Microsoft Base Cryptographic Provider v1.0"
// (default key 40 bits), "Microsoft Enhanced Cryptographic Provider v1.0"
// and "Microsoft Strong Cryptographic Provider" (default 128 bits).
// Names compare case-insensitively.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                         DWORD* nameBytes);
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key);
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
// The key length in bits sits in the upper 16 bits of flags (0: the
// provider's default). The key bytes are the first bytes of the hash; a
// 40-bit key gets 11 zero salt bytes unless CRYPT_NO_SALT is given.
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);
// In place. Without final the length must be a multiple of the block size
// and the chain carries on to the next call; final pads (encrypt) or
// checks and strips the padding (decrypt, NTE_BAD_DATA) and restarts the
// chain. A too small buffer fails with ERROR_MORE_DATA and *length set to
// what is needed.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length);
