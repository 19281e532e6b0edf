/*
 * Encrypts and decrypts a setting's password bytes in memory, both directions deriving the key in
 * MakeKey from the same pass phrase and provider, so a change to either there makes values stored
 * earlier undecryptable.
 */
#include "tasks/SettingsPassword.h"

#include <cstring>
#include <string>

#include "foundation/CryptData.h"
#include "foundation/SecretProtection.h"

namespace {

constexpr const WCHAR* kPasswordProvider = u"Microsoft Strong Cryptographic Provider";

bool MakeKey(CCryptData& cipher)
{
    std::string phrase = GetSecretProtectionPassPhrase();
    const bool ok = cipher.CreateKey(phrase.data(), static_cast<DWORD>(phrase.size()), kPasswordProvider, 0) != 0 &&
                    cipher.IsKeyReady();
    // The phrase is overwritten whether or not the key was made, so this line must stay ahead of
    // the return.
    std::fill(phrase.begin(), phrase.end(), '\0');
    return ok;
}

} // namespace

// An empty result means failure. The cipher works in place, so capacity is the whole room it may
// use and has to cover n plus whatever the cipher adds.
std::vector<BYTE> EncryptSettingPassword(const void* plain, DWORD n, DWORD capacity)
{
    std::vector<BYTE> out;
    if ((n && !plain) || capacity < n) return out;
    CCryptData cipher;
    if (!MakeKey(cipher)) return out;
    out.assign(capacity, 0);
    if (n) std::memcpy(out.data(), plain, n);
    DWORD length = n;
    if (!cipher.Encrypt(TRUE, out.data(), &length, capacity)) {
        std::fill(out.begin(), out.end(), 0);
        out.clear();
        return out;
    }
    out.resize(length);
    return out;
}

bool DecryptSettingPassword(const BYTE* data, DWORD n, std::vector<BYTE>* plain)
{
    plain->clear();
    if (!data || n == 0) return false;
    CCryptData cipher;
    if (!MakeKey(cipher)) return false;
    std::vector<BYTE> work(data, data + n);
    DWORD length = n;
    // Decrypt changes its buffer, hence the working copy of the const input; length comes back as
    // the plain size.
    if (!cipher.Decrypt(TRUE, work.data(), &length)) {
        std::fill(work.begin(), work.end(), 0);
        return false;
    }
    plain->assign(work.begin(), work.begin() + length);
    std::fill(work.begin(), work.end(), 0);
    return true;
}
