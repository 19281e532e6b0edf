// The binding with the real DNS-SD library from the program folder,
// against avahi-daemon (the fixture's): what avahi-publish announces is
// browsed, and resolved to IPv4 text and a host-order port.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/PathUtils.h"
#include "net/DnsSdBinding.h"
#include "platform/codepage.h"
#include "support/AvahiServer.h"

namespace {

struct Found {
    std::vector<std::string> names;
    int calls = 0;
    int error = 1;
};

void OnBrowse(void* context, int error, const char*, const char*, MYDNS_BROWSE_RESULT* first)
{
    auto* found = static_cast<Found*>(context);
    ++found->calls;
    found->error = error;
    for (MYDNS_BROWSE_RESULT* r = first; r; r = r->next) found->names.push_back(std::string(r->name) + "|" + r->type);
}

}  // namespace

TEST(DnsSdBindingAvahi, TheProgramFoldersLibraryBrowsesAndResolves)
{
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    AvahiServer avahi;
    ASSERT_TRUE(avahi.Error().empty()) << avahi.Error() << "\n" << avahi.Log();
    ASSERT_GE(avahi.Publish({"-s", "test", "_webdav._tcp", "8080"}), 0) << avahi.Error();
    SetDnsModulePath("");
    DnsModuleBinding b;
    ClearDnsModule(&b);
    ASSERT_EQ(LoadDnsModule(&b), 1);
    // Bound from the program folder, the library that build puts there.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(b.browse), &info), 0);
    WCHAR folder[MAX_PATH];
    ASSERT_TRUE(GetProgramFolder(folder, MAX_PATH));
    EXPECT_EQ(std::string(info.dli_fname), Utf8FromWide(folder) + kDnsModuleName);

    Found found;
    EXPECT_EQ(BrowseDnsServices(&b, 0, "_webdav._tcp.", "local.", 10, OnBrowse, &found), 0);
    EXPECT_EQ(found.calls, 1);
    EXPECT_EQ(found.error, 0);
    EXPECT_EQ(found.names, std::vector<std::string>{"test|_webdav._tcp."});

    AvahiServer::Mounts mounts(avahi);
    ASSERT_TRUE(mounts.Entered());
    MYDNS_RESOLVED_ADDR* list = nullptr;
    ASSERT_EQ(ResolveDnsService(&b, 0, "test", "_webdav._tcp.", "local.", 10, &list), 0);
    std::vector<std::string> v4;
    for (MYDNS_RESOLVED_ADDR* e = list; e; e = e->next) {
        std::string address;
        uint16_t port = 0;
        if (DnsResolvedIpv4(e, address, port)) v4.push_back(address + ":" + std::to_string(port));
    }
    EXPECT_EQ(v4, std::vector<std::string>{"127.0.0.1:8080"});
    FreeResolvedDnsAddr(&b, list);
    UnloadDnsModule(&b);
}
