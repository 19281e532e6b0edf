// OAuth 2: the authorisation URL, and the token calls against a python
// token endpoint on 127.0.0.1 (directly and through tinyproxy).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "HttpRequestClient.h"
#include "net/OAuth.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace httptest;

namespace {

// POST /token/<answer> records the form body and answers with the named
// reply; GET /last gives the last body recorded.
const char* kTokenServer = R"PY(
import http.server, json, sys
last = [b'']
ANSWERS = {
 'full': (200, '{"access_token": "acc-1", "refresh_token": "ref-1", "token_type": "bearer", "expires_in": 3600}'),
 'access': (200, '{"access_token": "acc-only"}'),
 'refresh': (200, '{"refresh_token": "ref-only"}'),
 'empty': (200, '{}'),
 'grant': (400, '{"error": "invalid_grant"}'),
 'described': (401, '{"error": "invalid_client", "error_description": "Client is unknown."}'),
 'okerror': (200, '{"error": "server_busy", "access_token": "x"}'),
 'nojson': (200, 'this is not json'),
 'html': (403, '<html>down</html>'),
 'strexp': (200, '{"access_token": "acc-2", "refresh_token": "ref-2", "expires_in": "3599"}'),
 'badexp': (200, '{"access_token": "acc-3", "refresh_token": "ref-3", "expires_in": "soon"}'),
 'numtype': (200, '{"access_token": 5, "refresh_token": "ref-4", "token_type": 7}'),
}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def reply(self, code, text, ctype='application/json'):
        b = text.encode()
        self.send_response(code)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        last[0] = self.headers.get('Content-Type', '') + '\n' + self.rfile.read(n).decode()
        code, text = ANSWERS[self.path.split('/')[-1]]
        self.reply(code, text)
    def do_GET(self):
        self.reply(200, last[0], 'text/plain')
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class OAuthTokens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new ChildProcess({"/usr/bin/python3", "-c", kTokenServer});
        std::string line;
        port = server->ReadLine(line, 10000) ? unsigned(std::stoul(line)) : 0;
        dir = new TempDir();
        proxyPort = FreeLoopbackPort();
        const std::string conf = dir->Join("tinyproxy.conf");
        std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                            << "LogLevel Info\nLogFile \"" << dir->Join("tinyproxy.log") << "\"\n";
        proxy = new ChildProcess({"/usr/bin/tinyproxy", "-d", "-c", conf});
        for (int i = 0; i < 200 && !IsListeningOnLoopback(proxyPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    static void TearDownTestSuite()
    {
        delete proxy;
        delete dir;
        delete server;
    }
    void SetUp() override { ASSERT_NE(port, 0u); }
    static std::u16string Url(const std::string& answer)
    {
        return W("http://127.0.0.1:" + std::to_string(port) + "/token/" + answer);
    }
    static std::string LastBody()
    {
        Client c;
        DWORD status = 0;
        c.Get("http://127.0.0.1:" + std::to_string(port) + "/last", &status);
        return c.Body();
    }
    struct Exchange {
        DWORD result = 0;
        std::u16string refresh = u"old-r", type = u"old-t", access = u"old-a";
        DWORD expires = 1;
        std::string error;
        Sink sink;
    };
    static Exchange Run(const std::string& answer, const CHttpProxyInfo* proxyInfo = nullptr,
                        const WCHAR* verifier = u"verifier-1")
    {
        Exchange e;
        CErrorMessage* table = new CErrorMessage();
        uint64_t cookie = 3;
        e.result = OAuthExchangeCode(Url(answer).c_str(), u"https://example.test/code page", u"client-1", u"a/b+c",
                                     u"&scope=files", proxyInfo, table, &e.sink, &cookie, u"4%2F0Ab-c", e.refresh,
                                     e.type, e.expires, e.access, nullptr, verifier);
        if (e.result) {
            WCHAR text[1024];
            CLastError reader;
            reader.SetErrorTable(table);
            reader.FormatErrorMessage(e.result, text, 1024);
            e.error = Utf8FromWide(text);
        }
        table->Release();
        return e;
    }

    static ChildProcess* server;
    static unsigned port;
    static TempDir* dir;
    static ChildProcess* proxy;
    static unsigned proxyPort;
};
ChildProcess* OAuthTokens::server;
unsigned OAuthTokens::port;
TempDir* OAuthTokens::dir;
ChildProcess* OAuthTokens::proxy;
unsigned OAuthTokens::proxyPort;

}  // namespace

TEST(OAuthAuthorize, UrlCarriesStateChallengeAndTheParameters)
{
    tagOAUTH_AUTHORIZE_REQUEST r = BuildOAuthAuthorizeRequest(
        u"id 1", u"https://login.test/auth", u"a b+c/d", nullptr, u"https://www.example.test/code",
        u"code", u"offline", u"&response_mode=query");
    const std::string url = Utf8FromWide(r.url);
    EXPECT_EQ(url.rfind("https://login.test/auth?client_id=id 1&scope=a%20b+c%2Fd&state=", 0), 0u) << url;
    ASSERT_EQ(r.state.size(), 32u);
    ASSERT_EQ(r.codeVerifier.size(), 64u);
    const std::string tail = "&state=" + Utf8FromWide(r.state) + "&code_challenge=" +
                             Utf8FromWide(PkceChallengeS256(r.codeVerifier)) +
                             "&code_challenge_method=S256&redirect_uri=https%3A%2F%2Fwww.example.test%2Fcode"
                             "&response_type=code&access_type=offline&response_mode=query";
    EXPECT_NE(url.find(tail), std::string::npos) << url;

    // The challenge against the openssl tool.
    std::string expected;
    RunTool("printf '%s' '" + Utf8FromWide(r.codeVerifier) +
                "' | openssl dgst -sha256 -binary | openssl base64 -A | tr '+/' '-_' | tr -d '='",
            &expected);
    EXPECT_EQ(Utf8FromWide(PkceChallengeS256(r.codeVerifier)), expected);

    // Loopback: no redirect_uri (the dialog adds the listener's); a given
    // state is used; no scope, access type or response type adds nothing;
    // "++" stays.
    r = BuildOAuthAuthorizeRequest(u"c", u"https://l.test/a", u"x++y", u"given", u"http://localhost:8070/x", nullptr,
                                   u"", nullptr);
    const std::string loop = Utf8FromWide(r.url);
    EXPECT_EQ(loop.find("redirect_uri"), std::string::npos) << loop;
    EXPECT_NE(loop.find("&scope=x++y&state=given&code_challenge="), std::string::npos) << loop;
    EXPECT_EQ(loop.find("response_type"), std::string::npos);
    EXPECT_EQ(loop.find("access_type"), std::string::npos);
    EXPECT_TRUE(IsLoopbackRedirect(u"https://localhostname"));
    EXPECT_FALSE(IsLoopbackRedirect(u"http://127.0.0.1"));
    EXPECT_FALSE(IsLoopbackRedirect(nullptr));

    // Fresh every time.
    std::set<std::u16string> states, verifiers;
    for (int i = 0; i < 20; ++i) {
        r = BuildOAuthAuthorizeRequest(u"c", u"https://l.test/a", nullptr, u"", u"http://localhost", u"code", nullptr,
                                       nullptr);
        states.insert(r.state);
        verifiers.insert(r.codeVerifier);
        for (char16_t ch : r.state) EXPECT_TRUE(isalnum(ch)) << Utf8FromWide(r.state);
    }
    EXPECT_EQ(states.size(), 20u);
    EXPECT_EQ(verifiers.size(), 20u);
}

TEST_F(OAuthTokens, ExchangeSendsTheFormAndReadsTheTokens)
{
    Exchange e = Run("full");
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(LastBody(), "application/x-www-form-urlencoded\n"
                          "code=4%2F0Ab-c&client_id=client-1&client_secret=a%2Fb%2Bc"
                          "&redirect_uri=https%3A%2F%2Fexample.test%2Fcode%20page&grant_type=authorization_code"
                          "&code_verifier=verifier-1&scope=files");
    EXPECT_EQ(e.access, u"acc-1");
    EXPECT_EQ(e.refresh, u"ref-1");
    EXPECT_EQ(e.type, u"bearer");
    EXPECT_EQ(e.expires, 3600u);
    // Tokens never reach the log.
    for (const auto& line : e.sink.lines) {
        EXPECT_EQ(line.find("acc-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("ref-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("a%2Fb"), std::string::npos) << line;
    }

    e = Run("access", nullptr, nullptr);
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(LastBody().find("code_verifier"), std::string::npos);
    EXPECT_EQ(e.access, u"acc-only");
    EXPECT_EQ(e.refresh, u"acc-only");
    EXPECT_EQ(e.type, u"Bearer");
    EXPECT_EQ(e.expires, 3920u);

    e = Run("refresh");
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(e.refresh, u"ref-only");
    EXPECT_EQ(e.access, u"");

    e = Run("strexp");
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(e.expires, 3599u);
    e = Run("badexp");
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(e.expires, 3920u);
    e = Run("numtype");
    ASSERT_EQ(e.result, 0u) << e.error;
    EXPECT_EQ(e.access, u"");   // a token that is not a string counts as empty
    EXPECT_EQ(e.refresh, u"ref-4");
    EXPECT_EQ(e.type, u"Bearer");
}

TEST_F(OAuthTokens, ExchangeErrorsKeepTheOutputs)
{
    struct Case {
        const char* answer;
        const char* error;
    };
    const Case cases[] = {
        {"grant", "Get Refresh Token.\nError=invalid_grant(Error response.)"},
        {"described", "Get Refresh Token.\nError=invalid_client\nError_Des=Client is unknown.(Error response.)"},
        {"okerror", "Get Refresh Token.\nError=server_busy(Error response.)"},
        {"empty", "Get Refresh Token(Error response.)"},
        {"nojson", "Get Refresh Token(Unknown invalid response data.)"},
        {"html", "403 Forbidden"},   // the engine's own result
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        Exchange e = Run(k.answer);
        EXPECT_NE(e.result, 0u);
        EXPECT_EQ(e.error, k.error);
        EXPECT_EQ(e.access, u"old-a");
        EXPECT_EQ(e.refresh, u"old-r");
        EXPECT_EQ(e.type, u"old-t");
        EXPECT_EQ(e.expires, 1u);
    }
}

TEST_F(OAuthTokens, RefreshSendsItsFormAndChecksTheAnswer)
{
    struct Case {
        const char* answer;
        const char* access;   // null: fails with error
        const char* error;
    };
    const Case cases[] = {
        {"full", "acc-1", ""},
        {"access", "acc-only", ""},
        {"refresh", nullptr, "Refresh Token(Error response.)"},
        {"okerror", nullptr, "Refresh Token(Error response.)"},
        {"nojson", nullptr, "Refresh Token(Unknown invalid response data.)"},
        {"grant", nullptr, "Get Refresh Token.\nError=invalid_grant(Error response.)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        CErrorMessage* table = new CErrorMessage();
        std::u16string access = u"before";
        DWORD r = OAuthRefreshToken(Url(k.answer).c_str(), u"client-1", u"", nullptr, table, nullptr, nullptr,
                                    u"1//ref+tok", access);
        EXPECT_EQ(LastBody(), "application/x-www-form-urlencoded\n"
                              "client_id=client-1&client_secret=&refresh_token=1//ref+tok&grant_type=refresh_token");
        if (k.access) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(access, W(k.access));
        } else {
            EXPECT_NE(r, 0u);
            EXPECT_EQ(access, u"before");
            WCHAR text[512];
            CLastError reader;
            reader.SetErrorTable(table);
            reader.FormatErrorMessage(r, text, 512);
            EXPECT_EQ(Utf8FromWide(text), k.error);
        }
        table->Release();
    }
}

TEST_F(OAuthTokens, TokenCallsPassTheGivenProxy)
{
    ASSERT_TRUE(IsListeningOnLoopback(proxyPort)) << "tinyproxy (Debian package tinyproxy) does not listen";
    CHttpProxyInfo proxyInfo;
    proxyInfo.iProxyUse = 2;
    const std::u16string setting = W("127.0.0.1:" + std::to_string(proxyPort));
    proxyInfo.pszSetting = static_cast<WCHAR*>(calloc(setting.size() + 1, sizeof(WCHAR)));
    std::copy(setting.begin(), setting.end(), proxyInfo.pszSetting);
    Exchange e = Run("full", &proxyInfo);
    ASSERT_EQ(e.result, 0u) << e.error;
    std::string log;
    RunTool("cat '" + dir->Join("tinyproxy.log") + "'", &log);
    EXPECT_NE(log.find("POST http://127.0.0.1:" + std::to_string(port) + "/token/full"), std::string::npos) << log;
    // The refresh too.
    std::u16string access;
    EXPECT_EQ(OAuthRefreshToken(Url("strexp").c_str(), u"client-1", u"", &proxyInfo, nullptr, nullptr, nullptr,
                                u"ref-1", access),
              0u);
    EXPECT_EQ(access, u"acc-2");
    RunTool("cat '" + dir->Join("tinyproxy.log") + "'", &log);
    EXPECT_NE(log.find("POST http://127.0.0.1:" + std::to_string(port) + "/token/strexp"), std::string::npos) << log;
    // Without settings the call goes direct.
    Run("access");
    RunTool("cat '" + dir->Join("tinyproxy.log") + "'", &log);
    EXPECT_EQ(log.find("/token/access"), std::string::npos);
}
