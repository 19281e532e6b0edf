#include "net/RedirectListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "NetTestPeers.h"
#include "foundation/Buffers.h"
#include "foundation/PathUtils.h"
#include "support/TempDir.h"
#include "support/LoopbackPorts.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string W16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// What the listener told its callback.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> seen;
    // While set, a code event waits in the callback until released.
    bool holdInCallback = false;
    bool inCallback = false;

    static void Callback(void* context, int event, const WCHAR* text)
    {
        auto* self = static_cast<Events*>(context);
        std::unique_lock<std::mutex> lock(self->lock);
        self->seen.emplace_back(event, text ? U8(text) : std::string("(null)"));
        self->changed.notify_all();
        if (event == REDIRECT_EVENT_CODE && self->holdInCallback) {
            self->inCallback = true;
            self->changed.notify_all();
            self->changed.wait_for(lock, std::chrono::seconds(10), [self] { return !self->holdInCallback; });
            self->inCallback = false;
        }
    }
    // The text of the n-th event of that kind, waiting for it up to 10 s.
    bool Wait(int event, std::string& text, size_t nth = 0)
    {
        std::unique_lock<std::mutex> lock(this->lock);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const auto& e : seen)
                if (e.first == event && n++ == nth) {
                    text = e.second;
                    return true;
                }
            return false;
        });
    }
    size_t Count(int event)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& e : seen) n += e.first == event;
        return n;
    }
};

// The listener is one per process and its ports are fixed: the tests of
// every process on this machine take turns.
class RedirectListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lock = ClaimMachineName("tvx-redirect-listener", true);
        ASSERT_GE(m_lock, 0);
    }
    void TearDown() override
    {
        StopRedirectListener();
        if (m_lock >= 0) close(m_lock);
    }

    // Starts and waits for the URL; its port.
    unsigned Start(BOOL tls = FALSE, const WCHAR* state = u"S")
    {
        EXPECT_EQ(0, StartRedirectListener(&Events::Callback, &events, tls, state));
        std::string uri;
        if (!events.Wait(REDIRECT_EVENT_LISTENING, uri)) return 0;
        EXPECT_EQ(U8(LocalRedirectUri()), uri);
        return static_cast<unsigned>(std::stoul(uri.substr(uri.rfind(':') + 1)));
    }

    // curl's output (head and body); its exit status in *status.
    static std::string Curl(const std::string& arguments, int* status = nullptr)
    {
        std::string out;
        const int rc = RunTool("curl -s -i --max-time 5 " + arguments, &out);
        if (status) *status = rc;
        return out;
    }

    Events events;
    int m_lock = -1;
};

TEST_F(RedirectListener, AnswersTheRedirectWithTheCodePage)
{
    const unsigned port = Start();
    ASSERT_GE(port, kRedirectFirstPort);
    ASSERT_LT(port, kRedirectPortEnd);
    EXPECT_EQ(u"http://localhost:" + W16(std::to_string(port)), LocalRedirectUri());
    EXPECT_EQ(1, IsRedirectListenerRunning());

    const std::string reply = Curl("'http://127.0.0.1:" + std::to_string(port) + "/?state=S&code=abc'");
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply;
    EXPECT_NE(std::string::npos, reply.find("Content-Type: text/html;charset=\"utf-8\"\r\n")) << reply;
    EXPECT_NE(std::string::npos, reply.find("<title>Tarvenix_Code=abc</title>")) << reply;
    EXPECT_NE(std::string::npos, reply.find("<p id=\"result\">abc</p>")) << reply;
    std::string code;
    ASSERT_TRUE(events.Wait(REDIRECT_EVENT_CODE, code));
    EXPECT_EQ("abc", code);

    // One code per listener: it closes after the first.
    for (int i = 0; i < 100 && IsRedirectListenerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, IsRedirectListenerRunning());
    int status = 0;
    EXPECT_EQ("", Curl("'http://127.0.0.1:" + std::to_string(port) + "/?code=xyz&scope=x&state=S'", &status));
    EXPECT_NE(0, status);
    EXPECT_EQ(1u, events.Count(REDIRECT_EVENT_CODE));
    StopRedirectListener();
    EXPECT_EQ(0, IsRedirectListenerRunning());
    EXPECT_EQ(u"http://localhost:" + W16(std::to_string(port)), LocalRedirectUri())
        << "the URL stays after the stop";
}

TEST_F(RedirectListener, WrongStateAndOtherPathsGetNoReply)
{
    const unsigned port = Start(FALSE, u"s 1");
    const std::string base = "'http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* target;
    } cases[] = {{"/?state=T&code=abc'"}, {"/?code=abc'"}, {"/favicon.ico'"}, {"/x?state=s%201&code=abc'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string reply;
        EXPECT_EQ(28, RunTool("curl -s -i --max-time 0.5 " + base + c.target, &reply)) << "curl times out";
        EXPECT_EQ("", reply);
    }
    EXPECT_EQ(0u, events.Count(REDIRECT_EVENT_CODE));
    // The state is compared percent-decoded.
    EXPECT_NE(std::string::npos, Curl(base + "/?state=s%201&code=ok'").find("Tarvenix_Code=ok<"));
    EXPECT_EQ(1u, events.Count(REDIRECT_EVENT_CODE));
}

TEST_F(RedirectListener, TakesTheNextPortWhenOneIsHeld)
{
    const unsigned first = Start();
    StopRedirectListener();
    CBlockingSocket holder;
    // The stopped thread may still be closing its socket.
    for (int i = 0; i < 100 && !holder.Listen(first, SOCKET_FAMILY_IPV4, "127.0.0.1"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SOCKET_STATE_LISTENING, holder.GetState());
    events.seen.clear();
    const unsigned next = Start();
    EXPECT_GT(next, first);
    const std::u16string uri = LocalRedirectUri();
    EXPECT_EQ(W16(std::to_string(next)), uri.substr(uri.rfind(u':') + 1));
}

TEST_F(RedirectListener, FailsWhenNoPortIsFree)
{
    // Every port held here: one another test's listener holds for a moment
    // is taken once it is given back.
    std::vector<std::unique_ptr<CBlockingSocket>> held;
    std::vector<UINT> missing;
    for (UINT port = kRedirectFirstPort; port < kRedirectPortEnd; ++port) missing.push_back(port);
    for (int round = 0; round < 300 && !missing.empty(); ++round) {
        if (round) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<UINT> still;
        for (const UINT port : missing) {
            auto s = std::make_unique<CBlockingSocket>();
            if (s->Listen(port, SOCKET_FAMILY_IPV4, "127.0.0.1")) held.push_back(std::move(s));
            else still.push_back(port);
        }
        missing.swap(still);
    }
    ASSERT_TRUE(missing.empty()) << missing.size() << " ports stayed taken";
    ASSERT_EQ(0, StartRedirectListener(&Events::Callback, &events, FALSE, u"S"));
    std::string none;
    EXPECT_TRUE(events.Wait(REDIRECT_EVENT_FAILED, none));
    EXPECT_EQ(0u, events.Count(REDIRECT_EVENT_LISTENING));
    for (int i = 0; i < 100 && IsRedirectListenerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, IsRedirectListenerRunning());
    // The thread has ended by itself; only the stop releases it.
    EXPECT_EQ(0, StartRedirectListener(&Events::Callback, &events, FALSE, u"S"));
    EXPECT_EQ(0, IsRedirectListenerRunning()) << "a start while the thread is held changes nothing";
    StopRedirectListener();
}

// A raw connection that talks like a client.
struct RawClient {
    CBlockingSocket socket;
    bool Connect(unsigned port) { return socket.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr); }
    void Send(const std::string& text) { socket.SendAll(text.data(), static_cast<int>(text.size()), 5000, nullptr); }
    // What arrives up to the page's end, the connection's end or the time-out.
    std::string Reply(int timeoutMs)
    {
        std::string all;
        for (;;) {
            char buffer[4096];
            DWORD code = 0;
            const int n = socket.Receive(buffer, sizeof buffer, timeoutMs, &code);
            if (n <= 0) return all;
            all.append(buffer, n);
            if (all.find("</html>") != std::string::npos) return all;
        }
    }
    // Whether the listener closed the connection within timeoutMs.
    bool ClosedWithin(int timeoutMs)
    {
        char byte;
        DWORD code = 0;
        return socket.Receive(&byte, 1, timeoutMs, &code) == 0;
    }
};

// The head in pieces is joined; the connection that brought the code gets
// the page and nothing more: a second code on it is refused.
TEST_F(RedirectListener, JoinsASplitHeadAndTakesOneCodeOnly)
{
    const unsigned port = Start();
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("GET /favicon.ico HTTP/1.1\r\n\r\n");
    EXPECT_EQ("", client.Reply(300)) << "no reply";
    for (const char* piece : {"GET /?state=S&co", "de=one HTTP/1.1\r\nHost: 127.0.0.1\r", "\n", "\r\n"}) {
        client.Send(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(std::string::npos, client.Reply(5000).find("Tarvenix_Code=one<"));
    client.Send("GET /?state=S&code=two HTTP/1.1\r\n\r\n");
    EXPECT_EQ("", client.Reply(2000));
    EXPECT_EQ(0, client.socket.IsConnected());
    std::string code;
    EXPECT_TRUE(events.Wait(REDIRECT_EVENT_CODE, code));
    EXPECT_EQ("one", code);
    EXPECT_EQ(1u, events.Count(REDIRECT_EVENT_CODE));
}

// Connections that send nothing hold up nobody: the browser's redirect is
// answered at once beside them, and they are closed after 5 s.
TEST_F(RedirectListener, IdleConnectionsNeitherDelayTheRedirectNorStay)
{
    const unsigned port = Start();
    RawClient idle[3];
    for (RawClient& c : idle) ASSERT_TRUE(c.Connect(port));
    RawClient talking;
    ASSERT_TRUE(talking.Connect(port));
    talking.Send("GET /?state=S&co");   // a head that stops halfway
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    const std::string reply = Curl("'http://127.0.0.1:" + std::to_string(port) + "/?state=S&code=fast'");
    EXPECT_LT(MillisecondsSince(start), 1500);
    EXPECT_NE(std::string::npos, reply.find("Tarvenix_Code=fast<")) << reply;
    // The code closed the listener and with it the other connections.
    for (RawClient& c : idle) EXPECT_TRUE(c.ClosedWithin(1000));
    EXPECT_TRUE(talking.ClosedWithin(1000));
    StopRedirectListener();

    // Without a code, a silent connection is closed after 5 s.
    events.seen.clear();
    const unsigned next = Start();
    RawClient silent;
    ASSERT_TRUE(silent.Connect(next));
    const auto held = Clock::now();
    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_GE(MillisecondsSince(held), 4000);
    EXPECT_LT(MillisecondsSince(held), 7000);
    EXPECT_EQ(1, IsRedirectListenerRunning());
}

// Slow clients trickling a byte at a time hold every slot and more: the
// browser's redirect still gets in at once, and a trickling head is
// closed 5 s after its first byte however it goes on.
TEST_F(RedirectListener, SlowClientsHoldingEverySlotNeverKeepTheRedirectOut)
{
    const unsigned port = Start();
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(slow.back()->Connect(port)) << i;
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const char* head = "GET /?state=S&code=slow-one-byte-at-a-time HTTP/1.1\r\n";
        for (size_t at = 0; !stop && head[at]; ++at) {
            for (auto& c : slow) c->Send(std::string(1, head[at]));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const auto held = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));   // the slow ones are in and talking
    const auto start = Clock::now();
    const std::string reply = Curl("'http://127.0.0.1:" + std::to_string(port) + "/?state=S&code=fast'");
    EXPECT_LT(MillisecondsSince(start), 1500);
    EXPECT_NE(std::string::npos, reply.find("Tarvenix_Code=fast<")) << reply;
    StopRedirectListener();
    stop = true;
    trickle.join();
    EXPECT_LT(MillisecondsSince(held), 9000);

    // Without a code, a trickling head is closed 5 s after its first byte.
    events.seen.clear();
    const unsigned next = Start();
    RawClient one;
    ASSERT_TRUE(one.Connect(next));
    const auto first = Clock::now();
    std::atomic<bool> closed{false};
    std::thread drip([&] {
        for (int i = 0; i < 40 && !closed; ++i) {
            one.Send("G");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    EXPECT_TRUE(one.ClosedWithin(9000));
    closed = true;
    drip.join();
    EXPECT_GE(MillisecondsSince(first), 4000);
    EXPECT_LT(MillisecondsSince(first), 7000);
}

TEST_F(RedirectListener, CodeIsEscapedInThePageAndWholeInTheEvent)
{
    const unsigned port = Start();
    const std::string code = "a<b>\"'c" + std::string(600, 'x');
    CBlockingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    const std::string request = "GET /?state=S&code=" + code + " HTTP/1.1\r\n\r\n";
    client.SendAll(request.data(), static_cast<int>(request.size()), 5000, nullptr);
    std::string reply;
    while (reply.find("</html>") == std::string::npos) {
        char buffer[4096];
        const int n = client.Receive(buffer, sizeof buffer, 5000, nullptr);
        ASSERT_GT(n, 0) << reply;
        reply.append(buffer, n);
    }
    std::string got;
    ASSERT_TRUE(events.Wait(REDIRECT_EVENT_CODE, got));
    EXPECT_EQ(code, got) << "the event has the whole code";
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::to_string(body.size()), reply.substr(reply.find("Content-Length: ") + 16, reply.find("\r\n", reply.find("Content-Length: ")) - reply.find("Content-Length: ") - 16));
    // Python's HTML parser reads back the code, cut to 511 bytes, in the
    // title and in the result paragraph.
    TempDir dir;
    const std::string page = dir.Join("page.html");
    ASSERT_TRUE(WriteFileBytes(page, body.data(), body.size()));
    std::string parsed;
    ASSERT_EQ(0, RunTool("python3 -c \"import html.parser,sys\n"
                         "class P(html.parser.HTMLParser):\n"
                         "  tag=None\n"
                         "  def handle_starttag(s,t,a): s.tag=t if t=='title' else ('result' if ('id','result') in a else None)\n"
                         "  def handle_endtag(s,t): s.tag=None\n"
                         "  def handle_data(s,d):\n"
                         "    if s.tag: sys.stdout.write(s.tag+'='+d+'\\\\n')\n"
                         "P(convert_charrefs=True).feed(open(sys.argv[1]).read())\" " + page, &parsed));
    const std::string kept = code.substr(0, 511);
    EXPECT_EQ("title=Tarvenix_Code=" + kept + "\nresult=" + kept + "\n", parsed);
}

TEST_F(RedirectListener, ServesHttpsWithCertificateFilesBesideTheProgram)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    WCHAR folder[MAX_PATH];
    ASSERT_GT(GetProgramFolder(folder, MAX_PATH), 0);
    const std::string dir = U8(folder);
    const std::string certificate = dir + U8(kRedirectCertificateFile), key = dir + U8(kRedirectPrivateKeyFile);
    // Without the files TLS is not possible: plain HTTP.
    unlink(certificate.c_str());
    unlink(key.c_str());
    Start(TRUE);
    EXPECT_EQ(0u, LocalRedirectUri().rfind(u"http://localhost:", 0));
    StopRedirectListener();

    ASSERT_EQ(0, RunTool("cp '" + ca.CertFile() + "' '" + certificate + "' && cp '" + ca.KeyFile() + "' '" + key + "'"));
    events.seen.clear();
    const unsigned port = Start(TRUE);
    EXPECT_EQ(u"https://localhost:" + W16(std::to_string(port)), LocalRedirectUri());
    // A client that does not speak TLS fails the handshake: event 2, and
    // the listener keeps serving.
    CBlockingSocket plain;
    ASSERT_TRUE(plain.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr));
    plain.SendAll("GET / HTTP/1.1\r\n\r\n", 18, 1000, nullptr);
    std::string none;
    EXPECT_TRUE(events.Wait(REDIRECT_EVENT_FAILED, none));
    EXPECT_EQ("(null)", none);
    EXPECT_EQ(1, IsRedirectListenerRunning());
    const std::string reply = Curl("--cacert '" + ca.CaFile() + "' 'https://localhost:" + std::to_string(port) + "/?state=S&code=tls'");
    unlink(certificate.c_str());
    unlink(key.c_str());
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply;
    EXPECT_NE(std::string::npos, reply.find("<title>Tarvenix_Code=tls</title>"));
}

TEST_F(RedirectListener, StopReturnsAtOnceIdleAndWhileTheThreadIsInTheCallback)
{
    Start();
    auto start = Clock::now();
    StopRedirectListener();
    EXPECT_LT(MillisecondsSince(start), 1500) << "an idle listener stops at once";

    events.seen.clear();
    events.holdInCallback = true;
    const unsigned port = Start();
    std::thread browser([&] { RunTool("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(port) + "/?state=S&code=held' >/dev/null"); });
    {
        std::unique_lock<std::mutex> lock(events.lock);
        ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.inCallback; }));
    }
    start = Clock::now();
    StopRedirectListener();
    EXPECT_LT(MillisecondsSince(start), 1000) << "no wait while the thread is in the callback";
    EXPECT_EQ(0, IsRedirectListenerRunning());
    {
        std::lock_guard<std::mutex> lock(events.lock);
        events.holdInCallback = false;
    }
    events.changed.notify_all();
    browser.join();
    // The old thread ends by itself; a new listener starts cleanly.
    events.seen.clear();
    EXPECT_NE(0u, Start());
}

} // namespace
