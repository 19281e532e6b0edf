#include "foundation/NetAddress.h"

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/winsock.h"
#include "platform/wstr.h"

namespace {

template <class C>
size_t Length(const C* s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int HexValue(unsigned c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Reads colon-separated groups of 1-4 hexadecimal digits; an empty group
// (a lone ':' at either end or "::") fails. An empty text has no groups.
template <class C>
bool ReadGroups(const C* s, size_t n, uint16_t* groups, int& count, int maximum)
{
    count = 0;
    if (n == 0) return true;
    size_t i = 0;
    while (true) {
        uint32_t value = 0;
        size_t digits = 0;
        while (i < n && s[i] != ':') {
            const int h = HexValue(static_cast<unsigned>(s[i]));
            if (h < 0 || ++digits > 4) return false;
            value = (value << 4) | static_cast<uint32_t>(h);
            ++i;
        }
        if (digits == 0 || count >= maximum) return false;
        groups[count++] = static_cast<uint16_t>(value);
        if (i == n) return true;
        ++i;   // the ':'
        if (i == n) return false;
    }
}

// The eight groups of an IPv6 text, after brackets and zone are removed.
template <class C>
bool ParseIPv6(const C* text, uint16_t out[8])
{
    if (!text || !*text) return false;
    const C* s = text;
    size_t n = Length(text);
    if (s[0] == '[') {
        if (n < 2 || s[n - 1] != ']') return false;
        ++s;
        n -= 2;
    }
    for (size_t k = n; k-- > 0;)
        if (s[k] == '%') {
            n = k;
            break;
        }
    if (n < 2 || n > 39) return false;
    size_t gap = n;
    for (size_t k = 0; k + 1 < n; ++k)
        if (s[k] == ':' && s[k + 1] == ':') {
            if (gap != n) return false;            // a second "::"
            if (k + 2 < n && s[k + 2] == ':') return false;   // ":::"
            gap = k;
        }
    uint16_t left[8], right[8];
    int nl = 0, nr = 0;
    if (gap == n) {
        if (!ReadGroups(s, n, left, nl, 8) || nl != 8) return false;
        std::memcpy(out, left, sizeof(left));
        return true;
    }
    if (!ReadGroups(s, gap, left, nl, 7) || !ReadGroups(s + gap + 2, n - gap - 2, right, nr, 7)) return false;
    if (nl + nr > 7) return false;   // "::" stands for at least one group
    for (int k = 0; k < 8; ++k) out[k] = 0;
    for (int k = 0; k < nl; ++k) out[k] = left[k];
    for (int k = 0; k < nr; ++k) out[8 - nr + k] = right[k];
    return true;
}

std::string Ipv6Text(const uint16_t g[8])
{
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (int k = 0; k < 8; ++k) {
        if (k) t.push_back(':');
        for (int shift = 12; shift >= 0; shift -= 4) t.push_back(kHex[(g[k] >> shift) & 0xF]);
    }
    return t;
}

// Dotted IPv4 with four non-empty decimal parts of at most 255 each and a
// first part other than 0; leading zeros are allowed.
template <class C>
bool ParseDotted(const C* s, uint32_t& value)
{
    if (!s || !*s) return false;
    uint32_t parts[4];
    int count = 0;
    uint32_t part = 0;
    size_t digits = 0;
    for (size_t i = 0;; ++i) {
        const C c = s[i];
        if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<uint32_t>(c - '0');
            if (part > 255) return false;
            ++digits;
        } else if (c == '.' || c == 0) {
            if (digits == 0 || count == 4) return false;
            parts[count++] = part;
            part = 0;
            digits = 0;
            if (c == 0) break;
        } else {
            return false;
        }
    }
    if (count != 4 || parts[0] == 0) return false;
    value = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return true;
}

template <class C>
int Kind(const C* text)
{
    if (!text || !*text) return kIpNotAddress;
    uint16_t g[8];
    if (ParseIPv6(text, g)) return kIpV6;
    uint32_t v;
    return ParseDotted(text, v) ? kIpV4Dotted : kIpNotAddress;
}

template <class C>
bool IsPublic(const C* text)
{
    if (!text || !*text) return false;
    uint32_t v;
    if (ParseDotted(text, v)) return IsPublicIPv4(v);
    uint16_t g[8];
    if (!ParseIPv6(text, g)) return false;
    bool zeroHead = true;
    for (int k = 0; k < 5; ++k) zeroHead = zeroHead && g[k] == 0;
    if (zeroHead && g[5] == 0 && g[6] == 0 && (g[7] == 0 || g[7] == 1)) return false;
    if (zeroHead && g[5] == 0xFFFF) return IsPublicIPv4((static_cast<uint32_t>(g[6]) << 16) | g[7]);
    const unsigned top = g[0] >> 8;
    if (top == 0xFC || top == 0xFD) return false;
    if ((g[0] & 0xFFC0) == 0xFE80) return false;
    return true;
}

} // namespace

int IpAddressKindA(const char* text) { return Kind(text); }
int IpAddressKindW(const WCHAR* text) { return Kind(text); }

void NormalizeIPv6A(const char* text, CMString& out)
{
    uint16_t g[8];
    if (!ParseIPv6(text, g)) {
        out.Empty();
        return;
    }
    out.SetText(Ipv6Text(g).c_str());
}

void NormalizeIPv6W(const WCHAR* text, CWString& out)
{
    uint16_t g[8];
    if (!ParseIPv6(text, g)) {
        out.Empty();
        return;
    }
    const std::string t = Ipv6Text(g);
    const std::u16string w(t.begin(), t.end());
    out.SetText(w.c_str());
}

bool IsPublicAddressA(const char* text) { return IsPublic(text); }
bool IsPublicAddressW(const WCHAR* text) { return IsPublic(text); }

bool IsPublicIPv4(uint32_t a)
{
    const uint32_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
    if (b0 == 127 || b0 == 10) return false;
    if ((b0 == 192 && b1 == 168) || (b0 == 169 && b1 == 254)) return false;
    if (b0 == 172 && b1 >= 16 && b1 <= 31) return false;
    return true;
}

int FormatIPv4A(uint32_t a, char* buffer, int size)
{
    if (!buffer || size <= 0) return -1;
    return StrPrintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                     a & 0xFF);
}

int FormatIPv4W(uint32_t a, WCHAR* buffer, int size)
{
    if (!buffer || size <= 0) return -1;
    return WcsPrintf(buffer, static_cast<size_t>(size), u"%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF,
                     (a >> 8) & 0xFF, a & 0xFF);
}

uint32_t ResolveIPv4A(const char* text)
{
    if (!text || !*text) return kNoIPv4;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kNoIPv4;
    uint32_t result = kNoIPv4;
    in_addr numeric{};
    if (inet_pton(AF_INET, text, &numeric) == 1) {
        result = ntohl(numeric.s_addr);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(text, nullptr, &hints, &found) == 0) {
            for (addrinfo* p = found; p; p = p->ai_next)
                if (p->ai_family == AF_INET && p->ai_addr) {
                    result = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
                    break;
                }
            freeaddrinfo(found);
        }
    }
    WSACleanup();
    return result;
}

uint32_t ResolveIPv4W(const WCHAR* text)
{
    if (!text || !*text) return kNoIPv4;
    const std::string narrow = NarrowFromWide(CP_ACP, std::u16string_view(text));
    return ResolveIPv4A(narrow.c_str());
}
