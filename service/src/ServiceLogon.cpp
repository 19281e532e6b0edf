#include "service/ServiceLogon.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "tasks/ProductKeys.h"
#include "tasks/SettingsPassword.h"

namespace {

constexpr size_t kNameChars = 31;
constexpr DWORD kPassBytes = 80;   // 40 characters: 39 and the terminator
// The block cipher pads the 80 bytes: the stored value takes up to 88.
constexpr DWORD kStoredPassBytes = 96;

struct Account {
    std::mutex lock;
    std::u16string user;
    std::u16string password;
};

Account& TheAccount()
{
    static Account account;
    return account;
}

void Wipe(std::u16string& s)
{
    std::fill(s.begin(), s.end(), u'\0');
    s.clear();
}

// Reads the values of one key; false when it has no "LogonUser".
bool ReadAccount(HKEY key, std::u16string* user, std::u16string* password)
{
    WCHAR name[64] = {};
    DWORD size = sizeof name - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, u"LogonUser", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    name[std::min<size_t>(size / sizeof(WCHAR), kNameChars)] = 0;
    *user = name;
    password->clear();
    BYTE data[kStoredPassBytes] = {};
    size = kStoredPassBytes;
    if (RegQueryValueExW(key, u"LogonPass", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        std::vector<BYTE> plain;
        if (DecryptSettingPassword(data, size, &plain)) {
            const size_t chars = std::min<size_t>(plain.size() / sizeof(WCHAR), kNameChars + 1);
            std::u16string text(chars, u'\0');
            std::memcpy(text.data(), plain.data(), chars * sizeof(WCHAR));
            *password = std::u16string(text.c_str());
            Wipe(text);
            std::fill(plain.begin(), plain.end(), 0);
        }
    }
    std::memset(data, 0, sizeof data);
    return true;
}

}   // namespace

int LoadServiceLogonAccount()
{
    Account& a = TheAccount();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!a.user.empty()) return 1;
    Wipe(a.password);
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        std::u16string user, password;
        const bool found = ReadAccount(key, &user, &password);
        RegCloseKey(key);
        if (!found) continue;
        a.user = user;
        a.password = password;
        Wipe(password);
        if (i > 0) {
            // Carried over from an earlier edition, still protected.
            a.lock.unlock();
            SaveServiceLogonAccount(a.user, a.password);
            a.lock.lock();
        }
        return 1;
    }
    return 0;
}

int SaveServiceLogonAccount(const std::u16string& user, const std::u16string& password)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    const std::u16string name = user.substr(0, kNameChars);
    WCHAR buffer[kPassBytes / sizeof(WCHAR)] = {};
    std::copy_n(password.begin(), std::min<size_t>(password.size(), kPassBytes / sizeof(WCHAR) - 1), buffer);
    const std::vector<BYTE> secret = EncryptSettingPassword(buffer, kPassBytes, kStoredPassBytes);
    std::memset(buffer, 0, sizeof buffer);
    bool ok = !secret.empty() &&
              RegSetValueExW(key, u"LogonUser", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    ok = ok && RegSetValueExW(key, u"LogonPass", 0, REG_BINARY, secret.data(), static_cast<DWORD>(secret.size())) ==
                   ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? 1 : 0;
}

std::u16string GetServiceLogonUser()
{
    Account& a = TheAccount();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.user;
}

std::u16string GetServiceLogonPassword()
{
    Account& a = TheAccount();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.password;
}

void ResetServiceLogonAccount()
{
    Account& a = TheAccount();
    std::lock_guard<std::mutex> hold(a.lock);
    Wipe(a.user);
    Wipe(a.password);
}
