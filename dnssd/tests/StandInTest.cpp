// The library against the scripted stand-in of the system's DNS-SD library
// (put in its place in a child process): batches, both host targets,
// every reference freed once, time-outs, a missing library.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "DnsSdChild.h"

namespace {

// The DNS-SD reply flags MoreComing and Add. A reply without kMore closes its batch; one without
// kAdd is a removal or carries an error.
constexpr uint32_t kMore = 0x1, kAdd = 0x2;

struct StandIn {
    void* module = nullptr;
    void (*add)(const char*, const char*, uint32_t, int, const char*, uint16_t) = nullptr;
    void (*failStart)(int) = nullptr;
    int (*count)(const char*) = nullptr;
    const char* (*log)() = nullptr;

    StandIn()
    {
        // The same module the library will open by name.
        module = dlopen("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module, nullptr);
        // The pointers stay null here, so each body tests s.module before it scripts anything.
        if (!module) return;
        add = reinterpret_cast<decltype(add)>(dlsym(module, "StandIn_Add"));
        failStart = reinterpret_cast<decltype(failStart)>(dlsym(module, "StandIn_FailStart"));
        count = reinterpret_cast<decltype(count)>(dlsym(module, "StandIn_Count"));
        log = reinterpret_cast<decltype(log)>(dlsym(module, "StandIn_Log"));
        EXPECT_TRUE(add && failStart && count && log) << "not the stand-in";
    }
    ~StandIn()
    {
        if (module) dlclose(module);
    }
    // Every reference made was deallocated, once.
    void ExpectAllFreedOnce(int created)
    {
        EXPECT_EQ(count("created"), created);
        EXPECT_EQ(count("deallocated"), created);
        EXPECT_EQ(count("bad"), 0);
        EXPECT_EQ(count("live"), 0);
    }
};

// What OnBrowse saw. The error starts at 1, a value no call here should give, so a callback that
// never ran can't pass for success (0).
struct Browsed {
    int calls = 0;
    int error = 1;
    std::string type, domain;
    std::vector<std::string> found;   // name|type|domain
};

// Copies everything into the Browsed behind the context, so the test can compare it after the call
// has returned. A null list, as on a failure, leaves found empty.
void OnBrowse(void* context, int error, const char* type, const char* domain, MYDNS_BROWSE_RESULT* first)
{
    auto& b = *static_cast<Browsed*>(context);
    ++b.calls;
    b.error = error;
    // A std::string must not be built from a null pointer, so null becomes a visible text.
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
    return "family " + std::to_string(e->address.ss_family);
}

// Keeps the list's order, so comparisons also check the order of addresses. A null list gives an
// empty vector.
std::vector<std::string> Texts(const MYDNS_RESOLVED_ADDR* first)
{
    std::vector<std::string> v;
    for (; first; first = first->next) v.push_back(Text(first));
    return v;
}

// The counterpart of Browsed for OnResolve, with the same impossible error of 1 until the callback
// runs.
struct Resolved {
    int calls = 0;
    int error = 1;
    std::string name, type, domain;
    std::vector<std::string> addresses;
};

int OnResolve(void* context, int error, const char* name, const char* type, const char* domain,
              MYDNS_RESOLVED_ADDR* first)
{
    auto& r = *static_cast<Resolved*>(context);
    ++r.calls;
    r.error = error;
    r.name = name;
    r.type = type;
    r.domain = domain;
    // Turned into text before returning, because the list belongs to the library and may be gone
    // after the callback.
    r.addresses = Texts(first);
    return 0;
}

// A service with two host targets: the first one's query answers with an
// IPv4 and an IPv6 address, the second one's never answers.
void ScriptTwoHosts(StandIn& s)
{
    s.add("resolve", "Team share", kMore, 0, "nas.local.", 8080);
    s.add("resolve", "Team share", 0, 0, "nas-2.local.", 8081);
    s.add("query", "nas.local.", kAdd | kMore, 0, "192.0.2.10", 0);
    s.add("query", "nas.local.", kAdd, 0, "2001:db8::5", 0);
}

}  // namespace

TEST(DnsSdStandIn, BrowseDeliversAMoreComingBatchInOneCallbackInOrder)
{
    // The expectations inside the body are recorded in the child; the parent learns of them
    // through the exit status, 0 when none failed.
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        // kMore on Phone A holds the batch open; Phone B comes without it and closes it. That is
        // why one callback with two results is expected below.
        s.add("browse", "_webdav._tcp.", kMore | kAdd, 0, "Phone A", 0);
        s.add("browse", "_webdav._tcp.", kAdd, 0, "Phone B", 0);
        Browsed b;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lib.browse(0, "_webdav._tcp.", ".", 10, OnBrowse, &b), 0);
        // Ended by the complete batch, not by the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(b.calls, 1);
        EXPECT_EQ(b.error, 0);
        EXPECT_EQ(b.type, "_webdav._tcp.");
        EXPECT_EQ(b.domain, "local");
        EXPECT_EQ(b.found, (std::vector<std::string>{"Phone A|_webdav._tcp.|local", "Phone B|_webdav._tcp.|local"}));
        // "." browses "local"; "local." goes as it is; the index unchanged.
        Browsed again;
        EXPECT_EQ(lib.browse(7, "_webdav._tcp.", "local.", 10, OnBrowse, &again), 0);
        EXPECT_EQ(again.domain, "local.");
        EXPECT_EQ(std::string(s.log()), "browse _webdav._tcp. local if=0;browse _webdav._tcp. local. if=7;");
        s.ExpectAllFreedOnce(2);
    }), 0);
}

TEST(DnsSdStandIn, BrowseFailuresAndTimeOuts)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        // Nothing published: the time-out, no callback, partial results dropped.
        s.add("browse", "_partial._tcp.", kMore | kAdd, 0, "Half", 0);
        for (const char* type : {"_nothing._tcp.", "_partial._tcp."}) {
            Browsed b;
            const auto start = std::chrono::steady_clock::now();
            // -65568 is the time-out code. "_partial._tcp." also ends with it: its single reply
            // promises more that never comes, so its batch is never complete.
            EXPECT_EQ(lib.browse(0, type, "local.", 1, OnBrowse, &b), -65568) << type;
            const auto took = std::chrono::steady_clock::now() - start;
            // The lower bound shows that the time-out of 1 second was waited out, with 100 ms to
            // spare; the upper one leaves room for a slow machine.
            EXPECT_GE(took, std::chrono::milliseconds(900));
            EXPECT_LT(took, std::chrono::seconds(5));
            EXPECT_EQ(b.calls, 0);
        }
        // A time-out of 0 (or less) waits for nothing...
        for (int timeout : {0, -5}) {
            Browsed b;
            EXPECT_EQ(lib.browse(0, "_nothing._tcp.", "local.", timeout, OnBrowse, &b), -65568);
            EXPECT_EQ(b.calls, 0);
        }
        // ...but takes what is already waiting.
        s.add("browse", "_ready._tcp.", kAdd, 0, "Ready", 0);
        Browsed ready;
        EXPECT_EQ(lib.browse(0, "_ready._tcp.", "local.", 0, OnBrowse, &ready), 0);
        EXPECT_EQ(ready.found, std::vector<std::string>{"Ready|_ready._tcp.|local."});
        // An error reply ends the browse with it, once.
        s.add("browse", "_failing._tcp.", 0, -65537, "", 0);
        Browsed failing;
        EXPECT_EQ(lib.browse(0, "_failing._tcp.", "local.", 10, OnBrowse, &failing), -65537);
        EXPECT_EQ(failing.calls, 1);
        EXPECT_EQ(failing.error, -65537);
        // One reference for each browse so far: two types in the first loop, two time-outs in the
        // second, then "_ready" and "_failing", 6 in all.
        s.ExpectAllFreedOnce(6);
        // The library refuses the call: its code once, and returned.
        s.failStart(-65540);
        Browsed refused;
        EXPECT_EQ(lib.browse(0, "_webdav._tcp.", "local.", 10, OnBrowse, &refused), -65540);
        EXPECT_EQ(refused.calls, 1);
        EXPECT_EQ(refused.error, -65540);
        EXPECT_TRUE(refused.found.empty());
        s.ExpectAllFreedOnce(6);
    }), 0);
}

TEST(DnsSdStandIn, ResolveQueriesBothHostTargetsAndKeepsAddressesWhole)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        ScriptTwoHosts(s);
        MYDNS_RESOLVED_ADDR* list = nullptr;
        EXPECT_EQ(lib.resolve(0, "Team share", "_webdav._tcp.", ".", 10, &list), 0);
        EXPECT_EQ(std::string(s.log()),
                  "resolve Team share local if=0;query nas.local. flags=65536 protocols=3 if=1;"
                  "query nas-2.local. flags=65536 protocols=3 if=1;");
        EXPECT_EQ(Texts(list), (std::vector<std::string>{"192.0.2.10:8080", "[2001:db8::5]:8080"}));
        // ASSERT returns from the body when the list is too short, since the lines below follow
        // list->next.
        ASSERT_TRUE(list && list->next);
        // The IPv6 socket address whole: all 16 bytes, flow and scope kept.
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&list->next->address);
        in6_addr want{};
        inet_pton(AF_INET6, "2001:db8::5", &want);
        EXPECT_EQ(std::memcmp(&in6->sin6_addr, &want, 16), 0);
        EXPECT_EQ(in6->sin6_scope_id, 1u);
        EXPECT_EQ(ntohl(in6->sin6_flowinfo), 0x12345u);
        EXPECT_EQ(in6->sin6_port, htons(8080));
        EXPECT_EQ(lib.freeResolvedAddr(list), nullptr);
        EXPECT_EQ(lib.freeResolvedAddr(nullptr), nullptr);
        // One resolve and two queries make 3; the callback form below makes 3 more.
        s.ExpectAllFreedOnce(3);

        // The same through the callback, called once; the list is the library's.
        Resolved r;
        EXPECT_EQ(lib.resolveC(0, "Team share", "_webdav._tcp.", "local.", 10, OnResolve, &r), 0);
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.name + "|" + r.type + "|" + r.domain, "Team share|_webdav._tcp.|local.");
        EXPECT_EQ(r.addresses, (std::vector<std::string>{"192.0.2.10:8080", "[2001:db8::5]:8080"}));
        s.ExpectAllFreedOnce(6);
    }), 0);
}

TEST(DnsSdStandIn, ResolveFailuresAndTimeOuts)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        // An unknown instance: the time-out, no callback, no list.
        Resolved r;
        EXPECT_EQ(lib.resolveC(0, "Nobody", "_webdav._tcp.", "local.", 1, OnResolve, &r), -65568);
        EXPECT_EQ(r.calls, 0);
        // Starts as a non-null junk pointer, so finding null afterwards proves that the call
        // itself cleared it on failure.
        MYDNS_RESOLVED_ADDR* list = reinterpret_cast<MYDNS_RESOLVED_ADDR*>(1);
        EXPECT_EQ(lib.resolve(0, "Nobody", "_webdav._tcp.", "local.", 0, &list), -65568);
        EXPECT_EQ(list, nullptr);
        // A host whose query gives only a part before going quiet: the part.
        s.add("resolve", "Slow", 0, 0, "slow.local.", 80);
        s.add("query", "slow.local.", kAdd | kMore, 0, "192.0.2.30", 0);
        // The address reply has kMore and nothing follows, so the call returns the time-out code
        // and still hands over the address it got. The caller has to free the list here although
        // the result is an error.
        EXPECT_EQ(lib.resolve(0, "Slow", "_webdav._tcp.", "local.", 1, &list), -65568);
        EXPECT_EQ(Texts(list), std::vector<std::string>{"192.0.2.30:80"});
        lib.freeResolvedAddr(list);
        // The resolve reply carries an error: that error, once.
        s.add("resolve", "Broken", 0, -65554, "", 0);
        Resolved broken;
        // The error arrives with the resolve reply and names no host, so no query is started for
        // "Broken".
        EXPECT_EQ(lib.resolveC(0, "Broken", "_webdav._tcp.", "local.", 10, OnResolve, &broken), -65554);
        EXPECT_EQ(broken.calls, 1);
        EXPECT_EQ(broken.error, -65554);
        EXPECT_TRUE(broken.addresses.empty());
        // The address query ends without an address: its error, or the time-out.
        s.add("resolve", "Empty", 0, 0, "empty.local.", 80);
        s.add("query", "empty.local.", 0, -65568, "", 0);
        s.add("resolve", "Gone", 0, 0, "gone.local.", 80);
        s.add("query", "gone.local.", 0, 0, "192.0.2.40", 0);   // a removal, not an address
        // In both cases the instance did resolve, so the callback runs once, with an error and no
        // addresses. That differs from "Nobody" above, where the resolve itself got no reply and
        // the callback stayed silent.
        for (const char* name : {"Empty", "Gone"}) {
            Resolved r;
            EXPECT_EQ(lib.resolveC(0, name, "_webdav._tcp.", "local.", 10, OnResolve, &r), -65568) << name;
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.error, -65568);
            EXPECT_TRUE(r.addresses.empty());
        }
        // "Nobody" made 2 references in its two calls, "Slow" a resolve and a query, "Broken" a
        // resolve alone, "Empty" and "Gone" 2 each: 2 + 2 + 1 + 2 + 2 = 9.
        s.ExpectAllFreedOnce(9);
        // Refused at once.
        s.failStart(-65540);
        Resolved refused;
        EXPECT_EQ(lib.resolveC(0, "Team share", "_webdav._tcp.", "local.", 10, OnResolve, &refused), -65540);
        EXPECT_EQ(refused.calls, 1);
        EXPECT_EQ(refused.error, -65540);
    }), 0);
}

TEST(DnsSdStandIn, WithoutTheAddressQueryHostsGoThroughTheSystemResolver)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN_NOQUERY, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        // localhost comes from /etc/hosts: no network is asked.
        s.add("resolve", "Here", 0, 0, "localhost", 8443);
        MYDNS_RESOLVED_ADDR* list = nullptr;
        EXPECT_EQ(lib.resolve(0, "Here", "_webdavs._tcp.", "local.", 10, &list), 0);
        const std::vector<std::string> got = Texts(list);
        EXPECT_FALSE(got.empty());
        // Which loopback addresses come back, and how many, depends on the machine's hosts file,
        // so either is accepted; the port has to be the scripted 8443.
        for (const std::string& a : got) EXPECT_TRUE(a == "127.0.0.1:8443" || a == "[::1]:8443") << a;
        lib.freeResolvedAddr(list);
        EXPECT_EQ(std::string(s.log()), "resolve Here local. if=0;");
        s.ExpectAllFreedOnce(1);
    }), 0);
}

TEST(DnsSdStandIn, MissingSystemLibraryFailsEveryCallOnce)
{
    // With "" the child sees /dev/null in place of the system library, which can't be loaded.
    // There is no StandIn here, as its constructor would fail for the same reason.
    EXPECT_EQ(RunInChild("", [] {
        DnsLibrary lib;
        if (!lib.Open(TVX_DNS_LIBRARY)) return;
        // The second round shows that a failed load is reported the same way again, not just on
        // the first call.
        for (int round = 0; round < 2; ++round) {
            Browsed b;
            EXPECT_EQ(lib.browse(0, "_webdav._tcp.", "local.", 10, OnBrowse, &b), -65563);
            EXPECT_EQ(b.calls, 1);
            EXPECT_EQ(b.error, -65563);
            EXPECT_TRUE(b.found.empty());
            MYDNS_RESOLVED_ADDR* list = reinterpret_cast<MYDNS_RESOLVED_ADDR*>(1);
            EXPECT_EQ(lib.resolve(0, "test", "_webdav._tcp.", "local.", 10, &list), -65563);
            EXPECT_EQ(list, nullptr);
            Resolved r;
            EXPECT_EQ(lib.resolveC(0, "test", "_webdav._tcp.", "local.", 10, OnResolve, &r), -65563);
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.error, -65563);
            EXPECT_TRUE(r.addresses.empty());
            EXPECT_EQ(lib.freeResolvedAddr(nullptr), nullptr);
        }
    }, 20), 0);
}

TEST(DnsSdStandIn, TwoThreadsBrowseAndResolveAtOnce)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        s.add("browse", "_webdav._tcp.", kMore | kAdd, 0, "Phone A", 0);
        s.add("browse", "_webdav._tcp.", kAdd, 0, "Phone B", 0);
        s.add("browse", "_webdavs._tcp.", kAdd, 0, "Tablet", 0);
        ScriptTwoHosts(s);
        constexpr int kRounds = 20;
        // Each thread writes only its own slot and the slots are read after the joins, so no lock
        // is needed.
        int good[2] = {0, 0};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    Browsed b;
                    // Thread 0 browses the type with two phones, thread 1 the one with the single
                    // tablet, so results that crossed between the threads would show in the size
                    // check below. A failed round is skipped and leaves good[t] short of kRounds.
                    if (lib.browse(0, t ? "_webdavs._tcp." : "_webdav._tcp.", "local.", 10, OnBrowse, &b) != 0)
                        continue;
                    MYDNS_RESOLVED_ADDR* list = nullptr;
                    if (lib.resolve(0, "Team share", "_webdav._tcp.", "local.", 10, &list) != 0) continue;
                    const bool same = Texts(list) == std::vector<std::string>{"192.0.2.10:8080", "[2001:db8::5]:8080"};
                    lib.freeResolvedAddr(list);
                    if (same && b.found.size() == (t ? 1u : 2u)) ++good[t];
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(good[0], kRounds);
        EXPECT_EQ(good[1], kRounds);
        // A round makes 4 references: a browse, a resolve and two host queries. Two threads of 20
        // rounds give 160.
        s.ExpectAllFreedOnce(2 * kRounds * 4);
    }), 0);
}

// A callback that throws: the call still frees everything, then the
// exception leaves the export (the binding turns it into -1).
TEST(DnsSdStandIn, AnExceptionFromTheCallbackLeavesAfterTheCleanUp)
{
    EXPECT_EQ(RunInChild(TVX_DNS_SD_STANDIN, [] {
        DnsLibrary lib;
        StandIn s;
        if (!lib.Open(TVX_DNS_LIBRARY) || !s.module) return;
        s.add("browse", "_webdav._tcp.", kAdd, 0, "Phone A", 0);
        ScriptTwoHosts(s);
        auto throwBrowse = [](void*, int, const char*, const char*, MYDNS_BROWSE_RESULT*) {
            throw std::runtime_error("from the browse callback");
        };
        // The return type is spelled out because the body never returns: it would be deduced as
        // void, and the lambda would not convert to the callback's pointer type.
        auto throwResolve = [](void*, int, const char*, const char*, const char*, MYDNS_RESOLVED_ADDR*) -> int {
            throw std::runtime_error("from the resolve callback");
        };
        EXPECT_THROW(lib.browse(0, "_webdav._tcp.", "local.", 10, throwBrowse, nullptr), std::runtime_error);
        EXPECT_THROW(lib.resolveC(0, "Team share", "_webdav._tcp.", "local.", 10, throwResolve, nullptr),
                     std::runtime_error);
        // One browse, one resolve and the queries of two hosts: 4 references, all freed although
        // both callbacks threw.
        s.ExpectAllFreedOnce(4);
    }), 0);
}
