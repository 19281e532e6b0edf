/*
 * Answers the Windows adapter queries on Linux: it gathers interface data from getifaddrs,
 * /proc/net/dev and /sys/class/net and packs it as linked records into the caller's buffer.
 * ListInterfaces merges the sources into one list, which LayOutInfo turns into IPv4-only records
 * and LayOutAddresses into records for both address families. Fill runs the chosen layout twice
 * over the same list, first without a buffer to learn the size, then to write. Both runs must
 * therefore request the same pieces in the same order. No interface data is kept between queries.
 */
#include "platform/iphlpapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

struct Address {
    int family = 0;
    sockaddr_storage address{};
    // Bytes of the address in use; the size depends on the family, and PlaceAddress copies exactly
    // this many.
    socklen_t length = 0;
    unsigned prefixLength = 0;
};

struct Interface {
    std::string name;
    std::string alias;
    unsigned index = 0;
    unsigned hardwareType = 0;   // ARPHRD_*
    BYTE mac[8]{};
    unsigned macLength = 0;
    unsigned mtu = 0;
    bool up = false;
    // Set only when operstate reads "up" or "down". It decides whether an interface that is not up
    // is reported as down or as unknown.
    bool knownState = false;
    std::vector<Address> addresses;
};

// Gives the first line of the sysfs item, or an empty string when it cannot be read; strtoul then
// makes 0 of it.
std::string ReadSysText(const std::string& name, const char* item)
{
    std::ifstream in("/sys/class/net/" + name + "/" + item);
    std::string line;
    std::getline(in, line);
    return line;
}

unsigned PrefixLength(const sockaddr* mask, int family)
{
    if (!mask) return family == AF_INET ? 32 : 128;
    const BYTE* b;
    size_t n;
    if (family == AF_INET) {
        b = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        n = 4;
    } else {
        b = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        n = 16;
    }
    unsigned bits = 0;
    for (size_t i = 0; i < n; ++i) bits += static_cast<unsigned>(__builtin_popcount(b[i]));
    return bits;
}

std::vector<Interface> ListInterfaces()
{
    // getifaddrs yields an entry per address, so an interface can turn up several times; keying by
    // name collects its entries in one Interface.
    std::map<std::string, Interface> byName;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* p = list; p; p = p->ifa_next) {
            if (!p->ifa_name) continue;
            Interface& it = byName[p->ifa_name];
            it.name = p->ifa_name;
            it.up = (p->ifa_flags & IFF_UP) != 0;
            // An entry without an address still had to register the name and the flags above.
            if (!p->ifa_addr) continue;
            const int family = p->ifa_addr->sa_family;
            if (family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
                it.hardwareType = ll->sll_hatype;
                // Both sll_addr and mac hold 8 bytes, while sll_halen may announce a longer
                // hardware address.
                it.macLength = std::min<unsigned>(ll->sll_halen, 8);
                std::memcpy(it.mac, ll->sll_addr, it.macLength);
            } else if (family == AF_INET || family == AF_INET6) {
                Address a;
                a.family = family;
                a.length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                std::memcpy(&a.address, p->ifa_addr, a.length);
                a.prefixLength = PrefixLength(p->ifa_netmask, family);
                it.addresses.push_back(a);
            }
        }
        freeifaddrs(list);
    }
    // Interfaces without any address still are adapters.
    if (FILE* f = std::fopen("/proc/net/dev", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            char* colon = std::strchr(line, ':');
            // The header lines of /proc/net/dev have no colon; in the others it ends the interface
            // name, which is padded with spaces on the left.
            if (!colon) continue;
            *colon = 0;
            char* name = line;
            while (*name == ' ') ++name;
            // Only names getifaddrs did not deliver are added. They start with no addresses and
            // with up false.
            if (*name && !byName.count(name)) byName[name].name = name;
        }
        std::fclose(f);
    }
    std::vector<Interface> result;
    for (auto& [name, it] : byName) {
        it.index = if_nametoindex(name.c_str());
        it.alias = ReadSysText(name, "ifalias");
        const std::string mtu = ReadSysText(name, "mtu");
        it.mtu = static_cast<unsigned>(std::strtoul(mtu.c_str(), nullptr, 10));
        // Zero means that no AF_PACKET entry supplied the type.
        if (!it.hardwareType) it.hardwareType = static_cast<unsigned>(std::strtoul(ReadSysText(name, "type").c_str(), nullptr, 10));
        const std::string state = ReadSysText(name, "operstate");
        it.knownState = state == "up" || state == "down";
        // IFF_UP only tells that the interface is enabled; one without a carrier can have it set
        // and still be down.
        if (state == "down") it.up = false;
        if (it.macLength == 0) {
            const std::string text = ReadSysText(name, "address");
            unsigned v[8];
            // The result is the number of bytes parsed: "02:42:ac:11:00:02" gives 6. Empty text
            // gives a negative result, hence the n > 0 test below.
            const int n = std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", v, v + 1, v + 2, v + 3, v + 4, v + 5,
                                      v + 6, v + 7);
            for (int i = 0; i < n && i < 8; ++i) it.mac[i] = static_cast<BYTE>(v[i]);
            it.macLength = n > 0 ? static_cast<unsigned>(n) : 0;
        }
        bool allZero = true;
        for (unsigned i = 0; i < it.macLength; ++i) allZero = allZero && it.mac[i] == 0;
        // An address of zeros only, as the loopback interface has, is reported as no hardware
        // address.
        if (allZero) it.macLength = 0;
        result.push_back(std::move(it));
    }
    // The map yields name order; callers get the interfaces by index instead. An index that could
    // not be found is 0 and sorts first.
    std::sort(result.begin(), result.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return result;
}

constexpr unsigned kArphrdLoopback = 772;
constexpr unsigned kArphrdEther = 1;

// Places records in the caller's buffer; a dry run (no buffer) only counts.
class Arena {
public:
    // With a null base, Take returns null but advances m_used just as a real run does. Layout code
    // must therefore call Take unconditionally and test the pointer only before writing through
    // it.
    explicit Arena(BYTE* base) : m_base(base) {}
    template <class T>
    T* Take(size_t bytes = sizeof(T))
    {
        // Rounds the offset up so that any record type may follow a string. With an alignment of
        // 16, a 5-byte string at offset 0 puts the next piece at (5 + 15) & ~15 = 16. The offset
        // is relative to the base, so the pointers are only as aligned as the caller's buffer.
        m_used = (m_used + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        T* p = m_base ? reinterpret_cast<T*>(m_base + m_used) : nullptr;
        // Zeroing leaves the Next pointers null, so the last record of a chain ends it without
        // further work.
        if (p) std::memset(static_cast<void*>(p), 0, bytes);
        m_used += bytes;
        return p;
    }
    size_t Used() const { return m_used; }

private:
    BYTE* m_base;
    size_t m_used = 0;
};

// Cuts text that does not fit and still terminates it, as snprintf does.
void CopyName(char* out, size_t size, const std::string& text)
{
    std::snprintf(out, size, "%s", text.c_str());
}

void AddressText(const Address& a, char out[16], bool mask)
{
    in_addr v = reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr;
    // A prefix of 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00, that is 255.255.255.0. Prefix 0 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    if (mask) v.s_addr = a.prefixLength ? htonl(0xFFFFFFFFu << (32 - a.prefixLength)) : 0;
    inet_ntop(AF_INET, &v, out, 16);
}

// Loopback interfaces and those without an IPv4 address are left out. If none remains the size is
// 0, which Fill reports as ERROR_NO_DATA.
size_t LayOutInfo(const std::vector<Interface>& list, BYTE* base)
{
    Arena arena(base);
    IP_ADAPTER_INFO* previous = nullptr;
    for (const Interface& it : list) {
        if (it.hardwareType == kArphrdLoopback) continue;
        std::vector<const Address*> v4;
        for (const Address& a : it.addresses)
            if (a.family == AF_INET) v4.push_back(&a);
        if (v4.empty()) continue;
        auto* info = arena.Take<IP_ADAPTER_INFO>();
        IP_ADDR_STRING* tail = nullptr;
        // The first address lives inside the adapter record itself; only the further ones need
        // records of their own, chained behind it in list order.
        for (size_t k = 1; k < v4.size(); ++k) {
            auto* extra = arena.Take<IP_ADDR_STRING>();
            if (!extra) continue;
            AddressText(*v4[k], extra->IpAddress.String, false);
            AddressText(*v4[k], extra->IpMask.String, true);
            (tail ? tail->Next : info->IpAddressList.Next) = extra;
            tail = extra;
        }
        if (!info) continue;
        info->ComboIndex = it.index;
        info->Index = it.index;
        CopyName(info->AdapterName, sizeof info->AdapterName, it.name);
        CopyName(info->Description, sizeof info->Description, it.alias.empty() ? it.name : it.alias);
        info->AddressLength = it.macLength;
        std::memcpy(info->Address, it.mac, sizeof info->Address);
        info->Type = it.hardwareType == kArphrdEther ? MIB_IF_TYPE_ETHERNET : MIB_IF_TYPE_OTHER;
        AddressText(*v4[0], info->IpAddressList.IpAddress.String, false);
        AddressText(*v4[0], info->IpAddressList.IpMask.String, true);
        if (previous) previous->Next = info;
        previous = info;
    }
    return arena.Used();
}

WCHAR* PlaceWide(Arena& arena, const std::string& text)
{
    const std::u16string w = WideFromUtf8(text);
    WCHAR* p = arena.Take<WCHAR>((w.size() + 1) * sizeof(WCHAR));
    if (p) std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    return p;
}

// Copies the address and clears its bits from clearFrom on, which turns a host address into its
// network prefix; ~0u keeps it whole. Returns null on the sizing run, after the space has been
// counted.
sockaddr* PlaceAddress(Arena& arena, const Address& a, unsigned clearFrom)
{
    auto* p = arena.Take<sockaddr>(a.length);
    if (!p) return nullptr;
    std::memcpy(p, &a.address, a.length);
    if (clearFrom != ~0u) {
        BYTE* bytes;
        unsigned total;
        if (a.family == AF_INET) {
            bytes = reinterpret_cast<BYTE*>(&reinterpret_cast<sockaddr_in*>(p)->sin_addr);
            total = 32;
        } else {
            bytes = reinterpret_cast<BYTE*>(&reinterpret_cast<sockaddr_in6*>(p)->sin6_addr);
            total = 128;
        }
        for (unsigned bit = clearFrom; bit < total; ++bit) bytes[bit / 8] &= static_cast<BYTE>(~(0x80u >> (bit % 8)));
    }
    return p;
}

// Each interface gets a record, loopback included, even if none of its addresses match the family.
// The family and flags only select which address and prefix records hang from it.
size_t LayOutAddresses(const std::vector<Interface>& list, ULONG family, ULONG flags, BYTE* base)
{
    Arena arena(base);
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const Interface& it : list) {
        auto* ad = arena.Take<IP_ADAPTER_ADDRESSES>();
        char* name = arena.Take<char>(it.name.size() + 1);
        if (name) std::memcpy(name, it.name.c_str(), it.name.size() + 1);
        WCHAR* suffix = PlaceWide(arena, "");
        WCHAR* description = PlaceWide(arena, it.name);
        WCHAR* friendly = PlaceWide(arena, it.alias.empty() ? it.name : it.alias);
        IP_ADAPTER_UNICAST_ADDRESS* lastUnicast = nullptr;
        IP_ADAPTER_PREFIX* lastPrefix = nullptr;
        // The chain heads are kept in locals and stored in the adapter record after the loop,
        // since on the sizing run there is no record to hold them.
        IP_ADAPTER_UNICAST_ADDRESS* firstUnicast = nullptr;
        IP_ADAPTER_PREFIX* firstPrefix = nullptr;
        for (const Address& a : it.addresses) {
            if (family != AF_UNSPEC && static_cast<ULONG>(a.family) != family) continue;
            if (!(flags & GAA_FLAG_SKIP_UNICAST)) {
                auto* u = arena.Take<IP_ADAPTER_UNICAST_ADDRESS>();
                sockaddr* sa = PlaceAddress(arena, a, ~0u);
                if (u) {
                    u->Length = sizeof *u;
                    u->Address = {sa, static_cast<INT>(a.length)};
                    u->OnLinkPrefixLength = static_cast<BYTE>(a.prefixLength);
                    (lastUnicast ? lastUnicast->Next : firstUnicast) = u;
                    lastUnicast = u;
                }
            }
            if (flags & GAA_FLAG_INCLUDE_PREFIX) {
                auto* pr = arena.Take<IP_ADAPTER_PREFIX>();
                sockaddr* sa = PlaceAddress(arena, a, a.prefixLength);
                if (pr) {
                    pr->Length = sizeof *pr;
                    pr->Address = {sa, static_cast<INT>(a.length)};
                    pr->PrefixLength = a.prefixLength;
                    (lastPrefix ? lastPrefix->Next : firstPrefix) = pr;
                    lastPrefix = pr;
                }
            }
        }
        // On the sizing run everything has been counted by now, and there is nothing to fill in.
        if (!ad) continue;
        ad->Length = sizeof *ad;
        ad->IfIndex = it.index;
        ad->AdapterName = name;
        ad->FirstUnicastAddress = firstUnicast;
        ad->DnsSuffix = suffix;
        ad->Description = description;
        ad->FriendlyName = friendly;
        std::memcpy(ad->PhysicalAddress, it.mac, sizeof ad->PhysicalAddress);
        ad->PhysicalAddressLength = it.macLength;
        ad->Mtu = it.mtu;
        ad->IfType = it.hardwareType == kArphrdLoopback ? IF_TYPE_SOFTWARE_LOOPBACK
                     : it.hardwareType == kArphrdEther  ? IF_TYPE_ETHERNET_CSMACD
                                                        : IF_TYPE_OTHER;
        // An enabled interface whose operstate is "unknown" counts as up; a disabled one with that
        // state is reported as unknown.
        ad->OperStatus = it.up ? IfOperStatusUp : it.knownState ? IfOperStatusDown : IfOperStatusUnknown;
        ad->FirstPrefix = firstPrefix;
        if (previous) previous->Next = ad;
        previous = ad;
    }
    return arena.Used();
}

// The size is written only on ERROR_BUFFER_OVERFLOW, when the buffer is null or too small. A
// caller then retries with that size, but the retry lists the interfaces anew and may need more
// again.
template <class Layout>
ULONG Fill(void* buffer, ULONG* size, Layout layout)
{
    if (!size) return ERROR_INVALID_PARAMETER;
    const size_t needed = layout(nullptr);
    if (needed == 0) return ERROR_NO_DATA;
    if (!buffer || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    layout(static_cast<BYTE*>(buffer));
    return ERROR_SUCCESS;
}

} // namespace

ULONG GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size)
{
    const std::vector<Interface> list = ListInterfaces();
    return Fill(info, size, [&](BYTE* base) { return LayOutInfo(list, base); });
}

ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void*, IP_ADAPTER_ADDRESSES* addresses, ULONG* size)
{
    // Refused before the system is queried; the family test in LayOutAddresses relies on one of
    // these three values.
    if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return ERROR_INVALID_PARAMETER;
    const std::vector<Interface> list = ListInterfaces();
    return Fill(addresses, size, [&](BYTE* base) { return LayOutAddresses(list, family, flags, base); });
}
