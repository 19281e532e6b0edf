#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "support/TestText.h"
#include "tasks/FtpFirewall.h"
#include "tasks/SettingsPassword.h"

namespace {

constexpr const WCHAR* k2026 = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr const WCHAR* k2019 = u"SOFTWARE\\Quorbel\\Tarvenix 2019";

class FtpSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        InitFtpFirewallSettings(FtpFirewallSettings(0));
        InitFtpFirewallSettings(FtpFirewallSettings(1));
        InitFtpActiveModeSettings(FtpActiveModeSettings());
    }
};

TEST(FtpFirewall, TypeNamesAndLists)
{
    std::u16string text;
    EXPECT_EQ(1, GetFirewallTypeName(0, text));
    EXPECT_EQ("no firewall", U8(text));
    EXPECT_EQ(1, GetFirewallTypeName(8, text));
    EXPECT_EQ("USER %user@%proxyUser@%host", U8(text));
    EXPECT_EQ(1, GetFirewallTypeName(13, text));
    EXPECT_EQ("Socks 5", U8(text));
    EXPECT_EQ(0, GetFirewallTypeName(14, text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(0, GetFirewallTypeName(-1, text));
    std::vector<int> list;
    GetFirewallTypeList(list, false);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13}), list);
    GetFirewallTypeList(list, true);
    EXPECT_EQ((std::vector<int>{9, 10, 11, 12, 13}), list);
}

TEST(FtpFirewall, SetCutsTextsAndEqualityIgnoresCaseButNotOfThePassword)
{
    tagFTP_FIREWALL a{};
    EXPECT_EQ(1, SetFtpFirewallSettings(&a, 5, u"fw.example", u"ann", u"Secret", 2121));
    tagFTP_FIREWALL b = a;
    lstrcpynW(b.szHost, u"FW.EXAMPLE", 128);
    lstrcpynW(b.szUser, u"ANN", 64);
    EXPECT_EQ(1, FtpFirewallSettingsEqual(&a, &b));
    lstrcpynW(b.szPassword, u"SECRET", 32);
    EXPECT_EQ(0, FtpFirewallSettingsEqual(&a, &b));
    b = a;
    b.wPort = 21;
    EXPECT_EQ(0, FtpFirewallSettingsEqual(&a, &b));
    b = a;
    b.iType = 6;
    EXPECT_EQ(0, FtpFirewallSettingsEqual(&a, &b));

    const std::u16string longPassword(40, u'p');
    EXPECT_EQ(0, SetFtpFirewallSettings(&a, 1, u"h", u"u", longPassword.c_str(), 21));
    EXPECT_EQ(31u, WcsLen(a.szPassword));
    const std::u16string longHost(200, u'h');
    EXPECT_EQ(0, SetFtpFirewallSettings(&a, 1, longHost.c_str(), u"u", u"p", 21));
    EXPECT_EQ(127u, WcsLen(a.szHost));
}

TEST_F(FtpSettingsTest, FirewallAndProxyRoundTripWithProtectedPasswords)
{
    struct Case {
        int which;
        const char* passValue;
        const char* typeValue;
    } cases[] = {{kFtpFirewallFtp, "FtpFirewallPass", "FtpFirewallType"},
                 {kFtpFirewallSftp, "SFtpProxyPass", "SFtpProxyType"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        tagFTP_FIREWALL r{};
        const std::u16string password = c.which ? u"SftpProxy#Pass-32-characters-xx" : u"Fw-Secret";
        SetFtpFirewallSettings(&r, c.which ? 13 : 6, u"fw.example", u"fwuser", password.c_str(), 1080);
        ASSERT_EQ(1, SaveFtpFirewallSettings(&r, c.which));

        const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(std::string::npos, dump.find(HexOf(password.c_str(), password.size() * 2)));
        const std::string stored = Lookup(dump, kCurrentKeyA, c.passValue);
        ASSERT_EQ("3|", stored.substr(0, 2));
        EXPECT_LE(stored.size() - 2, 160u);   // at most 80 bytes
        EXPECT_EQ("4|" + DwordHex(c.which ? 13 : 6), Lookup(dump, kCurrentKeyA, c.typeValue));

        tagFTP_FIREWALL back{};
        ASSERT_EQ(1, LoadFtpFirewallSettings(&back, c.which));
        EXPECT_EQ(1, FtpFirewallSettingsEqual(&r, &back));
        EXPECT_EQ(U8(password), U8(back.szPassword));
        EXPECT_EQ(1080, back.wPort);
        EXPECT_EQ(1, FtpFirewallSettingsEqual(&back, &FtpFirewallSettings(c.which)));
    }
    // The two kinds are separate records and values.
    EXPECT_EQ(6, FtpFirewallSettings(0).iType);
    EXPECT_EQ(13, FtpFirewallSettings(1).iType);
}

TEST_F(FtpSettingsTest, MissingTypeUnderEveryKeyAndMissingPort)
{
    tagFTP_FIREWALL r{};
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"Other", 1);
    EXPECT_EQ(0, LoadFtpFirewallSettings(&r, kFtpFirewallSftp));
    EXPECT_EQ(9, r.iType);
    EXPECT_EQ(0, LoadFtpFirewallSettings(&r, kFtpFirewallFtp));
    EXPECT_EQ(0, r.iType);

    SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpFirewallType", 3);
    r.wPort = 999;
    EXPECT_EQ(1, LoadFtpFirewallSettings(&r, kFtpFirewallFtp));
    EXPECT_EQ(3, r.iType);
    EXPECT_EQ(21, r.wPort);
}

TEST_F(FtpSettingsTest, SavingTheLiveValuesAgainWritesNothing)
{
    tagFTP_FIREWALL r{};
    SetFtpFirewallSettings(&r, 1, u"h", u"u", u"p", 21);
    ASSERT_EQ(1, SaveFtpFirewallSettings(&r, 0));
    HKEY key = Create(HKEY_LOCAL_MACHINE, k2026);
    RegDeleteValueW(key, u"FtpFirewallHost");
    RegCloseKey(key);
    tagFTP_FIREWALL same = r;
    EXPECT_EQ(1, SaveFtpFirewallSettings(&same, 0));
    EXPECT_EQ("-", StoredValue(HKEY_LOCAL_MACHINE, kCurrentKeyA, "FtpFirewallHost"));
}

TEST_F(FtpSettingsTest, OlderEditionFirewallIsMigrated)
{
    SetDword(HKEY_LOCAL_MACHINE, k2019, u"SFtpProxyType", 12);
    SetText(HKEY_LOCAL_MACHINE, k2019, u"SFtpProxyHost", u"socks.old");
    const BYTE port[4] = {0x38, 0x04, 0, 0};   // 1080
    SetBytes(HKEY_LOCAL_MACHINE, k2019, u"SFtpProxyPort", port, 4);
    const std::u16string pw = u"old";
    const std::vector<BYTE> cipher = EncryptSettingPassword(pw.c_str(), 8, 82);
    SetBytes(HKEY_LOCAL_MACHINE, k2019, u"SFtpProxyPass", cipher.data(), static_cast<DWORD>(cipher.size()));
    ASSERT_EQ(1, LoadFtpFirewallSettings(nullptr, kFtpFirewallSftp));
    EXPECT_EQ(12, FtpFirewallSettings(1).iType);
    EXPECT_EQ("old", U8(FtpFirewallSettings(1).szPassword));
    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("4|" + DwordHex(12), Lookup(dump, kCurrentKeyA, "SFtpProxyType"));
    EXPECT_EQ("3|38040000", Lookup(dump, kCurrentKeyA, "SFtpProxyPort"));
    EXPECT_EQ("1|" + HexOf(u"socks.old", 20), Lookup(dump, kCurrentKeyA, "SFtpProxyHost"));
}

TEST_F(FtpSettingsTest, ActiveModeDefaultsAndPortRangeClamps)
{
    const tagFTP_ACTIVE_MODE& live = FtpActiveModeSettings();
    EXPECT_EQ(-1, live.bLimitPorts);
    EXPECT_EQ(6000, live.iPortLow);
    EXPECT_EQ(6200, live.iPortHigh);
    EXPECT_EQ(80, live.iHttpProxyPort);
    EXPECT_EQ(1, live.bLocalNoUseExternalIP);
    EXPECT_NE(nullptr, WcsStr(live.szQueryURL, u"/cgi-bin/usr_ip.pl"));

    struct Row {
        DWORD low, high;
        int expectedLow, expectedHigh;
    } rows[] = {
        {65500, 70000, 65435, 65535},
        {7000, 6500, 7000, 7100},
        {65435, 65535, 65435, 65535},
        {1000, 2000, 1000, 2000},
        {65436, 100, 65435, 65535},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.low);
        SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_LimitPorts", 1);
        SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_PortLow", r.low);
        SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_PortHigh", r.high);
        tagFTP_ACTIVE_MODE m;
        InitFtpActiveModeSettings(m);
        ASSERT_EQ(1, LoadFtpActiveModeSettings(&m));
        EXPECT_EQ(r.expectedLow, m.iPortLow);
        EXPECT_EQ(r.expectedHigh, m.iPortHigh);
        EXPECT_EQ(1, m.bLimitPorts);
        EXPECT_EQ(r.expectedLow, FtpActiveModeSettings().iPortLow);   // copied into the live record
    }
}

TEST_F(FtpSettingsTest, ActiveModeExternalAddressesOldAndNewForm)
{
    tagFTP_ACTIVE_MODE m;
    InitFtpActiveModeSettings(m);
    EXPECT_EQ(0, LoadFtpActiveModeSettings(&m));
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_LimitPorts", 0);
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_ExternalIP", 0xC0000201);
    ASSERT_EQ(1, LoadFtpActiveModeSettings(&m));
    EXPECT_EQ("192.0.2.1", m.strExternalIPs);
    EXPECT_EQ(6000, m.iPortLow);   // missing values keep the record's
    SetBytes(HKEY_LOCAL_MACHINE, k2026, u"FtpAM_ExternalIPs", "198.51.100.7", 13);
    ASSERT_EQ(1, LoadFtpActiveModeSettings(&m));
    EXPECT_EQ("198.51.100.7", m.strExternalIPs);
}

TEST_F(FtpSettingsTest, ActiveModeRoundTripAndUnchangedRecordsAreNotWritten)
{
    tagFTP_ACTIVE_MODE m;
    InitFtpActiveModeSettings(m);
    m.iExternalIPMode = 1;
    m.strExternalIPs = "203.0.113.9";
    m.dwHttpProxyIP = 0x7F000001;
    m.iHttpProxyPort = 3128;
    ASSERT_EQ(1, SaveFtpActiveModeSettings(&m));
    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("3|" + HexOf("203.0.113.9", 12), Lookup(dump, kCurrentKeyA, "FtpAM_ExternalIPs"));
    EXPECT_EQ("4|" + DwordHex(0xFFFFFFFF), Lookup(dump, kCurrentKeyA, "FtpAM_LimitPorts"));

    tagFTP_ACTIVE_MODE back;
    InitFtpActiveModeSettings(back);
    back.iPortLow = 1;
    ASSERT_EQ(1, LoadFtpActiveModeSettings(&back));
    EXPECT_EQ("203.0.113.9", back.strExternalIPs);
    EXPECT_EQ(6000, back.iPortLow);
    EXPECT_EQ(3128, back.iHttpProxyPort);
    EXPECT_EQ(0x7F000001u, back.dwHttpProxyIP);

    // A record equal to the live one writes nothing; a changed external
    // address list is written (it is what the fixed-address mode announces).
    HKEY key = Create(HKEY_LOCAL_MACHINE, k2026);
    RegDeleteValueW(key, u"FtpAM_PortLow");
    RegCloseKey(key);
    EXPECT_EQ(1, SaveFtpActiveModeSettings(&back));
    EXPECT_EQ("-", StoredValue(HKEY_LOCAL_MACHINE, kCurrentKeyA, "FtpAM_PortLow"));
    back.strExternalIPs = "203.0.113.10";
    EXPECT_EQ(1, SaveFtpActiveModeSettings(&back));
    EXPECT_EQ("3|" + HexOf("203.0.113.10", 13), StoredValue(HKEY_LOCAL_MACHINE, kCurrentKeyA, "FtpAM_ExternalIPs"));
}

} // namespace
