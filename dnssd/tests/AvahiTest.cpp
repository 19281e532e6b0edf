// The library against avahi-daemon (the fixture's, on a loopback interface
// of its own) through Avahi's dns_sd compatibility library: what
// avahi-publish announces is browsed and resolved as avahi-browse sees it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <avahi-compat-libdns_sd/dns_sd.h>

#include "DnsSdChild.h"
#include "support/AvahiServer.h"
#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

namespace {

// Context of one browse. error starts at 1, so a callback that never ran cannot pass for success,
// and calls shows whether it ran more than once.
struct Browsed {
    int calls = 0;
    int error = 1;
    std::string type, domain;
    std::vector<std::string> found;   // name|type|domain
};

// Copies everything into strings, because the records are valid during the callback only. A null
// type or domain is kept visible as "(null)".
void OnBrowse(void* context, int error, const char* type, const char* domain, MYDNS_BROWSE_RESULT* first)
{
    auto& b = *static_cast<Browsed*>(context);
    ++b.calls;
    b.error = error;
    b.type = type ? type : "(null)";
    b.domain = domain ? domain : "(null)";
    for (MYDNS_BROWSE_RESULT* r = first; r; r = r->next)
        b.found.push_back(std::string(r->name) + "|" + r->type + "|" + r->domain);
}

std::string Text(const MYDNS_RESOLVED_ADDR* e)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (e->address.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&e->address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (e->address.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&e->address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    // An unexpected family appears by number, so a failed comparison shows what came.
    return "family " + std::to_string(e->address.ss_family);
}

std::vector<std::string> Texts(const MYDNS_RESOLVED_ADDR* first)
{
    std::vector<std::string> v;
    for (; first; first = first->next) v.push_back(Text(first));
    return v;
}

struct Resolved {
    int calls = 0;
    int error = 1;
    std::vector<std::string> addresses;
};

// The chain is freed once the call returns, so its addresses are kept as text.
int OnResolve(void* context, int error, const char*, const char*, const char*, MYDNS_RESOLVED_ADDR* first)
{
    auto& r = *static_cast<Resolved*>(context);
    ++r.calls;
    r.error = error;
    r.addresses = Texts(first);
    return 0;
}

// "address:port" of every IPv4 resolution avahi-browse prints for name.
std::set<std::string> AvahiBrowseIpv4(const std::string& name)
{
    std::string out;
    // The options make avahi-browse resolve what it finds, print fields parted by semicolons, and
    // exit after the current entries. The 20 seconds bound a run that does not end by itself.
    RunTool("timeout 20 avahi-browse -rpt _webdav._tcp 2>/dev/null", &out);
    std::set<std::string> found;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> f;
        std::string line = out.substr(at, end - at);
        for (size_t p = 0;;) {
            // Empty fields are kept, so each field stays at its fixed index; the last one runs to
            // the end of the line.
            const size_t semi = line.find(';', p);
            f.push_back(line.substr(p, semi == std::string::npos ? std::string::npos : semi - p));
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        if (f.size() >= 9 && f[0] == "=" && f[3] == name && f[7].find(':') == std::string::npos)
            found.insert(f[7] + ":" + f[8]);
        at = end + 1;
    }
    return found;
}

// One server with its announcements serves all tests of the suite, while each test opens the
// library for itself.
class DnsSdAvahi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Silences the warning Avahi's compatibility library prints when used, so it must be set
        // before the first call into it.
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        s_avahi = new AvahiServer();
        // A fatal failure is left to SetUp, which then fails each test with the server's error and
        // log.
        if (!s_avahi->Error().empty()) return;
        s_avahi->Publish({"-s", "test", "_webdav._tcp", "8080"});
        s_avahi->Publish({"-s", "second", "_webdav._tcp", "8090"});
        // A host with only an IPv6 address, and a service on it.
        s_avahi->Publish({"-a", "-R", "v6only.local", "2001:db8::17"});
        // Names the host published just above, so this service has no IPv4 address to resolve to.
        s_avahi->Publish({"-s", "-H", "v6only.local", "test6", "_webdavs._tcp", "8443"});
    }
    static void TearDownTestSuite()
    {
        delete s_avahi;
        s_avahi = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_avahi->Error().empty()) << s_avahi->Error() << "\n" << s_avahi->Log();
        ASSERT_TRUE(lib.Open(TVX_DNS_LIBRARY));
    }
    static AvahiServer* s_avahi;
    DnsLibrary lib;
};

AvahiServer* DnsSdAvahi::s_avahi = nullptr;

// Instances arrive in no fixed order, so lists of several are sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(DnsSdAvahi, BrowseFindsWhatIsPublishedInOneCallback)
{
    // Both spellings must find the same services. The callback gets back the type and domain as
    // the caller passed them, except that "." becomes "local".
    for (const char* domain : {"local.", "."}) {
        Browsed b;
        EXPECT_EQ(lib.browse(0, "_webdav._tcp.", domain, 10, OnBrowse, &b), 0) << domain;
        // Two instances, yet one call: they are gathered until the replies pause.
        EXPECT_EQ(b.calls, 1);
        EXPECT_EQ(b.error, 0);
        EXPECT_EQ(b.type, "_webdav._tcp.");
        EXPECT_EQ(b.domain, std::string(domain) == "." ? "local" : "local.");
        EXPECT_EQ(Sorted(b.found),
                  (std::vector<std::string>{"second|_webdav._tcp.|local.", "test|_webdav._tcp.|local."}))
            << domain;
    }
    Browsed secure;
    EXPECT_EQ(lib.browse(0, "_webdavs._tcp.", "local.", 10, OnBrowse, &secure), 0);
    // Only the service of the requested type is reported, not the two browsed above.
    EXPECT_EQ(secure.found, std::vector<std::string>{"test6|_webdavs._tcp.|local."});
}

TEST_F(DnsSdAvahi, ResolveGivesWhatAvahiBrowsePrints)
{
    AvahiServer::Mounts mounts(*s_avahi);
    ASSERT_TRUE(mounts.Entered());
    const std::set<std::string> want = AvahiBrowseIpv4("test");
    // Without this, two empty sets would agree and the comparison below would prove nothing.
    ASSERT_FALSE(want.empty());
    MYDNS_RESOLVED_ADDR* list = nullptr;
    EXPECT_EQ(lib.resolve(0, "test", "_webdav._tcp.", "local.", 10, &list), 0);
    std::set<std::string> v4;
    for (MYDNS_RESOLVED_ADDR* e = list; e; e = e->next) {
        // avahi-browse's output was reduced to IPv4, so other families are left out of the
        // comparison as well.
        if (e->address.ss_family != AF_INET) continue;
        v4.insert(Text(e));
        EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&e->address)->sin_port, htons(8080));
    }
    EXPECT_EQ(v4, want);
    EXPECT_EQ(v4, std::set<std::string>{"127.0.0.1:8080"});
    // Taken before the chain is freed, to compare with what the callback variant delivers.
    const std::vector<std::string> all = Texts(list);
    EXPECT_EQ(lib.freeResolvedAddr(list), nullptr);

    Resolved r;
    EXPECT_EQ(lib.resolveC(0, "test", "_webdav._tcp.", ".", 10, OnResolve, &r), 0);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.error, 0);
    // Compared as vectors, so both variants must give the same addresses in the same order.
    EXPECT_EQ(r.addresses, all);
}

TEST_F(DnsSdAvahi, AnIpv6OnlyHostGivesItsWholeAddress)
{
    AvahiServer::Mounts mounts(*s_avahi);
    ASSERT_TRUE(mounts.Entered());
    MYDNS_RESOLVED_ADDR* list = nullptr;
    EXPECT_EQ(lib.resolve(0, "test6", "_webdavs._tcp.", "local.", 10, &list), 0);
    // An empty chain would skip the loop below and with it every check.
    ASSERT_NE(list, nullptr);
    in6_addr want{};
    inet_pton(AF_INET6, "2001:db8::17", &want);
    for (MYDNS_RESOLVED_ADDR* e = list; e; e = e->next) {
        ASSERT_EQ(e->address.ss_family, AF_INET6) << Text(e);
        // Linux's number for the family; other platforms use different ones.
        EXPECT_EQ(AF_INET6, 10);
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&e->address);
        // All 16 bytes are compared, so an address cut to the size of a plain sockaddr would fail
        // here.
        EXPECT_EQ(std::memcmp(&in6->sin6_addr, &want, 16), 0) << Text(e);
        EXPECT_EQ(in6->sin6_port, htons(8443));
    }
    lib.freeResolvedAddr(list);
}

TEST_F(DnsSdAvahi, NothingPublishedTimesOut)
{
    AvahiServer::Mounts mounts(*s_avahi);
    // A time-out of 0 polls once without waiting. The 4 seconds added below leave room for the
    // calls into Avahi on a slow machine.
    for (int timeout : {1, 0}) {
        Browsed b;
        const auto start = std::chrono::steady_clock::now();
        // The number is MYDNS_ERR_TIMEOUT, written out so that a changed constant in the header
        // would fail the test.
        EXPECT_EQ(lib.browse(0, "_nothing._tcp.", "local.", timeout, OnBrowse, &b), -65568);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(timeout + 4));
        // A time-out is told by the return value only.
        EXPECT_EQ(b.calls, 0);
        Resolved r;
        EXPECT_EQ(lib.resolveC(0, "nobody", "_webdav._tcp.", "local.", timeout, OnResolve, &r), -65568);
        EXPECT_EQ(r.calls, 0);
    }
    EXPECT_EQ(lib.freeResolvedAddr(nullptr), nullptr);
}

TEST_F(DnsSdAvahi, TwoThreadsBrowseAtOnce)
{
    std::vector<std::string> found[2];
    int results[2] = {1, 1};
    std::thread threads[2];
    // Each thread writes only its own slot of results and found, so no lock is needed. t is
    // captured by value, since the loop goes on changing it; the arrays outlive the threads
    // because both are joined below.
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int round = 0; round < 3; ++round) {
                Browsed b;
                results[t] = lib.browse(0, t ? "_webdavs._tcp." : "_webdav._tcp.", "local.", 10, OnBrowse, &b);
                // Leaves the failing code in place, so that a later round cannot cover it with 0.
                if (results[t] != 0) return;
                found[t] = Sorted(b.found);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(found[0], (std::vector<std::string>{"second|_webdav._tcp.|local.", "test|_webdav._tcp.|local."}));
    EXPECT_EQ(found[1], std::vector<std::string>{"test6|_webdavs._tcp.|local."});
}

TEST_F(DnsSdAvahi, FoundServersAreNeverContacted)
{
    // A listener where the published service points: browse and resolve
    // only report it.
    const unsigned port = FreeLoopbackPort();
    ASSERT_NE(port, 0u);
    // Non-blocking, so the accept at the end answers at once instead of waiting for a connection
    // that should not come.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // From here on the kernel completes connections by itself and queues them, so one made at any
    // moment of the test would still be there for accept.
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_GE(s_avahi->Publish({"-s", "watched", "_tvxwatch._tcp", std::to_string(port)}), 0) << s_avahi->Error();
    AvahiServer::Mounts mounts(*s_avahi);
    Browsed b;
    EXPECT_EQ(lib.browse(0, "_tvxwatch._tcp.", "local.", 10, OnBrowse, &b), 0);
    EXPECT_EQ(b.found, std::vector<std::string>{"watched|_tvxwatch._tcp.|local."});
    MYDNS_RESOLVED_ADDR* list = nullptr;
    EXPECT_EQ(lib.resolve(0, "watched", "_tvxwatch._tcp.", "local.", 10, &list), 0);
    const std::vector<std::string> got = Texts(list);
    // Shows that the library did learn the listener's address, without which the missing
    // connection would mean little.
    EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1:" + std::to_string(port)), got.end());
    lib.freeResolvedAddr(list);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    // EAGAIN means the queue is empty; another errno would mean that accept failed for a different
    // reason.
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

// With no daemon the compatibility library refuses the call; that code is
// passed on once, as it is, and nothing waits.
TEST(DnsSdAvahiStopped, TheLibrarysErrorIsPassedOnOnce)
{
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    AvahiServer avahi;
    ASSERT_TRUE(avahi.Error().empty()) << avahi.Error();
    avahi.StopDaemon();
    DnsLibrary lib;
    ASSERT_TRUE(lib.Open(TVX_DNS_LIBRARY));
    // Avahi's library is called directly first, to learn which codes it gives here; the test then
    // expects those and fixes no numbers of its own.
    void* dnsSd = dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dnsSd, nullptr);
    auto browse = reinterpret_cast<decltype(&DNSServiceBrowse)>(dlsym(dnsSd, "DNSServiceBrowse"));
    auto deallocate = reinterpret_cast<decltype(&DNSServiceRefDeallocate)>(dlsym(dnsSd, "DNSServiceRefDeallocate"));
    auto resolve = reinterpret_cast<decltype(&DNSServiceResolve)>(dlsym(dnsSd, "DNSServiceResolve"));
    ASSERT_TRUE(browse && deallocate && resolve);
    DNSServiceRef ref = nullptr;
    const int own = browse(&ref, 0, 0, "_webdav._tcp.", "local.", [](DNSServiceRef, DNSServiceFlags, uint32_t,
        DNSServiceErrorType, const char*, const char*, const char*, void*) {}, nullptr);
    // Only a call that succeeded leaves a reference to release.
    if (own == 0) deallocate(ref);
    // If the direct browse succeeded, there would be no error to pass on and the rest would test
    // nothing.
    ASSERT_NE(own, 0);
    ref = nullptr;
    const int ownResolve = resolve(&ref, 0, 0, "test", "_webdav._tcp.", "local.", [](DNSServiceRef, DNSServiceFlags,
        uint32_t, DNSServiceErrorType, const char*, const char*, uint16_t, uint16_t, const unsigned char*, void*) {},
        nullptr);
    if (ownResolve == 0) deallocate(ref);

    const auto start = std::chrono::steady_clock::now();
    Browsed b;
    EXPECT_EQ(lib.browse(0, "_webdav._tcp.", "local.", 10, OnBrowse, &b), own);
    // The refusal reaches the callback once, with an empty list, and is the return value too.
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.error, own);
    EXPECT_TRUE(b.found.empty());
    Resolved r;
    EXPECT_EQ(lib.resolveC(0, "test", "_webdav._tcp.", "local.", 10, OnResolve, &r), ownResolve);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.error, ownResolve);
    MYDNS_RESOLVED_ADDR* list = nullptr;
    EXPECT_EQ(lib.resolve(0, "test", "_webdav._tcp.", "local.", 10, &list), ownResolve);
    // The out pointer is null after a refused start, so there is nothing to free.
    EXPECT_EQ(list, nullptr);
    // Well below the 10 seconds each call was allowed, so none of them can have waited out its
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    dlclose(dnsSd);
}
