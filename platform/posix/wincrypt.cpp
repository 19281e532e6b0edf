/*
 * Provides the CryptoAPI calls for MD5 hashing and RC2 encryption on top of OpenSSL. A caller
 * acquires a context, feeds a hash, derives a key from the digest, then encrypts or decrypts in
 * place, with block chaining and padding done here rather than by OpenSSL. Handles are pointers to
 * heap objects, which the matching release or destroy call frees. Key containers are entries in
 * one in-memory set shared by all contexts under a lock, so they last no longer than the process.
 * Hash and key objects have no lock of their own.
 */
#include "platform/wincrypt.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

struct tagPROVIDER {
    const char16_t* name;
    DWORD defaultKeyBits;
    DWORD maxKeyBits;
    bool saltsShortKeys;   // 40-bit keys get 11 zero salt bytes
};

// The order matters: CryptEnumProvidersW exposes it by index, and CryptAcquireContextW takes entry
// 2 when no provider is named.
constexpr tagPROVIDER kProviders[] = {
    {u"Microsoft Base Cryptographic Provider v1.0", 40, 56, true},
    {u"Microsoft Enhanced Cryptographic Provider v1.0", 128, 128, false},
    {u"Microsoft Strong Cryptographic Provider", 128, 128, false},
};

struct CCryptProv {
    const tagPROVIDER* provider;
};

// value holds the digest only once finished is set. From then on ctx accepts no more data.
struct CCryptHash {
    EVP_MD_CTX* ctx = nullptr;
    BYTE value[16] = {};
    bool finished = false;
};

// keyBits is the size reported to callers, keyBytes the length handed to the cipher, and
// effectiveBits the limit on the key schedule. A salted 40-bit key has 40, 16 and 40.
struct CCryptKey {
    bool exchangePair = false;   // a container's key pair: nothing to cipher
    BYTE key[16] = {};
    DWORD keyBytes = 0;          // key plus salt
    DWORD keyBits = 0;
    DWORD effectiveBits = 0;
    // The last ciphertext block, carried from call to call until a final one ends the message.
    BYTE chain[8] = {};
    bool chainStarted = false;
};

struct tagCONTAINER {
    std::u16string name;   // lower case
    bool machine;
    bool hasExchangeKey;
    // hasExchangeKey is left out of the order, so a probe with false finds the container whatever
    // its flag is.
    bool operator<(const tagCONTAINER& o) const
    {
        return machine != o.machine ? machine < o.machine : name < o.name;
    }
};

std::mutex& ContainerLock()
{
    static std::mutex m;
    return m;
}

std::set<tagCONTAINER>& Containers()
{
    // Allocated once and not destroyed, so calls made during process exit still find it.
    static auto* s = new std::set<tagCONTAINER>();
    return *s;
}

// A copy of the identity, not a pointer into the set: the container may be deleted or replaced
// while a handle is open, so each use looks it up again.
struct CContainerRef {
    std::u16string name;
    bool machine;
};

const EVP_CIPHER* Rc2Ecb()
{
    // RC2 lives in OpenSSL's legacy provider, kept in a context of its own
    // so the process's default context stays as it is.
    static const EVP_CIPHER* cipher = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        // Loading a provider explicitly turns off OpenSSL's automatic fallback in that context, so
        // the default one is loaded by name as well.
        if (!ctx || !OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default"))
            return static_cast<EVP_CIPHER*>(nullptr);
        return EVP_CIPHER_fetch(ctx, "RC2-ECB", nullptr);
    }();
    return cipher;
}

const tagPROVIDER* FindProvider(LPCWSTR name)
{
    for (const tagPROVIDER& p : kProviders)
        if (WcsICmp(p.name, name) == 0) return &p;
    return nullptr;
}

// Lets a caller set the error and return FALSE in one statement.
BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Container names are stored lowered, so names differing only in case meet in one entry. Null
// gives an empty string.
std::u16string Lower(LPCWSTR s)
{
    std::u16string out;
    for (; s && *s; ++s) out.push_back(WcsToLowerChar(*s));
    return out;
}

// Each new handle remembers the container it came from.
struct CProvHandle {
    CCryptProv prov;
    CContainerRef container;
};

// A zero handle becomes a null pointer, which the callers test for.
CProvHandle* AsProv(HCRYPTPROV h) { return reinterpret_cast<CProvHandle*>(h); }
CCryptHash* AsHash(HCRYPTHASH h) { return reinterpret_cast<CCryptHash*>(h); }
CCryptKey* AsKey(HCRYPTKEY h) { return reinterpret_cast<CCryptKey*>(h); }

// RC2 in ECB form for one call; the chaining is done by the callers.
class CRc2 {
public:
    // Errors are collected in m_ready instead of thrown, so test Ready() before the first Block().
    CRc2(const CCryptKey* key, bool encrypt)
    {
        const EVP_CIPHER* cipher = Rc2Ecb();
        m_ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
        // The cipher is set first without a key. Key length and effective bits must be in place
        // before the key is given, since the key schedule is computed from them at that point.
        bool ok = m_ctx && EVP_CipherInit_ex2(m_ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(m_ctx, static_cast<int>(key->keyBytes)) == 1;
        if (ok) {
            unsigned int bits = key->effectiveBits;
            OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("keybits", &bits), OSSL_PARAM_construct_end()};
            ok = EVP_CIPHER_CTX_set_params(m_ctx, params) == 1 &&
                 EVP_CipherInit_ex2(m_ctx, nullptr, key->key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                 EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
        }
        m_ready = ok;
    }
    ~CRc2() { EVP_CIPHER_CTX_free(m_ctx); }
    CRc2(const CRc2&) = delete;
    CRc2& operator=(const CRc2&) = delete;
    bool Ready() const { return m_ready; }
    // Transforms exactly 8 bytes in place.
    bool Block(BYTE* data)
    {
        int outLen = 0;
        return EVP_CipherUpdate(m_ctx, data, &outLen, data, 8) == 1 && outLen == 8;
    }

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
    bool m_ready = false;
};

}  // namespace

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. A null name asks for the size, and a
// short buffer fails but still reports it.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                         DWORD* nameBytes)
{
    if (reserved || flags || !nameBytes) return Fail(ERROR_INVALID_PARAMETER);
    if (index >= sizeof(kProviders) / sizeof(kProviders[0])) return Fail(ERROR_NO_MORE_ITEMS);
    const char16_t* n = kProviders[index].name;
    // Sizes are in bytes with the terminator: the 39 characters of entry 2 need 80.
    const DWORD need = static_cast<DWORD>((WcsLen(n) + 1) * sizeof(WCHAR));
    if (provType) *provType = PROV_RSA_FULL;
    if (!name) {
        *nameBytes = need;
        return TRUE;
    }
    if (*nameBytes < need) {
        *nameBytes = need;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(name, n, need);
    *nameBytes = need;
    return TRUE;
}

// Opens, creates or deletes a container according to flags. A null or empty container name means
// "default".
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags)
{
    if (!prov) return Fail(ERROR_INVALID_PARAMETER);
    *prov = 0;
    if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    const tagPROVIDER* p = provider && *provider ? FindProvider(provider) : &kProviders[2];
    if (!p) return Fail(NTE_KEYSET_NOT_DEF);
    const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    tagCONTAINER c{Lower(container && *container ? container : u"default"), machine, false};
    // A verify-only context neither looks up nor creates a container, yet it still serves for
    // hashing and derived keys.
    if ((flags & CRYPT_VERIFYCONTEXT) == 0) {
        std::lock_guard<std::mutex> lock(ContainerLock());
        auto it = Containers().find(c);
        // Deleting yields no handle, so *prov stays 0 on success. Contexts still open on the
        // container fail at their next lookup.
        if (flags & CRYPT_DELETEKEYSET) {
            if (it == Containers().end()) return Fail(NTE_BAD_KEYSET);
            Containers().erase(it);
            return TRUE;
        }
        // Creating demands that the name is free, while a plain open demands that it exists. The
        // lock spans lookup and insert, so two creators cannot both succeed.
        if (flags & CRYPT_NEWKEYSET) {
            if (it != Containers().end()) return Fail(NTE_EXISTS);
            Containers().insert(c);
        } else if (it == Containers().end()) {
            return Fail(NTE_BAD_KEYSET);
        }
    }
    *prov = reinterpret_cast<HCRYPTPROV>(new CProvHandle{{p}, {c.name, machine}});
    return TRUE;
}

// Frees only the handle. The container remains, and hashes and keys stay usable because they keep
// no pointer to the context.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags)
{
    if (!prov) return Fail(ERROR_INVALID_HANDLE);
    delete AsProv(prov);
    return TRUE;
}

// Returns a new marker object on each call, to be freed with CryptDestroyKey. A deleted container
// reports NTE_NO_KEY too.
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key)
{
    if (!prov || !key) return Fail(ERROR_INVALID_PARAMETER);
    CProvHandle* h = AsProv(prov);
    std::lock_guard<std::mutex> lock(ContainerLock());
    auto it = Containers().find(tagCONTAINER{h->container.name, h->container.machine, false});
    if (it == Containers().end() || !it->hasExchangeKey || keySpec != AT_KEYEXCHANGE)
        return Fail(NTE_NO_KEY);
    auto* k = new CCryptKey();
    k->exchangePair = true;
    *key = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

// Records in the container that it has an exchange pair, which is what CryptGetUserKey looks for.
// Repeating the call leaves the flag set.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key)
{
    if (!prov || !key) return Fail(ERROR_INVALID_PARAMETER);
    if (alg != AT_KEYEXCHANGE) return Fail(NTE_BAD_ALGID);
    CProvHandle* h = AsProv(prov);
    {
        std::lock_guard<std::mutex> lock(ContainerLock());
        tagCONTAINER c{h->container.name, h->container.machine, false};
        auto it = Containers().find(c);
        if (it == Containers().end()) return Fail(NTE_BAD_KEYSET);
        // Set elements are const, so the entry is replaced by a changed copy under the same lock.
        c.hasExchangeKey = true;
        Containers().erase(it);
        Containers().insert(c);
    }
    auto* k = new CCryptKey();
    k->exchangePair = true;
    *key = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    if (!prov || !hash) return Fail(ERROR_INVALID_PARAMETER);
    if (alg != CALG_MD5) return Fail(NTE_BAD_ALGID);
    auto* h = new CCryptHash();
    h->ctx = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so one clean-up path serves both failures.
    if (!h->ctx || EVP_DigestInit_ex(h->ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(h->ctx);
        delete h;
        return Fail(NTE_FAIL);
    }
    *hash = reinterpret_cast<HCRYPTHASH>(h);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags)
{
    CCryptHash* h = AsHash(hash);
    if (!h) return Fail(ERROR_INVALID_HANDLE);
    if (h->finished) return Fail(NTE_BAD_HASH);
    // Null data is accepted when length is 0, and nothing is hashed then.
    if (length && (!data || EVP_DigestUpdate(h->ctx, data, length) != 1)) return Fail(NTE_FAIL);
    return TRUE;
}

// OpenSSL can finalise a context only once, so the digest is cached. CryptGetHashParam and
// CryptDeriveKey can then use the same hash in either order and repeatedly.
static bool FinishHash(CCryptHash* h)
{
    if (h->finished) return true;
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(h->ctx, h->value, &n) != 1 || n != 16) return false;
    h->finished = true;
    return true;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags)
{
    CCryptHash* h = AsHash(hash);
    if (!h || !length) return Fail(ERROR_INVALID_PARAMETER);
    DWORD value = 0;
    const BYTE* src = nullptr;
    DWORD n = 4;
    switch (param) {
    case HP_ALGID: value = CALG_MD5; src = reinterpret_cast<const BYTE*>(&value); break;
    case HP_HASHSIZE: value = 16; src = reinterpret_cast<const BYTE*>(&value); break;
    // Asking for the value closes the hash, even when data is null and only the size is wanted.
    // CryptHashData fails from then on, whereas the other two queries leave the hash open.
    case HP_HASHVAL:
        if (!FinishHash(h)) return Fail(NTE_FAIL);
        src = h->value;
        n = 16;
        break;
    default: return Fail(NTE_BAD_TYPE);
    }
    if (!data) {
        *length = n;
        return TRUE;
    }
    if (*length < n) {
        *length = n;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, src, n);
    *length = n;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash)
{
    CCryptHash* h = AsHash(hash);
    if (!h) return Fail(ERROR_INVALID_HANDLE);
    EVP_MD_CTX_free(h->ctx);
    delete h;
    return TRUE;
}

// Takes the leading bytes of the digest as the key, closing the hash on the way.
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key)
{
    CCryptHash* h = AsHash(hash);
    if (!prov || !h || !key) return Fail(ERROR_INVALID_PARAMETER);
    if (alg != CALG_RC2) return Fail(NTE_BAD_ALGID);
    const tagPROVIDER* p = AsProv(prov)->prov.provider;
    // The upper 16 bits of flags carry the key size: 0x00800000 asks for 128 bits, and 0 picks the
    // provider's default.
    DWORD bits = flags >> 16;
    if (bits == 0) bits = p->defaultKeyBits;
    // The table's largest maximum is 128 bits, or 16 bytes, so the copy below fits both the digest
    // and the key buffer.
    if (bits < 40 || bits > p->maxKeyBits || bits % 8 != 0) return Fail(NTE_BAD_FLAGS);
    if (!FinishHash(h)) return Fail(NTE_FAIL);
    auto* k = new CCryptKey();
    k->keyBits = bits;
    k->effectiveBits = bits;
    std::memcpy(k->key, h->value, bits / 8);
    k->keyBytes = bits / 8;
    // A 40-bit key fills 5 bytes. Raising the length to 16 changes the cipher's result although
    // the added bytes are zero, so both sides must agree on CRYPT_NO_SALT.
    if (bits == 40 && p->saltsShortKeys && (flags & CRYPT_NO_SALT) == 0)
        k->keyBytes = 16;   // the rest of k->key is the zero salt
    *key = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags)
{
    CCryptKey* k = AsKey(key);
    if (!k || !data) return Fail(ERROR_INVALID_PARAMETER);
    if (k->exchangePair) return Fail(NTE_BAD_TYPE);
    if (param != KP_EFFECTIVE_KEYLEN) return Fail(NTE_BAD_TYPE);
    DWORD bits;
    std::memcpy(&bits, data, 4);
    if (bits < 1 || bits > 1024) return Fail(NTE_BAD_DATA);
    // Takes effect at the next encrypt or decrypt, as each call builds its cipher anew. The key
    // bytes and the reported KP_KEYLEN do not change.
    k->effectiveBits = bits;
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags)
{
    CCryptKey* k = AsKey(key);
    if (!k || !length) return Fail(ERROR_INVALID_PARAMETER);
    DWORD value;
    switch (param) {
    case KP_EFFECTIVE_KEYLEN: value = k->effectiveBits; break;
    case KP_KEYLEN: value = k->keyBits; break;
    default: return Fail(NTE_BAD_TYPE);
    }
    if (!data) {
        *length = 4;
        return TRUE;
    }
    if (*length < 4) {
        *length = 4;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, &value, 4);
    *length = 4;
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key)
{
    CCryptKey* k = AsKey(key);
    if (!k) return Fail(ERROR_INVALID_HANDLE);
    // A plain memset just before delete could be optimised away; this wipe is not.
    OPENSSL_cleanse(k->key, sizeof(k->key));
    delete k;
    return TRUE;
}

// CBC encryption in place. A message may be split over calls: the earlier ones need whole blocks,
// and the last one, with final set, adds the padding.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength)
{
    CCryptKey* k = AsKey(key);
    if (!k || !length) return Fail(ERROR_INVALID_PARAMETER);
    if (k->exchangePair) return Fail(NTE_BAD_KEY);
    const DWORD n = *length;
    if (!final && n % 8 != 0) return Fail(NTE_BAD_LEN);
    // The final call adds 1 to 8 bytes, a full block when the data already fits: 5 becomes 8, and
    // 8 becomes 16.
    const DWORD total = final ? (n / 8 + 1) * 8 : n;
    if (!data) {
        *length = total;
        return TRUE;
    }
    // The buffer must hold the padded size, since the result overwrites the input.
    if (bufferLength < total) {
        *length = total;
        return Fail(ERROR_MORE_DATA);
    }
    CRc2 rc2(k, true);
    if (!rc2.Ready()) return Fail(NTE_FAIL);
    // Each padding byte holds the padding length, so 5 data bytes are followed by three bytes of
    // 3.
    if (final) std::memset(data + n, static_cast<int>(total - n), total - n);
    // A new message starts from a zero chaining block.
    if (!k->chainStarted) std::memset(k->chain, 0, 8);
    for (DWORD off = 0; off < total; off += 8) {
        for (int i = 0; i < 8; ++i) data[off + i] ^= k->chain[i];
        if (!rc2.Block(data + off)) return Fail(NTE_FAIL);
        std::memcpy(k->chain, data + off, 8);
    }
    // A final call ends the chain, so the same key can start another message.
    k->chainStarted = !final;
    *length = total;
    return TRUE;
}

// Mirrors CryptEncrypt: split a message at whole blocks and set final on its last part, where the
// padding is checked and removed.
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length)
{
    CCryptKey* k = AsKey(key);
    if (!k || !length) return Fail(ERROR_INVALID_PARAMETER);
    if (k->exchangePair) return Fail(NTE_BAD_KEY);
    const DWORD n = *length;
    // A final part has at least one block, because encryption pads even an empty message.
    if (n % 8 != 0 || (final && n == 0)) return Fail(NTE_BAD_DATA);
    if (n && !data) return Fail(ERROR_INVALID_PARAMETER);
    CRc2 rc2(k, false);
    if (!rc2.Ready()) return Fail(NTE_FAIL);
    if (!k->chainStarted) std::memset(k->chain, 0, 8);
    BYTE cipherBlock[8];
    for (DWORD off = 0; off < n; off += 8) {
        // Decryption overwrites the ciphertext that the next block must be chained with, so it is
        // saved first.
        std::memcpy(cipherBlock, data + off, 8);
        if (!rc2.Block(data + off)) return Fail(NTE_FAIL);
        for (int i = 0; i < 8; ++i) data[off + i] ^= k->chain[i];
        std::memcpy(k->chain, cipherBlock, 8);
    }
    // Set before the padding check, so the key starts afresh even after a message with bad
    // padding.
    k->chainStarted = !final;
    if (final) {
        const BYTE pad = data[n - 1];
        bool ok = pad >= 1 && pad <= 8;
        // The trailing pad bytes must all hold the same value. Since n is at least 8 and pad at
        // most 8, the index stays inside the data. A block ending in 3, 3, 3 leaves 5 bytes.
        for (DWORD i = 0; ok && i < pad; ++i) ok = data[n - 1 - i] == pad;
        if (!ok) return Fail(NTE_BAD_DATA);
        *length = n - pad;
    }
    return TRUE;
}
