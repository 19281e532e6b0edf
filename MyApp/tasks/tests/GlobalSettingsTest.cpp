#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "support/TestText.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

constexpr const WCHAR* k2026 = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr const WCHAR* k2024 = u"SOFTWARE\\Quorbel\\Tarvenix 2024";

class GlobalSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        ResetGlobalSettings(GlobalSettings());
    }
};

TEST(ProductKeys, ListsRunFromTheCurrentEditionToTheOldestName)
{
    int count = 0;
    const WCHAR* const* keys = nullptr;
    const WCHAR* const* names = nullptr;
    EXPECT_EQ(20, GetProductKeyList(count, keys));
    EXPECT_EQ(20, count);
    EXPECT_EQ(0, WcsCmp(keys[0], kProductKey));
    EXPECT_EQ(0, WcsCmp(keys[1], u"SOFTWARE\\Quorbel\\Tarvenix 2025"));
    EXPECT_EQ(0, WcsCmp(keys[18], u"SOFTWARE\\Quorbel\\Tarvenix 2008"));
    EXPECT_EQ(0, WcsCmp(keys[19], u"SOFTWARE\\Quorbel\\Kestrane"));
    EXPECT_EQ(20, GetDataFileValueNames(count, names));
    EXPECT_EQ(0, WcsCmp(names[0], u"DataFileV21"));
    EXPECT_EQ(0, WcsCmp(names[7], u"DataFileV12"));
    EXPECT_EQ(0, WcsCmp(names[9], u"DataFileV12"));
    EXPECT_EQ(0, WcsCmp(names[19], u"DataFile"));
    EXPECT_EQ(15, FindProductKey(u"software\\quorbel\\tarvenix 2011"));
    EXPECT_EQ(-1, FindProductKey(u"SOFTWARE\\Other"));
}

// Each row: the value stored (or absent) and what the program then holds.
TEST_F(GlobalSettingsTest, ClampsAndDefaultsOfTheMachineWideTable)
{
    struct Row {
        const WCHAR* name;
        bool stored;
        DWORD value;
        DWORD tagGLOBAL_SETTINGS::*field;
        DWORD expected;
    } rows[] = {
        {u"MonitorSync", true, 60, &tagGLOBAL_SETTINGS::dwMonitorSync, 120},
        {u"MonitorSync", true, 3000000, &tagGLOBAL_SETTINGS::dwMonitorSync, 2592000},
        {u"MonitorSync", true, 7200, &tagGLOBAL_SETTINGS::dwMonitorSync, 7200},
        {u"MonitorSync", false, 0, &tagGLOBAL_SETTINGS::dwMonitorSync, 1800},
        {u"MonitorMail", true, 100, &tagGLOBAL_SETTINGS::dwMonitorMail, 600},
        {u"MonitorMail", true, 100000, &tagGLOBAL_SETTINGS::dwMonitorMail, 86400},
        {u"MonitorMail", false, 0, &tagGLOBAL_SETTINGS::dwMonitorMail, 1800},
        {u"MonitorWait", false, 0, &tagGLOBAL_SETTINGS::dwMonitorWait, 3000},
        {u"MonitorWait", true, 70000, &tagGLOBAL_SETTINGS::dwMonitorWait, 60000},
        {u"MonitorWait", true, 5000, &tagGLOBAL_SETTINGS::dwMonitorWait, 5000},
        {u"KeepAliveTimer", true, 30, &tagGLOBAL_SETTINGS::dwKeepAliveTimer, 60},
        {u"KeepAliveTimer", true, 1, &tagGLOBAL_SETTINGS::dwKeepAliveTimer, 60},
        {u"KeepAliveTimer", true, 0, &tagGLOBAL_SETTINGS::dwKeepAliveTimer, 0},
        {u"KeepAliveTimer", true, 90, &tagGLOBAL_SETTINGS::dwKeepAliveTimer, 90},
        {u"KeepAliveTimer", false, 0, &tagGLOBAL_SETTINGS::dwKeepAliveTimer, 300},
        {u"MapiSleep", true, 200000, &tagGLOBAL_SETTINGS::dwMapiSleep, 120000},
        {u"MapiSleep", false, 0, &tagGLOBAL_SETTINGS::dwMapiSleep, 5000},
        {u"TempClearDays", false, 0, &tagGLOBAL_SETTINGS::dwTempClearDays, 3},
        {u"TempClearDays", true, 9, &tagGLOBAL_SETTINGS::dwTempClearDays, 9},
        {u"RunTaskSequentially", true, 1, &tagGLOBAL_SETTINGS::bRunTaskSequentially, 1},
        {u"DonotDetectServerFeature", true, 1, &tagGLOBAL_SETTINGS::bDonotDetectServerFeature, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << U8(r.name) << " " << r.value << " stored " << r.stored);
        HKEY key = Create(HKEY_LOCAL_MACHINE, k2026);
        RegDeleteValueW(key, r.name);
        RegCloseKey(key);
        if (r.stored) SetDword(HKEY_LOCAL_MACHINE, k2026, r.name, r.value);
        ResetGlobalSettings(GlobalSettings());
        ASSERT_EQ(1, LoadGlobalSettings());
        EXPECT_EQ(r.expected, GlobalSettings().*r.field);
    }
}

TEST_F(GlobalSettingsTest, WithoutAnyProductKeyTheBuiltInValuesStay)
{
    EXPECT_EQ(0, LoadGlobalSettings());
    EXPECT_EQ(2000u, GlobalSettings().dwMonitorWait);
    EXPECT_EQ(1800u, GlobalSettings().dwMonitorSync);
    EXPECT_EQ(300u, GlobalSettings().dwKeepAliveTimer);
}

TEST_F(GlobalSettingsTest, TextsAreReadAndTooLongOnesAreNot)
{
    SetText(HKEY_LOCAL_MACHINE, k2026, u"TempDir", u"/var/tmp/tvx");
    SetText(HKEY_LOCAL_MACHINE, k2026, u"NetAdapterName", u"eth0");
    SetText(HKEY_LOCAL_MACHINE, k2026, u"NetAdapterMAC", u"01-23-45-67-89-AB-CD-EF-0123");   // 28 > 19
    ASSERT_EQ(1, LoadGlobalSettings());
    EXPECT_EQ(0, WcsCmp(GlobalSettings().szTempDir, u"/var/tmp/tvx"));
    EXPECT_STREQ("eth0", GlobalSettings().szNetAdapterName);
    EXPECT_EQ(0, GlobalSettings().szNetAdapterMAC[0]);
}

// Only the 2024 edition's key exists: its values are read, then the five
// written values are found under the current key in the hive file itself.
TEST_F(GlobalSettingsTest, OlderEditionIsReadAndWrittenUnderTheCurrentKey)
{
    SetDword(HKEY_LOCAL_MACHINE, k2024, u"RunTaskSequentially", 1);
    SetDword(HKEY_LOCAL_MACHINE, k2024, u"TempClearDays", 7);
    SetDword(HKEY_LOCAL_MACHINE, k2024, u"MonitorSync", 600);
    SetText(HKEY_LOCAL_MACHINE, k2024, u"TempDir", u"/tmp/old");
    ASSERT_EQ(1, LoadGlobalSettings());
    EXPECT_EQ(600u, GlobalSettings().dwMonitorSync);
    EXPECT_EQ(1u, GlobalSettings().bRunTaskSequentially);

    const std::string before = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("4|" + DwordHex(1), Lookup(before, kCurrentKeyA, "RunTaskSequentially"));
    EXPECT_EQ("4|" + DwordHex(7), Lookup(before, kCurrentKeyA, "TempClearDays"));
    EXPECT_EQ("4|" + DwordHex(0), Lookup(before, kCurrentKeyA, "SavePlainSetting"));
    EXPECT_EQ("4|" + DwordHex(0), Lookup(before, kCurrentKeyA, "LogDetails"));
    // The text without its terminator.
    EXPECT_EQ("1|" + HexOf(u"/tmp/old", 16), Lookup(before, kCurrentKeyA, "TempDir"));
    // The older key keeps its values.
    EXPECT_EQ("4|" + DwordHex(7), Lookup(before, "SOFTWARE\\Quorbel\\Tarvenix 2024", "TempClearDays"));

    // The next start reads the current key and writes nothing more.
    ResetGlobalSettings(GlobalSettings());
    ASSERT_EQ(1, LoadGlobalSettings());
    EXPECT_EQ(7u, GlobalSettings().dwTempClearDays);
    EXPECT_EQ(before, DumpHive(HKEY_LOCAL_MACHINE));
}

TEST_F(GlobalSettingsTest, EmptyTempDirIsWrittenAsNoValue)
{
    SetText(HKEY_LOCAL_MACHINE, k2026, u"TempDir", u"/tmp/x");
    GlobalSettings().szTempDir[0] = 0;
    ASSERT_EQ(1, SaveGlobalSettings(nullptr));
    EXPECT_EQ("-", StoredValue(HKEY_LOCAL_MACHINE, kCurrentKeyA, "TempDir"));
}

} // namespace
