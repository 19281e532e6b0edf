// The option pages' checks and conversions: the mail page's save, the
// protocol lines of the test mail, the firewall types, the proxy text and
// the export file names of the Log page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ResultMail.h"
#include "settingsui/OptionPageRules.h"

namespace {

uint32_t OptionTestResolve(const char* host)
{
    if (std::strcmp(host, "smtp.example") == 0) return 0x7F000001u;
    if (std::strcmp(host, "pop.example") == 0) return 0x7F000002u;
    return 0xFFFFFFFFu;
}

// The record is zeroed before InitMailServerSettings runs, so bytes the initialiser leaves alone
// have a fixed value and not stack contents.
tagMAIL_SERVER FreshRecord()
{
    tagMAIL_SERVER r;
    std::memset(&r, 0, sizeof r);
    InitMailServerSettings(&r);
    return r;
}

// A complete input that SaveMailPage accepts. The refusal cases each spoil one part of it, so the
// field reported can be traced to that edit. Mode and the POP3 fields stay at the defaults of the
// structure.
tagMAIL_PAGE_INPUT GoodInput()
{
    tagMAIL_PAGE_INPUT in;
    in.smtpServer = u"smtp.example";
    in.smtpPort = u"25";
    in.sender = u"me@example.org";
    in.timeOut = u"90";
    in.user = u"ann";
    in.password = u"Secret";
    return in;
}

}   // namespace

TEST(MailPageSave, EmptyServerTurnsMailOffWhateverTheOtherFieldsHold)
{
    tagMAIL_SERVER r = FreshRecord();
    // An old server is planted so that the empty string checked at the end proves the save cleared
    // it.
    std::strcpy(r.szSmtpServer, "old.example");
    tagMAIL_PAGE_INPUT in;
    // Port text, an unresolvable POP3 name and mode 1 would each matter with a server given. The
    // result None shows that the empty server name is decided first.
    in.smtpPort = u"x";
    in.pop3Server = u"nowhere";
    in.mode = 1;
    EXPECT_EQ(MailField::None, SaveMailPage(r, in, OptionTestResolve));
    EXPECT_EQ(0, r.szSmtpServer[0]);
}

TEST(MailPageSave, RefusalsNameTheFieldAndCorrectPorts)
{
    // The two port columns hold what the input contains after the call: SaveMailPage writes a
    // corrected port back into the structure it was given, and the page can show it.
    struct Case {
        const char* what;
        void (*edit)(tagMAIL_PAGE_INPUT&);
        MailField field;
        const char16_t* smtpPort;
        const char16_t* pop3Port;
    };
    // A port of "0" or "abc" comes back as "25". In the last case the POP3 port "0" comes back as
    // "110". Where POP3 was not reached or not in use, its port text stays empty.
    const Case cases[] = {
        {"unresolvable server", [](tagMAIL_PAGE_INPUT& in) { in.smtpServer = u"nowhere"; }, MailField::SmtpServer, u"25", u""},
        {"port 0", [](tagMAIL_PAGE_INPUT& in) { in.smtpPort = u"0"; }, MailField::SmtpPort, u"25", u""},
        {"port text", [](tagMAIL_PAGE_INPUT& in) { in.smtpPort = u"abc"; }, MailField::SmtpPort, u"25", u""},
        {"no sender", [](tagMAIL_PAGE_INPUT& in) { in.sender.clear(); }, MailField::Sender, u"25", u""},
        {"unresolvable POP3",
         [](tagMAIL_PAGE_INPUT& in) {
             in.mode = 1;
             in.pop3Server = u"nowhere";
         },
         MailField::Pop3Server, u"25", u""},
        {"POP3 port 0",
         [](tagMAIL_PAGE_INPUT& in) {
             in.mode = 1;
             in.pop3Server = u"pop.example";
             in.pop3Port = u"0";
         },
         MailField::Pop3Port, u"25", u"110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Record and input are rebuilt for each case, otherwise a port corrected by one case would
        // hide the fault of the next.
        tagMAIL_SERVER r = FreshRecord();
        tagMAIL_PAGE_INPUT in = GoodInput();
        c.edit(in);
        EXPECT_EQ(c.field, SaveMailPage(r, in, OptionTestResolve));
        EXPECT_EQ(std::u16string(c.smtpPort), in.smtpPort);
        EXPECT_EQ(std::u16string(c.pop3Port), in.pop3Port);
    }
}

TEST(MailPageSave, AuthenticationModesAndTimeOut)
{
    // Three saves go through the same record and input, so each stage also shows that values of
    // the stage before are replaced. Their order matters.
    tagMAIL_SERVER r = FreshRecord();
    tagMAIL_PAGE_INPUT in = GoodInput();
    // Mode 2 keeps no POP3 server: the text "SMTP" takes the place of its name as the mark that
    // MailAuthMode reads back. The 995 typed for the port is therefore dropped and stored as 0.
    in.mode = 2;
    in.pop3Port = u"995";
    ASSERT_EQ(MailField::None, SaveMailPage(r, in, OptionTestResolve));
    EXPECT_STREQ("SMTP", r.szPop3Server);
    EXPECT_EQ(0, r.iPop3Port);
    EXPECT_EQ(0u, r.dwPop3Address);
    EXPECT_EQ(2, MailAuthMode(r.szPop3Server));
    EXPECT_EQ(0x7F000001u, r.dwSmtpAddress);
    // 90 s go to the library as 2 minutes.
    EXPECT_EQ(90, r.iTimeOut);
    EMAIL_ACCOUNT a;
    MailAccountFromSettings(r, &a);
    int minutes = 0;
    // The account is read at byte offsets, the minutes at 1988 and the user name at 1996, so a
    // shift in the layout of EMAIL_ACCOUNT fails here. Copying the bytes avoids reading an int
    // through a char pointer.
    std::memcpy(&minutes, reinterpret_cast<const char*>(&a) + 1988, 4);
    EXPECT_EQ(2, minutes);
    EXPECT_STREQ("ann", reinterpret_cast<const char*>(&a) + 1996);

    // The record still holds 90 from the first save, so the 60 expected below is the default for
    // an empty field and no leftover.
    in.timeOut.clear();
    in.mode = 1;
    in.pop3Server.clear();   // POP before SMTP without a server: none
    ASSERT_EQ(MailField::None, SaveMailPage(r, in, OptionTestResolve));
    EXPECT_EQ(60, r.iTimeOut);
    EXPECT_EQ(0, MailAuthMode(r.szPop3Server));

    in.pop3Server = u"pop.example";
    in.pop3Port = u"110";
    // A sender of 200 characters must come back with length 200, which shows that it is not cut.
    in.sender = std::u16string(200, u'a');
    ASSERT_EQ(MailField::None, SaveMailPage(r, in, OptionTestResolve));
    EXPECT_EQ(1, MailAuthMode(r.szPop3Server));
    EXPECT_EQ(0x7F000002u, r.dwPop3Address);
    EXPECT_EQ(200u, std::strlen(r.szMailFrom));
}

TEST(MailPageSave, SslTogglesOnlyTheStandardPorts)
{
    // Switching SSL on turns 25 or an empty port into 465, and switching it off turns 465 into 25.
    // A port such as 587 is left alone in both directions.
    EXPECT_EQ(u"465", MailPortAfterSsl(true, u"25"));
    EXPECT_EQ(u"587", MailPortAfterSsl(true, u"587"));
    EXPECT_EQ(u"465", MailPortAfterSsl(true, u""));
    EXPECT_EQ(u"25", MailPortAfterSsl(false, u"465"));
    EXPECT_EQ(u"587", MailPortAfterSsl(false, u"587"));
}

TEST(TestMailLines, CredentialsNeverShown)
{
    // The command word keeps the case it was typed in and what follows it is replaced. AUTH LOGIN
    // gets the stars even with nothing after it, while a server reply passes unchanged.
    EXPECT_EQ(u"PASS *****", MaskMailLine(u"PASS Secret"));
    EXPECT_EQ(u"pass *****", MaskMailLine(u"pass Secret"));
    EXPECT_EQ(u"AUTH PLAIN *****", MaskMailLine(u"AUTH PLAIN AGFubgBTZWNyZXQ="));
    EXPECT_EQ(u"AUTH LOGIN *****", MaskMailLine(u"AUTH LOGIN"));
    EXPECT_EQ(u"250 OK", MaskMailLine(u"250 OK"));
}

TEST(FirewallPage, TypesPortsAndRequiredFields)
{
    // For each type: its default port, whether the user field is hidden, and the field refused
    // when a host but no user is given.
    struct Case {
        int type;
        int port;
        bool hides;
        FirewallField noUser;
    };
    const Case cases[] = {
        {0, 21, false, FirewallField::None},  {5, 21, false, FirewallField::User},  {9, 21, false, FirewallField::None},
        {10, 3128, false, FirewallField::None}, {11, 3128, false, FirewallField::None}, {12, 1080, true, FirewallField::None},
        {13, 1080, false, FirewallField::User},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.port, FirewallTypePort(c.type));
        EXPECT_EQ(c.hides, FirewallTypeHidesUser(c.type));
        EXPECT_EQ(c.noUser, CheckFirewallPage(c.type, u"proxy.example", u""));
        EXPECT_EQ(FirewallField::None, CheckFirewallPage(c.type, u"proxy.example", u"bob"));
    }
    // Type 5 needs a host even when the user is filled in, while type 0 accepts both fields empty.
    EXPECT_EQ(FirewallField::Host, CheckFirewallPage(5, u"", u"bob"));
    EXPECT_EQ(FirewallField::None, CheckFirewallPage(0, u"", u""));
}

TEST(HttpProxyPage, SettingKeepsTheNamesTyped)
{
    // With the second host empty its port 443 is left out, and the first host is written without a
    // prefix. The prefixes appear once an https host is present.
    EXPECT_EQ(u"proxy.example:3128", BuildProxySetting(u"proxy.example", 3128, u"", 443));
    EXPECT_EQ(u"https=secure.example:8443", BuildProxySetting(u"", 80, u"secure.example", 8443));
    EXPECT_EQ(u"http=a.example:80;https=b.example:443", BuildProxySetting(u"a.example", 80, u"b.example", 443));
    EXPECT_EQ(u"", BuildProxySetting(u"", 80, u"", 443));
    std::u16string h, s;
    int hp = 0, sp = 0;
    SplitProxySetting(u"http=a-very-long-proxy-name.example:81;https=b.example:8443", h, hp, s, sp);
    EXPECT_EQ(u"a-very-long-proxy-name.example", h);
    EXPECT_EQ(81, hp);
    EXPECT_EQ(u"b.example", s);
    EXPECT_EQ(8443, sp);
    // The outputs still hold the values of the call above. A setting without port or https part
    // must overwrite them with 80, an empty name and 443.
    SplitProxySetting(u"proxy.example", h, hp, s, sp);
    EXPECT_EQ(u"proxy.example", h);
    EXPECT_EQ(80, hp);
    EXPECT_EQ(u"", s);
    EXPECT_EQ(443, sp);
}

TEST(LogFileNames, StoredAndPreviewed)
{
    // Single-digit parts show the zero padding: 4 March 2026, 05:06:07 becomes 20260304-050607.
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 4;
    t.wHour = 5;
    t.wMinute = 6;
    t.wSecond = 7;
    struct Case {
        const char16_t* typed;
        const char16_t* stored;
        const char16_t* preview;
    };
    // The stored name takes .csv in place of .txt or of no extension, keeps .HTML as typed and
    // loses leading blanks and an earlier stamp. The dot in "/a.b" is no extension, and the
    // percent signs of %TEMP% or "100%" are no stamp. A blank name stays empty in both forms.
    const Case cases[] = {
        {u"report.txt", u"report.csv", u"report%20260304-050607%.csv"},
        {u"report.HTML", u"report.HTML", u"report%20260304-050607%.HTML"},
        {u"  /logs/run", u"/logs/run.csv", u"/logs/run%20260304-050607%.csv"},
        {u"%TEMP%\\x.csv", u"%TEMP%\\x.csv", u"%TEMP%\\x%20260304-050607%.csv"},
        {u"/a.b/run%20251231-235959%.csv", u"/a.b/run.csv", u"/a.b/run%20260304-050607%.csv"},
        {u"/data/100%/x.csv", u"/data/100%/x.csv", u"/data/100%/x%20260304-050607%.csv"},
        {u"   ", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)));
        const std::u16string stored = NormaliseLogFileName(c.typed);
        EXPECT_EQ(std::u16string(c.stored), stored);
        const std::u16string preview = PreviewLogFileName(stored, t);
        EXPECT_EQ(std::u16string(c.preview), preview);
        // What the edit shows is stored as the same name again.
        EXPECT_EQ(stored, NormaliseLogFileName(preview));
    }
}
