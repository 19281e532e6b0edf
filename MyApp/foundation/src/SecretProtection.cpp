#include "foundation/SecretProtection.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/SecretConstants.h"
#include "platform/wstr.h"

namespace {

constexpr const char16_t* kProtectionProvider = u"Microsoft Strong Cryptographic Provider";

std::mutex& PhraseLock()
{
    static std::mutex m;
    return m;
}

std::string& Phrase()
{
    static auto* phrase = new std::string(kDefaultSecretProtectionPassPhrase);
    return *phrase;
}

bool MakeKey(CCryptData& cipher)
{
    const std::string phrase = GetSecretProtectionPassPhrase();
    return cipher.CreateKey(phrase.data(), static_cast<DWORD>(phrase.size()), kProtectionProvider, 0) != 0 &&
           cipher.IsKeyReady();
}

}  // namespace

void WhitenBuffer(BYTE* buffer, DWORD length)
{
    if (!buffer) return;
    const DWORD words = length / 4;
    for (DWORD i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, buffer + 4 * i, 4);
        w ^= kWhiteningTable[i % 34];
        std::memcpy(buffer + 4 * i, &w, 4);
    }
    const uint32_t last = kWhiteningTable[words % 34];
    for (DWORD j = 0; j < length % 4; ++j) buffer[4 * words + j] ^= static_cast<BYTE>(last >> (8 * j));
}

void SetSecretProtectionPassPhrase(const std::string& phrase)
{
    std::lock_guard<std::mutex> lock(PhraseLock());
    Phrase() = phrase.empty() ? std::string(kDefaultSecretProtectionPassPhrase) : phrase;
}

std::string GetSecretProtectionPassPhrase()
{
    std::lock_guard<std::mutex> lock(PhraseLock());
    return Phrase();
}

int ProtectSecret(const BYTE* plain, DWORD n, BYTE* output, DWORD* size)
{
    if (!size) return 0;
    const DWORD capacity = *size;
    *size = 0;
    if (!output || (n && !plain) || capacity < n) return 0;
    CCryptData cipher;
    if (!MakeKey(cipher)) return 0;
    if (n) std::memmove(output, plain, n);
    DWORD length = n;
    if (!cipher.Encrypt(TRUE, output, &length, capacity)) {
        std::memset(output, 0, capacity);
        return 0;
    }
    WhitenBuffer(output, length);
    *size = length;
    return 1;
}

int UnprotectSecret(const BYTE* data, DWORD n, BYTE* output, DWORD* size)
{
    if (!size) return 0;
    const DWORD capacity = *size;
    *size = 0;
    if (!data || n == 0) return 0;
    std::vector<BYTE> work(data, data + n);
    CCryptData cipher;
    if (!MakeKey(cipher)) return 0;
    WhitenBuffer(work.data(), n);
    DWORD plainLength = n;
    const int ok = cipher.Decrypt(TRUE, work.data(), &plainLength);
    if (!ok) {
        std::memset(work.data(), 0, n);
        return 0;
    }
    if (output && capacity) {
        const DWORD copied = plainLength < capacity ? plainLength : capacity;
        std::memcpy(output, work.data(), copied);
        std::memset(output + copied, 0, capacity - copied);
        *size = copied;
    } else {
        *size = plainLength;
    }
    std::memset(work.data(), 0, n);
    return ok;
}

int ProtectSecretString(LPCWSTR text, BYTE* output, DWORD* size)
{
    if (!text) return 0;
    const DWORD bytes = static_cast<DWORD>((WcsLen(text) + 1) * sizeof(WCHAR));
    return ProtectSecret(reinterpret_cast<const BYTE*>(text), bytes, output, size);
}
