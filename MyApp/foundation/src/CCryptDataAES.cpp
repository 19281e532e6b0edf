#include "foundation/CryptData.h"

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "AesCounterKernel.h"
#include "platform/codepage.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

namespace {

constexpr DWORD kCheckLength = 18;   // salt 16 + verifier 2
constexpr DWORD kCodeLength = 10;
constexpr int kIterations = 1000;
// Sixteen bytes XORed at a time (a vector register where the compiler has one).
typedef uint64_t Words __attribute__((vector_size(16)));
constexpr DWORD kPiece = 0x4000;          // bytes ciphered and then MACed at a time
constexpr DWORD kStreamBlocks = 64;       // counter blocks per cipher call (1 KiB: stays in L1 with the piece)

EVP_MAC* HmacAlgorithm()
{
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// Thirty-two bytes at a time: one register where the processor has AVX2
// (chosen when the program starts), two otherwise.
typedef uint64_t Wide __attribute__((vector_size(32)));

// Counter blocks first, first + 1, ... (the counter little-endian in the
// first 8 bytes, the rest 0) into out.
__attribute__((target_clones("avx2", "default"))) void FillCounters(BYTE* out, uint64_t first, DWORD blocks)
{
    Wide pair = {first, 0, first + 1, 0};
    const Wide step = {2, 0, 2, 0};
    DWORD b = 0;
    for (; b + 2 <= blocks; b += 2, pair += step) std::memcpy(out + 16 * b, &pair, 32);
    if (b < blocks) std::memcpy(out + 16 * b, &pair, 16);
}

// data ^= keys over the given blocks, and the keys' place then takes the
// counter blocks first, first + 1, ...: one pass over the buffer makes the
// cipher's next input while the key stream is used.
__attribute__((target_clones("avx2", "default"))) void XorKeysThenCount(BYTE* data, BYTE* keys, DWORD blocks,
                                                                        uint64_t first)
{
    Wide pair = {first, 0, first + 1, 0};
    const Wide step = {2, 0, 2, 0};
    DWORD b = 0;
    for (; b + 2 <= blocks; b += 2, pair += step) {
        Wide d, k;
        std::memcpy(&d, data + 16 * b, 32);
        std::memcpy(&k, keys + 16 * b, 32);
        d ^= k;
        std::memcpy(data + 16 * b, &d, 32);
        std::memcpy(keys + 16 * b, &pair, 32);
    }
    if (b < blocks) {
        Words d, k;
        std::memcpy(&d, data + 16 * b, 16);
        std::memcpy(&k, keys + 16 * b, 16);
        d ^= k;
        std::memcpy(data + 16 * b, &d, 16);
        std::memcpy(keys + 16 * b, &pair, 16);
    }
}

EVP_MAC_CTX* MacCtx(void* p) { return static_cast<EVP_MAC_CTX*>(p); }
EVP_CIPHER_CTX* AesCtx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

CCryptDataAES::CCryptDataAES(Engine engine)
{
    const AesCounterKernel best = AesCounterBestKernel();
    AesCounterKernel kernel = best;
    if (engine == Engine::OpenSsl || best == AesCounterKernel::None)
        kernel = AesCounterKernel::None;
    else if (engine == Engine::AesInstructions)
        kernel = AesCounterKernel::AesNi;
    m_kernel = static_cast<int>(kernel);
}

CCryptDataAES::~CCryptDataAES()
{
    ResetStream();
    OPENSSL_cleanse(m_password.data(), m_password.size());
}

void CCryptDataAES::ResetStream()
{
    EVP_MAC_CTX_free(MacCtx(m_mac));
    EVP_CIPHER_CTX_free(AesCtx(m_aes));
    m_mac = nullptr;
    m_aes = nullptr;
    m_streamReady = false;
    OPENSSL_cleanse(m_stream, sizeof(m_stream));
    OPENSSL_cleanse(m_schedule, sizeof(m_schedule));
    if (!m_keys.empty()) OPENSSL_cleanse(m_keys.data(), m_keys.size());
}

int CCryptDataAES::CreateKey(const void* password, DWORD length, LPCWSTR provider, DWORD keyBits)
{
    const auto* text = static_cast<const char16_t*>(password);
    std::string bytes = text ? Utf8FromWide(text) : std::string();
    OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password = std::move(bytes);
    m_usedSalts.clear();
    return 1;
}

int CCryptDataAES::SetPasswordBytes(const char* bytes)
{
    OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password = bytes ? bytes : "";
    m_usedSalts.clear();
    return 1;
}

int CCryptDataAES::BeginCryptEx(DWORD encrypt, DWORD* length, BYTE* buffer, const BYTE* salt,
                                DWORD saltLength)
{
    if (!length || !buffer) {
        m_error = u"Error parameter.";
        return 0;
    }
    m_encrypt = (encrypt & 0xFF) != 0;
    if (*length < kCheckLength) {
        m_error = m_encrypt ? u"Error Buffer." : u"Error Data.";
        return 0;
    }
    ResetStream();

    BYTE saltBytes[16] = {};
    if (!m_encrypt) {
        std::memcpy(saltBytes, buffer, 16);
    } else if (salt && saltLength) {
        std::memcpy(saltBytes, salt, saltLength < 16 ? saltLength : 16);
        std::string key(reinterpret_cast<const char*>(saltBytes), 16);
        if (!m_usedSalts.insert(key).second) {
            m_error = u"Error parameter.";
            return 0;
        }
    } else if (RAND_bytes(saltBytes, 16) != 1) {
        m_error = u"Error parameter.";
        return 0;
    }

    BYTE derived[66];
    if (PKCS5_PBKDF2_HMAC_SHA1(m_password.data(), static_cast<int>(m_password.size()), saltBytes, 16,
                               kIterations, sizeof(derived), derived) != 1) {
        m_error = u"Error parameter.";
        return 0;
    }

    const bool kernel = m_kernel != static_cast<int>(AesCounterKernel::None);
    EVP_CIPHER_CTX* aes = kernel ? nullptr : EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* mac = HmacAlgorithm() ? EVP_MAC_CTX_new(HmacAlgorithm()) : nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (kernel) AesCounterExpandKey(derived, m_schedule);
    const bool ok = (kernel || (aes && EVP_EncryptInit_ex(aes, EVP_aes_256_ecb(), nullptr, derived, nullptr) == 1 &&
                                EVP_CIPHER_CTX_set_padding(aes, 0) == 1)) &&
                    mac && EVP_MAC_init(mac, derived + 32, 32, params) == 1;
    m_aes = aes;
    m_mac = mac;
    if (!ok) {
        OPENSSL_cleanse(derived, sizeof(derived));
        ResetStream();
        m_error = u"Error parameter.";
        return 0;
    }
    m_counter = 0;
    m_streamPos = 16;
    m_streamReady = true;

    int result = 1;
    if (m_encrypt) {
        std::memcpy(buffer, saltBytes, 16);
        buffer[16] = derived[64];
        buffer[17] = derived[65];
        *length = kCheckLength;
    } else if (buffer[16] != derived[64] || buffer[17] != derived[65]) {
        m_error = u"Error password!";
        result = 0;
    }
    OPENSSL_cleanse(derived, sizeof(derived));
    return result;
}

bool CCryptDataAES::Crypt(BYTE* data, DWORD n)
{
    // The rest of the last key-stream block first.
    for (; n && m_streamPos < 16; --n) *data++ ^= m_stream[m_streamPos++];
    if (m_kernel != static_cast<int>(AesCounterKernel::None)) {
        const auto kernel = static_cast<AesCounterKernel>(m_kernel);
        const DWORD whole = n / 16;
        AesCounterXor(kernel, m_schedule, m_counter + 1, data, whole);
        m_counter += whole;
        data += 16 * whole;
        n -= 16 * whole;
        if (n) {   // a piece that ends inside a block keeps that block's key stream
            std::memset(m_stream, 0, 16);
            AesCounterXor(kernel, m_schedule, ++m_counter, m_stream, 1);
            for (m_streamPos = 0; m_streamPos < n; ++m_streamPos) data[m_streamPos] ^= m_stream[m_streamPos];
        }
        return true;
    }
    // Key stream for a run of blocks in one cipher call: the counter blocks
    // are turned into key stream in place. The counter is little-endian in
    // the first 8 bytes (as is the host); the rest stay 0. The buffer lives
    // as long as the stream and is cleansed with it.
    if (m_keys.size() != kStreamBlocks * 16) m_keys.assign(kStreamBlocks * 16, 0);
    BYTE* keys = m_keys.data();
    auto cipher = [&](DWORD blocks) {
        int outLen = 0;
        return EVP_EncryptUpdate(AesCtx(m_aes), keys, &outLen, keys, static_cast<int>(blocks * 16)) == 1 &&
               outLen == static_cast<int>(blocks * 16);
    };
    DWORD whole = n / 16;
    DWORD blocks = whole < kStreamBlocks ? whole : kStreamBlocks;
    if (blocks) FillCounters(keys, m_counter + 1, blocks);
    while (blocks) {
        if (!cipher(blocks)) return false;
        m_counter += blocks;
        whole -= blocks;
        XorKeysThenCount(data, keys, blocks, m_counter + 1);
        data += 16 * blocks;
        n -= 16 * blocks;
        blocks = whole < kStreamBlocks ? whole : kStreamBlocks;
    }
    if (n) {   // a piece that ends inside a block keeps that block's key stream
        FillCounters(keys, ++m_counter, 1);
        if (!cipher(1)) return false;
        std::memcpy(m_stream, keys, 16);
        for (m_streamPos = 0; m_streamPos < n; ++m_streamPos) data[m_streamPos] ^= m_stream[m_streamPos];
    }
    return true;
}

bool CCryptDataAES::Mac(const BYTE* data, DWORD n)
{
    return n == 0 || EVP_MAC_update(MacCtx(m_mac), data, n) == 1;
}

int CCryptDataAES::Encrypt(BOOL final, BYTE* data, DWORD* length, DWORD capacity)
{
    if (!length || (*length && !data) || !m_streamReady) {
        m_error = u"Error parameter.";
        return 0;
    }
    // Piece by piece, so the MAC reads what the cipher just wrote from cache.
    for (DWORD at = 0; at < *length; at += kPiece) {
        const DWORD n = *length - at < kPiece ? *length - at : kPiece;
        if (!Crypt(data + at, n) || !Mac(data + at, n)) {
            m_error = u"Error Data.";
            return 0;
        }
    }
    return 1;
}

int CCryptDataAES::Decrypt(BOOL final, BYTE* data, DWORD* length)
{
    if (!length || (*length && !data) || !m_streamReady) {
        m_error = u"Error parameter.";
        return 0;
    }
    for (DWORD at = 0; at < *length; at += kPiece) {
        const DWORD n = *length - at < kPiece ? *length - at : kPiece;
        if (!Mac(data + at, n) || !Crypt(data + at, n)) {
            m_error = u"Error Data.";
            return 0;
        }
    }
    return 1;
}

int CCryptDataAES::EndCrypt(DWORD* length, BYTE* buffer)
{
    if (!length || !buffer || !m_streamReady) {
        m_error = u"Error parameter.";
        return 0;
    }
    if (m_encrypt ? *length < kCodeLength : *length != kCodeLength) {
        m_error = m_encrypt ? u"Error Buffer." : u"Error Data.";
        return 0;
    }
    BYTE code[EVP_MAX_MD_SIZE];
    size_t n = 0;
    if (EVP_MAC_final(MacCtx(m_mac), code, &n, sizeof(code)) != 1 || n < kCodeLength) {
        m_error = u"Error Data.";
        return 0;
    }
    m_streamReady = false;
    OPENSSL_cleanse(m_schedule, sizeof(m_schedule));
    if (!m_keys.empty()) OPENSSL_cleanse(m_keys.data(), m_keys.size());
    if (m_encrypt) {
        std::memcpy(buffer, code, kCodeLength);
        *length = kCodeLength;
        return 1;
    }
    if (CRYPTO_memcmp(buffer, code, kCodeLength) != 0) {
        m_error = u"Error password!";
        return 0;
    }
    return 1;
}
