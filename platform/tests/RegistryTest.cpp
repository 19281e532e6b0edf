/*
 * Drives the registry functions against real hive files in a temporary folder. The fixture points
 * the user and machine hives there through environment variables, which the helper processes work
 * under too, so parent and child share the same files. Tests write through one handle and read
 * back through another handle, another process or the raw file bytes, and so check the stored
 * result as well as the returned status. Some replace the hive file from outside, to show that the
 * next call notices.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "RegistryHive.h"
#include "platform/registry.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Points both hives at a fresh folder for one test.
class RegistryTest : public ::testing::Test {
protected:
    // Sets the paths without making the folders, so a test starts with no hive at all and the
    // first write has to create both folder and file. Tests that need a folder in a special state
    // can still make it themselves.
    void SetUp() override
    {
        setenv("TARVENIX_USER_CONFIG_DIR", m_dir.Join("user").c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", m_dir.Join("machine").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARVENIX_USER_CONFIG_DIR");
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    }

    // Makes the missing keys of the path on the way, so a test can ask for Software\T in an empty
    // hive. It uses EXPECT because ASSERT can't be used in a function that returns a value; after
    // a failure the caller goes on with whatever key holds, null at first. The caller closes the
    // key.
    static HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr));
        return key;
    }
    static LSTATUS SetDword(HKEY key, const char16_t* name, DWORD v)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    // Success here also vouches for the type and the size: a value that exists but isn't a
    // four-byte REG_DWORD comes back as ERROR_INVALID_DATA, so callers need to check nothing but
    // the status and v.
    static LSTATUS GetDword(HKEY key, const char16_t* name, DWORD& v)
    {
        DWORD size = sizeof v, type = 0;
        const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (rc == ERROR_SUCCESS && (type != REG_DWORD || size != 4)) return ERROR_INVALID_DATA;
        return rc;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Puts bytes in place of a file the way an outside writer would (a new
    // inode), so the change is seen at once.
    static void ReplaceFile(const std::string& path, const std::string& bytes)
    {
        const std::string temp = path + ".outside";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The rename therefore moves complete bytes, and a reader finds either the old
        // file or the new one.
        std::ofstream(temp, std::ios::binary) << bytes;
        ASSERT_EQ(0, rename(temp.c_str(), path.c_str()));
    }

    TempDir m_dir;
};

TEST_F(RegistryTest, EveryTypeRoundTripsThroughANewHandle)
{
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const std::u16string sz = u"C:\\Program Files\\Tarvenix";
    // The literal adds its own terminator to the one written out, which gives the double null that
    // ends a REG_MULTI_SZ: 3 + 1 + 3 + 1 + 1 = 9 units, so 18 bytes are stored.
    const char16_t multi[] = u"one\0two\0";
    const std::vector<Case> cases = {
        {u"Text", REG_SZ, std::vector<BYTE>(reinterpret_cast<const BYTE*>(sz.c_str()),
                                            reinterpret_cast<const BYTE*>(sz.c_str() + sz.size() + 1))},
        {u"Expand", REG_EXPAND_SZ, {'%', 0, 'H', 0, '%', 0, 0, 0}},
        {u"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"Blob", REG_BINARY, {0, 1, 2, 0xFF, 0}},
        {u"Empty", REG_BINARY, {}},
        {u"List", REG_MULTI_SZ, std::vector<BYTE>(reinterpret_cast<const BYTE*>(multi),
                                                  reinterpret_cast<const BYTE*>(multi) + sizeof multi)},
        {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"", REG_SZ, {'d', 0, 0, 0}},   // the default value
    };
    HKEY key = Create(HKEY_CURRENT_USER, u"SOFTWARE\\Quorbel\\Tarvenix 2026");
    for (const Case& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
    RegCloseKey(key);

    // The key is opened afresh, read-only, so the values must come from the hive and not from
    // anything tied to the handle that wrote them.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quorbel\\Tarvenix 2026", 0, KEY_READ, &key));
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name));
        BYTE buf[128];
        DWORD type = 0, size = sizeof buf;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, buf, &size));
        EXPECT_EQ(c.type, type);
        // size now holds the stored length, so just that part of buf is compared. For the Empty
        // case it is 0 and both vectors are empty.
        EXPECT_EQ(c.data, std::vector<BYTE>(buf, buf + size));
    }
    DWORD size = 0;
    // With no data buffer the call reports the size alone: the default value is one letter and its
    // terminator, two UTF-16 units or 4 bytes.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size);   // null name is the default value too
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesCompareCaseInsensitivelyAndKeepTheirSpelling)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Quorbel");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"LanguageID", 0x404));
    // Replaces the data and not the name: one value is left, holding 0x409 but still listed below
    // as LanguageID, the spelling it was first given.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"LANGUAGEID", 0x409));   // the same value
    HKEY again = nullptr;
    DWORD how = 0;
    // The disposition tells a lookup that ignores case from one that would quietly make a second
    // key beside the first.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\QUORBEL", 0, nullptr, 0, KEY_READ,
                                             nullptr, &again, &how));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, how);
    DWORD v = 0;
    ASSERT_EQ(ERROR_SUCCESS, GetDword(again, u"languageid", v));
    EXPECT_EQ(0x409u, v);

    WCHAR name[64];
    DWORD chars = 64;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(again, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"LanguageID", std::u16string(name, chars));
    // The count goes in as the buffer's capacity and comes out as the name's length, 10 after
    // LanguageID. It must be set back before the next call or that call would see a smaller
    // buffer.
    chars = 64;
    HKEY software = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"software", 0, KEY_READ, &software));
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(software, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"Quorbel", std::u16string(name, chars));
    RegCloseKey(software);
    RegCloseKey(again);
    RegCloseKey(key);
}

TEST_F(RegistryTest, BuffersAndMissingItemsAnswerAsWin32)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\T");
    const char16_t text[] = u"abcdef";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));

    BYTE small[4];
    DWORD size = sizeof small;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"s", nullptr, nullptr, small, &size));
    // A buffer that is too small still yields the size needed, 7 units or 14 bytes with the
    // terminator, so a caller can allocate and try again.
    EXPECT_EQ(sizeof text, size);
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"s", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(sizeof text, size);
    // A buffer without a size can't be bounded, so the call is refused rather than written to
    // blindly.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"s", nullptr, nullptr, small, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"none", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"none"));

    HKEY other = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\None", 0, KEY_READ, &other));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\T", 0, KEY_READ, &other));

    WCHAR name[4];
    DWORD chars = 2;
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"long name", 1));
    // Values are listed in the order they were set, so index 1 is "long name". Its 9 characters
    // don't fit a buffer of 2, whereas "s" and its terminator would have.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr));
    chars = 4;
    // The two values have indexes 0 and 1, so 2 is past the end. The end of the list has its own
    // status, which is how enumeration loops know when to stop.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));

    // subKeys starts at 9 so that a call which leaves it untouched can't pass for one that counted
    // zero.
    DWORD subKeys = 9, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                              &maxName, &maxData, nullptr, nullptr));
    EXPECT_EQ(0u, subKeys);
    EXPECT_EQ(2u, values);
    // Name lengths are in characters without the terminator, 9 for "long name". Data lengths are
    // in bytes, where the 14 of the text outdo the 4 of the number.
    EXPECT_EQ(9u, maxName);
    EXPECT_EQ(sizeof text, maxData);
    RegCloseKey(key);
}

TEST_F(RegistryTest, BadNamesHandlesAndRightsAreRefused)
{
    HKEY key = nullptr;
    const std::u16string tooLong(256, u'k');
    struct Case {
        std::u16string path;
        LSTATUS rc;
    };
    // An empty part at the start or in the middle makes the path bad, while a single name of 256
    // characters is a bad parameter. Both are refused before anything is made under that name.
    const Case cases[] = {
        {u"\\Software", ERROR_BAD_PATHNAME},
        {u"a\\\\b", ERROR_BAD_PATHNAME},
        {tooLong, ERROR_INVALID_PARAMETER},
        {u"ok\\", ERROR_SUCCESS},   // a trailing separator is allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.rc, RegCreateKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        &key, nullptr));
        if (c.rc == ERROR_SUCCESS) RegCloseKey(key);
    }
    EXPECT_EQ(ERROR_NOT_SUPPORTED, RegCreateKeyExW(HKEY_CURRENT_USER, u"v", 0, nullptr, REG_OPTION_VOLATILE,
                                                   KEY_ALL_ACCESS, nullptr, &key, nullptr));

    // Finds the key made from "ok\" above, so the trailing separator did not become part of its
    // name. The handle has read rights, and these bind the handle whoever the user is: even root
    // is denied both a value and a subkey through it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"OK", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(key, u"x", 1));
    HKEY child = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExW(key, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    // key still holds the old handle value. A closed handle has to be recognised and answered with
    // an error, both on a second close and on later use.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
    DWORD v = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetDword(key, u"x", v));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
}

TEST_F(RegistryTest, DeletingKeysFollowsTheWin32Rules)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\P");
    HKEY child = Create(parent, u"C");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(child, u"v", 7));

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\P"));   // has a subkey
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"none"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, u""));   // a hive's root stays
    // The name matches in either case, and the open handle to C doesn't prevent the deletion.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"c"));
    DWORD v = 0;
    // The handle outlives its key. Reads and writes through it report the deletion, so a late
    // write can't bring the key back.
    EXPECT_EQ(ERROR_KEY_DELETED, GetDword(child, u"v", v));
    EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child, u"v", 8));
    // This was refused while C existed; with the last subkey gone the same call succeeds, although
    // parent is still open.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\P"));
    HKEY gone = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\P", 0, KEY_READ, &gone));
    RegCloseKey(child);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderWithTheirTimes)
{
    HKEY root = Create(HKEY_CURRENT_USER, u"Software\\E");
    for (const char16_t* n : {u"delta", u"Alpha", u"charlie", u"Bravo"}) RegCloseKey(Create(root, n));
    std::vector<std::u16string> seen;
    for (DWORD i = 0;; ++i) {
        WCHAR name[32];
        // Set anew on each pass, as the call overwrites it with the length of the name it
        // returned.
        DWORD chars = 32;
        FILETIME ft{};
        const LSTATUS rc = RegEnumKeyExW(root, i, name, &chars, nullptr, nullptr, nullptr, &ft);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        // A FILETIME counts 100 ns steps from 1601, and its high half turns 1 after about 429
        // seconds. Zero here would therefore mean that no time was filled in.
        EXPECT_NE(0u, ft.dwHighDateTime);
        seen.emplace_back(name, chars);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}), seen);
    RegCloseKey(root);
}

TEST_F(RegistryTest, HiveFilesAreOwnerOnlyAndMachineHiveIsSeparate)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\U");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"v", 1));
    RegCloseKey(key);
    key = Create(HKEY_LOCAL_MACHINE, u"Software\\M");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"v", 2));
    RegCloseKey(key);

    EXPECT_EQ(m_dir.Join("user/user.hive"), RegHiveFilePath(HKEY_CURRENT_USER));
    EXPECT_EQ(m_dir.Join("machine/machine.hive"), RegHiveFilePath(HKEY_LOCAL_MACHINE));
    struct stat st;
    ASSERT_EQ(0, stat(m_dir.Join("user").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(RegHiveFilePath(HKEY_CURRENT_USER).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(RegHiveFilePath(HKEY_LOCAL_MACHINE).c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);   // machine settings are read by every user's program
    // The machine hive does hold Software\M, so not finding it here shows that a lookup in the
    // user's hive doesn't fall through to the other.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\M", 0, KEY_READ, &key));
}

// Passwords of the machine-wide settings go to a companion hive only root
// reads, through the same functions; one written before moves there.
TEST_F(RegistryTest, MachinePasswordsLiveInARootOnlyCompanionHive)
{
    const std::string machine = m_dir.Join("machine/machine.hive"), secrets = m_dir.Join("machine/machine-secrets.hive");
    auto setBytes = [](HKEY key, const char16_t* name, const std::string& v) {
        return RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(v.data()),
                              static_cast<DWORD>(v.size()));
    };
    // Assigns v on success alone; after an error it still holds the text of the previous read, so
    // the status has to be checked first.
    auto getBytes = [](HKEY key, const char16_t* name, std::string* v) {
        BYTE buf[64];
        DWORD size = sizeof buf, type = 0;
        const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, buf, &size);
        if (rc == ERROR_SUCCESS) v->assign(reinterpret_cast<char*>(buf), size);
        return rc;
    };

    // A hive written before the companion existed, with the password in it.
    {
        // The tree is built and serialized by hand because the registry functions would put the
        // password in the companion hive. Each node carries its name and is also filed under it in
        // the parent's map.
        tvxreg::RegNode root;
        auto software = std::make_unique<tvxreg::RegNode>();
        software->name = u"Software";
        auto m = std::make_unique<tvxreg::RegNode>();
        m->name = u"M";
        m->values.push_back({u"HttpProxyPass", REG_BINARY, {'O', 'L', 'D'}});
        m->values.push_back({u"HttpProxyUser", REG_BINARY, {'u'}});
        software->subkeys.emplace(u"M", std::move(m));
        root.subkeys.emplace(u"Software", std::move(software));
        // No registry call has made the folder yet. It is open for reading because another user's
        // process has to reach the machine hive further down.
        ASSERT_EQ(0, ::mkdir(m_dir.Join("machine").c_str(), 0755));
        std::ofstream(machine, std::ios::binary) << tvxreg::SerializeHive(root);
    }
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\M");
    std::string v;
    // Only the old file holds the password at this point, so a caller gets it without knowing
    // which of the two hives it lives in.
    ASSERT_EQ(ERROR_SUCCESS, getBytes(key, u"HttpProxyPass", &v));
    EXPECT_EQ("OLD", v);
    ASSERT_EQ(ERROR_SUCCESS, setBytes(key, u"HttpProxyPass", "S3CRETBYTES"));
    ASSERT_EQ(ERROR_SUCCESS, setBytes(key, u"EmailPop3password", "M41LSECRET"));
    // The companion hive is found through a name in other case too. A lookup that minded case
    // would miss the password here.
    ASSERT_EQ(ERROR_SUCCESS, getBytes(key, u"httpproxypass", &v));
    EXPECT_EQ("S3CRETBYTES", v);
    ASSERT_EQ(ERROR_SUCCESS, getBytes(key, u"HttpProxyUser", &v));
    EXPECT_EQ("u", v);
    // The readable hive holds neither the new nor the old password.
    EXPECT_EQ(std::string::npos, ReadFile(machine).find("S3CRETBYTES"));
    EXPECT_EQ(std::string::npos, ReadFile(machine).find("M41LSECRET"));
    EXPECT_EQ(std::string::npos, ReadFile(machine).find("OLD"));
    EXPECT_NE(std::string::npos, ReadFile(secrets).find("S3CRETBYTES"));
    struct stat st;
    ASSERT_EQ(0, stat(secrets.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(machine.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // The user's hive keeps its passwords itself (it is the user's own).
    HKEY user = Create(HKEY_CURRENT_USER, u"Software\\U");
    ASSERT_EQ(ERROR_SUCCESS, setBytes(user, u"SomePass", "mine"));
    EXPECT_NE(std::string::npos, ReadFile(m_dir.Join("user/user.hive")).find("mine"));
    RegCloseKey(user);

    // Another user's process reads the settings but not the passwords.
    // (The helper is copied here, as the build folder may be closed to others.)
    ASSERT_EQ(0, ::chmod(m_dir.Path().c_str(), 0755));
    const std::string helper = m_dir.Join("helper");
    ASSERT_EQ(0, std::system(("cp " + std::string(TVX_PLATFORM_TEST_HELPER) + " " + helper).c_str()));
    ASSERT_EQ(0, ::chmod(helper.c_str(), 0755));
    // Runs the helper as user 65534 and returns what it printed. The child's standard output is
    // the pipe; if dropping root or starting the helper fails, it exits without output and the
    // comparison with the expected line fails.
    auto asNobody = [&helper](const char* name) {
        int pipeFds[2];
        EXPECT_EQ(0, ::pipe(pipeFds));
        const pid_t child = fork();
        if (child == 0) {
            ::dup2(pipeFds[1], 1);
            // The group goes first: once the user id is given up, the process no longer has the
            // right to change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
            ::execl(helper.c_str(), helper.c_str(), "reg-machine-get", "Software\\M", name,
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(pipeFds[1]);
        std::string out;
        char buf[256];
        // Reads until the end of the stream, which comes once the write ends are closed, the
        // parent's own included. Reading before waiting also means the child can't get stuck on a
        // full pipe.
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        return out;
    };
    EXPECT_EQ("u\n", asNobody("HttpProxyUser"));
    // 5 is ERROR_ACCESS_DENIED. The other user learns that reading is refused, which differs from
    // the answer for a value that isn't there.
    EXPECT_EQ("error 5\n", asNobody("HttpProxyPass"));

    // Deleting the value or the key takes the password with it.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"EmailPop3Password"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, getBytes(key, u"EmailPop3Password", &v));
    // A second delete finds nothing, so the first one removed the value although it had been
    // written as EmailPop3password.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, u"EmailPop3Password"));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\M"));
    EXPECT_EQ(std::string::npos, ReadFile(secrets).find("S3CRETBYTES"));
    key = Create(HKEY_LOCAL_MACHINE, u"Software\\M");
    // A key made again under the same name starts empty. Had its part of the companion hive been
    // left behind, the old password would show up again here.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, getBytes(key, u"HttpProxyPass", &v));
    RegCloseKey(key);
}

// The file format is checked by an independent reader: python3 verifies the
// header, the end record and its CRC-32 with zlib.
TEST_F(RegistryTest, HiveFileHasTheDocumentedFrame)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\F");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"v", 1));
    RegCloseKey(key);
    // The end record is 13 bytes, the letter E and three little-endian 32-bit numbers: keys,
    // values and the CRC. The keys are 3 because the root counts along with Software and F, and
    // the one value is v. The CRC covers the bytes before the E. A failed assert makes python3
    // exit with a status other than 0, which is what the test looks at.
    const std::string script =
        "import sys,struct,zlib\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "assert b[:8]==b'TVXHIVE\\x1a', 'magic'\n"
        "assert struct.unpack('<I',b[8:12])[0]==1, 'version'\n"
        "e=len(b)-13\n"
        "assert b[e:e+1]==b'E', 'end'\n"
        "k,v,c=struct.unpack('<III',b[e+1:])\n"
        "assert (k,v)==(3,1), (k,v)\n"
        "assert c==zlib.crc32(b[:e]), 'crc'\n";
    const std::string scriptPath = m_dir.Join("check.py");
    std::ofstream(scriptPath) << script;
    const std::string cmd = "python3 " + scriptPath + " " + RegHiveFilePath(HKEY_CURRENT_USER);
    EXPECT_EQ(0, std::system(cmd.c_str()));
}

// A damaged hive never crashes and is never overwritten: every call fails
// with ERROR_REGISTRY_CORRUPT until a good file is back.
TEST_F(RegistryTest, DamagedHiveIsRefusedAndKept)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\D");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"v", 42));
    const char16_t text[] = u"text";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"t", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
    RegCloseKey(key);
    const std::string path = RegHiveFilePath(HKEY_CURRENT_USER);
    const std::string good = ReadFile(path);
    ASSERT_GT(good.size(), 40u);

    std::vector<std::string> damaged;
    // Starts at length 0, so an empty file counts as damaged too, unlike a missing one, which
    // reads as a hive without keys. It stops one byte short of the whole file, which would be
    // good.
    for (size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));   // every cut
    for (size_t i = 0; i < good.size(); ++i) {                                        // every byte changed
        std::string b = good;
        // XOR with a value other than zero changes the byte whatever it was; an E, 0x45, becomes
        // 0x04. The header and the stored CRC get their turn as well as the data.
        b[i] = static_cast<char>(b[i] ^ 0x41);
        damaged.push_back(b);
    }
    // A single byte after the end record is enough for a refusal: the file has to end where its
    // end record does.
    damaged.push_back(good + "x");
    std::string huge = good;   // a value size field far beyond the file
    const size_t v = huge.find('V');
    ASSERT_NE(std::string::npos, v);
    huge[v + 7] = huge[v + 8] = huge[v + 9] = huge[v + 10] = '\xFF';
    damaged.push_back(huge);

    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        ReplaceFile(path, damaged[i]);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\D", 0, KEY_READ, &k));
        ASSERT_EQ(ERROR_REGISTRY_CORRUPT, SetDword(HKEY_CURRENT_USER, u"new", 1));
        // The write before this must not start over with an empty hive, or the settings that could
        // still be rescued from the damaged file would be gone.
        ASSERT_EQ(damaged[i], ReadFile(path));
    }
    ReplaceFile(path, good);
    // The same process recovers as soon as the good file is back, so the corrupt state isn't
    // remembered from one call to the next.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\D", 0, KEY_READ, &key));
    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, GetDword(key, u"v", value));
    EXPECT_EQ(42u, value);
    RegCloseKey(key);
}

TEST_F(RegistryTest, UnwritableHiveFolderFailsWithoutChange)
{
    // A plain file sits where the folder should be, which stops even root from creating a hive
    // below it.
    std::ofstream(m_dir.Join("user")) << "not a folder";
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, SetDword(HKEY_CURRENT_USER, u"v", 1));
    DWORD v = 0;
    // Reading takes the unreachable hive for an empty one. It also shows that the value of the
    // failed write isn't kept in memory, where this process would see it and others would not.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetDword(HKEY_CURRENT_USER, u"v", v));
    if (geteuid() == 0) return;   // root writes any folder
    ASSERT_EQ(0, mkdir(m_dir.Join("machine").c_str(), 0555));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(HKEY_LOCAL_MACHINE, u"v", 1));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetDword(HKEY_LOCAL_MACHINE, u"v", v));
}

// Another process's writes are seen at the next call, and ours by it.
TEST_F(RegistryTest, ValuesCrossProcesses)
{
    ChildProcess writer({TVX_PLATFORM_TEST_HELPER, "reg-set", "FromChild", "1234"});
    ASSERT_EQ(0, writer.Wait());
    HKEY key = nullptr;
    // The key was made by the child, which has already exited, so what is opened here comes from
    // the file.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\TvxTest", 0, KEY_ALL_ACCESS, &key));
    DWORD v = 0;
    ASSERT_EQ(ERROR_SUCCESS, GetDword(key, u"FromChild", v));
    EXPECT_EQ(1234u, v);

    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"FromParent", 99));
    ChildProcess reader({TVX_PLATFORM_TEST_HELPER, "reg-get", "fromparent"});
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ("99", line);
    EXPECT_EQ(0, reader.Wait());

    ChildProcess again({TVX_PLATFORM_TEST_HELPER, "reg-set", "FromChild", "5678"});
    ASSERT_EQ(0, again.Wait());
    ASSERT_EQ(ERROR_SUCCESS, GetDword(key, u"FromChild", v));   // same handle, new file
    EXPECT_EQ(5678u, v);
    RegCloseKey(key);
}

// Two writer processes and this one at once: no value is lost and every
// read along the way finds a hive that parses.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    constexpr int kEach = 150;
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\TvxTest");
    ChildProcess a({TVX_PLATFORM_TEST_HELPER, "reg-many", "a", std::to_string(kEach)});
    ChildProcess b({TVX_PLATFORM_TEST_HELPER, "reg-many", "b", std::to_string(kEach)});
    for (int i = 0; i < kEach; ++i) {
        // A writer that changed a stale copy of the hive would drop what the others had stored
        // since. With three at work, that would show as a missing name in the final check.
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, (u"p" + WideFromUtf8(std::to_string(i))).c_str(), static_cast<DWORD>(i)));
        DWORD values = 0;
        // What matters is the status: the number of values depends on how far the other two have
        // got, so it isn't compared.
        ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                                  nullptr, nullptr, nullptr, nullptr));
    }
    std::string line;
    EXPECT_TRUE(a.ReadLine(line) && line == "done") << line;
    EXPECT_TRUE(b.ReadLine(line) && line == "done") << line;
    ASSERT_EQ(0, a.Wait());
    ASSERT_EQ(0, b.Wait());
    for (const char* prefix : {"a", "b", "p"}) {
        for (int i = 0; i < kEach; ++i) {
            // The start value lies outside the 0 to 149 that were written, so a read that fails to
            // fill v can't look right.
            DWORD v = 0xFFFFFFFF;
            const std::u16string name = WideFromUtf8(prefix + std::to_string(i));
            ASSERT_EQ(ERROR_SUCCESS, GetDword(key, name.c_str(), v)) << U8(name);
            EXPECT_EQ(static_cast<DWORD>(i), v);
        }
    }
    RegCloseKey(key);
}

} // namespace
