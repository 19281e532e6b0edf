#include <gtest/gtest.h>

#include <cstring>

#include "SettingsFixture.h"
#include "tasks/MailServer.h"
#include "tasks/SettingsPassword.h"

namespace {

constexpr const WCHAR* k2026 = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr const WCHAR* k2011 = u"SOFTWARE\\Quorbel\\Tarvenix 2011";
constexpr const WCHAR* k2010 = u"SOFTWARE\\Quorbel\\Tarvenix 2010";
constexpr const WCHAR* k2015 = u"SOFTWARE\\Quorbel\\Tarvenix 2015";

class MailServerTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        std::memset(&MailServerSettings(), 0, sizeof(tagMAIL_SERVER));
        ClearMailServerSettings(&MailServerSettings());
    }
};

TEST(MailServer, ClearedRecordAndEquality)
{
    tagMAIL_SERVER a;
    std::memset(&a, 0x55, sizeof a);
    a.bSmtpSSL = 1;
    InitMailServerSettings(&a);
    EXPECT_EQ(25, a.iSmtpPort);
    EXPECT_EQ(110, a.iPop3Port);
    EXPECT_EQ(60, a.iTimeOut);
    EXPECT_EQ(1, a.bSmtpSSL);   // unchanged
    EXPECT_EQ(0u, a.dwSmtpAddress);
    EXPECT_EQ(0, a.szSmtpServer[0]);
    for (char c : a.szPop3Password) EXPECT_EQ(0, c);

    std::strcpy(a.szSmtpServer, "smtp.example");
    std::strcpy(a.szPop3User, "ann");
    std::strcpy(a.szPop3Password, "Secret");
    tagMAIL_SERVER b = a;
    std::strcpy(b.szSmtpServer, "SMTP.Example");
    std::strcpy(b.szPop3User, "ANN");
    EXPECT_EQ(1, MailServerSettingsEqual(&a, &b));
    std::strcpy(b.szPop3Password, "secret");
    EXPECT_EQ(0, MailServerSettingsEqual(&a, &b));
    b = a;
    b.iTimeOut = 61;
    EXPECT_EQ(0, MailServerSettingsEqual(&a, &b));
    b = a;
    b.bSmtpSSL = 0;
    EXPECT_EQ(0, MailServerSettingsEqual(&a, &b));
}

TEST_F(MailServerTest, RoundTripWithAProtectedPassword)
{
    tagMAIL_SERVER r;
    InitMailServerSettings(&r);
    std::strcpy(r.szSmtpServer, "127.0.0.1");
    std::strcpy(r.szPop3Server, "localhost");
    std::strcpy(r.szMailFrom, "backup@example.org");
    std::strcpy(r.szPop3User, "mailer");
    std::strcpy(r.szPop3Password, "Mail-Secret-31-characters-long");   // 30 + terminator
    r.iSmtpPort = 587;
    r.bSmtpSSL = 1;
    r.iTimeOut = 45;
    ASSERT_EQ(1, SaveMailServerSettings(&r));

    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(std::string::npos, dump.find(HexOf("Mail-Secret", 11)));
    EXPECT_EQ(std::string::npos, dump.find(HexOf(u"Mail-Secret", 22)));
    const std::string stored = Lookup(dump, kCurrentKeyA, "EmailPop3Pass");
    ASSERT_EQ("3|", stored.substr(0, 2));
    EXPECT_LE(stored.size() - 2, 80u);   // at most 40 bytes
    EXPECT_EQ("1|" + HexOf(u"127.0.0.1", 20), Lookup(dump, kCurrentKeyA, "EmailSmtpSvr"));

    tagMAIL_SERVER back;
    ASSERT_EQ(1, LoadMailServerSettings(&back));
    EXPECT_EQ(1, MailServerSettingsEqual(&r, &back));
    EXPECT_STREQ("Mail-Secret-31-characters-long", back.szPop3Password);
    EXPECT_EQ(0x7F000001u, back.dwSmtpAddress);
    EXPECT_EQ(0x7F000001u, back.dwPop3Address);
    EXPECT_EQ(1, MailServerSettingsEqual(&back, &MailServerSettings()));
}

TEST_F(MailServerTest, MissingValuesGiveTheirDefaults)
{
    SetText(HKEY_LOCAL_MACHINE, k2026, u"EmailSmtpSvr", u"127.0.0.1");
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"EmailSmtpSSL", 1);
    tagMAIL_SERVER r;
    ASSERT_EQ(1, LoadMailServerSettings(&r));
    EXPECT_EQ(465, r.iSmtpPort);
    EXPECT_EQ(110, r.iPop3Port);
    EXPECT_EQ(30, r.iTimeOut);   // while a cleared record has 60
    EXPECT_EQ(0xFFFFFFFFu, r.dwPop3Address);   // no POP3 server
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"EmailSmtpSSL", 0);
    SetDword(HKEY_LOCAL_MACHINE, k2026, u"EmailPop3Port", 0x10000 + 995);   // low 16 bits
    ASSERT_EQ(1, LoadMailServerSettings(&r));
    EXPECT_EQ(25, r.iSmtpPort);
    EXPECT_EQ(995, r.iPop3Port);
    // A password that does not decrypt stays empty.
    const BYTE junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SetBytes(HKEY_LOCAL_MACHINE, k2026, u"EmailPop3Pass", junk, 8);
    ASSERT_EQ(1, LoadMailServerSettings(&r));
    EXPECT_EQ(0, r.szPop3Password[0]);
}

TEST_F(MailServerTest, TheSearchStopsAtAnEmpty2011Key)
{
    SetText(HKEY_LOCAL_MACHINE, k2010, u"EmailSmtpSvr", u"127.0.0.1");
    SetDword(HKEY_LOCAL_MACHINE, k2011, u"Other", 1);
    tagMAIL_SERVER r;
    EXPECT_EQ(0, LoadMailServerSettings(&r));
    EXPECT_EQ(0, r.szSmtpServer[0]);
}

TEST_F(MailServerTest, OlderEditionIsReadAndWrittenUnderTheCurrentKey)
{
    SetText(HKEY_LOCAL_MACHINE, k2015, u"EmailSmtpSvr", u"127.0.0.1");
    SetText(HKEY_LOCAL_MACHINE, k2015, u"EmailMailFrom", u"old@example.org");
    const char pw[] = "old-pass";
    const std::vector<BYTE> cipher = EncryptSettingPassword(pw, sizeof pw, 40);
    SetBytes(HKEY_LOCAL_MACHINE, k2015, u"EmailPop3Pass", cipher.data(), static_cast<DWORD>(cipher.size()));
    ASSERT_EQ(1, LoadMailServerSettings(nullptr));
    EXPECT_STREQ("old-pass", MailServerSettings().szPop3Password);
    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("1|" + HexOf(u"old@example.org", 32), Lookup(dump, kCurrentKeyA, "EmailMailFrom"));
    EXPECT_EQ("4|" + DwordHex(30), Lookup(dump, kCurrentKeyA, "EmailTimeOut"));
    EXPECT_NE("-", Lookup(dump, kCurrentKeyA, "EmailPop3Pass"));

    tagMAIL_SERVER again;
    ASSERT_EQ(1, LoadMailServerSettings(&again));
    EXPECT_STREQ("old-pass", again.szPop3Password);
}

TEST_F(MailServerTest, SavingARecordEqualToTheLiveOneWritesNothing)
{
    tagMAIL_SERVER r;
    InitMailServerSettings(&r);
    std::strcpy(r.szSmtpServer, "127.0.0.1");
    ASSERT_EQ(1, SaveMailServerSettings(&r));
    HKEY key = Create(HKEY_LOCAL_MACHINE, k2026);
    RegDeleteValueW(key, u"EmailTimeOut");
    RegCloseKey(key);
    tagMAIL_SERVER same = r;
    EXPECT_EQ(1, SaveMailServerSettings(&same));
    EXPECT_EQ("-", StoredValue(HKEY_LOCAL_MACHINE, kCurrentKeyA, "EmailTimeOut"));
    EXPECT_EQ(0, SaveMailServerSettings(nullptr));
}

} // namespace
