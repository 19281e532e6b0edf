// The request engine against the python test server on 127.0.0.1:
// retries, redirects, error documents, streamed and declared uploads, the
// trace and a close from another thread.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpRequestClient.h"
#include "HttpTestServer.h"
#include "support/LoopbackPorts.h"
#include "support/TestCa.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

using namespace httptest;

namespace {

std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> out;
    std::istringstream in(text);
    for (double d; in >> d;) out.push_back(d);
    return out;
}

class HttpRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCa();
        s_plain = StartHttpTestServer(s_port).release();
        s_tls = StartHttpTestServer(s_tlsPort, s_ca->CertFile(), s_ca->KeyFile()).release();
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_tls;
        delete s_ca;
        WinHttpSetTrustedCaFile("");
        WinHttpSetTestConnectTo("");
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ca->Error().empty()) << s_ca->Error();
        ASSERT_NE(s_port, 0u);
        ASSERT_NE(s_tlsPort, 0u);
        WinHttpSetTrustedCaFile(s_ca->CaFile());
    }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(s_port) + path; }
    static std::string Calls(const std::string& key)
    {
        Client c;
        DWORD status = 0;
        c.Get(Url("/calls/" + key), &status);
        return c.Body();
    }

    static TestCa* s_ca;
    static ChildProcess* s_plain;
    static ChildProcess* s_tls;
    static unsigned s_port, s_tlsPort;
};
TestCa* HttpRequestTest::s_ca;
ChildProcess* HttpRequestTest::s_plain;
ChildProcess* HttpRequestTest::s_tls;
unsigned HttpRequestTest::s_port, HttpRequestTest::s_tlsPort;

}  // namespace

TEST_F(HttpRequestTest, PathBeforeConnectFailsAndFullUrlsConnect)
{
    Client c;
    DWORD status = 0;
    EXPECT_NE(c.http.Request(u"GET", u"/echo", nullptr, nullptr, 0, 0, &c.body, nullptr, &status, 1, 0), 0u);
    EXPECT_EQ(c.LastErrorText(), "Call Init first.");
    EXPECT_EQ(c.http.Request(u"GET", nullptr, nullptr, nullptr, 0, 0, &c.body, nullptr, &status, 1, 0),
              DWORD(E_INVALIDARG));

    ASSERT_EQ(c.Get(Url("/echo"), &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    EXPECT_NE(c.Body().find("User-Agent: QuorbelApp"), std::string::npos) << c.Body();
    EXPECT_EQ(c.http.GetRequestUrl(), W(Url("/echo")));
    // A path now goes to the connected server.
    ASSERT_EQ(c.Get("/status/204", &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 204u);
    EXPECT_EQ(c.http.GetRequestUrl(), W(Url("/status/204")));
    // https with the test CA.
    ASSERT_EQ(c.Get("https://localhost:" + std::to_string(s_tlsPort) + "/echo", &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    // Four zero bytes follow the body and are counted.
    ASSERT_GE(c.body.Size(), 4u);
    EXPECT_EQ(memcmp(c.body.Data() + c.body.Size() - 4, "\0\0\0\0", 4), 0);
}

TEST_F(HttpRequestTest, ServerErrorsAreRetriedWithGrowingPauses)
{
    Client c;
    DWORD status = 0;
    EXPECT_NE(c.Get(Url("/count/r503/503"), &status), 0u);
    EXPECT_EQ(status, 503u);
    EXPECT_EQ(c.LastErrorText(), "503 Service Unavailable");
    std::vector<double> t = Numbers(Calls("r503"));
    ASSERT_EQ(t.size(), 4u);
    const double low[] = {1, 2, 4}, high[] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(t[i + 1] - t[i], low[i] - 0.05) << i;
        EXPECT_LE(t[i + 1] - t[i], high[i] + 0.5) << i;
    }
    // Other errors are not retried.
    EXPECT_NE(c.Get(Url("/count/r404/404"), &status), 0u);
    EXPECT_EQ(status, 404u);
    EXPECT_EQ(c.LastErrorText(), "404 Not Found");
    EXPECT_EQ(Numbers(Calls("r404")).size(), 1u);
}

TEST_F(HttpRequestTest, NoAnswerGives505AndTheLayerText)
{
    Client c;
    DWORD status = 0;
    EXPECT_NE(c.Get("http://no-such-host.invalid/", &status), 0u);
    EXPECT_EQ(status, 505u);
    const std::string text = c.LastErrorText();
    EXPECT_EQ(text.rfind("Failed to send request.(", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_TRUE(c.sink.Has("4 Failed to send request.(")) << testing::PrintToString(c.sink.lines);
    // Nothing listens: no status, no retry.
    EXPECT_NE(c.Get("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", &status), 0u);
    EXPECT_EQ(status, 505u);
}

TEST_F(HttpRequestTest, RedirectsAreFollowedFourTimes)
{
    Client c;
    DWORD status = 0;
    ASSERT_EQ(c.Get(Url("/redirect/4"), &status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(c.Body(), "done");
    EXPECT_NE(c.Get(Url("/redirect/5"), &status), 0u);
    EXPECT_EQ(status, 505u);
    EXPECT_EQ(c.LastErrorText(), "Too manay redirects.");
    // Follow off: the caller sees the 302 and the call succeeds.
    EXPECT_EQ(c.Get(Url("/redirect/1"), &status, 0), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 302u);
}

TEST_F(HttpRequestTest, RedirectsKeepTheirHostRules)
{
    const std::string other = "other.test:" + std::to_string(s_port);
    WinHttpSetTestConnectTo(other);
    Client c;
    DWORD status = 0;
    // An absolute Location goes to its own host; that host gets no
    // credentials, the other headers still go.
    ASSERT_EQ(c.http.Connect(u"127.0.0.1", INTERNET_PORT(s_port), 1), 0u);
    c.http.serverUser = u"alice";
    c.http.serverPassword = u"secret";
    const std::u16string headers = u"Authorization: Bearer tok-123\r\nCookie: s=1\r\nx-amz-date: 1\r\nX-Keep: yes\r\n";
    ASSERT_EQ(c.http.Request(u"GET", W("/goto?u=http%3A//" + other + "/echo").c_str(), headers.c_str(), nullptr, 0, 0,
                             &c.body, nullptr, &status, 1, 0),
              0u)
        << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    std::string echoed = c.Body();
    EXPECT_NE(echoed.find("Host: " + other), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("x-keep: yes"), std::string::npos) << echoed;
    for (const char* gone : {"authorization", "cookie", "x-amz-date", "tok-123"})
        EXPECT_EQ(echoed.find(gone), std::string::npos) << gone << "\n" << echoed;
    // The same host keeps them; a later path goes back to the connected server.
    c.body.DiscardFront(c.body.Size());
    ASSERT_EQ(c.http.Request(u"GET", u"/goto?u=/echo", nullptr, nullptr, 0, 0, &c.body, nullptr, &status, 1, 0), 0u);
    echoed = c.Body();
    EXPECT_NE(echoed.find("authorization: Bearer tok-123"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Host: 127.0.0.1"), std::string::npos) << echoed;

    // https never goes to http.
    Client s;
    const std::string down = "https://localhost:" + std::to_string(s_tlsPort) + "/goto?u=" +
                             "http%3A//127.0.0.1%3A" + std::to_string(s_port) + "/echo";
    EXPECT_NE(s.Get(down, &status), 0u);
    EXPECT_EQ(status, 505u);
    EXPECT_EQ(s.LastErrorText().rfind("Failed to send request.(", 0), 0u) << s.LastErrorText();
    WinHttpSetTestConnectTo("");
}

TEST_F(HttpRequestTest, ErrorDocumentsGiveTheErrorText)
{
    struct Case {
        const char* kind;
        const char* text;
    };
    const Case cases[] = {
        {"json", "bucket is gone"},
        {"jsonobj", "token expired"},
        {"jsonsum", "path/not_found/"},   // the later key wins
        {"xml", "The key does not exist."},
        {"xmlother", "<Fault><Message>m</Message></Fault>"},
        {"html", "<html><body>Bad thing</body></html>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        Client c;
        DWORD status = 0;
        EXPECT_NE(c.Get(Url(std::string("/doc/") + k.kind), &status), 0u);
        EXPECT_EQ(status, 400u);
        EXPECT_EQ(c.LastErrorText(), k.text);
        EXPECT_TRUE(c.sink.Has("4 400 Bad Request"));
    }
    // Trace level 0 keeps the status line.
    Client c;
    c.http.traceLevel = 0;
    DWORD status = 0;
    c.Get(Url("/doc/json"), &status);
    EXPECT_EQ(c.LastErrorText(), "400 Bad Request");
}

TEST_F(HttpRequestTest, StreamedPutSendsTheBodyInPieces)
{
    Client c;
    DWORD status = 0;
    const uint32_t size = 10u << 20;
    ASSERT_EQ(c.http.Request(u"PUT", W(Url("/put")).c_str(), nullptr, nullptr, 0, size, nullptr, nullptr, &status, 1, 0),
              0u)
        << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    SHA256_CTX sha;
    SHA256_Init(&sha);
    std::vector<unsigned char> piece(64 * 1024);
    for (uint32_t done = 0; done < size; done += uint32_t(piece.size())) {
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>((done + i) * 7 / 3);
        SHA256_Update(&sha, piece.data(), piece.size());
        c.http.GetCurrentRequest()->Write(piece.data(), UINT(piece.size()));
    }
    unsigned char digest[32];
    SHA256_Final(digest, &sha);
    ASSERT_EQ(c.http.ReceiveStatus(&status), 0u) << c.LastErrorText();
    EXPECT_EQ(status, 201u);
    ASSERT_EQ(c.http.ReadResponseBody(&c.body, 0), 0u);
    EXPECT_EQ(c.Body(), Hex(digest, 32) + " " + std::to_string(size));
}

TEST_F(HttpRequestTest, HugeTotalIsDeclaredInContentLength)
{
    // Nothing near that size is written: the server answers on the head.
    Client c;
    DWORD status = 0;
    const uint64_t total = 5ull << 30;
    ASSERT_EQ(c.http.Request(u"PUT", W(Url("/declared")).c_str(), nullptr, nullptr, 0, total, nullptr, nullptr, &status,
                             1, 0),
              0u)
        << c.LastErrorText();
    EXPECT_EQ(status, 200u);
    c.http.CloseRequest();
    std::vector<double> seen;
    for (int i = 0; i < 50 && seen.empty(); ++i) {
        seen = Numbers(Calls("declared"));
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(uint64_t(seen[0]), total);
}

TEST_F(HttpRequestTest, TraceShowsNoSecret)
{
    Client c;
    c.http.traceLevel = 2;
    DWORD status = 0;
    const std::u16string headers =
        u"Authorization: AWS4-HMAC-SHA256 Signature=abcdef\r\nx-amz-security-token: tok-xyz\r\n"
        u"Cookie: sid=cookie-1\r\nX-Auth-Token: auth-2\r\nX-Visible: seen\r\n";
    ASSERT_EQ(c.http.Request(u"GET", W(Url("/echo")).c_str(), headers.c_str(), nullptr, 0, 0, &c.body, nullptr,
                             &status, 1, 0),
              0u);
    EXPECT_TRUE(c.sink.Has("2 GET /echo"));
    EXPECT_TRUE(c.sink.Has("x-visible: seen"));
    for (const auto& line : c.sink.lines)
        for (const char* secret : {"abcdef", "tok-xyz", "cookie-1", "auth-2"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // A long path is cut in the request line.
    const std::string longPath = "/status/200?" + std::string(300, 'p');
    c.Get(longPath, &status);
    EXPECT_TRUE(c.sink.Has("2 GET " + longPath.substr(0, 256) + "..."));
}

TEST_F(HttpRequestTest, SendForStatusAndResponseHeaders)
{
    Client c;
    DWORD status = 0;
    ASSERT_EQ(c.http.Connect(u"127.0.0.1", INTERNET_PORT(s_port), 1), 0u);
    EXPECT_EQ(c.http.SendForStatus(u"DELETE", u"/status/204", &status, 0), 0u);
    EXPECT_EQ(status, 204u);
    EXPECT_EQ(c.http.GetCurrentRequest(), nullptr);
    ASSERT_EQ(c.Get("/echo", &status), 0u);
    CHttpExtHeaders headers;
    EXPECT_EQ(c.http.GetResponseHeaders(&headers), 1);
    ASSERT_NE(headers.GetHeader(0, u"content-length"), nullptr);
    std::u16string length;
    EXPECT_EQ(c.http.QueryResponseHeader(WINHTTP_QUERY_CONTENT_LENGTH, length), 1);
    EXPECT_EQ(Utf8FromWide(length), std::to_string(c.body.Size() - 4));
    EXPECT_EQ(CHttpRequest::PickAuthScheme(WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST),
              WINHTTP_AUTH_SCHEME_DIGEST);
    EXPECT_EQ(CHttpRequest::PickAuthScheme(0), 0u);
}

TEST_F(HttpRequestTest, PlainRequestsOfOneConnectionKeepItsTcpConnection)
{
    Client c;
    DWORD status = 0;
    ASSERT_EQ(c.http.Connect(u"127.0.0.1", INTERNET_PORT(s_port), 1), 0u);
    ASSERT_EQ(c.Get("/peer", &status), 0u);
    const std::string first = c.Body();
    ASSERT_EQ(c.http.SendForStatus(u"HEAD", u"/status/200", &status, 0), 0u);
    ASSERT_EQ(c.Get("/peer", &status), 0u);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(c.Body(), first);
}

TEST_F(HttpRequestTest, CloseFromAnotherThreadEndsABlockedRequest)
{
    Client c;
    DWORD status = 0;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.http.Close();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(c.Get(Url("/slow"), &status), 0u);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(status, 505u);
    // Cancelled until the next Connect.
    EXPECT_EQ(c.Get(Url("/echo"), &status), 0u) << c.LastErrorText();
}

TEST_F(HttpRequestTest, ACancelOrCloseDuringARetryPauseEndsThePause)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Cancel");
        const std::string key = close ? "pclose" : "pcancel";
        Client c;
        DWORD status = 0;
        std::thread stopper([&] {
            // The first 503 comes at once; its pause lasts 1-2 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (close) c.http.Close();
            else c.http.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(c.Get(Url("/count/" + key + "/503"), &status), 0u);
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_LT(took, std::chrono::milliseconds(900));
        EXPECT_EQ(status, 503u);
        EXPECT_EQ(Numbers(Calls(key)).size(), 1u);
    }
}

TEST(ErrorDocument, EdgeCases)
{
    struct Case {
        const char* body;
        ErrorDocumentResult result;
        const char* text;
        const char* code = "";   // the server's own
    };
    const Case cases[] = {
        {"{\"error\": {\"code\": 7}}", ErrorDocumentResult::Generic, ""},
        {"{\"message\": \"first\", \"error_summary\": {\"x\": 1}}", ErrorDocumentResult::Generic, ""},
        {"{\"error\": 5, \"message\": \"later wins\"}", ErrorDocumentResult::Text, "later wins"},
        {"{\"error\": ", ErrorDocumentResult::None, ""},
        {"{\"other\": \"x\"}", ErrorDocumentResult::None, ""},
        {"<?xml version=\"1.0\"", ErrorDocumentResult::None, ""},
        {"<?XML version=\"1.0\"?><s:Error xmlns:s=\"u\"><s:Message>prefixed</s:Message></s:Error>",
         ErrorDocumentResult::Text, "prefixed"},
        {"<error><Message></Message></error>", ErrorDocumentResult::Text, "<error><Message></Message></error>"},
        {"plain text", ErrorDocumentResult::Text, "plain text"},
        {"<?xml version=\"1.0\"?><Error><Code>InvalidAccessKeyId</Code><Message>No such key.</Message></Error>",
         ErrorDocumentResult::Text, "No such key.", "InvalidAccessKeyId"},
        {"{\"error\": {\"code\": 403, \"message\": \"Denied.\", \"status\": \"PERMISSION_DENIED\"}}",
         ErrorDocumentResult::Text, "Denied.", "PERMISSION_DENIED"},
        {"{\"error\": {\"code\": \"itemNotFound\", \"message\": \"Gone.\"}}", ErrorDocumentResult::Text, "Gone.",
         "itemNotFound"},
        {"{\"error\": {\"code\": 401, \"message\": \"Bad.\", \"errors\": [{\"reason\": \"authError\"}]}}",
         ErrorDocumentResult::Text, "Bad.", "authError"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        std::string text, code;
        EXPECT_EQ(ReadErrorDocument(k.body, strlen(k.body), text, &code), k.result);
        EXPECT_EQ(text, k.text);
        EXPECT_EQ(code, k.code);
    }
}
