// The access password's store: a salted verifier under the current key,
// values of the older kind (RC2 keyed from the pass phrase setting, as an
// independent openssl writes them) read once and replaced, also from an
// earlier edition's key, and a damaged value that keeps the lock on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/SecretConstants.h"
#include "platform/registry.h"
#include "shell/AccessPassword.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ProductKeys.h"

namespace {

class AccessPasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARVENIX_USER_CONFIG_DIR", m_dir.Join("user").c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", m_dir.Join("machine").c_str(), 1);
        ReloadProtectPassword();
    }
    void TearDown() override
    {
        ReloadProtectPassword();
        unsetenv("TARVENIX_USER_CONFIG_DIR");
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    }

    // openssl's RC2-CBC of the text as UTF-16LE with its terminator, keyed
    // with MD5 of the shipped pass phrase, zero IV, PKCS#5 padding.
    std::vector<BYTE> OpensslLegacyValue(const std::string& ascii)
    {
        std::string plain;
        for (char c : ascii) plain += std::string{c, '\0'};
        plain += std::string(2, '\0');
        const std::string in = m_dir.Join("plain.bin"), out = m_dir.Join("cipher.bin");
        std::ofstream(in, std::ios::binary) << plain;
        std::string key;
        RunTool(std::string("printf '%s' '") + kDefaultSecretProtectionPassPhrase + "' | md5sum | cut -c1-32", &key);
        while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
        EXPECT_EQ(0, RunTool("openssl enc -rc2-cbc -provider legacy -provider default -K " + key +
                             " -iv 0 -in '" + in + "' -out '" + out + "'"));
        std::ifstream f(out, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
    }
    static void Put(const WCHAR* keyPath, const std::vector<BYTE>& data)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"ProtectedData", 0, REG_BINARY, data.data(),
                                                static_cast<DWORD>(data.size())));
        RegCloseKey(key);
    }
    // The stored value of a key, or "none".
    static std::string Get(const WCHAR* keyPath)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return "none";
        BYTE data[128] = {};
        DWORD type = 0, size = sizeof data;
        const LSTATUS rc = RegQueryValueExW(key, u"ProtectedData", nullptr, &type, data, &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "none";
    }
    static const WCHAR* EarlierKey(int i)
    {
        int count = 0;
        const WCHAR* const* keys = nullptr;
        GetProductKeyList(count, keys);
        return keys[i];
    }

    TempDir m_dir;
};

}   // namespace

TEST_F(AccessPasswordTest, NothingStoredMeansNoPasswordAndNoQuestion)
{
    // No product key at all: nothing could be read, yet no password.
    EXPECT_FALSE(VerifyProtectPassword());
    EXPECT_FALSE(IsProtectPasswordSet());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    RegCloseKey(key);
    ReloadProtectPassword();
    EXPECT_TRUE(VerifyProtectPassword());
    EXPECT_FALSE(IsProtectPasswordSet());
    EXPECT_TRUE(AskProtectPassword());   // no dialog: nothing to ask
    EXPECT_FALSE(CheckProtectPassword(u""));
}

TEST_F(AccessPasswordTest, AStoredPasswordIsASaltedVerifierCheckedExactly)
{
    ASSERT_TRUE(StoreProtectPassword(u"Sesam-öffne"));
    const std::string first = Get(kProductKey);
    ASSERT_EQ(56u, first.size());
    EXPECT_EQ("TVPH", first.substr(0, 4));
    ReloadProtectPassword();
    EXPECT_TRUE(IsProtectPasswordSet());
    struct Case {
        std::u16string text;
        bool right;
    } cases[] = {{u"Sesam-öffne", true}, {u"sesam-öffne", false}, {u"Sesam-öffn", false}, {u"", false},
                 {u"Sesam-öffne ", false}};
    for (const Case& c : cases) EXPECT_EQ(c.right, CheckProtectPassword(c.text) != FALSE);
    // The same password again: another salt, another value.
    ASSERT_TRUE(StoreProtectPassword(u"Sesam-öffne"));
    EXPECT_NE(first, Get(kProductKey));
    // Only 31 characters count.
    const std::u16string longer(40, u'x');
    ASSERT_TRUE(StoreProtectPassword(longer));
    ReloadProtectPassword();
    EXPECT_TRUE(CheckProtectPassword(std::u16string(31, u'x')));
    // Empty removes the protection.
    ASSERT_TRUE(StoreProtectPassword(u""));
    EXPECT_EQ("none", Get(kProductKey));
    ReloadProtectPassword();
    EXPECT_FALSE(IsProtectPasswordSet());
}

TEST_F(AccessPasswordTest, AValueOfTheOlderKindIsReadAndReplacedByAVerifier)
{
    Put(kProductKey, OpensslLegacyValue("abc"));
    EXPECT_TRUE(VerifyProtectPassword());
    EXPECT_TRUE(IsProtectPasswordSet());
    EXPECT_TRUE(CheckProtectPassword(u"abc"));
    EXPECT_FALSE(CheckProtectPassword(u"abd"));
    const std::string now = Get(kProductKey);
    EXPECT_EQ(56u, now.size());
    EXPECT_EQ("TVPH", now.substr(0, 4)) << "the reversible value must go";
    ReloadProtectPassword();
    EXPECT_TRUE(CheckProtectPassword(u"abc"));

    // An empty password of the older kind counts as none.
    Put(kProductKey, OpensslLegacyValue(""));
    ReloadProtectPassword();
    EXPECT_FALSE(IsProtectPasswordSet());
}

TEST_F(AccessPasswordTest, AnEarlierEditionsPasswordIsFoundUsedAndCopiedToTheCurrentKey)
{
    Put(EarlierKey(3), OpensslLegacyValue("old-edition"));
    ASSERT_EQ("none", Get(kProductKey));
    EXPECT_TRUE(VerifyProtectPassword());
    EXPECT_TRUE(CheckProtectPassword(u"old-edition"));
    EXPECT_EQ("TVPH", Get(kProductKey).substr(0, 4));
    ReloadProtectPassword();
    EXPECT_TRUE(CheckProtectPassword(u"old-edition"));
}

TEST_F(AccessPasswordTest, AValueThatCannotBeReadKeepsTheLockOn)
{
    // Cipher text of another key, a cut verifier, odd bytes.
    std::vector<BYTE> otherKey = OpensslLegacyValue("abc");
    otherKey[otherKey.size() - 1] ^= 0x5A;
    std::vector<BYTE> cutVerifier(std::begin("TVPH"), std::begin("TVPH") + 4);
    cutVerifier.resize(40, 7);
    for (const std::vector<BYTE>& damaged : {otherKey, cutVerifier, std::vector<BYTE>{1, 2, 3}}) {
        Put(kProductKey, damaged);
        ReloadProtectPassword();
        EXPECT_FALSE(VerifyProtectPassword());
        EXPECT_TRUE(IsProtectPasswordSet());
        EXPECT_FALSE(CheckProtectPassword(u"abc"));
        EXPECT_FALSE(CheckProtectPassword(u""));
        EXPECT_EQ(std::string(damaged.begin(), damaged.end()), Get(kProductKey)) << "kept for the user to remove";
    }
}
