// The request engine against real peers on 127.0.0.1: Apache (Basic and
// Digest authentication, its error pages), tinyproxy (proxy
// authentication, the fallback after a failed auto-detection) and openssl
// s_server (a pinned self-signed certificate, client certificates).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpRequestClient.h"
#include "HttpTestServer.h"
#include "net/ClientCertStore.h"
#include "support/ApacheServer.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"

using namespace httptest;

namespace {

bool WaitListening(unsigned port)
{
    for (int i = 0; i < 200 && !IsListeningOnLoopback(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return IsListeningOnLoopback(port);
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The log's lines after the first `from` once one of them holds part and
// there are at least `count`. Apache writes a line after its answer has
// gone out, so a request on another connection may be logged first.
std::vector<std::string> NewLinesOnce(const std::string& path, size_t from, const std::string& part, size_t count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        lines = Lines(path);
        lines.erase(lines.begin(), lines.begin() + long(std::min(from, lines.size())));
        const bool has = std::any_of(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
        if (has && lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

size_t CountContaining(const std::string& path, const std::string& part)
{
    size_t n = 0;
    for (const auto& l : Lines(path)) n += l.find(part) != std::string::npos;
    return n;
}

// Apache with a Basic and a Digest realm for alice and an XML error page
// for a denied folder; the access log lists user, status and request line.
class ApacheAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new ApacheServer();
        port = server->AddPort();
        const std::string d = server->Dir();
        for (const char* sub : {"basic", "digest", "denied", "err"}) server->MakeFolder(sub);
        server->WriteFile("basic/index.html", "basic ok");
        server->WriteFile("digest/index.html", "digest ok");
        server->WriteFile("err/denied.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
                          "<Message>Access to the folder is denied.</Message></Error>");
        std::ostringstream conf;
        conf << "<Directory " << server->Www() << ">\n  Require all granted\n</Directory>\n"
             << "<Location /basic>\n  AuthType Basic\n  AuthName \"basic realm\"\n  AuthUserFile " << d
             << "/htpasswd\n  Require valid-user\n</Location>\n"
             << "<Location /digest>\n  AuthType Digest\n  AuthName \"digest realm\"\n  AuthDigestProvider file\n"
             << "  AuthUserFile " << d << "/htdigest\n  Require valid-user\n</Location>\n"
             << "<Location /denied>\n  Require all denied\n  ErrorDocument 403 /err/denied.xml\n</Location>\n";
        server->Start({}, conf.str());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->Error().empty()) << server->Error(); }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
    static std::string Log() { return server->AccessLog(); }

    static ApacheServer* server;
    static unsigned port;
};
ApacheServer* ApacheAuth::server;
unsigned ApacheAuth::port;

}  // namespace

TEST_F(ApacheAuth, OneChallengeThenTheRememberedScheme)
{
    for (const std::string realm : {"basic", "digest"}) {
        SCOPED_TRACE(realm);
        Client c;
        c.http.serverUser = u"alice";
        c.http.serverPassword = u"secret";
        const size_t before = Lines(Log()).size();
        DWORD status = 0;
        ASSERT_EQ(c.Get(Url("/" + realm + "/index.html"), &status), 0u) << c.LastErrorText();
        EXPECT_EQ(status, 200u);
        EXPECT_EQ(c.Body(), realm + " ok");
        const std::string challenged = "- 401 GET /" + realm + "/index.html HTTP/1.1";
        const std::string granted = "alice 200 GET /" + realm + "/index.html HTTP/1.1";
        std::vector<std::string> log = NewLinesOnce(Log(), before, "alice 200", 2);
        ASSERT_GE(log.size(), 2u) << testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), granted), 1) << testing::PrintToString(log);
        EXPECT_GE(std::count(log.begin(), log.end(), challenged), 1) << testing::PrintToString(log);
        // Basic is sent at once from then on; Digest needs the server's
        // nonce, which the library fetches within the one request.
        if (realm == "basic") {
            EXPECT_EQ(log.size(), 2u) << testing::PrintToString(log);
        }
        const size_t had = before + log.size();
        ASSERT_EQ(c.Get("/" + realm + "/index.html", &status), 0u) << c.LastErrorText();
        log = NewLinesOnce(Log(), had, "alice 200", 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), granted), 1) << testing::PrintToString(log);
        if (realm == "basic") {
            // A late challenge line would show here.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = NewLinesOnce(Log(), had, "alice 200", 1);
            EXPECT_EQ(log, std::vector<std::string>{granted});
        }
    }
}

TEST_F(ApacheAuth, WrongPasswordEndsWithTheSecond401)
{
    for (const std::string realm : {"basic", "digest"}) {
        SCOPED_TRACE(realm);
        Client c;
        c.http.serverUser = u"alice";
        c.http.serverPassword = u"wrong";
        DWORD status = 0;
        EXPECT_NE(c.Get(Url("/" + realm + "/index.html"), &status), 0u);
        EXPECT_EQ(status, 401u);
        EXPECT_TRUE(c.sink.Has("4 401 Unauthorized")) << testing::PrintToString(c.sink.lines);
        // Apache's page becomes the error text.
        EXPECT_NE(c.LastErrorText().find("<title>401 Unauthorized</title>"), std::string::npos) << c.LastErrorText();
        // Without a user name nothing more is tried.
        Client anonymous;
        EXPECT_NE(anonymous.Get(Url("/" + realm + "/index.html"), &status), 0u);
        EXPECT_EQ(status, 401u);
    }
}

TEST_F(ApacheAuth, ErrorPagesGiveTheErrorText)
{
    Client c;
    DWORD status = 0;
    EXPECT_NE(c.Get(Url("/denied/x"), &status), 0u);
    EXPECT_EQ(status, 403u);
    EXPECT_EQ(c.LastErrorText(), "Access to the folder is denied.");
    EXPECT_NE(c.Get(Url("/nothing-here"), &status), 0u);
    EXPECT_EQ(status, 404u);
    const std::string text = c.LastErrorText();
    EXPECT_EQ(text.rfind("<!DOCTYPE HTML", 0), 0u) << text;
    EXPECT_NE(text.find("404 Not Found"), std::string::npos) << text;
}

namespace {

// tinyproxy with Basic authentication in front of the python test server.
class TinyproxyAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = StartHttpTestServer(webPort).release();
        dir = new TempDir();
        port = FreeLoopbackPort();
        const std::string conf = dir->Join("tinyproxy.conf");
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                            << "BasicAuth alice secret\nLogLevel Info\nLogFile \"" << Log() << "\"\n";
        proxy = new ChildProcess({"/usr/bin/tinyproxy", "-d", "-c", conf});
        WaitListening(port);
    }
    static void TearDownTestSuite()
    {
        delete proxy;
        delete dir;
        delete web;
    }
    void SetUp() override
    {
        ASSERT_TRUE(IsListeningOnLoopback(port)) << "tinyproxy (Debian package tinyproxy) does not listen";
        ASSERT_NE(webPort, 0u);
        // Detection must find nothing from this process's environment.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
    }
    static std::string Log() { return dir->Join("tinyproxy.log"); }
    static std::string Target(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(webPort) + path;
    }
    void UseProxy(Client& c, int mode, int autoDetect, const char16_t* password)
    {
        CHttpProxyInfo& p = c.http.proxyInfo;
        p.iProxyUse = mode;
        p.bAutoDetect = autoDetect;
        free(p.pszSetting);
        const std::u16string setting = W("127.0.0.1:" + std::to_string(port));
        p.pszSetting = static_cast<WCHAR*>(calloc(setting.size() + 1, sizeof(WCHAR)));
        std::copy(setting.begin(), setting.end(), p.pszSetting);
        std::u16string user = u"alice", pass = password;
        std::fill(std::begin(p.szUser), std::end(p.szUser), 0);
        std::fill(std::begin(p.szPassword), std::end(p.szPassword), 0);
        std::copy(user.begin(), user.end(), p.szUser);
        std::copy(pass.begin(), pass.end(), p.szPassword);
    }

    static ChildProcess* web;
    static unsigned webPort;
    static TempDir* dir;
    static ChildProcess* proxy;
    static unsigned port;
};
ChildProcess* TinyproxyAuth::web;
unsigned TinyproxyAuth::webPort;
TempDir* TinyproxyAuth::dir;
ChildProcess* TinyproxyAuth::proxy;
unsigned TinyproxyAuth::port;

}  // namespace

TEST_F(TinyproxyAuth, ChallengeThenThroughTheProxy)
{
    Client c;
    UseProxy(c, 2, 0, u"secret");
    DWORD status = 0;
    const std::string line = "GET " + Target("/echo?first");
    ASSERT_EQ(c.Get(Target("/echo?first"), &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    // The proxy saw the request twice: refused with 407, then passed.
    EXPECT_EQ(CountContaining(Log(), line), 2u);
    // The proxy's credentials never reach the server.
    EXPECT_EQ(c.Body().find("Proxy-Authorization"), std::string::npos) << c.Body();
    // The remembered scheme goes along at once.
    ASSERT_EQ(c.Get("/echo?second", &status), 0u) << c.LastErrorText();
    EXPECT_EQ(CountContaining(Log(), "GET " + Target("/echo?second")), 1u);
}

TEST_F(TinyproxyAuth, WrongProxyPasswordFails)
{
    Client c;
    UseProxy(c, 2, 0, u"wrong");
    DWORD status = 0;
    EXPECT_NE(c.Get(Target("/echo"), &status), 0u);
    // tinyproxy answers wrong credentials with 401, missing ones with 407.
    EXPECT_TRUE(status == 401 || status == 407) << status;
    EXPECT_TRUE(c.sink.Has("4 407 Proxy Authentication Required") || c.sink.Has("4 401 Unauthorized"))
        << testing::PrintToString(c.sink.lines);
}

TEST_F(TinyproxyAuth, FailedAutoDetectionFallsBackToTheSavedProxy)
{
    Client c;
    UseProxy(c, 1, 1, u"secret");
    DWORD status = 0;
    const size_t before = CountContaining(Log(), "GET " + Target("/echo?detect"));
    ASSERT_EQ(c.Get(Target("/echo?detect"), &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(c.sink.Has("4 Failed to detect proxy, use the saved settings.(")) << testing::PrintToString(c.sink.lines);
    EXPECT_GT(CountContaining(Log(), "GET " + Target("/echo?detect")), before);
    // The system setting without detection uses the saved proxy directly.
    Client d;
    UseProxy(d, 1, 0, u"secret");
    ASSERT_EQ(d.Get(Target("/echo?named"), &status), 0u) << d.LastErrorText();
    EXPECT_FALSE(d.sink.Has("Failed to detect proxy"));
    EXPECT_EQ(CountContaining(Log(), "GET " + Target("/echo?named")), 2u);
    // Without use of the settings the request goes direct.
    Client e;
    UseProxy(e, 2, 0, u"secret");
    e.http.useProxySettings = 0;
    ASSERT_EQ(e.Get(Target("/echo?direct"), &status), 0u) << e.LastErrorText();
    EXPECT_EQ(CountContaining(Log(), "GET " + Target("/echo?direct")), 0u);
}

namespace {

// openssl s_server -www with a self-signed certificate, and with the test
// CA's certificate asking for a client certificate (-Verify 1).
class TlsPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new TestCa();
        const std::string self = ca->Join("self"), client = ca->Join("client"), other = ca->Join("otherclient");
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 ";
        RunTool("openssl req -x509 " + ec + "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                self + ".key' -out '" + self + ".pem' 2>/dev/null");
        RunTool("openssl req -x509 " + ec + "-subj '/O=Tarvenix/CN=Tarvenix Test Client' -keyout '" + client +
                ".key' -out '" + client + ".pem' 2>/dev/null");
        RunTool("openssl req -x509 " + ec + "-subj '/CN=Someone Else' -keyout '" + other + ".key' -out '" + other +
                ".pem' 2>/dev/null");
        std::string out;
        RunTool("openssl x509 -in '" + self + ".pem' -noout -fingerprint -sha256", &out);
        selfPrint = out.substr(out.find('=') + 1);
        selfPrint.erase(std::remove_if(selfPrint.begin(), selfPrint.end(), [](char c) { return c == ':' || c == '\n'; }),
                        selfPrint.end());
        for (auto& ch : selfPrint) ch = char(tolower(static_cast<unsigned char>(ch)));
        // The user's store: an unrelated certificate first, then the client's.
        store = new TempDir();
        mkdir(store->Join("certificates").c_str(), 0700);
        RunTool("cat '" + other + ".pem' '" + other + ".key' > '" + store->Join("certificates/a-other.pem") + "'");
        RunTool("cat '" + client + ".pem' '" + client + ".key' > '" + store->Join("certificates/b-client.pem") + "'");
        selfPort = FreeLoopbackPort();
        selfServer = new ChildProcess({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                                       std::to_string(selfPort), "-cert", self + ".pem", "-key", self + ".key"});
        verifyPort = FreeLoopbackPort();
        verifyServer = new ChildProcess({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                                         std::to_string(verifyPort), "-cert", ca->CertFile(), "-key", ca->KeyFile(),
                                         "-Verify", "1", "-CAfile", client + ".pem"});
        WaitListening(selfPort);
        WaitListening(verifyPort);
    }
    static void TearDownTestSuite()
    {
        delete selfServer;
        delete verifyServer;
        delete store;
        delete ca;
        WinHttpSetTrustedCaFile("");
        unsetenv("TARVENIX_USER_DATA_DIR");
    }
    void SetUp() override
    {
        ASSERT_TRUE(ca->Error().empty()) << ca->Error();
        ASSERT_EQ(selfPrint.size(), 64u);
        ASSERT_TRUE(IsListeningOnLoopback(selfPort) && IsListeningOnLoopback(verifyPort)) << "openssl s_server";
        WinHttpSetTrustedCaFile(ca->CaFile());
        setenv("TARVENIX_USER_DATA_DIR", store->Path().c_str(), 1);
    }

    static TestCa* ca;
    static TempDir* store;
    static std::string selfPrint;
    static ChildProcess* selfServer;
    static ChildProcess* verifyServer;
    static unsigned selfPort, verifyPort;
};
TestCa* TlsPeers::ca;
TempDir* TlsPeers::store;
std::string TlsPeers::selfPrint;
ChildProcess* TlsPeers::selfServer;
ChildProcess* TlsPeers::verifyServer;
unsigned TlsPeers::selfPort, TlsPeers::verifyPort;

}  // namespace

TEST_F(TlsPeers, SelfSignedPassesOnlyWithItsAcceptedThumbprint)
{
    const std::string url = "https://localhost:" + std::to_string(selfPort) + "/";
    struct Case {
        bool accept;
        std::string print;
        bool ok;
    };
    const Case cases[] = {
        {false, "", false},
        {false, selfPrint, false},              // the flag decides
        {true, ca->Fingerprint(), false},       // another certificate's pin
        {true, "", false},
        {true, selfPrint, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.accept << " " << k.print);
        Client c;
        c.http.acceptCertErrors = k.accept;
        c.http.acceptedThumbprint = W(k.print);
        DWORD status = 0;
        DWORD result = c.Get(url, &status);
        if (k.ok) {
            EXPECT_EQ(result, 0u) << c.LastErrorText();
            EXPECT_EQ(status, 200u);
        } else {
            EXPECT_NE(result, 0u);
            EXPECT_EQ(status, 505u);
            EXPECT_EQ(c.LastErrorText().rfind("Failed to send request.(", 0), 0u) << c.LastErrorText();
        }
    }
}

TEST_F(TlsPeers, ClientCertificateFoundBySubject)
{
    const std::string url = "https://localhost:" + std::to_string(verifyPort) + "/";
    EXPECT_EQ(FindClientCertFile(u"tarvenix test CLIENT"), store->Join("certificates/b-client.pem"));
    EXPECT_EQ(FindClientCertFile(u"nobody"), "");
    EXPECT_EQ(FindClientCertFile(u""), "");
    for (const char16_t* subject : {u"", u"No Such Subject"}) {
        Client c;
        c.http.clientCertSubject = subject;
        DWORD status = 0;
        EXPECT_NE(c.Get(url, &status), 0u);
        EXPECT_EQ(status, 505u);
        EXPECT_EQ(c.LastErrorText().rfind("Failed to send request.(", 0), 0u) << c.LastErrorText();
    }
    Client c;
    c.http.clientCertSubject = u"Tarvenix Test Client";
    DWORD status = 0;
    ASSERT_EQ(c.Get(url, &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
}
