#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Elevation.h"
#include "foundation/InstallPaths.h"
#include "foundation/ShellApi.h"
#include "platform/codepage.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/istream.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A reference to the binding for the test's duration.
class ShellApiTest : public ::testing::Test {
protected:
    void SetUp() override { ShellApi_AddRef(); }
    void TearDown() override { ShellApi_Release(); }
    TempDir dir;
};

void SetRegistryText(HKEY root, const WCHAR* name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, u"SOFTWARE\\Quorbel\\Tarvenix 2026", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            DWORD((value.size() + 1) * 2)));
    RegCloseKey(key);
}

} // namespace

TEST_F(ShellApiTest, FoldersComeFromTheXdgPlacesAndAreNotCreated)
{
    const std::string common = dir.Join("machine data");   // not made
    ScopedEnv c("TARVENIX_COMMON_APPDATA_DIR", common);
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.Join("cfg"));
    ScopedEnv data("XDG_DATA_HOME", dir.Join("data"));
    ScopedEnv home("HOME", dir.Path());
    RunTool("mkdir -p '" + dir.Join("cfg") + "' && printf 'XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\\n' > '" +
            dir.Join("cfg/user-dirs.dirs") + "'");
    struct Case {
        int csidl;
        std::string path;
    } cases[] = {
        {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, common},
        {CSIDL_APPDATA, dir.Join("cfg")},
        {CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, dir.Join("data")},
        {CSIDL_PERSONAL, dir.Join("Papiere")},
        {CSIDL_PROFILE, dir.Path()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.csidl);
        WCHAR path[MAX_PATH] = {};
        EXPECT_EQ(S_OK, ShellApi_GetFolderPath(nullptr, k.csidl, SHGFP_TYPE_CURRENT, path));
        EXPECT_EQ(k.path, U8(path));
    }
    struct stat st;
    EXPECT_NE(0, ::stat(common.c_str(), &st)) << "the folder was created";

    WCHAR path[MAX_PATH], name[MAX_PATH];
    EXPECT_EQ(S_OK, ShellApi_GetSpecialFolder(nullptr, CSIDL_PERSONAL, path, name));
    EXPECT_EQ("Papiere", U8(name));
    EXPECT_EQ(1, ShellApi_GetSpecialFolder(nullptr, CSIDL_PERSONAL, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, ShellApi_GetFolderPath(nullptr, 0x0026 /* program files */, 0, path));

    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(S_OK, ShellApi_GetFolderLocation(nullptr, CSIDL_APPDATA, &list));
    EXPECT_TRUE(ShellApi_GetPathFromIDList(list, path));
    EXPECT_EQ(dir.Join("cfg"), U8(path));
    CoTaskMemFree(list);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              ShellApi_ParseDisplayName(W(dir.Join("none")).c_str(), nullptr, &list, 0, nullptr));
}

TEST_F(ShellApiTest, AfterTheLastReleaseEveryFunctionFails)
{
    ShellApi_Release();   // the fixture's reference
    WCHAR path[MAX_PATH];
    LPITEMIDLIST list = nullptr;
    BROWSEINFOW bi = {};
    SHELLEXECUTEINFOW sei = {sizeof sei};
    sei.lpFile = u"/";
    EXPECT_EQ(E_FAIL, ShellApi_GetFolderPath(nullptr, CSIDL_APPDATA, 0, path));
    EXPECT_EQ(E_FAIL, ShellApi_GetFolderLocation(nullptr, CSIDL_APPDATA, &list));
    EXPECT_EQ(E_FAIL, ShellApi_ParseDisplayName(u"/", nullptr, &list, 0, nullptr));
    EXPECT_EQ(nullptr, ShellApi_ShellExecute(nullptr, nullptr, u"/", nullptr, nullptr, 1));
    EXPECT_FALSE(ShellApi_ShellExecuteEx(&sei));
    EXPECT_EQ(nullptr, ShellApi_BrowseForFolder(&bi));
    EXPECT_EQ(1, ShellApi_AddRef());   // binds anew
    EXPECT_EQ(S_OK, ShellApi_GetFolderPath(nullptr, CSIDL_APPDATA, 0, path));
}

TEST_F(ShellApiTest, TheOpenerGetsAnAwkwardPathAsOneArgument)
{
    ScopedEnv user("TARVENIX_USER_CONFIG_DIR", dir.Join("registry"));
    const std::string record = dir.Join("record");
    const std::string opener = dir.Join("opener.sh");
    ASSERT_EQ(0, RunTool("printf '#!/bin/sh\\nprintf \"%%s\\\\n\" \"$#\" \"$1\" > \"" + record + "\"\\n' > '" + opener +
                         "' && chmod +x '" + opener + "'"));
    SetRegistryText(HKEY_CURRENT_USER, u"Opener", W(opener));
    const std::string awkward = dir.Join("my \"quoted\" file; rm -rf x.txt");
    ASSERT_TRUE(WriteFileBytes(awkward, "x", 1));

    SHELLEXECUTEINFOW sei = {sizeof sei};
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    // The system shows the quotes of a native name mapped (U+F022).
    const std::u16string file = WidePathFromNative(awkward);
    sei.lpFile = file.c_str();
    ASSERT_TRUE(ShellApi_ShellExecuteEx(&sei));
    EXPECT_GT(reinterpret_cast<intptr_t>(sei.hInstApp), 32);
    ASSERT_NE(nullptr, sei.hProcess);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sei.hProcess, 30000));
    CloseHandle(sei.hProcess);
    const std::vector<unsigned char> got = ReadFileBytes(record);
    EXPECT_EQ("1\n" + awkward + "\n", std::string(got.begin(), got.end()));

    EXPECT_EQ(SE_ERR_FNF, reinterpret_cast<intptr_t>(ShellApi_ShellExecute(nullptr, u"open", W(dir.Join("gone")).c_str(),
                                                                            nullptr, nullptr, 1)));
    SetRegistryText(HKEY_CURRENT_USER, u"Opener", W(dir.Join("no-such-opener")));
    EXPECT_EQ(SE_ERR_NOASSOC,
              reinterpret_cast<intptr_t>(ShellApi_ShellExecute(nullptr, nullptr, file.c_str(), nullptr, nullptr, 1)));
}

TEST_F(ShellApiTest, AProgramRunsWithItsParametersSplit)
{
    const std::string record = dir.Join("args");
    const std::string program = dir.Join("prog.sh");
    ASSERT_EQ(0, RunTool("printf '#!/bin/sh\\nprintf \"[%%s]\" \"$@\" > \"" + record + "\"\\n' > '" + program +
                         "' && chmod +x '" + program + "'"));
    SHELLEXECUTEINFOW sei = {sizeof sei};
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    const std::u16string folder = W(dir.Path());
    sei.lpFile = u"prog.sh";
    sei.lpDirectory = folder.c_str();
    sei.lpParameters = u"a \"b c\" d\\\"e";
    ASSERT_TRUE(ShellApi_ShellExecuteEx(&sei));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sei.hProcess, 30000));
    CloseHandle(sei.hProcess);
    const std::vector<unsigned char> got = ReadFileBytes(record);
    EXPECT_EQ("[a][b c][d\"e]", std::string(got.begin(), got.end()));
}

TEST(Elevation, EffectiveRootCounts)
{
    EXPECT_EQ(geteuid() == 0, IsProcessElevated(nullptr) != 0);
    EXPECT_FALSE(IsWindowProcessElevated(nullptr));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"TvxElevationTest";
    RegisterClassExW(&wc);
    const HWND hwnd = CreateWindowExW(0, u"TvxElevationTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    EXPECT_EQ(geteuid() == 0, IsWindowProcessElevated(hwnd) != 0);
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsWindowProcessElevated(hwnd));
    EXPECT_FALSE(IsProcessIdElevated(0x7FFFFFF0));   // no such process
}

TEST(InstallPaths, StoredFolderGetsItsSeparatorAndMustFit)
{
    TempDir dir;
    ScopedEnv machine("TARVENIX_MACHINE_CONFIG_DIR", dir.Path());
    WCHAR buffer[64];
    // Without the value: the program folder.
    WCHAR program[4096];
    const int n0 = GetInstallDir(buffer, 64);
    ASSERT_GT(n0, 0);
    EXPECT_EQ(u'/', buffer[n0 - 1]);
    GetModuleFileNameW(nullptr, program, 4096);
    EXPECT_EQ(0, std::u16string(program).compare(0, size_t(n0), buffer));

    SetRegistryText(HKEY_LOCAL_MACHINE, u"InstallDir", u"/opt/tarvenix");
    EXPECT_EQ(14, GetInstallDir(nullptr, 0));
    EXPECT_EQ(14, GetInstallDir(buffer, 15));
    EXPECT_EQ("/opt/tarvenix/", U8(buffer));
    EXPECT_EQ(0, GetInstallDir(buffer, 14));
    EXPECT_EQ(0, buffer[0]);
    SetRegistryText(HKEY_LOCAL_MACHINE, u"InstallDir", u"/opt/tarvenix/");
    EXPECT_EQ(14, GetInstallDir(buffer, 64));

    WCHAR service[4096];
    const int n = GetServiceExePath(service, 4096);
    ASSERT_GT(n, 0);
    EXPECT_EQ(0, std::u16string(service).compare(0, std::u16string::npos,
                                                 std::u16string(program).substr(0, size_t(n0)) + u"TarvenixSvc"));
    EXPECT_EQ(0, GetServiceExePath(service, n));
    EXPECT_EQ(0, service[0]);
}
