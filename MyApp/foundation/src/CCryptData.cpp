#include "foundation/CryptData.h"

#include <cstring>

#include "ResourceIds.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/resources.h"
#include "platform/wstr.h"

namespace {

constexpr const char16_t* kStrongProvider = u"Microsoft Strong Cryptographic Provider";
constexpr const char16_t* kBaseProvider = u"Microsoft Base Cryptographic Provider v1.0";
constexpr const char16_t* kContainer = u"KESTRANE_PASS";

// A resource text used as a format.
std::u16string ResourceFormat(UINT id)
{
    WCHAR buffer[512];
    const int n = AfxLoadString(id, buffer, 512);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
}

struct tagDEFAULT_PROVIDER {
    const char16_t* name;
    DWORD keyBits;
};

const tagDEFAULT_PROVIDER& Defaults()
{
    static const tagDEFAULT_PROVIDER value = [] {
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            DWORD bytes = sizeof(name);
            DWORD type = 0;
            if (!CryptEnumProvidersW(i, nullptr, 0, &type, name, &bytes)) break;
            if (WcsICmp(name, kStrongProvider) == 0) return tagDEFAULT_PROVIDER{kStrongProvider, 128};
        }
        return tagDEFAULT_PROVIDER{kBaseProvider, 40};
    }();
    return value;
}

// The text of a CryptoAPI or system failure.
// The system's message for a failure (its line end dropped); the cipher
// results the system table lacks have their texts here.
std::u16string SystemText(DWORD code)
{
    WCHAR buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             512, nullptr);
    while (n > 0 && (buffer[n - 1] == u'\r' || buffer[n - 1] == u'\n')) --n;
    if (n > 0) return std::u16string(buffer, n);
    switch (code) {
    case NTE_BAD_DATA: return u"Bad Data.";
    case NTE_BAD_LEN: return u"Bad Length.";
    case NTE_BAD_KEY: return u"Bad Key.";
    case NTE_BAD_KEYSET: return u"Keyset does not exist";
    case NTE_BAD_FLAGS: return u"Invalid flags specified.";
    case NTE_KEYSET_NOT_DEF: return u"The requested provider does not exist.";
    case ERROR_MORE_DATA: return u"More data is available.";
    case 0: return u"";
    default: return WcsFormat(u"Error 0x%08X.", code);
    }
}

}  // namespace

const char16_t* CCryptData::DefaultProvider() { return Defaults().name; }
DWORD CCryptData::DefaultKeyBits() { return Defaults().keyBits; }

CCryptData::CCryptData() = default;

CCryptData::~CCryptData()
{
    Release();
    std::memset(m_password, 0, sizeof(m_password));
}

void CCryptData::Release()
{
    if (m_key) CryptDestroyKey(m_key);
    if (m_prov) CryptReleaseContext(m_prov, 0);
    m_key = 0;
    m_prov = 0;
}

void CCryptData::SetSystemError()
{
    std::u16string text = SystemText(GetLastError());
    if (!text.empty()) m_error = text;
}

bool CCryptData::ProviderInstalled(LPCWSTR name)
{
    WCHAR found[256];
    for (DWORD i = 0;; ++i) {
        DWORD bytes = sizeof(found);
        DWORD type = 0;
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, found, &bytes)) return false;
        if (WcsICmp(found, name) == 0) return true;
    }
}

int CCryptData::SetAlgorithm(LPCWSTR provider, DWORD keyBits)
{
    if ((provider && *provider) || !m_key) return CreateKey(m_password, m_passwordLength, provider, keyBits);
    return 1;
}

int CCryptData::CreateKey(const void* password, DWORD length, LPCWSTR provider, DWORD keyBits)
{
    DWORD requested = keyBits ? keyBits : m_keyBits;
    bool changed = false;
    if (password != m_password) {
        m_passwordLength = length < 64 ? length : 64;
        if (m_passwordLength) std::memcpy(m_password, password, m_passwordLength);
        changed = true;
    } else if (!m_prov) {
        changed = true;
    }

    if (!provider || !*provider) {
        if (!m_hasProvider) {
            m_provider = DefaultProvider();
            m_hasProvider = true;
            if (!requested) requested = DefaultKeyBits();
            changed = true;
        }
    } else if (!m_hasProvider || WcsICmp(provider, m_provider.c_str()) != 0) {
        if (!ProviderInstalled(provider)) {
            m_error = WcsFormat(ResourceFormat(IDS_CRYPT_PROVIDER_UNSUPPORTED).c_str(), provider);
            return 0;
        }
        m_provider = provider;
        m_hasProvider = true;
        changed = true;
    }

    if (!changed || m_passwordLength == 0)
        return requested == m_keyBits || SetKeyLength(requested) ? 2 : 0;

    Release();
    bool acquired = false;
    for (DWORD keySet : {DWORD{0}, CRYPT_MACHINE_KEYSET}) {
        if (CryptAcquireContextW(&m_prov, kContainer, m_provider.c_str(), PROV_RSA_FULL, keySet) ||
            (GetLastError() == NTE_BAD_KEYSET &&
             CryptAcquireContextW(&m_prov, kContainer, m_provider.c_str(), PROV_RSA_FULL,
                                  keySet | CRYPT_NEWKEYSET))) {
            acquired = true;
            break;
        }
    }
    if (!acquired) {
        SetSystemError();
        m_prov = 0;
        return 0;
    }

    HCRYPTKEY pair = 0;
    if (CryptGetUserKey(m_prov, AT_KEYEXCHANGE, &pair) ||
        (GetLastError() == NTE_NO_KEY && CryptGenKey(m_prov, AT_KEYEXCHANGE, 0, &pair)))
        CryptDestroyKey(pair);

    bool ok = false;
    HCRYPTHASH hash = 0;
    DWORD n = 16;
    if (CryptCreateHash(m_prov, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, m_password, m_passwordLength, 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, m_hash, &n, 0)) {
        HCRYPTHASH check = 0;
        n = 16;
        ok = CryptCreateHash(m_prov, CALG_MD5, 0, 0, &check) && CryptHashData(check, m_hash, 16, 0) &&
             CryptGetHashParam(check, HP_HASHVAL, m_check, &n, 0);
        if (check) CryptDestroyHash(check);
        const DWORD bits = requested ? requested : 128;
        ok = ok && (CryptDeriveKey(m_prov, CALG_RC2, hash, bits << 16, &m_key) ||
                    CryptDeriveKey(m_prov, CALG_RC2, hash, 0, &m_key));
    }
    if (!ok) SetSystemError();
    if (hash) CryptDestroyHash(hash);
    if (!ok) {
        Release();
        return 0;
    }
    m_keyBits = 0;
    if (SetKeyLength(requested)) return 1;
    return 0;
}

int CCryptData::SetKeyLength(DWORD bits)
{
    if (!m_key) return 0;
    if (bits == 0) bits = 128;
    if (bits == m_keyBits) return 1;
    CryptSetKeyParam(m_key, KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&bits), 0);
    DWORD value = 0;
    DWORD n = sizeof(value);
    if (!CryptGetKeyParam(m_key, KP_EFFECTIVE_KEYLEN, reinterpret_cast<BYTE*>(&value), &n, 0)) return 0;
    m_keyBits = value;
    if (value != bits) {
        m_error = WcsFormat(ResourceFormat(IDS_CRYPT_KEYLEN_UNSUPPORTED).c_str(), m_provider.c_str(), static_cast<int>(bits));
        return 0;
    }
    return 1;
}

int CCryptData::BeginCrypt(DWORD encrypt, DWORD* length, BYTE* buffer)
{
    if (!m_key || !length) return 1;
    if (!buffer || *length == 0) return 1;
    const DWORD n = *length < 16 ? *length : 16;
    if (encrypt & 0xFF) {
        std::memcpy(buffer, m_check, n);
        *length = n;
        return 1;
    }
    if (std::memcmp(buffer, m_check, n) != 0) {
        m_error = u"Error password.";
        return 0;
    }
    return 1;
}

int CCryptData::Encrypt(BOOL final, BYTE* data, DWORD* length, DWORD capacity)
{
    if (!m_prov || !m_key) return 0;
    if (!CryptEncrypt(m_key, 0, final, 0, data, length, capacity)) {
        SetSystemError();
        return 0;
    }
    return 1;
}

int CCryptData::Decrypt(BOOL final, BYTE* data, DWORD* length)
{
    if (!m_prov || !m_key) return 0;
    if (!CryptDecrypt(m_key, 0, final, 0, data, length)) {
        SetSystemError();
        return 0;
    }
    return 1;
}
