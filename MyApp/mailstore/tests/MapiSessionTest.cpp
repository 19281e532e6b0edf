// The session object over the build's store provider: binding, logon,
// store choice and the shutdown pause.
#include <gtest/gtest.h>

#include <unistd.h>

#include "MailStoreFixture.h"
#include "foundation/CErrorMessage.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

// F_OK tests for existence alone, so a directory or an unreadable file counts too.
bool FileExists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Two refusals with one error code: a library that lacks a function, then a folder without a
// library.
TEST(MapiSession, AProviderWithoutOneFunctionIsRefused)
{
    MailStoreEnvironment env;
    ::setenv("TARVENIX_SYSTEM_DIR", TVX_MAPI_INCOMPLETE_DIR, 1);
    // Drops the library bound earlier in this process, so that the next use looks in the folder
    // just set. The variable must therefore be set first.
    ResetMapiLibraryForTests();
    {
        CMapiEx mapi;
        // One function is found and another is not, which shows that the library did load and that
        // the refusal comes from the gap.
        EXPECT_NE(nullptr, reinterpret_cast<void*>(MapiFunctions().MAPIInitialize));
        EXPECT_EQ(nullptr, reinterpret_cast<void*>(MapiFunctions().FreePadrlist));
        EXPECT_EQ(0, mapi.Initialize(nullptr, 1));
        // Read directly after Initialize, before another call can replace the thread's last error.
        EXPECT_EQ(static_cast<DWORD>(E_NOINTERFACE), GetLastError());
        mapi.m_profileName = u"Test";
        mapi.m_password = u"secret";
    }
    EXPECT_NE(std::string::npos, env.LogText().find("Can not get all the MAPI functions."));
    // A side over it does not connect.
    CSyncFileSysMapiEx* fs = OpenMailSide();
    EXPECT_EQ(nullptr, fs);
    // 80004002 is E_NOINTERFACE in hex: the side logs the code that Initialize left.
    EXPECT_NE(std::string::npos, env.LogText().find("MPAI Init failed. Error=80004002"));

    // No library at all in the system folder: the same refusal.
    ::setenv("TARVENIX_SYSTEM_DIR", env.dir.Join("empty").c_str(), 1);
    ResetMapiLibraryForTests();
    CMapiEx none;
    EXPECT_EQ(0, none.Initialize(nullptr, 1));
    EXPECT_EQ(static_cast<DWORD>(E_NOINTERFACE), GetLastError());
}

TEST(MapiSession, AWrongPasswordLogsTheRegisteredLogonFailure)
{
    MailStoreEnvironment env;
    CErrorMessage table;
    // Built by hand because OpenMailSide gives nullptr on failure, and the error code has to be
    // read from the object.
    auto* fs = new CSyncFileSysMapiEx();
    // Needed before the code is turned into text below.
    fs->SetErrorTable(&table);
    CVykPropertyBag bag;
    bag.SetString("szUser", u"Test");
    bag.SetProtectedString("szPassword", u"wrong");
    EXPECT_EQ(0, fs->LoadSettings(&bag));
    EXPECT_EQ(0, fs->IsConnected());
    const DWORD code = fs->GetLastErrorCode();
    WCHAR text[256];
    fs->FormatErrorMessage(code, text, 256);
    EXPECT_EQ(u"MAPILogonEx failed.(80040111)", std::u16string(text));
    char expected[64];
    // The expected line is built from the code the side returned, since that is a registered
    // number and need not be the 80040111 shown inside its text.
    std::snprintf(expected, sizeof expected, "MPAI Init failed. Error=%08X", static_cast<unsigned>(code));
    EXPECT_NE(std::string::npos, env.LogText().find(expected)) << env.LogText();
    EXPECT_EQ(std::string::npos, env.LogText().find("wrong"));   // the password is never logged
    fs->Release();

    // The same profile opens with the right password afterwards, so the failed logon leaves
    // nothing behind that blocks a new one.
    CSyncFileSysMapiEx* good = OpenMailSide();
    ASSERT_NE(nullptr, good);
    EXPECT_EQ(1, good->IsConnected());
    // Disconnect ends the session but not the object, which still needs its Release.
    EXPECT_EQ(1, good->Disconnect());
    EXPECT_EQ(0, good->IsConnected());
    good->Release();
    // An unknown profile, and the default profile without its password.
    EXPECT_EQ(nullptr, OpenMailSide(u"Nobody", u""));
    EXPECT_EQ(nullptr, OpenMailSide(u"", u""));
    // A null password clears the stored one; the logon with empty name and password that failed
    // just above now succeeds.
    MapiSetProfile(u"Test", nullptr, TRUE);
    CSyncFileSysMapiEx* byDefault = OpenMailSide(u"", u"");
    EXPECT_NE(nullptr, byDefault);
    if (byDefault) byDefault->Release();
}

TEST(MapiSession, StoresAreFoundByExactNameBeforeSubstring)
{
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    ASSERT_NE(nullptr, fs);
    // Gives the display name of the store that was opened, or an empty string when none was found.
    // The requests below share one session and depend on their order: "folders" succeeds because
    // the line before left that store open.
    auto nameOf = [&](const WCHAR* request) {
        IMsgStore* store = fs->Mapi().OpenMessageStore(request);
        std::u16string name;
        if (store) GetDisplayName(store, name);
        return name;
    };
    // "Archive" is also part of "Archive Folders", so this fails if the substring search runs
    // first.
    EXPECT_EQ(u"Archive", nameOf(u"Archive"));
    EXPECT_EQ(u"Archive Folders", nameOf(u"Folders"));   // no exact match: the substring
    EXPECT_EQ(u"Archive Folders", nameOf(u"folders"));   // asked again in other case: the store open now
    EXPECT_EQ(u"", nameOf(u"archive"));   // the search itself keeps case
    EXPECT_EQ(u"Personal Folders", nameOf(nullptr));
    // Each store is its own folder tree with an index.
    EXPECT_TRUE(FileExists(env.dir.Join("ar/.tvxstore")));
    EXPECT_TRUE(FileExists(env.dir.Join("af/.tvxstore")));
    fs->Release();
}

TEST(MapiSession, ADamagedStoreIndexIsRefusedWithItsText)
{
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    ASSERT_NE(nullptr, fs);
    // The session is closed before its index is overwritten, so no open store can write its own
    // copy back later.
    fs->Release();
    const std::string index = env.dir.Join("pf/.tvxstore");
    std::string before;
    RunTool("cat '" + index + "'", &before);
    // The doubled backslashes leave \n for the shell's printf, which writes a two-line file in
    // place of the real index.
    ASSERT_EQ(0, RunTool("printf 'TVXSTORE 1 00\\nN 2\\n' > '" + index + "'"));
    CErrorMessage table;
    auto* broken = new CSyncFileSysMapiEx();
    broken->SetErrorTable(&table);
    CVykPropertyBag bag;
    bag.SetString("szUser", u"Test");
    bag.SetProtectedString("szPassword", u"secret");
    EXPECT_EQ(0, broken->LoadSettings(&bag));
    WCHAR text[300];
    broken->FormatErrorMessage(broken->GetLastErrorCode(), text, 300);
    // The text names the store's directory, so the error carries more than a fixed message for its
    // code.
    EXPECT_EQ(u"The index of the message store " + WideFromUtf8(env.dir.Join("pf")) + u" is damaged.", std::u16string(text));
    broken->Release();
    // Nothing was written over it.
    std::string after;
    RunTool("cat '" + index + "'", &after);
    EXPECT_EQ("TVXSTORE 1 00\nN 2\n", after);
}

// The limit is checked on both ways a value can arrive: through the registry and by direct
// assignment.
TEST(MapiSession, TheShutdownPauseIsAtMostTwoMinutes)
{
    MailStoreEnvironment env;
    HKEY key = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorbel\\Tarvenix 2026", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr));
    // In milliseconds: 200000 is 200 seconds, and the pause must come out as 120000.
    const DWORD value = 200000;
    RegSetValueExW(key, u"MapiSleep", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    LoadGlobalSettings();
    EXPECT_EQ(120000u, MapiShutdownPause());
    // Shows that MapiShutdownPause applies the limit itself; the check before would also pass if
    // loading alone did.
    GlobalSettings().dwMapiSleep = 200000;   // set by hand beyond the limit
    EXPECT_EQ(120000u, MapiShutdownPause());
    // The settings are shared by the whole process, so a value left here would reach later tests.
    GlobalSettings().dwMapiSleep = 0;
}

} // namespace
