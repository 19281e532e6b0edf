// The WinHTTP-shaped layer and the session/connection/request classes
// against python HTTP and HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HttpTestServer.h"
#include "net/WinHttpClasses.h"
#include "platform/errors.h"
#include "support/TestCa.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

using namespace VYK_WINHTTP;

namespace {

class HttpServers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCa();
        s_plain = StartHttpTestServer(s_port).release();
        s_tls = StartHttpTestServer(s_tlsPort, s_ca->CertFile(), s_ca->KeyFile()).release();
        // A self-signed certificate for the same host name.
        RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost "
                "-addext subjectAltName=DNS:localhost -keyout '" + s_ca->Join("self.key") + "' -out '" +
                s_ca->Join("self.pem") + "' 2>/dev/null");
        s_self = StartHttpTestServer(s_selfPort, s_ca->Join("self.pem"), s_ca->Join("self.key")).release();
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_tls;
        delete s_self;
        delete s_ca;
        WinHttpSetTrustedCaFile("");
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ca->Error().empty()) << s_ca->Error();
        ASSERT_NE(s_port, 0u);
        ASSERT_NE(s_tlsPort, 0u);
        ASSERT_NE(s_selfPort, 0u);
        WinHttpSetTrustedCaFile(s_ca->CaFile());
    }

    static std::string ReadAll(CHttpFile* file)
    {
        std::string body;
        char buffer[4096];
        for (;;) {
            UINT n = file->Read(buffer, sizeof buffer);
            if (n == 0) break;
            body.append(buffer, n);
        }
        return body;
    }

    static TestCa* s_ca;
    static ChildProcess* s_plain;
    static ChildProcess* s_tls;
    static ChildProcess* s_self;
    static unsigned s_port, s_tlsPort, s_selfPort;
};
TestCa* HttpServers::s_ca;
ChildProcess* HttpServers::s_plain;
ChildProcess* HttpServers::s_tls;
ChildProcess* HttpServers::s_self;
unsigned HttpServers::s_port, HttpServers::s_tlsPort, HttpServers::s_selfPort;

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

}  // namespace

TEST_F(HttpServers, GetReadsStatusHeadersAndBody)
{
    CInternetSession session(u"TestAgent");
    std::unique_ptr<CHttpConnection> c(session.GetHttpConnection(u"127.0.0.1", INTERNET_PORT(s_port)));
    std::unique_ptr<CHttpFile> f(c->OpenRequest(u"GET", u"/echo"));
    ASSERT_TRUE(WinHttpAddRequestHeaders(f->GetHandle(), u"X-One: 1\r\nX-Two: two\r\n", DWORD(-1),
                                         WINHTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(WinHttpSendRequest(f->GetHandle(), nullptr, 0, nullptr, 0, 0, 1));
    ASSERT_TRUE(f->ReceiveResponse());
    DWORD status = 0;
    ASSERT_TRUE(f->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &status));
    EXPECT_EQ(status, 200u);
    std::u16string text, raw, length;
    EXPECT_TRUE(f->QueryInfo(WINHTTP_QUERY_STATUS_TEXT, text));
    EXPECT_EQ(U8(text), "OK");
    EXPECT_TRUE(f->QueryInfo(WINHTTP_QUERY_RAW_HEADERS_CRLF, raw));
    EXPECT_EQ(U8(raw).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(f->QueryInfo(WINHTTP_QUERY_CONTENT_LENGTH, length));
    std::string body = ReadAll(f.get());
    EXPECT_EQ(std::to_string(body.size()), U8(length));
    EXPECT_NE(body.find("GET /echo HTTP/1.1"), std::string::npos);
    EXPECT_NE(body.find("X-One: 1"), std::string::npos);
    EXPECT_NE(body.find("X-Two: two"), std::string::npos);
    EXPECT_NE(body.find("User-Agent: TestAgent"), std::string::npos);
    DWORD size = 0;
    EXPECT_FALSE(f->QueryInfoRaw(0, nullptr, &size, nullptr, u"X-Missing"));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);
    EXPECT_EQ(U8(f->GetFileURL()), "http://127.0.0.1/echo");
}

TEST_F(HttpServers, WriteNeedsAWritableVerbAndReadBufferServesSmallReads)
{
    CInternetSession session;
    std::unique_ptr<CHttpConnection> c(session.GetHttpConnection(u"127.0.0.1", INTERNET_PORT(s_port)));
    std::unique_ptr<CHttpFile> get(c->OpenRequest(u"GET", u"/big/10000"));
    try {
        get->Write("x", 1);
        ADD_FAILURE() << "Write on a GET request did not throw";
    } catch (CInternetException* e) {
        EXPECT_EQ(e->m_dwError, 6u);
        e->Delete();
    }
    ASSERT_TRUE(WinHttpSendRequest(get->GetHandle(), nullptr, 0, nullptr, 0, 0, 1));
    ASSERT_TRUE(get->ReceiveResponse());
    ASSERT_TRUE(get->SetReadBufferSize(4096));
    std::string all;
    char piece[10];
    for (UINT n; (n = get->Read(piece, sizeof piece)) > 0;) all.append(piece, n);
    ASSERT_EQ(all.size(), 10000u);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(all[i]), i % 256) << i;

    // Any case of the verb makes a writable request (before sending, the
    // layer refuses the write for the request's state, not its access).
    std::unique_ptr<CHttpFile> lower(c->OpenRequest(u"post", u"/put"));
    try {
        lower->Write("x", 1);
    } catch (CInternetException* e) {
        EXPECT_EQ(e->m_dwError, ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        e->Delete();
    }
    std::unique_ptr<CHttpFile> post(c->OpenRequest(u"POST", u"/put"));
    const char body[] = "hello";
    ASSERT_TRUE(WinHttpSendRequest(post->GetHandle(), nullptr, 0, nullptr, 0, 5, 1));
    post->Write(body, 5);
    ASSERT_TRUE(post->ReceiveResponse());
    DWORD status = 0;
    post->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &status);
    EXPECT_EQ(status, 201u);
    EXPECT_EQ(ReadAll(post.get()), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 5");
}

TEST_F(HttpServers, StreamedPutGoesInPiecesAndTheServerSeesEveryByte)
{
    CInternetSession session;
    std::unique_ptr<CHttpConnection> c(session.GetHttpConnection(u"127.0.0.1", INTERNET_PORT(s_port)));
    std::unique_ptr<CHttpFile> f(c->OpenRequest(u"PUT", u"/put"));
    const DWORD total = 10 * 1024 * 1024;
    ASSERT_TRUE(WinHttpSendRequest(f->GetHandle(), nullptr, 0, nullptr, 0, total, 1));
    std::vector<unsigned char> piece(65536);
    SHA256_CTX sha;
    SHA256_Init(&sha);
    for (DWORD sent = 0; sent < total; sent += DWORD(piece.size())) {
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>((sent + i) * 7);
        SHA256_Update(&sha, piece.data(), piece.size());
        f->Write(piece.data(), UINT(piece.size()));
    }
    unsigned char md[32];
    SHA256_Final(md, &sha);
    ASSERT_TRUE(f->ReceiveResponse());
    DWORD status = 0;
    f->QueryInfoNumber(WINHTTP_QUERY_STATUS_CODE, &status);
    EXPECT_EQ(status, 201u);
    EXPECT_EQ(ReadAll(f.get()), HexOf(md, 32) + " " + std::to_string(total));
}

TEST_F(HttpServers, CloseFromAnotherThreadEndsABlockedReceive)
{
    HINTERNET s = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET c = WinHttpConnect(s, u"127.0.0.1", INTERNET_PORT(s_port), 0);
    HINTERNET r = WinHttpOpenRequest(c, u"GET", u"/slow", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 1));
    auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WinHttpCloseHandle(r);
    });
    BOOL ok = WinHttpReceiveResponse(r, nullptr);
    DWORD error = GetLastError();
    closer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_WINHTTP_OPERATION_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(WinHttpReceiveResponse(r, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

TEST_F(HttpServers, RedirectsFollowOnTheirHostAndNeverDowngrade)
{
    HINTERNET s = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    DWORD always = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    ASSERT_TRUE(WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &always, 4));
    std::string map = "other.test:" + std::to_string(s_port);
    ASSERT_TRUE(WinHttpSetOption(s, WINHTTP_OPTION_TVX_CONNECT_TO, map.data(), DWORD(map.size())));
    auto fetch = [&](const std::string& host, unsigned port, const std::string& path, DWORD flags, DWORD* status,
                     DWORD* error) {
        HINTERNET c = WinHttpConnect(s, W(host).c_str(), INTERNET_PORT(port), 0);
        HINTERNET r = WinHttpOpenRequest(c, u"GET", W(path).c_str(), nullptr, nullptr, nullptr, flags);
        std::string body;
        WinHttpAddRequestHeaders(r, u"Authorization: Bearer secret\r\nCookie: a=b\r\nx-amz-date: 1\r\nX-Kept: yes",
                                 DWORD(-1), WINHTTP_ADDREQ_FLAG_ADD);
        *status = 0;
        *error = 0;
        if (WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 1) && WinHttpReceiveResponse(r, nullptr)) {
            DWORD size = 4;
            WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, status, &size,
                                nullptr);
            char buffer[4096];
            DWORD n = 0;
            while (WinHttpReadData(r, buffer, sizeof buffer, &n) && n) body.append(buffer, n);
        } else {
            *error = GetLastError();
        }
        WinHttpCloseHandle(r);
        WinHttpCloseHandle(c);
        return body;
    };
    DWORD status, error;
    // A chain on one host, credentials kept.
    std::string body = fetch("127.0.0.1", s_port, "/redirect/3", 0, &status, &error);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(body, "done");
    std::string same = "/goto?u=" + std::string("/echo");
    body = fetch("127.0.0.1", s_port, same, 0, &status, &error);
    EXPECT_NE(body.find("Authorization: Bearer secret"), std::string::npos) << body;
    // Another host: credentials, cookies and signature headers stay behind.
    std::string other = "/goto?u=http%3A%2F%2Fother.test%3A" + std::to_string(s_port) + "%2Fecho";
    body = fetch("127.0.0.1", s_port, other, 0, &status, &error);
    EXPECT_EQ(status, 200u);
    EXPECT_NE(body.find("Host: other.test:"), std::string::npos) << body;
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
    EXPECT_EQ(body.find("Cookie"), std::string::npos) << body;
    EXPECT_EQ(body.find("x-amz-date"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Kept: yes"), std::string::npos) << body;
    // https to http is refused.
    std::string down = "/goto?u=http%3A%2F%2F127.0.0.1%3A" + std::to_string(s_port) + "%2Fecho";
    body = fetch("localhost", s_tlsPort, down, WINHTTP_FLAG_SECURE, &status, &error);
    EXPECT_EQ(error, ERROR_WINHTTP_REDIRECT_FAILED);
    EXPECT_EQ(status, 0u);
    // With the policy "never" the 302 itself comes back.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &never, 4);
    fetch("127.0.0.1", s_port, "/redirect/1", 0, &status, &error);
    EXPECT_EQ(status, 302u);
    WinHttpCloseHandle(s);
}

TEST_F(HttpServers, CertificateFailuresAndThePinnedThumbprint)
{
    CInternetSession session;
    auto get = [&](unsigned port, const std::string& pin, DWORD* error, std::string* seen) {
        std::unique_ptr<CHttpConnection> c(session.GetHttpConnection(u"localhost", INTERNET_PORT(port)));
        std::unique_ptr<CHttpFile> f(c->OpenRequest(u"GET", u"/echo", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE));
        if (!pin.empty())
            WinHttpSetOption(f->GetHandle(), WINHTTP_OPTION_TVX_ACCEPTED_THUMBPRINT, const_cast<char*>(pin.data()),
                             DWORD(pin.size()));
        BOOL ok = WinHttpSendRequest(f->GetHandle(), nullptr, 0, nullptr, 0, 0, 1) && f->ReceiveResponse();
        *error = ok ? 0 : GetLastError();
        char tp[80] = {};
        DWORD n = sizeof tp;
        WinHttpQueryOption(f->GetHandle(), WINHTTP_OPTION_TVX_SERVER_THUMBPRINT, tp, &n);
        *seen = tp;
        EXPECT_EQ(U8(f->GetFileURL()), "https://localhost/echo");
        return ok;
    };
    DWORD error;
    std::string seen;
    EXPECT_TRUE(get(s_tlsPort, "", &error, &seen)) << error;
    EXPECT_EQ(seen, s_ca->Fingerprint());
    // Self-signed: refused until its own thumbprint is accepted.
    EXPECT_FALSE(get(s_selfPort, "", &error, &seen));
    EXPECT_EQ(error, ERROR_WINHTTP_SECURE_INVALID_CA);
    ASSERT_EQ(seen.size(), 64u);
    std::string selfPrint = seen;
    EXPECT_TRUE(get(s_selfPort, selfPrint, &error, &seen)) << error;
    // The thumbprint of another certificate does not let this one through.
    WinHttpSetTrustedCaFile("");
    EXPECT_FALSE(get(s_tlsPort, selfPrint, &error, &seen));
    EXPECT_EQ(error, ERROR_WINHTTP_SECURE_INVALID_CA);
    // Another host name on a trusted certificate.
    WinHttpSetTrustedCaFile(s_ca->CaFile());
    std::unique_ptr<CHttpConnection> c(session.GetHttpConnection(u"127.0.0.1", INTERNET_PORT(s_tlsPort)));
    std::unique_ptr<CHttpFile> f(c->OpenRequest(u"GET", u"/echo", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE));
    EXPECT_FALSE(WinHttpSendRequest(f->GetHandle(), nullptr, 0, nullptr, 0, 0, 1) && f->ReceiveResponse());
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
}

TEST_F(HttpServers, ConnectionFailuresMapToTheLayersCodesAndTexts)
{
    HINTERNET s = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET c = WinHttpConnect(s, u"no-such-host.invalid", 80, 0);
    HINTERNET r = WinHttpOpenRequest(c, u"GET", u"/", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 1) && WinHttpReceiveResponse(r, nullptr));
    DWORD error = GetLastError();
    EXPECT_EQ(error, ERROR_WINHTTP_NAME_NOT_RESOLVED);
    CInternetException e(error);
    WCHAR text[256];
    ASSERT_TRUE(e.GetErrorMessage(text, 256));
    EXPECT_EQ(U8(text), "The server name or address could not be resolved\r\n");
    WinHttpCloseHandle(r);
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

TEST(WinHttpCrackUrl, ParseUrlExSplitsAndDecodes)
{
    DWORD scheme = 0;
    std::u16string server, object, user, password;
    INTERNET_PORT port = 0;
    ASSERT_TRUE(ParseUrlEx(u"https://ann:p%40ss@files.example.com:8443/dir/a%20b.txt?x=1", &scheme, server, object,
                           &port, user, password));
    EXPECT_EQ(scheme, 2u);
    EXPECT_EQ(U8(server), "files.example.com");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(U8(user), "ann");
    EXPECT_EQ(U8(password), "p@ss");
    EXPECT_EQ(U8(object), "/dir/a b.txt?x=1");
    ASSERT_TRUE(ParseUrl(u"http://host/", &scheme, server, object, &port));
    EXPECT_EQ(scheme, 1u);
    EXPECT_EQ(port, 80);
    EXPECT_FALSE(ParseUrl(nullptr, &scheme, server, object, &port));
    EXPECT_EQ(scheme, 0x1000u);
    std::u16string longHost = u"http://" + std::u16string(300, u'a') + u".com/";
    EXPECT_FALSE(ParseUrl(longHost.c_str(), &scheme, server, object, &port));
    EXPECT_FALSE(ParseUrl(u"ftp://host/", &scheme, server, object, &port));
}
