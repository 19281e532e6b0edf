#include "foundation/DataBlob.h"

#include <cstring>
#include <vector>

#include "foundation/SecretProtection.h"
#include "platform/wstr.h"

namespace {
constexpr DWORD kMaxCheck = 18;
constexpr DWORD kMaxCode = 18;
}

// Check 1 + 18, length 4, text n + 8 of padding at most, code 1 + 18.
DWORD GetEncryptedBlobSize(DWORD n) { return n + 50; }

int EncryptDataBlob(const BYTE* plain, DWORD n, BYTE* output, DWORD* size, ICryptData* cipher)
{
    if (!cipher || !size || !output || (n && !plain)) return 0;
    const DWORD capacity = *size;
    if (capacity < 1 + kMaxCheck) return 0;
    DWORD c = kMaxCheck;
    if (!cipher->BeginCrypt(1, &c, output + 1) || c > kMaxCheck) return 0;
    output[0] = static_cast<BYTE>(c);
    if (static_cast<uint64_t>(5) + c + n > capacity) return 0;
    BYTE* text = output + 5 + c;
    if (n) std::memmove(text, plain, n);
    DWORD m = n;
    if (!cipher->Encrypt(TRUE, text, &m, capacity - c - 5) || static_cast<uint64_t>(5) + c + m > capacity) {
        std::memset(output, 0, capacity);
        return 0;
    }
    std::memcpy(output + 1 + c, &m, 4);
    BYTE code[kMaxCode] = {};
    DWORD k = kMaxCode;
    cipher->EndCrypt(&k, code);
    if (k > kMaxCode) k = kMaxCode;
    const uint64_t total = static_cast<uint64_t>(6) + c + m + k;
    if (total > capacity) {
        std::memset(output, 0, capacity);
        return 0;
    }
    output[5 + c + m] = static_cast<BYTE>(k);
    std::memcpy(output + 6 + c + m, code, k);
    WhitenBuffer(output, static_cast<DWORD>(total));
    *size = static_cast<DWORD>(total);
    return 1;
}

int DecryptDataBlob(const BYTE* blob, DWORD n, BYTE* output, DWORD* size, ICryptData* cipher)
{
    if (!cipher || !size || !blob || n == 0) return 0;
    std::vector<BYTE> work(blob, blob + n);
    WhitenBuffer(work.data(), n);
    const DWORD c = work[0];
    if (c > kMaxCheck || static_cast<uint64_t>(5) + c > n) {
        *size = 0;
        return 0;
    }
    DWORD checkLength = c;
    if (!cipher->BeginCrypt(0, &checkLength, work.data() + 1)) return 0;
    DWORD textLength;
    std::memcpy(&textLength, work.data() + 1 + c, 4);
    const int64_t t = n;
    const bool withCode = static_cast<int64_t>(textLength) <= t - 33;
    if (!withCode && static_cast<int64_t>(textLength) > t - 10) {
        *size = 0;
        return 0;
    }
    if (static_cast<uint64_t>(5) + c + textLength > n) {
        *size = 0;
        return 0;
    }
    DWORD codeLength = 0;
    if (withCode) {
        if (static_cast<uint64_t>(6) + c + textLength > n) {
            *size = 0;
            return 0;
        }
        codeLength = work[5 + c + textLength];
        if (static_cast<uint64_t>(6) + c + textLength + codeLength > n) {
            *size = 0;
            return 0;
        }
    } else if (WcsCmp(cipher->GetAlgorithmName(), kAesAlgorithmName) == 0) {
        // The AES scheme always ends in a code; a blob without one was cut.
        *size = 0;
        return 0;
    }
    BYTE* text = work.data() + 5 + c;
    DWORD plainLength = textLength;
    if (!cipher->Decrypt(TRUE, text, &plainLength)) return 0;
    if (withCode && !cipher->EndCrypt(&codeLength, work.data() + 6 + c + textLength)) return 0;

    const DWORD capacity = *size;
    *size = plainLength;
    if (!output) return 1;
    if (capacity >= plainLength) {
        if (plainLength) std::memcpy(output, text, plainLength);
        return 1;
    }
    if (capacity) std::memcpy(output, text, capacity);
    return 0;
}
