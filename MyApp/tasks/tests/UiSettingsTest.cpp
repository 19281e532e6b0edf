#include <gtest/gtest.h>

#include <cstring>

#include "SettingsFixture.h"
#include "support/TestText.h"
#include "tasks/ColorScheme.h"
#include "tasks/ProductKeys.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/UiSettings.h"

namespace {

constexpr const WCHAR* k2026 = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr const WCHAR* k2024 = u"SOFTWARE\\Quorbel\\Tarvenix 2024";
constexpr const WCHAR* k2012 = u"SOFTWARE\\Quorbel\\Tarvenix 2012";
constexpr const WCHAR* k2010 = u"SOFTWARE\\Quorbel\\Tarvenix 2010";

class UiSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        setenv("TARVENIX_USER_DATA_DIR", m_dir.Join("userdata").c_str(), 1);
        ResetUiSettings(UiSettings());
        InitColorScheme(&ColorScheme());
        SetTaskFilePath(kUserTaskFile, nullptr);
        SetProgramInstanceNumber(0);
    }
    void TearDown() override
    {
        unsetenv("TARVENIX_USER_DATA_DIR");
        SetProgramInstanceNumber(0);
        SetTaskFilePath(kUserTaskFile, nullptr);
        SettingsTest::TearDown();
    }
    void Put(const std::string& path, const std::string& text)
    {
        ASSERT_EQ(0, RunTool("mkdir -p \"$(dirname '" + path + "')\""));
        ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    }
    static std::string Text(const std::string& path)
    {
        const std::vector<unsigned char> b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }
    static std::string Wide(const std::string& s) { return HexOf(WideFromUtf8(s).c_str(), (s.size() + 1) * 2); }
};

TEST_F(UiSettingsTest, DefaultsOfMissingValuesAndTheDiffTool)
{
    UiSettings().bShowPowerOff = 0;
    HKEY key = Create(HKEY_CURRENT_USER, k2026);
    EXPECT_EQ(0, LoadUiSettings(key));
    EXPECT_EQ(1u, UiSettings().bNoShowNotifyWnd);
    EXPECT_EQ(1u, UiSettings().bShowTaskStatus);
    EXPECT_EQ(0u, UiSettings().bShowPowerOff);   // kept
    EXPECT_EQ(U8(GetDefaultDiffTool()), U8(UiSettings().szDiffTool));
    EXPECT_NE(std::string::npos, U8(GetDefaultDiffTool()).find("Corvane.exe\" %1 %2"));
    RegCloseKey(key);
    // Written back at once.
    EXPECT_EQ("1|" + Wide(U8(GetDefaultDiffTool())), StoredValue(HKEY_CURRENT_USER, kCurrentKeyA, "DiffTool"));

    struct Row {
        const WCHAR* stored;
        bool replaced;
    } rows[] = {
        {u"", true},
        {u"/opt/Tarvenix 2026/zazizudo.exe %1 %2", true},
        {u"/opt/tarvenix 2026/bin/ZAZIZUDO.EXE", true},
        {u"/opt/Tarvenix 2025/zazizudo.exe", false},
        {u"meld %1 %2", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.stored));
        SetText(HKEY_CURRENT_USER, k2026, u"DiffTool", r.stored);
        key = Create(HKEY_CURRENT_USER, k2026);
        EXPECT_EQ(1, LoadUiSettings(key));
        RegCloseKey(key);
        EXPECT_EQ(r.replaced ? U8(GetDefaultDiffTool()) : U8(r.stored), U8(UiSettings().szDiffTool));
    }
}

TEST_F(UiSettingsTest, SavedGroupsReadBack)
{
    UiSettings().bHideStartButton = 1;
    UiSettings().dwLanguageID = 0x0404;
    ColorScheme().colorError = 0x0000FF;
    SetTaskFilePath(kUserTaskFile, u"/home/ann/tasks.qmvr");
    ASSERT_EQ(1, SaveUiSettings(kUiSaveAll));
    const std::string dump = DumpHive(HKEY_CURRENT_USER);
    EXPECT_EQ("1|" + Wide("/home/ann/tasks.qmvr"), Lookup(dump, kCurrentKeyA, "DataFileV21"));
    EXPECT_EQ("4|" + DwordHex(0x0404), Lookup(dump, kCurrentKeyA, "LanguageID"));
    EXPECT_EQ("4|" + DwordHex(0xFF), Lookup(dump, kCurrentKeyA, "colorError"));
    EXPECT_EQ("-", Lookup(dump, kCurrentKeyA, "clrThemeShade1"));   // derived, not stored

    ResetUiSettings(UiSettings());
    InitColorScheme(&ColorScheme());
    HKEY key = Create(HKEY_CURRENT_USER, k2026);
    EXPECT_EQ(2, LoadUiSettings(key));
    RegCloseKey(key);
    EXPECT_EQ(1u, UiSettings().bHideStartButton);
    EXPECT_EQ(0x0404u, UiSettings().dwLanguageID);
    EXPECT_EQ(0xFFu, ColorScheme().colorError);
}

TEST_F(UiSettingsTest, FurtherInstancesKeepTheirOwnTaskFile)
{
    SetText(HKEY_CURRENT_USER, k2026, u"DataFileV21", u"/a/first.qmvr");
    SetText(HKEY_CURRENT_USER, k2026, u"DataFileV21:2", u"/a/second.qmvr");
    SetProgramInstanceNumber(2);
    ASSERT_EQ(1, LocateDataFile());
    EXPECT_EQ("/a/second.qmvr", U8(GetTaskFilePath(kUserTaskFile)));
    SetTaskFilePath(kUserTaskFile, u"/a/second-b.qmvr");
    ASSERT_EQ(1, SaveUiSettings(kUiSaveDataFile));
    EXPECT_EQ("1|" + Wide("/a/second-b.qmvr"), StoredValue(HKEY_CURRENT_USER, kCurrentKeyA, "DataFileV21:2"));
    SetProgramInstanceNumber(0);
    ASSERT_EQ(1, LocateDataFile());
    EXPECT_EQ("/a/first.qmvr", U8(GetTaskFilePath(kUserTaskFile)));
}

TEST_F(UiSettingsTest, EditionsOf2012AndOlderUseThePlainName)
{
    const std::string old = m_dir.Join("old/p.qmvr");
    Put(old, "x");
    SetText(HKEY_CURRENT_USER, k2012, u"DataFileV7", WideFromUtf8(old).c_str());
    SetText(HKEY_CURRENT_USER, k2012, u"DataFileV7:2", u"/not/this.qmvr");
    SetProgramInstanceNumber(2);
    ASSERT_EQ(1, LocateDataFile());
    EXPECT_EQ(m_dir.Join("userdata/p.qmvr"), U8(GetTaskFilePath(kUserTaskFile)));
}

TEST_F(UiSettingsTest, ALegacyNameUnderTheCurrentKeyPrefersTheNewFile)
{
    const std::string knf = m_dir.Join("t/tasks.knf");
    Put(knf, "legacy");
    SetText(HKEY_CURRENT_USER, k2026, u"DataFileV21", WideFromUtf8(knf).c_str());
    ASSERT_EQ(1, LocateDataFile());
    EXPECT_EQ(knf, U8(GetTaskFilePath(kUserTaskFile)));
    Put(m_dir.Join("t/tasks.qmvr"), "new");
    ASSERT_EQ(1, LocateDataFile());
    EXPECT_EQ(m_dir.Join("t/tasks.qmvr"), U8(GetTaskFilePath(kUserTaskFile)));
}

// The user's project of 2024 comes into the data folder beside what is
// there already, and everything is written under the current key.
TEST_F(UiSettingsTest, OlderEditionsProjectAndSettingsAreCarriedOver)
{
    Put(m_dir.Join("old/my.qmvr"), "project 2024");
    Put(m_dir.Join("old/my.xresult"), "results 2024");
    Put(m_dir.Join("old/other.qmvr"), "not mine");
    Put(m_dir.Join("userdata/my.xresult"), "newer results");
    SetText(HKEY_CURRENT_USER, k2024, u"DataFileV19", WideFromUtf8(m_dir.Join("old/my.qmvr")).c_str());
    SetDword(HKEY_CURRENT_USER, k2024, u"ShowTaskDescription", 1);
    ASSERT_EQ(1, LocateDataFile());
    const std::string moved = m_dir.Join("userdata/my.qmvr");
    EXPECT_EQ(moved, U8(GetTaskFilePath(kUserTaskFile)));
    EXPECT_EQ("project 2024", Text(moved));
    EXPECT_EQ("newer results", Text(m_dir.Join("userdata/my.xresult")));
    EXPECT_EQ("", Text(m_dir.Join("userdata/other.qmvr")));
    EXPECT_EQ("project 2024", Text(m_dir.Join("old/my.qmvr")));

    const std::string dump = DumpHive(HKEY_CURRENT_USER);
    EXPECT_EQ("1|" + Wide(moved), Lookup(dump, kCurrentKeyA, "DataFileV21"));
    EXPECT_EQ("4|" + DwordHex(1), Lookup(dump, kCurrentKeyA, "ShowTaskDescription"));
    EXPECT_EQ("-", Lookup(dump, "SOFTWARE\\Quorbel\\Tarvenix 2024", "DiffTool"));   // the old key is only read
}

TEST_F(UiSettingsTest, ColoursOfEditionsUpTo2011AreRederived)
{
    const ColorSchemeValue* colors = GetColorSchemeValues();
    tagCOLOR_SCHEME stored;
    InitColorScheme(&stored);
    stored.clrThemeBk = 0x3060A0;
    for (int i = 0; i < kColorSchemeStoredCount; ++i) SetDword(HKEY_CURRENT_USER, k2010, colors[i].name, stored.*colors[i].field);
    SetText(HKEY_CURRENT_USER, k2010, u"DataFileV5", u"/x/old.qmvr");
    ASSERT_EQ(1, LocateDataFile());
    tagCOLOR_SCHEME derived = stored;
    DeriveColorScheme(&derived, 0x3060A0);
    EXPECT_EQ(derived.colorSelBK, ColorScheme().colorSelBK);
    EXPECT_EQ(derived.colorSelBkMP, ColorScheme().colorSelBkMP);
    EXPECT_EQ(stored.colorError, ColorScheme().colorError);   // the rest stays
    EXPECT_EQ("4|" + DwordHex(derived.colorSelBK), StoredValue(HKEY_CURRENT_USER, kCurrentKeyA, "colorSelBK"));
}

TEST_F(UiSettingsTest, SubKeyValues)
{
    const BYTE placement[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(1, WriteUserSubkeyBinary(u"Windows", u"Main", placement, 6));
    BYTE back[16] = {};
    DWORD size = sizeof back;
    ASSERT_EQ(1, ReadUserSubkeyValue(u"Windows", u"Main", back, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(0, std::memcmp(back, placement, 6));
    size = sizeof back;
    EXPECT_EQ(0, ReadUserSubkeyValue(u"Windows", u"Missing", back, &size));
    EXPECT_EQ(0, ReadUserSubkeyValue(u"NoSuchKey", u"Main", back, &size));
    EXPECT_EQ("3|010203040506", StoredValue(HKEY_CURRENT_USER, "SOFTWARE\\Quorbel\\Tarvenix 2026\\Windows", "Main"));
}

} // namespace
