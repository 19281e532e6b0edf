// The service's logon account in the machine-wide registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/registry.h"
#include "service/ServiceLogon.h"
#include "support/NativeFiles.h"
#include "tasks/ProductKeys.h"
#include "tasks/SettingsPassword.h"
#include "ServiceFixture.h"

namespace {

std::vector<BYTE> ReadBinary(const WCHAR* keyName, const WCHAR* value)
{
    HKEY key = nullptr;
    std::vector<BYTE> data(256);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    const LSTATUS rc = RegQueryValueExW(key, value, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {};
    data.resize(size);
    return data;
}

void WriteAccount(const WCHAR* keyName, const std::u16string& user, const std::vector<BYTE>& pass)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    RegSetValueExW(key, u"LogonUser", 0, REG_SZ, reinterpret_cast<const BYTE*>(user.c_str()),
                   static_cast<DWORD>((user.size() + 1) * 2));
    RegSetValueExW(key, u"LogonPass", 0, REG_BINARY, pass.data(), static_cast<DWORD>(pass.size()));
    RegCloseKey(key);
}

std::vector<BYTE> Encrypted(const std::u16string& password)
{
    WCHAR buffer[40] = {};
    std::memcpy(buffer, password.c_str(), password.size() * 2);
    return EncryptSettingPassword(buffer, sizeof buffer, 96);
}

TEST(ServiceLogonAccount, AnOlderYearsAccountMovesToTheCurrentKeyStillProtected)
{
    ServiceEnv env;
    ResetServiceLogonAccount();
    EXPECT_EQ(0, LoadServiceLogonAccount());
    WriteAccount(u"SOFTWARE\\Quorbel\\Tarvenix 2024", u"backup", Encrypted(u"Old-Year-Secret"));
    ASSERT_EQ(1, LoadServiceLogonAccount());
    EXPECT_EQ(u"backup", GetServiceLogonUser());
    EXPECT_EQ(u"Old-Year-Secret", GetServiceLogonPassword());

    const std::vector<BYTE> moved = ReadBinary(kProductKey, u"LogonPass");
    ASSERT_FALSE(moved.empty());
    EXPECT_LE(moved.size(), 88u);
    std::vector<BYTE> plain;
    ASSERT_TRUE(DecryptSettingPassword(moved.data(), static_cast<DWORD>(moved.size()), &plain));
    EXPECT_EQ(0, std::memcmp(plain.data(), u"Old-Year-Secret", 30));
    // Nowhere in the clear: not in the value, not in the registry's files,
    // and the password lives in the root-only secrets file.
    const std::string clear(reinterpret_cast<const char*>(u"Old-Year-Secret"), 30);
    EXPECT_EQ(std::string::npos, std::string(moved.begin(), moved.end()).find(clear));
    const std::string config = env.dir.Join("config");
    EXPECT_EQ(std::string::npos, ReadNative(config + "/machine.hive").find(clear));
    EXPECT_EQ(std::string::npos, ReadNative(config + "/machine-secrets.hive").find(clear));
    struct stat st {};
    ASSERT_EQ(0, ::stat((config + "/machine-secrets.hive").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Held once loaded; a fresh load reads the current key first.
    WriteAccount(kProductKey, u"newer", Encrypted(u"x"));
    EXPECT_EQ(1, LoadServiceLogonAccount());
    EXPECT_EQ(u"backup", GetServiceLogonUser());
    ResetServiceLogonAccount();
    ASSERT_EQ(1, LoadServiceLogonAccount());
    EXPECT_EQ(u"newer", GetServiceLogonUser());
    ResetServiceLogonAccount();
}

TEST(ServiceLogonAccount, APasswordThatDoesNotDecryptStaysEmpty)
{
    ServiceEnv env;
    ResetServiceLogonAccount();
    WriteAccount(kProductKey, u"svc", std::vector<BYTE>(40, 0x5A));
    ASSERT_EQ(1, LoadServiceLogonAccount());
    EXPECT_EQ(u"svc", GetServiceLogonUser());
    EXPECT_EQ(u"", GetServiceLogonPassword());
    ResetServiceLogonAccount();
    ASSERT_EQ(1, SaveServiceLogonAccount(u"svc2", u"Saved-Secret"));
    ASSERT_EQ(1, LoadServiceLogonAccount());
    EXPECT_EQ(u"Saved-Secret", GetServiceLogonPassword());
    ResetServiceLogonAccount();
}

}   // namespace
