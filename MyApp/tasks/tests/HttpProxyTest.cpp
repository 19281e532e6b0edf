/*
 * Checks how proxy settings are parsed, formatted, compared, stored and taken from the system. The
 * plain ProxySetting tests work on text and on CHttpProxyInfo objects in memory; those built on
 * ProxyTest also use the registry hive of the settings fixture and a controlled process
 * environment. Data mostly goes through CHttpProxyInfo: a setter or a load fills it, and the test
 * then reads its fields or looks into a dump of the hive. Environment variables must be in place
 * before LoadSystemProxy or LoadHttpProxySettings runs, because they are one of the sources.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SettingsFixture.h"
#include "support/TestText.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/SettingsPassword.h"

namespace {

constexpr const WCHAR* kProxy2026 = u"SOFTWARE\\Quorbel\\Tarvenix 2026\\HttpProxy";
constexpr const WCHAR* kProxy2024 = u"SOFTWARE\\Quorbel\\Tarvenix 2024\\HttpProxy";
// Narrow twin of kProxy2026, used to look values up in the text dumps. The two must name the same
// key, or the lookups miss what the code wrote.
const char* kProxy2026A = "SOFTWARE\\Quorbel\\Tarvenix 2026\\HttpProxy";

// The first six can supply a proxy or a bypass list, so one left over from the caller's shell
// would change the results. The last two steer gsettings and are set again in SetUp.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "no_proxy",   "NO_PROXY",   "GSETTINGS_BACKEND", "XDG_CONFIG_HOME"};

// The system source is the environment, or the desktop through gsettings
// over a key file of the test's own.
class ProxyTest : public SettingsTest {
protected:
    // The base fixture goes first because m_dir is needed for the configuration path.
    void SetUp() override
    {
        SettingsTest::SetUp();
        for (const char* v : kProxyVariables) {
            // The old value is copied into strings before unsetenv, which may invalidate the
            // pointer from getenv. A variable that was not set gets no entry.
            if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
            unsetenv(v);
        }
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", m_dir.Join("xdg").c_str(), 1);
    }
    void TearDown() override
    {
        // Clearing before restoring matters: a variable that a test set but that was absent at the
        // start has no saved entry and would otherwise leak into later tests.
        for (const char* v : kProxyVariables) unsetenv(v);
        for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
        SettingsTest::TearDown();
    }
    void WriteDesktopSettings(const std::string& keyfile)
    {
        // GLib's keyfile backend reads glib-2.0/settings/keyfile below XDG_CONFIG_HOME. An
        // ofstream creates no directories, so they are made first; opening it truncates, so a
        // second call replaces the earlier settings.
        RunTool("mkdir -p '" + m_dir.Join("xdg/glib-2.0/settings") + "'");
        std::ofstream(m_dir.Join("xdg/glib-2.0/settings/keyfile")) << keyfile;
    }
    std::vector<std::pair<std::string, std::string>> m_saved;
};

struct Parsed {
    std::string httpHost;
    int httpPort;
    std::string httpsHost;
    int httpsPort;
};

// Runs the parser with room for 15 characters and the terminator per host. The ports start at 0,
// so an 80 or 443 in the result was put there by the parser.
Parsed Parse(const WCHAR* text)
{
    WCHAR h[16], s[16];
    int hp = 0, sp = 0;
    EXPECT_EQ(1, ParseProxySetting(text, h, &hp, s, &sp));
    return {U8(h), hp, U8(s), sp};
}

TEST(ProxySetting, PerSchemeTextsAreParsed)
{
    // A text without a scheme serves both protocols. In a per-scheme list, a protocol that is not
    // named gets an empty host and its default port: "ftp=c:21;http=a" gives a:80 and an empty
    // host with 443. The 20-letter host is cut to 15 letters, yet its port 3128 is still found
    // behind the full name.
    struct Row {
        const WCHAR* text;
        Parsed expected;
    } rows[] = {
        {u"proxy:8080", {"proxy", 8080, "proxy", 8080}},
        {u"proxy", {"proxy", 80, "proxy", 443}},
        {u"http=a:81;https=b", {"a", 81, "b", 443}},
        {u"ftp=c:21;http=a", {"a", 80, "", 443}},
        {u"HTTPS=s:9443;HTTP=h:8000", {"h", 8000, "s", 9443}},
        {u"abcdefghijklmnopqrst:3128", {"abcdefghijklmno", 3128, "abcdefghijklmno", 3128}},
        {u"http=abcdefghijklmnopqrst:81", {"abcdefghijklmno", 81, "", 443}},
        {u"socks=x:1080", {"", 80, "", 443}},
        {u"", {"", 80, "", 443}},
        {nullptr, {"", 80, "", 443}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text ? U8(r.text) : "null");
        const Parsed p = Parse(r.text);
        EXPECT_EQ(r.expected.httpHost, p.httpHost);
        EXPECT_EQ(r.expected.httpPort, p.httpPort);
        EXPECT_EQ(r.expected.httpsHost, p.httpsHost);
        EXPECT_EQ(r.expected.httpsPort, p.httpsPort);
    }
}

TEST(ProxySetting, ServersAreFormattedFromAddresses)
{
    CHttpProxyInfo p;
    // Addresses are numbers with the first octet in the highest byte, so 0x0A000001 is 10.0.0.1.
    // With no https address the text has the short form without a scheme.
    ASSERT_EQ(1, CHttpProxyInfo::SetProxyServers(&p, 0x0A000001, 8080, 0, 443));
    EXPECT_EQ("10.0.0.1:8080", U8(p.pszSetting));
    ASSERT_EQ(1, CHttpProxyInfo::SetProxyServers(&p, 0x0A000001, 8080, 0xC0A80102, 8443));
    EXPECT_EQ("http=10.0.0.1:8080;https=192.168.1.2:8443", U8(p.pszSetting));
    // 0xFFFFFFFF means no address, just as 0 does, so only the https part is written.
    ASSERT_EQ(1, CHttpProxyInfo::SetProxyServers(&p, 0xFFFFFFFF, 80, 0xC0A80102, 8443));
    EXPECT_EQ("https=192.168.1.2:8443", U8(p.pszSetting));
    // With neither address the text from the call before must go, leaving null rather than an
    // empty string.
    ASSERT_EQ(1, CHttpProxyInfo::SetProxyServers(&p, 0, 80, 0xFFFFFFFF, 443));
    EXPECT_EQ(nullptr, p.pszSetting);

    ASSERT_EQ(1, CHttpProxyInfo::SetProxyHosts(&p, u"127.0.0.1", 3128, u"localhost", 3129));
    EXPECT_EQ("http=127.0.0.1:3128;https=127.0.0.1:3129", U8(p.pszSetting));
    WCHAR h[16], s[16];
    int hp = 0, sp = 0;
    CHttpProxyInfo::GetProxyServers(&p, h, &hp, s, &sp);
    EXPECT_EQ("127.0.0.1", U8(h));
    EXPECT_EQ(3129, sp);
    // Cleared first, so that the code checked below must come from the failing call. The error
    // tells which host did not resolve: -1 for http, -2 for https.
    SetLastError(0);
    EXPECT_EQ(0, CHttpProxyInfo::SetProxyHosts(&p, u"no-such-host.invalid", 80, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(-1), GetLastError());
    EXPECT_EQ(0, CHttpProxyInfo::SetProxyHosts(&p, u"127.0.0.1", 80, u"no-such-host.invalid", 0));
    EXPECT_EQ(static_cast<DWORD>(-2), GetLastError());
}

TEST(ProxySetting, BypassLists)
{
    // With local set, "<local>" is appended unless the list already has it in either case of
    // letters. With local 0 it is taken out, and a list that ends up empty becomes null: "<local>"
    // alone gives null, "intra;<local>;*.corp" gives "intra;*.corp".
    struct Row {
        int local;
        const WCHAR* text;
        const char* expected;   // null: no list
    } rows[] = {
        {1, u"intra;*.corp", "intra;*.corp;<local>"},
        {1, u"intra;<LOCAL>", "intra;<LOCAL>"},
        {1, u"", "<local>"},
        {1, nullptr, "<local>"},
        {0, u"", nullptr},
        {0, u"intra", "intra"},
        {0, u"intra;<local>;*.corp", "intra;*.corp"},
        {0, u"<local>", nullptr},
    };
    for (const Row& r : rows) {
        CHttpProxyInfo p;
        ASSERT_EQ(1, CHttpProxyInfo::SetByPassList(&p, r.local, r.text));
        EXPECT_EQ(r.local, p.bByPassLocal);
        // The placeholder turns an unexpected null list into a readable mismatch.
        if (r.expected) EXPECT_EQ(r.expected, U8(p.pszByPassBeginWith ? p.pszByPassBeginWith : u"(null)"));
        else EXPECT_EQ(nullptr, p.pszByPassBeginWith);
    }
}

TEST(ProxySetting, EqualityAndCopies)
{
    CHttpProxyInfo a;
    EXPECT_EQ(1, a.iProxyUse);
    EXPECT_EQ(1, a.bByPassLocal);
    EXPECT_EQ(0, a.bAutoDetect);
    CHttpProxyInfo::SetProxyServers(&a, 0x0A000001, 8080, 0, 0);
    a.iProxyUse = 2;
    lstrcpynW(a.szUser, u"ann", 32);
    lstrcpynW(a.szPassword, u"Secret", 32);

    CHttpProxyInfo b;
    b = a;
    // Each object holds its own strings; a shared pointer would make the free and the edits on b
    // below reach into a.
    EXPECT_NE(a.pszSetting, b.pszSetting);   // its own copy
    EXPECT_EQ(1, a.IsEqual(b));
    b.pszByPassBeginWith = WcsDup(u"");      // empty equals null
    EXPECT_EQ(1, a.IsEqual(b));
    // The old copy is released before the pointer is overwritten, or it would leak.
    std::free(b.pszSetting);
    b.pszSetting = WcsDup(u"10.0.0.1:8080");
    EXPECT_EQ(1, a.IsEqual(b));
    b.pszSetting[0] = u'1';
    b.szPassword[0] = u's';                   // passwords compare exactly
    EXPECT_EQ(0, a.IsEqual(b));
    // A new copy of a for each check leaves a single difference to find. Here "Ann" against "ann"
    // shows that the user name is compared with case.
    CHttpProxyInfo c(a);
    c.szUser[0] = u'A';
    EXPECT_EQ(0, a.IsEqual(c));
    CHttpProxyInfo d(a);
    d.bAutoDetect = 1;
    EXPECT_EQ(0, a.IsEqual(d));
}

TEST_F(ProxyTest, OwnSettingsRoundTripAndThePasswordIsNotStoredInClear)
{
    CHttpProxyInfo p;
    p.iProxyUse = 2;
    p.iAuthentication = 1;
    CHttpProxyInfo::SetProxyServers(&p, 0x0A000001, 8080, 0, 0);
    CHttpProxyInfo::SetByPassList(&p, 0, u"intra");
    lstrcpynW(p.szUser, u"proxyuser", 32);
    lstrcpynW(p.szPassword, u"Pr0xy-Secret", 32);
    p.pszAutoConfigUrl = WcsDup(u"http://wpad.example/proxy.pac");
    ASSERT_EQ(1, CHttpProxyInfo::SaveHttpProxySettings(&p));

    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    // 24 bytes are the 12 UTF-16 characters without the terminator, so the text is found wherever
    // it stands, whatever follows it.
    EXPECT_EQ(std::string::npos, dump.find(HexOf(u"Pr0xy-Secret", 24)));
    // Only the companion that root alone reads holds the password.
    EXPECT_EQ("-", Lookup(DumpHiveFile(RegHiveFilePath(HKEY_LOCAL_MACHINE)), kProxy2026A, "HttpProxyPass"));
    EXPECT_NE("-", Lookup(DumpHiveFile(SecretsHiveFile()), kProxy2026A, "HttpProxyPass"));
    // A dumped value is its type number, a bar and its bytes in hex; 3 is REG_BINARY. The prefix
    // is cut off before the hex is turned back into bytes.
    const std::string stored = Lookup(dump, kProxy2026A, "HttpProxyPass");
    ASSERT_EQ("3|", stored.substr(0, 2));
    const std::vector<unsigned char> cipher = BytesOfHex(stored.substr(2));
    EXPECT_LE(cipher.size(), 80u);
    std::vector<BYTE> plain;
    ASSERT_TRUE(DecryptSettingPassword(cipher.data(), static_cast<DWORD>(cipher.size()), &plain));
    // 26 bytes are 12 characters and the terminator, which is encrypted along with the password.
    EXPECT_EQ(HexOf(u"Pr0xy-Secret", 26), HexOf(plain.data(), plain.size()));
    EXPECT_EQ("4|" + DwordHex(0), Lookup(dump, kProxy2026A, "HttpProxyByPassLocal"));

    // A second object makes sure the values come from the hive and not from what p still holds.
    CHttpProxyInfo q;
    EXPECT_EQ(1, CHttpProxyInfo::LoadHttpProxySettings(&q));
    EXPECT_EQ(1, p.IsEqual(q));
    EXPECT_EQ(0, q.bByPassLocal);
    EXPECT_EQ("Pr0xy-Secret", U8(q.szPassword));
}

TEST_F(ProxyTest, MissingValuesAndNoKey)
{
    CHttpProxyInfo p;
    EXPECT_EQ(0, CHttpProxyInfo::LoadHttpProxySettings(&p));
    // One value is enough to make the key exist, but the load still reports 0.
    SetDword(HKEY_LOCAL_MACHINE, kProxy2026, u"HttpProxyUse", 0);
    EXPECT_EQ(0, CHttpProxyInfo::LoadHttpProxySettings(&p));   // neither text nor password
    EXPECT_EQ(0, p.iProxyUse);
    EXPECT_EQ(1, p.bByPassLocal);
    // A newly built object has 0 here, so this 1 is the load's own default for a missing value.
    EXPECT_EQ(1, p.bAutoDetect);
    EXPECT_EQ(0, p.iAuthentication);
    // A password that does not decrypt stays empty.
    const BYTE junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SetBytes(HKEY_LOCAL_MACHINE, kProxy2026, u"HttpProxyPass", junk, sizeof junk);
    EXPECT_EQ(0, CHttpProxyInfo::LoadHttpProxySettings(&p));
    EXPECT_EQ(0, p.szPassword[0]);
}

TEST_F(ProxyTest, OlderEditionIsReadAndWrittenUnderTheCurrentKey)
{
    SetDword(HKEY_LOCAL_MACHINE, kProxy2024, u"HttpProxyUse", 2);
    SetText(HKEY_LOCAL_MACHINE, kProxy2024, u"HttpProxySetting", u"http=old:81");
    const std::u16string pw = u"old-pass";
    // 18 bytes are the 8 characters of "old-pass" and the terminator, two bytes each.
    const std::vector<BYTE> cipher = EncryptSettingPassword(pw.c_str(), 18, 82);
    SetBytes(HKEY_LOCAL_MACHINE, kProxy2024, u"HttpProxyPass", cipher.data(), static_cast<DWORD>(cipher.size()));
    CHttpProxyInfo p;
    // Loading also has a side effect: what was found under the older key is written under the
    // current one, as the dump below shows.
    EXPECT_EQ(1, CHttpProxyInfo::LoadHttpProxySettings(&p));
    EXPECT_EQ("old-pass", U8(p.szPassword));
    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("4|" + DwordHex(2), Lookup(dump, kProxy2026A, "HttpProxyUse"));
    // Type 1 is REG_SZ, and 24 bytes are 11 characters plus the terminator.
    EXPECT_EQ("1|" + HexOf(u"http=old:81", 24), Lookup(dump, kProxy2026A, "HttpProxySetting"));
    EXPECT_NE("-", Lookup(dump, kProxy2026A, "HttpProxyPass"));
}

// Mode 1 takes the system configuration; here the environment.
TEST_F(ProxyTest, TheEnvironmentIsTheSystemSource)
{
    // The upper-case name is accepted too. Scheme, user, password and the final slash must all
    // drop out, leaving envproxy:3128.
    setenv("HTTP_PROXY", "http://user:pw@envproxy:3128/", 1);
    setenv("https_proxy", "securep:8443", 1);
    // Commas and blanks both separate entries, and a leading dot becomes a wildcard:
    // ".corp.example" turns into "*.corp.example".
    setenv("no_proxy", "localhost,.corp.example 10.1.2.3", 1);
    CHttpProxyInfo p;
    ASSERT_NE(0, CHttpProxyInfo::LoadSystemProxy(&p));
    EXPECT_EQ(1, p.iProxyUse);
    EXPECT_EQ("http=envproxy:3128;https=securep:8443", U8(p.pszSetting));   // no credentials
    EXPECT_EQ("localhost;*.corp.example;10.1.2.3", U8(p.pszByPassBeginWith));
    EXPECT_EQ(0, p.bByPassLocal);
    EXPECT_EQ(0, p.bAutoDetect);
    const Parsed parsed = Parse(p.pszSetting);
    EXPECT_EQ("envproxy", parsed.httpHost);
    EXPECT_EQ(8443, parsed.httpsPort);

    // Stored mode 1 is replaced by the system configuration on load.
    SetDword(HKEY_LOCAL_MACHINE, kProxy2026, u"HttpProxyUse", 1);
    // This text must not show up in q, since it would mean the stored value won over the system's.
    SetText(HKEY_LOCAL_MACHINE, kProxy2026, u"HttpProxySetting", u"stored:1");
    CHttpProxyInfo q;
    EXPECT_EQ(1, CHttpProxyInfo::LoadHttpProxySettings(&q));
    EXPECT_EQ("http=envproxy:3128;https=securep:8443", U8(q.pszSetting));
}

TEST_F(ProxyTest, TheDesktopSettingsWithoutEnvironment)
{
    WriteDesktopSettings("[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.corp', '<local>']\n"
                         "[system/proxy/http]\nhost='desk.example'\nport=3128\n"
                         "[system/proxy/https]\nhost='sdesk.example'\nport=3129\n");
    CHttpProxyInfo p;
    ASSERT_NE(0, CHttpProxyInfo::LoadSystemProxy(&p));
    EXPECT_EQ("http=desk.example:3128;https=sdesk.example:3129", U8(p.pszSetting ? p.pszSetting : u""));
    EXPECT_EQ("localhost;*.corp;<local>", U8(p.pszByPassBeginWith ? p.pszByPassBeginWith : u""));
    // Follows from the "<local>" entry in ignore-hosts; the environment test, whose list lacks it,
    // gets 0.
    EXPECT_EQ(1, p.bByPassLocal);

    WriteDesktopSettings("[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.corp/p.pac'\n");
    // The same object is loaded again on purpose: the manual servers of the first load must be
    // cleared, not kept beside the script address.
    ASSERT_NE(0, CHttpProxyInfo::LoadSystemProxy(&p));
    EXPECT_EQ(nullptr, p.pszSetting);
    EXPECT_EQ("http://wpad.corp/p.pac", U8(p.pszAutoConfigUrl ? p.pszAutoConfigUrl : u""));

    WriteDesktopSettings("[system/proxy]\nmode='none'\n");
    ASSERT_NE(0, CHttpProxyInfo::LoadSystemProxy(&p));
    EXPECT_EQ(nullptr, p.pszSetting);
    EXPECT_EQ(nullptr, p.pszAutoConfigUrl);
}

// Without the desktop's program the system source is the environment alone.
TEST_F(ProxyTest, NoDesktopProgramIsNoFailure)
{
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The search path now holds only the test directory, so gsettings cannot be found. The old
    // path was copied to a string first because setenv may invalidate what getenv returned.
    setenv("PATH", m_dir.Path().c_str(), 1);
    CHttpProxyInfo p;
    // EXPECT rather than ASSERT, so a failure still reaches the line that restores PATH.
    EXPECT_NE(0, CHttpProxyInfo::LoadSystemProxy(&p));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(nullptr, p.pszSetting);
}

} // namespace
