#include <gtest/gtest.h>

#include <string>

#include "foundation/VersionText.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/version.h"
#include "support/ChildProcess.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

TEST(VersionText, ComesFromTheProgramsVersionResourceInTheActiveLanguage)
{
    WCHAR text[96];
    EXPECT_EQ(1, GetVersionString(text, 96));
    EXPECT_EQ("English Version Ver26.0.0.1", U8(text));
    EXPECT_EQ(0x1A000001u, BuiltInVersion());

    HMODULE german = LoadLibraryExW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, german);
    AfxSetResourceHandle(german);
    EXPECT_EQ(1, GetVersionString(text, 96));
    EXPECT_EQ("Deutsche Version Ver26.0.0.1", U8(text));
    AfxSetResourceHandle(nullptr);
    FreeLibrary(german);

    EXPECT_EQ(1, GetVersionString(text, 10));   // cut, still terminated
    EXPECT_EQ("English V", U8(text));
    text[0] = u'x';
    EXPECT_EQ(0, GetVersionString(text, 0));
    EXPECT_EQ(u'x', text[0]);
    EXPECT_EQ(0, GetVersionString(nullptr, 96));
}

TEST(VersionText, AProgramWithoutVersionResourceGivesTheBuiltInVersion)
{
    ChildProcess helper({TVX_FOUNDATION_TEST_HELPER, "version"});
    std::string line;
    ASSERT_TRUE(helper.ReadLine(line));
    EXPECT_EQ("0  Ver26.0.0.1", line);   // no resources at all: no language text either
    EXPECT_EQ(0, helper.Wait());

    DWORD handle = 1;
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(u"/bin/sh", &handle));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), &handle));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(u"/no/such/file", &handle));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(OsEditionName, BuildsDistributionWidthAndKernel)
{
    struct Case {
        const char* osRelease;
        const char* machine;
        const char* expected;
        int rc;
    };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", "x86_64",
         "Debian GNU/Linux 12 (bookworm), 64-bit (kernel 6.1.0-18-amd64)", 1},
        {"NAME='Fedora Linux'\nVERSION=\"40 (Workstation Edition)\"\n", "i686",
         "Fedora Linux 40 (Workstation Edition), 32-bit (kernel 6.1.0-18-amd64)", 1},
        {"ID=x\nPRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\r\n", "aarch64", "Say \"hi\" \\ now (kernel 6.1.0-18-amd64)", 1},
        {"NAME=Alpine\n", "x86_64", "Alpine, 64-bit (kernel 6.1.0-18-amd64)", 1},
        {"", "x86_64", "Linux, 64-bit (kernel 6.1.0-18-amd64)", 1},
        {nullptr, "x86_64", "Linux, 64-bit (kernel 6.1.0-18-amd64)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        WCHAR text[255];
        EXPECT_EQ(c.rc, OsEditionNameFrom(c.osRelease, "Linux", c.machine, "6.1.0-18-amd64", text, 255));
        EXPECT_EQ(c.expected, U8(text));
    }
    WCHAR text[255];
    EXPECT_EQ(0, OsEditionNameFrom(nullptr, nullptr, "x86_64", nullptr, text, 255));
    EXPECT_EQ("Unknown Linux", U8(text));
    EXPECT_EQ(1, OsEditionNameFrom("NAME=Debian\n", "Linux", "x86_64", "6.1", text, 7));
    EXPECT_EQ("Debian", U8(text));
}

TEST(OsEditionName, EqualsWhatPythonReadsOfThisSystem)
{
    std::string expected;
    ASSERT_EQ(0, RunTool("python3 -c \"import platform; u = platform.uname(); "
                         "n = platform.freedesktop_os_release().get('PRETTY_NAME', ''); "
                         "w = ', 64-bit' if u.machine == 'x86_64' else ''; "
                         "print(n + w + ' (kernel ' + u.release + ')', end='')\"",
                         &expected));
    WCHAR text[255];
    EXPECT_EQ(1, OsEditionName(text, 255));
    EXPECT_EQ(expected, U8(text));
}
