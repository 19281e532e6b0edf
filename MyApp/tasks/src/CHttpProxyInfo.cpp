/*
 * Holds the HTTP proxy settings of the program, keeps them in the registry under
 * HKEY_LOCAL_MACHINE, and converts between the stored proxy text and separate hosts and ports.
 * Loading walks the product keys in order, takes the first one with usable settings, lets the
 * system's proxy configuration override them when iProxyUse is 1, and writes settings found under
 * a later key back under kProductKey. The setters build text in the form that ParseProxySetting
 * reads. The three psz fields are owned heap strings, where null means no text, and no lock guards
 * the shared instance.
 */
#include "tasks/HttpProxyInfo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SettingsRegistry.h"
#include "foundation/NetAddress.h"
#include "platform/errors.h"
#include "platform/proxyconfig.h"
#include "platform/wstr.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"
#include "tasks/SettingsPassword.h"

namespace {

constexpr DWORD kMaxProxyTextBytes = 8192;

// Frees the old text before copying the new one, so text must not point into the field itself. A
// null text leaves the field null.
void Replace(WCHAR*& field, const WCHAR* text)
{
    std::free(field);
    field = text ? WcsDup(text) : nullptr;
}

// Null and empty text count as equal, and case is ignored.
bool SameText(const WCHAR* a, const WCHAR* b)
{
    return WcsICmp(a ? a : u"", b ? b : u"") == 0;
}

// A value that cannot be read clears the field, so no text from an earlier load survives.
void ReadText(HKEY key, const WCHAR* name, WCHAR*& field, bool* read = nullptr)
{
    std::u16string text;
    const bool ok = QuerySettingText(key, name, kMaxProxyTextBytes, &text);
    Replace(field, ok ? text.c_str() : nullptr);
    if (read) *read = ok;
}

std::u16string SubKey(const WCHAR* productKey)
{
    return std::u16string(productKey) + u"\\HttpProxy";
}

// One "host[:port]" part into host (16 units, cut) and port.
void ParseHostPort(std::u16string_view entry, WCHAR host[16], int* port)
{
    const size_t colon = entry.find(u':');
    CopyCut(host, 16, entry.substr(0, colon));
    if (colon == std::u16string_view::npos) return;
    // The view is not terminated at its end, so the digits are copied into a string before
    // conversion. Zero, negative or larger values such as 70000 leave the default port in place.
    std::u16string digits(entry.substr(colon + 1, 15));
    const long v = WcsToL(digits.c_str(), nullptr, 10);
    if (v > 0 && v <= 65535) *port = static_cast<int>(v);
}

std::u16string AddressText(DWORD a, int port)
{
    return WcsFormat(u"%u.%u.%u.%u:%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                     static_cast<unsigned>(port));
}

// Both 0 and all ones mean that no address is given; SetProxyHosts passes 0 for an empty host.
bool IsAddress(DWORD a) { return a != 0 && a != 0xFFFFFFFFu; }

} // namespace

CHttpProxyInfo::CHttpProxyInfo()
    : iProxyUse(1), iAuthentication(0), szUser{}, szPassword{}, bByPassLocal(1), bAutoDetect(0),
      pszSetting(nullptr), pszByPassBeginWith(nullptr), pszAutoConfigUrl(nullptr)
{
}

// The default constructor runs first because the assignment frees the old texts, which must
// therefore be null.
CHttpProxyInfo::CHttpProxyInfo(const CHttpProxyInfo& other) : CHttpProxyInfo()
{
    *this = other;
}

CHttpProxyInfo::~CHttpProxyInfo()
{
    std::free(pszSetting);
    std::free(pszByPassBeginWith);
    std::free(pszAutoConfigUrl);
    std::memset(szPassword, 0, sizeof szPassword);
}

CHttpProxyInfo& CHttpProxyInfo::operator=(const CHttpProxyInfo& other)
{
    // Without this check, Replace would free each text and then copy from the freed memory.
    if (this == &other) return *this;
    iProxyUse = other.iProxyUse;
    iAuthentication = other.iAuthentication;
    bByPassLocal = other.bByPassLocal;
    bAutoDetect = other.bAutoDetect;
    std::memcpy(szUser, other.szUser, sizeof szUser);
    std::memcpy(szPassword, other.szPassword, sizeof szPassword);
    Replace(pszSetting, other.pszSetting);
    Replace(pszByPassBeginWith, other.pszByPassBeginWith);
    Replace(pszAutoConfigUrl, other.pszAutoConfigUrl);
    return *this;
}

// User name and password must match exactly, while the three texts are compared through SameText.
int CHttpProxyInfo::IsEqual(const CHttpProxyInfo& o) const
{
    return iProxyUse == o.iProxyUse && iAuthentication == o.iAuthentication && bByPassLocal == o.bByPassLocal &&
           bAutoDetect == o.bAutoDetect && WcsCmp(szUser, o.szUser) == 0 && WcsCmp(szPassword, o.szPassword) == 0 &&
           SameText(pszSetting, o.pszSetting) && SameText(pszByPassBeginWith, o.pszByPassBeginWith) &&
           SameText(pszAutoConfigUrl, o.pszAutoConfigUrl);
}

CHttpProxyInfo& GetHttpProxyInfo()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static auto* proxy = new CHttpProxyInfo;
    return *proxy;
}

// Returns 1 when a proxy text was read or a password was decrypted, otherwise 0, even if other
// values were loaded. User name and password keep their previous contents when their values are
// missing.
int CHttpProxyInfo::LoadHttpProxySettings(CHttpProxyInfo* proxy)
{
    if (!proxy) return 0;
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, SubKey(keys[i]).c_str(), KEY_READ, &key) != ERROR_SUCCESS) continue;
        proxy->iProxyUse = 1;
        DWORD v = 0;
        // A key without this value does not count as holding settings, and the search goes on with
        // the next one. iProxyUse is then left at 1.
        if (!QuerySettingDword(key, u"HttpProxyUse", &v)) {
            RegCloseKey(key);
            continue;
        }
        proxy->iProxyUse = static_cast<int>(v);
        bool read = false;
        ReadText(key, u"HttpProxySetting", proxy->pszSetting, &read);
        int result = read ? 1 : 0;
        proxy->iAuthentication = QuerySettingDword(key, u"HttpProxyAuthentication", &v) ? static_cast<int>(v) : 0;
        std::u16string user;
        if (QuerySettingText(key, u"HttpProxyUser", 128, &user)) CopyCut(proxy->szUser, 64, user);
        std::vector<BYTE> cipher;
        std::vector<BYTE> plain;
        if (QuerySettingBytes(key, u"HttpProxyPass", 80, &cipher) &&
            DecryptSettingPassword(cipher.data(), static_cast<DWORD>(cipher.size()), &plain)) {
            std::u16string password;
            // The decrypted bytes are UTF-16 units, low byte first, so 41 00 gives "A". Reading
            // stops at a terminator, after 32 units, or before an odd last byte.
            for (size_t j = 0; j + 1 < plain.size() && password.size() < 32; j += 2) {
                const WCHAR c = static_cast<WCHAR>(plain[j] | (plain[j + 1] << 8));
                if (c == 0) break;
                password.push_back(c);
            }
            CopyCut(proxy->szPassword, 32, password);
            // The plain copies are overwritten before their memory is released.
            std::fill(password.begin(), password.end(), u'\0');
            std::fill(plain.begin(), plain.end(), 0);
            result = 1;
        }
        proxy->bByPassLocal = QuerySettingDword(key, u"HttpProxyByPassLocal", &v) ? static_cast<int>(v) : 1;
        ReadText(key, u"HttpProxyByPassBeginWith", proxy->pszByPassBeginWith);
        proxy->bAutoDetect = QuerySettingDword(key, u"HttpProxyAutoDetect", &v) ? static_cast<int>(v) : 1;
        ReadText(key, u"HttpProxyAutoConfigUrl", proxy->pszAutoConfigUrl);
        // The system's values replace the stored proxy, bypass and auto-configuration fields just
        // read. If the query fails the stored ones stay, and result is the same either way.
        if (proxy->iProxyUse == 1) LoadSystemProxy(proxy);
        RegCloseKey(key);
        // Settings from a later key are carried over to kProductKey, including any system values
        // taken just above. A failed save does not change the result.
        if (i > 0) SaveHttpProxySettings(proxy);
        return result;
    }
    return 0;
}

int CHttpProxyInfo::SaveHttpProxySettings(CHttpProxyInfo* proxy)
{
    if (!proxy) return 0;
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, SubKey(kProductKey).c_str());
    batch.AddDword(u"HttpProxyUse", static_cast<DWORD>(proxy->iProxyUse));
    batch.AddText(u"HttpProxySetting", proxy->pszSetting, true);
    batch.AddDword(u"HttpProxyAuthentication", static_cast<DWORD>(proxy->iAuthentication));
    batch.AddText(u"HttpProxyUser", proxy->szUser);
    // Room for 32 units and a terminator. The terminator is encrypted too, which lets the loader
    // find the end of the password.
    WCHAR password[33] = {};
    CopyCut(password, 33, std::u16string_view(proxy->szPassword, WcsLen(proxy->szPassword) < 32 ? WcsLen(proxy->szPassword) : 32));
    const std::vector<BYTE> cipher =
        EncryptSettingPassword(password, static_cast<DWORD>((WcsLen(password) + 1) * sizeof(WCHAR)), 82);
    std::memset(password, 0, sizeof password);
    batch.AddBinary(u"HttpProxyPass", cipher.data(), static_cast<DWORD>(cipher.size()));
    batch.AddDword(u"HttpProxyByPassLocal", static_cast<DWORD>(proxy->bByPassLocal));
    batch.AddText(u"HttpProxyByPassBeginWith", proxy->pszByPassBeginWith, true);
    batch.AddDword(u"HttpProxyAutoDetect", static_cast<DWORD>(proxy->bAutoDetect));
    batch.AddText(u"HttpProxyAutoConfigUrl", proxy->pszAutoConfigUrl, true);
    // The values are gathered in the batch first, and success depends on this write alone.
    return batch.Write(nullptr) == ERROR_SUCCESS ? 1 : 0;
}

// When the query fails the proxy is left untouched. User name, password and authentication kind
// are not part of the system configuration and stay as they are.
int CHttpProxyInfo::LoadSystemProxy(CHttpProxyInfo* proxy)
{
    if (!proxy) return 0;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return 0;
    proxy->iProxyUse = 1;
    proxy->bAutoDetect = config.fAutoDetect ? 1 : 0;
    // Replace makes its own copies, so the strings handed out by the query still have to be freed
    // below.
    Replace(proxy->pszSetting, config.lpszProxy);
    Replace(proxy->pszByPassBeginWith, config.lpszProxyBypass);
    // The "<local>" marker sets the flag and also remains in the bypass text.
    proxy->bByPassLocal = config.lpszProxyBypass && WcsIStr(config.lpszProxyBypass, u"<local>") ? 1 : 0;
    Replace(proxy->pszAutoConfigUrl, config.lpszAutoConfigUrl);
    std::free(config.lpszProxy);
    std::free(config.lpszProxyBypass);
    std::free(config.lpszAutoConfigUrl);
    return 1;
}

// Reads either one proxy for both protocols or a list by scheme, and always returns 1. Null text
// gives empty hosts with ports 80 and 443.
int ParseProxySetting(const WCHAR* text, WCHAR httpHost[16], int* httpPort, WCHAR httpsHost[16], int* httpsPort)
{
    httpHost[0] = 0;
    httpsHost[0] = 0;
    *httpPort = 80;
    *httpsPort = 443;
    if (!text) return 1;
    const std::u16string_view all(text);
    if (all.find(u'=') == std::u16string_view::npos) {
        const std::u16string_view entry = all.substr(0, all.find(u';'));
        ParseHostPort(entry, httpHost, httpPort);
        ParseHostPort(entry, httpsHost, httpsPort);
        return 1;
    }
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(u';', at);
        if (end == std::u16string_view::npos) end = all.size();
        const std::u16string_view entry = all.substr(at, end - at);
        const size_t eq = entry.find(u'=');
        if (eq != std::u16string_view::npos && eq <= 7) {
            const std::u16string scheme(entry.substr(0, eq));
            const std::u16string_view rest = entry.substr(eq + 1);
            if (WcsICmp(scheme.c_str(), u"http") == 0) ParseHostPort(rest, httpHost, httpPort);
            else if (WcsICmp(scheme.c_str(), u"https") == 0) ParseHostPort(rest, httpsHost, httpsPort);
        }
        at = end + 1;
    }
    return 1;
}

// A null proxy is read like an empty setting.
int CHttpProxyInfo::GetProxyServers(const CHttpProxyInfo* proxy, WCHAR httpHost[16], int* httpPort,
                                    WCHAR httpsHost[16], int* httpsPort)
{
    return ParseProxySetting(proxy ? proxy->pszSetting : nullptr, httpHost, httpPort, httpsHost, httpsPort);
}

// Keeps the flag and the "<local>" entry in the text in step. Only the value 1 asks for local
// bypass; other values remove the entry.
int CHttpProxyInfo::SetByPassList(CHttpProxyInfo* proxy, int byPassLocal, const WCHAR* text)
{
    proxy->bByPassLocal = byPassLocal;
    // The old list is freed before text is read, so text must not be the proxy's own list.
    std::free(proxy->pszByPassBeginWith);
    proxy->pszByPassBeginWith = nullptr;
    std::u16string list;
    if (!text || !text[0]) {
        if (byPassLocal != 1) return 1;
        list = u"<local>";
    } else if (byPassLocal == 1) {
        list = text;
        // "10.*" becomes "10.*;<local>", while a text that already contains the marker is kept as
        // given.
        if (!WcsIStr(text, u"<local>")) list += u";<local>";
    } else {
        // Local addresses are not to be bypassed: any "<local>" entry goes.
        const std::u16string_view all(text);
        size_t at = 0;
        while (at <= all.size()) {
            size_t end = all.find(u';', at);
            if (end == std::u16string_view::npos) end = all.size();
            const std::u16string entry(all.substr(at, end - at));
            // Entries are compared whole, ignoring case: "a;<local>;b" becomes "a;b".
            if (WcsICmp(entry.c_str(), u"<local>") != 0) {
                if (!list.empty()) list += u';';
                list += entry;
            }
            at = end + 1;
        }
        // When "<local>" was the only entry, the field stays null and the call still succeeds.
        if (list.empty()) return 1;
    }
    proxy->pszByPassBeginWith = WcsDup(list.c_str());
    return proxy->pszByPassBeginWith ? 1 : 0;
}

// A lone http address is written without a scheme, so ParseProxySetting later uses it for https as
// well. A lone https address gets "https=", which leaves http without a proxy. With neither, the
// setting is cleared and the call succeeds.
int CHttpProxyInfo::SetProxyServers(CHttpProxyInfo* proxy, DWORD httpAddress, int httpPort, DWORD httpsAddress,
                                    int httpsPort)
{
    std::free(proxy->pszSetting);
    proxy->pszSetting = nullptr;
    std::u16string text;
    if (IsAddress(httpAddress) && IsAddress(httpsAddress))
        text = u"http=" + AddressText(httpAddress, httpPort) + u";https=" + AddressText(httpsAddress, httpsPort);
    else if (IsAddress(httpAddress))
        text = AddressText(httpAddress, httpPort);
    else if (IsAddress(httpsAddress))
        text = u"https=" + AddressText(httpsAddress, httpsPort);
    else
        return 1;
    proxy->pszSetting = WcsDup(text.c_str());
    if (!proxy->pszSetting) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return 0;
    }
    return 1;
}

// Both names are resolved before anything is changed, so a failure leaves the old setting in
// place. The last error tells which host failed: -1 for http, -2 for https. What is stored is the
// resolved address, not the name.
int CHttpProxyInfo::SetProxyHosts(CHttpProxyInfo* proxy, const WCHAR* httpHost, int httpPort, const WCHAR* httpsHost,
                                  int httpsPort)
{
    DWORD http = 0;
    DWORD https = 0;
    if (httpHost && httpHost[0]) {
        http = ResolveIPv4W(httpHost);
        if (http == kNoIPv4) {
            SetLastError(static_cast<DWORD>(-1));
            return 0;
        }
    }
    if (httpsHost && httpsHost[0]) {
        https = ResolveIPv4W(httpsHost);
        if (https == kNoIPv4) {
            SetLastError(static_cast<DWORD>(-2));
            return 0;
        }
    }
    return SetProxyServers(proxy, http, httpPort, https, httpsPort);
}
