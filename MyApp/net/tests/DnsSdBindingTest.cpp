// The DNS-SD binding: no library, a library with two of the four exports,
// and a full stand-in library that answers browse and resolve.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>
#include <vector>

#include "net/DnsSdBinding.h"
#include "support/TempDir.h"

namespace {

struct Found {
    std::vector<std::string> names;
    int error = 1;
};

void OnBrowse(void* context, int error, const char* type, const char*, MYDNS_BROWSE_RESULT* first)
{
    auto* found = static_cast<Found*>(context);
    found->error = error;
    for (MYDNS_BROWSE_RESULT* r = first; r; r = r->next) found->names.push_back(std::string(r->name) + "|" + type);
}

int CallsOf(const char* path)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    auto calls = reinterpret_cast<int (*)()>(dlsym(h, "TestDnsCalls"));
    int n = calls ? calls() : -1;
    dlclose(h);
    return n;
}

class DnsSdBinding : public ::testing::Test {
protected:
    void TearDown() override { SetDnsModulePath(""); }
};

}  // namespace

TEST_F(DnsSdBinding, MissingLibraryGivesMinusOneAndIsTriedAgain)
{
    TempDir dir;
    const std::string path = dir.Join("libTarvenixDNS.so");
    SetDnsModulePath(path);
    DnsModuleBinding b;
    ClearDnsModule(&b);
    Found found;
    EXPECT_EQ(BrowseDnsServices(&b, 0, "_webdav._tcp.", "local.", 10, OnBrowse, &found), -1);
    MYDNS_RESOLVED_ADDR* list = reinterpret_cast<MYDNS_RESOLVED_ADDR*>(1);
    EXPECT_EQ(ResolveDnsService(&b, 0, "x", "_webdav._tcp.", "local.", 10, &list), -1);
    EXPECT_EQ(list, nullptr);
    FreeResolvedDnsAddr(&b, nullptr);
    EXPECT_EQ(b.module, nullptr);
    // The library appears: the next call binds it.
    ASSERT_EQ(symlink(TVX_TEST_DNS_FULL, path.c_str()), 0);
    EXPECT_EQ(BrowseDnsServices(&b, 0, "_webdav._tcp.", "local.", 10, OnBrowse, &found), 0);
    EXPECT_EQ(found.names.size(), 2u);
    UnloadDnsModule(&b);
    UnloadDnsModule(&b);   // nothing loaded: nothing happens
    EXPECT_EQ(b.browse, nullptr);
}

TEST_F(DnsSdBinding, PartialLibraryBindsNothingAndCallsNothing)
{
    SetDnsModulePath(TVX_TEST_DNS_PARTIAL);
    DnsModuleBinding b;
    ClearDnsModule(&b);
    EXPECT_EQ(LoadDnsModule(&b), 0);
    EXPECT_EQ(b.module, nullptr);
    EXPECT_EQ(b.browse, nullptr);
    EXPECT_EQ(b.freeResolvedAddr, nullptr);
    Found found;
    EXPECT_EQ(BrowseDnsServices(&b, 0, "_webdav._tcp.", "local.", 10, OnBrowse, &found), -1);
    MYDNS_RESOLVED_ADDR* list = nullptr;
    EXPECT_EQ(ResolveDnsService(&b, 0, "Team share", "_webdav._tcp.", "local.", 10, &list), -1);
    FreeResolvedDnsAddr(&b, nullptr);
    EXPECT_TRUE(found.names.empty());
    // Unloaded again, so nothing of it was called.
    EXPECT_EQ(CallsOf(TVX_TEST_DNS_PARTIAL), -1);
}

TEST_F(DnsSdBinding, FullLibraryBrowsesAndResolves)
{
    SetDnsModulePath(TVX_TEST_DNS_FULL);
    DnsModuleBinding b;
    ClearDnsModule(&b);
    ASSERT_EQ(LoadDnsModule(&b), 1);
    EXPECT_EQ(LoadDnsModule(&b), 1);
    Found found;
    EXPECT_EQ(BrowseDnsServices(&b, 0, "_webdavs._tcp.", "local.", 10, OnBrowse, &found), 0);
    EXPECT_EQ(found.error, 0);
    EXPECT_EQ(found.names, (std::vector<std::string>{"Team share|_webdavs._tcp.", "Files on nas|_webdavs._tcp."}));

    MYDNS_RESOLVED_ADDR* list = nullptr;
    ASSERT_EQ(ResolveDnsService(&b, 0, "Team share", "_webdav._tcp.", "local.", 10, &list), 0);
    std::vector<std::string> v4;
    for (MYDNS_RESOLVED_ADDR* e = list; e; e = e->next) {
        std::string address;
        uint16_t port = 0;
        if (DnsResolvedIpv4(e, address, port)) v4.push_back(address + ":" + std::to_string(port));
    }
    EXPECT_EQ(v4, std::vector<std::string>{"192.168.17.20:8080"});
    FreeResolvedDnsAddr(&b, list);
    EXPECT_EQ(ResolveDnsService(&b, 0, "Unknown", "_webdav._tcp.", "local.", 10, &list), -65568);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CallsOf(TVX_TEST_DNS_FULL), 4);
    UnloadDnsModule(&b);
}
