#include "platform/mapiprofiles.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/mapi.h"
#include "platform/registry.h"

namespace {

constexpr char16_t kProfilesKey[] = u"Software\\Quorbel\\Tarvenix 2026\\MAPI\\Profiles";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kIterations = 100000;

std::u16string ProfileKey(const WCHAR* profile) { return std::u16string(kProfilesKey) + u"\\" + profile; }

bool ValidKeyName(const WCHAR* name)
{
    if (!name || !*name) return false;
    for (const WCHAR* p = name; *p; ++p)
        if (*p == u'\\' || *p < 0x20) return false;
    return std::char_traits<char16_t>::length(name) <= kRegMaxKeyName;
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool Derive(const std::u16string& password, const unsigned char* salt, unsigned char* out)
{
    const std::string utf8 = Utf8FromWide(password);
    return PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt, kSaltBytes, kIterations, EVP_sha256(),
                             kHashBytes, out) == 1;
}

DWORD ReadDword(HKEY key, const WCHAR* name, DWORD fallback)
{
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return value;
}

std::u16string ReadText(HKEY key, const WCHAR* name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
    std::u16string s(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) != ERROR_SUCCESS)
        return {};
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

DWORD WriteText(HKEY key, const WCHAR* name, const std::u16string& text)
{
    return static_cast<DWORD>(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
}

DWORD WriteDword(HKEY key, const WCHAR* name, DWORD value)
{
    return static_cast<DWORD>(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
}

std::vector<std::u16string> SubKeys(HKEY key)
{
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[kRegMaxKeyName + 1];
        DWORD chars = kRegMaxKeyName + 1;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, chars);
    }
    return out;
}

// Clears the "Default" mark of every subkey of key except keep.
void ClearDefaults(HKEY key, const std::u16string& keep)
{
    for (const std::u16string& name : SubKeys(key)) {
        if (name == keep) continue;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name.c_str(), 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) continue;
        WriteDword(sub, u"Default", 0);
        RegCloseKey(sub);
    }
}

DWORD DeleteTree(HKEY parent, const std::u16string& name)
{
    HKEY key = nullptr;
    DWORD rc = static_cast<DWORD>(RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key));
    if (rc != ERROR_SUCCESS) return rc;
    for (const std::u16string& sub : SubKeys(key)) DeleteTree(key, sub);
    RegCloseKey(key);
    return static_cast<DWORD>(RegDeleteKeyW(parent, name.c_str()));
}

} // namespace

DWORD MapiSetProfile(const WCHAR* profile, const WCHAR* password, BOOL isDefault)
{
    if (!ValidKeyName(profile)) return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    DWORD rc = static_cast<DWORD>(RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKey(profile).c_str(), 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (rc != ERROR_SUCCESS) return rc;
    if (password && *password) {
        unsigned char salt[kSaltBytes], hash[kHashBytes];
        if (RAND_bytes(salt, kSaltBytes) != 1 || !Derive(password, salt, hash)) {
            RegCloseKey(key);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        rc = WriteText(key, u"PasswordHash", WideFromUtf8(Hex(salt, kSaltBytes) + ":" + Hex(hash, kHashBytes)));
    } else {
        RegDeleteValueW(key, u"PasswordHash");
    }
    if (rc == ERROR_SUCCESS) rc = WriteDword(key, u"Default", isDefault ? 1 : 0);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && isDefault) {
        HKEY all = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, KEY_ALL_ACCESS, &all) == ERROR_SUCCESS) {
            ClearDefaults(all, profile);
            RegCloseKey(all);
        }
    }
    return rc;
}

DWORD MapiSetProfileStore(const WCHAR* profile, const WCHAR* displayName, const WCHAR* path, BOOL isDefault)
{
    if (!ValidKeyName(profile) || !ValidKeyName(displayName) || !path || !*path) return ERROR_INVALID_PARAMETER;
    const std::u16string storesKey = ProfileKey(profile) + u"\\Stores";
    HKEY key = nullptr;
    DWORD rc = static_cast<DWORD>(RegCreateKeyExW(HKEY_CURRENT_USER, (storesKey + u"\\" + displayName).c_str(), 0,
                                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (rc != ERROR_SUCCESS) return rc;
    rc = WriteText(key, u"Path", path);
    if (rc == ERROR_SUCCESS) rc = WriteDword(key, u"Default", isDefault ? 1 : 0);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && isDefault) {
        HKEY stores = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, storesKey.c_str(), 0, KEY_ALL_ACCESS, &stores) == ERROR_SUCCESS) {
            ClearDefaults(stores, displayName);
            RegCloseKey(stores);
        }
    }
    return rc;
}

DWORD MapiDeleteProfile(const WCHAR* profile)
{
    if (!ValidKeyName(profile)) return ERROR_INVALID_PARAMETER;
    HKEY all = nullptr;
    DWORD rc = static_cast<DWORD>(RegOpenKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, KEY_ALL_ACCESS, &all));
    if (rc != ERROR_SUCCESS) return rc;
    rc = DeleteTree(all, profile);
    RegCloseKey(all);
    return rc;
}

DWORD MapiListProfiles(std::vector<std::pair<std::u16string, bool>>& out)
{
    out.clear();
    HKEY all = nullptr;
    DWORD rc = static_cast<DWORD>(RegOpenKeyExW(HKEY_CURRENT_USER, kProfilesKey, 0, KEY_READ, &all));
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    for (const std::u16string& name : SubKeys(all)) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(all, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        out.emplace_back(name, ReadDword(key, u"Default", 0) != 0);
        RegCloseKey(key);
    }
    RegCloseKey(all);
    return ERROR_SUCCESS;
}

DWORD MapiReadProfileStores(const WCHAR* profile, std::vector<tagMAPI_PROFILE_STORE>& out)
{
    out.clear();
    if (!ValidKeyName(profile)) return ERROR_INVALID_PARAMETER;
    HKEY stores = nullptr;
    DWORD rc = static_cast<DWORD>(
        RegOpenKeyExW(HKEY_CURRENT_USER, (ProfileKey(profile) + u"\\Stores").c_str(), 0, KEY_READ, &stores));
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    for (const std::u16string& name : SubKeys(stores)) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(stores, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        out.push_back({name, ReadText(key, u"Path"), ReadDword(key, u"Default", 0) != 0});
        RegCloseKey(key);
    }
    RegCloseKey(stores);
    return ERROR_SUCCESS;
}

DWORD MapiCheckProfilePassword(const WCHAR* profile, const WCHAR* password)
{
    if (!ValidKeyName(profile)) return ERROR_FILE_NOT_FOUND;
    HKEY key = nullptr;
    DWORD rc = static_cast<DWORD>(RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKey(profile).c_str(), 0, KEY_READ, &key));
    if (rc != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    const std::string stored = Utf8FromWide(ReadText(key, u"PasswordHash"));
    RegCloseKey(key);
    if (stored.empty()) return ERROR_SUCCESS;
    if (stored.size() != 2 * kSaltBytes + 1 + 2 * kHashBytes || stored[2 * kSaltBytes] != ':')
        return ERROR_INVALID_PASSWORD;
    unsigned char salt[kSaltBytes], hash[kHashBytes];
    for (int i = 0; i < kSaltBytes; ++i) salt[i] = static_cast<unsigned char>(std::strtoul(stored.substr(2 * i, 2).c_str(), nullptr, 16));
    if (!Derive(password ? password : u"", salt, hash)) return ERROR_INVALID_PASSWORD;
    const std::string given = Hex(hash, kHashBytes);
    // Compared in full, whatever differs first.
    unsigned char diff = 0;
    for (int i = 0; i < 2 * kHashBytes; ++i) diff |= static_cast<unsigned char>(given[i] ^ stored[2 * kSaltBytes + 1 + i]);
    return diff ? ERROR_INVALID_PASSWORD : ERROR_SUCCESS;
}

std::u16string GetMapiSystemFolder()
{
    if (const char* dir = std::getenv("TARVENIX_SYSTEM_DIR"); dir && *dir) return WideFromUtf8(dir);
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return u"/usr/lib/tarvenix";
    std::string exe(path, static_cast<size_t>(n));
    return WideFromUtf8(exe.substr(0, exe.rfind('/')));
}

void* LoadSharedLibrary(const WCHAR* path)
{
    void* library = path && *path ? ::dlopen(Utf8FromWide(path).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library) SetLastError(ERROR_MOD_NOT_FOUND);
    return library;
}

void* GetSharedLibraryProc(void* library, const char* name)
{
    void* proc = library ? ::dlsym(library, name) : nullptr;
    if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}
