/*
 * Checks the adapter list of CLocNet and the text made by SockaddrToText, taking much of the
 * expected data from the running kernel instead of fixed values. KernelIPv6 turns
 * /proc/net/if_inet6 into a map from interface name to address texts, and both CLocNet tests
 * consult it before they judge an IPv6 address. Lookups by index, name and MAC are held against
 * each other, so they must agree on one adapter. The SockaddrToText test builds its addresses by
 * hand and needs no adapter.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "foundation/LocNet.h"

namespace {

// The kernel's own list of IPv6 host addresses per interface.
std::map<std::string, std::set<std::string>> KernelIPv6()
{
    std::map<std::string, std::set<std::string>> result;
    std::ifstream in("/proc/net/if_inet6");
    std::string hex, index, prefix, scope, flags, name;
    while (in >> hex >> index >> prefix >> scope >> flags >> name) {
        in6_addr a{};
        // The kernel writes an address as 32 hex digits without colons, so byte i is at characters
        // 2i and 2i+1; for ::1 only characters 30 and 31 are not both zero.
        for (int i = 0; i < 16; ++i) a.s6_addr[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        char text[64];
        inet_ntop(AF_INET6, &a, text, sizeof text);
        result[name].insert(text);
    }
    return result;
}

} // namespace

TEST(CLocNet, ListsLoopbackWithItsAddresses)
{
    CLocNet net;
    ASSERT_GT(net.GetCount(), 0);
    char text[64] = "";
    ASSERT_EQ(1, net.GetAddressTextByName("lo", text, sizeof text, FALSE));
    EXPECT_STREQ("127.0.0.1", text);
    EXPECT_EQ(1, net.GetAddressTextByName("LO", text, sizeof text, FALSE)) << "names match ignoring case";
    EXPECT_EQ(htonl(0x7F000001u), net.GetIPv4ByName("lo"));
    // With IPv6 switched off the map has no entry for lo, and the check is skipped.
    if (KernelIPv6().count("lo")) {
        ASSERT_EQ(1, net.GetAddressTextByName("lo", text, sizeof text, TRUE));
        EXPECT_STREQ("::1", text);
    }
    char small[5];
    ASSERT_EQ(1, net.GetAddressTextByName("lo", small, sizeof small, FALSE));
    EXPECT_STREQ("127.", small);
    EXPECT_EQ(0, net.GetAddressTextByName("no-such-adapter", text, sizeof text, FALSE));
    EXPECT_EQ(0u, net.GetIPv4ByName("no-such-adapter"));
}

TEST(CLocNet, EachAdapterOnceWithHostAddressesNotPrefixes)
{
    CLocNet net;
    const auto kernel = KernelIPv6();
    std::set<std::string> names;
    for (int i = 0; i < net.GetCount(); ++i) {
        tgIFNETINFO item;
        ASSERT_TRUE(net.GetAt(i, item));
        EXPECT_TRUE(names.insert(item.szName).second) << "listed twice: " << item.szName;
        if (item.szIPv6[0]) {
            std::string text = item.szIPv6;
            // A zone suffix such as %eth0 is absent from the kernel's list; without one, find
            // gives npos and the whole text stays.
            text = text.substr(0, text.find('%'));
            ASSERT_TRUE(kernel.count(item.szName)) << item.szName;
            EXPECT_TRUE(kernel.at(item.szName).count(text)) << item.szName << " " << text << " is no host address";
        }
        // The MAC answers for the same adapter.
        if (item.wMacLength) {
            char byMac[64] = "", byName[64] = "";
            const int a = net.GetAddressTextByMac(item.abMac, item.wMacLength, byMac, sizeof byMac, FALSE);
            const int b = net.GetAddressTextByName(item.szName, byName, sizeof byName, FALSE);
            EXPECT_EQ(b, a);
            EXPECT_STREQ(byName, byMac);
            EXPECT_EQ(item.dwIPv4, net.GetIPv4ByMac(item.abMac, item.wMacLength));
            // A shorter MAC never matches.
            EXPECT_EQ(0u, net.GetIPv4ByMac(item.abMac, item.wMacLength - 1));
        }
    }
    std::ifstream dev("/proc/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        // The two heading lines hold no colon, which is how they are told from adapter rows.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        EXPECT_TRUE(names.count(name)) << "adapter missing: " << name;
    }
    // An empty name is the first adapter.
    tgIFNETINFO first;
    ASSERT_TRUE(net.GetAt(0, first));
    EXPECT_EQ(first.dwIPv4, net.GetIPv4ByName(""));
}

TEST(SockaddrToText, NumericHostPortAndZone)
{
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(2121);
    inet_pton(AF_INET6, "fe80::1", &a6.sin6_addr);
    a6.sin6_scope_id = 1;   // lo
    char text[128];
    uint16_t port = 0;
    // The last argument decides about the zone: FALSE keeps the part from '%' on, TRUE leaves the
    // bare address.
    ASSERT_EQ(1, SockaddrToText(reinterpret_cast<sockaddr*>(&a6), sizeof a6, text, sizeof text, &port, FALSE));
    EXPECT_EQ(2121, port);
    EXPECT_NE(nullptr, std::strchr(text, '%'));
    ASSERT_EQ(1, SockaddrToText(reinterpret_cast<sockaddr*>(&a6), sizeof a6, text, sizeof text, &port, TRUE));
    EXPECT_STREQ("fe80::1", text);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(80);
    a4.sin_addr.s_addr = htonl(0xC0000201u);
    ASSERT_EQ(1, SockaddrToText(reinterpret_cast<sockaddr*>(&a4), sizeof a4, text, sizeof text, &port, TRUE));
    EXPECT_STREQ("192.0.2.1", text);
    EXPECT_EQ(80, port);
    EXPECT_EQ(0, SockaddrToText(nullptr, 0, text, sizeof text, &port, FALSE));
}
