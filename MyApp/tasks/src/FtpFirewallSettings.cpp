#include <cstring>

#include "SettingsRegistry.h"
#include "platform/resources.h"
#include "platform/wstr.h"
#include "tasks/FtpFirewall.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"
#include "tasks/SettingsPassword.h"

namespace {

struct ValueNames {
    const WCHAR* type;
    const WCHAR* host;
    const WCHAR* user;
    const WCHAR* port;
    const WCHAR* pass;
};

constexpr ValueNames kNames[2] = {
    {u"FtpFirewallType", u"FtpFirewallHost", u"FtpFirewallUser", u"FtpFirewallPort", u"FtpFirewallPass"},
    {u"SFtpProxyType", u"SFtpProxyHost", u"SFtpProxyUser", u"SFtpProxyPort", u"SFtpProxyPass"},
};

constexpr const WCHAR* kTypeNames[14] = {
    u"no firewall",
    u"SITE %host",
    u"USER after logon",
    u"proxy OPEN",
    u"Transparent",
    u"USER %user@%host",
    u"USER %proxyUser@%host",
    u"USER %user@%host %proxyUser",
    u"USER %user@%proxyUser@%host",
    u"no Proxy",
    u"HTTP Proxy / LOGIN",
    u"HTTP Proxy / NTLM",
    u"Socks 4",
    u"Socks 5",
};
constexpr UINT kTypeNameResource = 4840;

int Kind(int which) { return which == kFtpFirewallSftp ? 1 : 0; }

bool Fits(const WCHAR* text, size_t size) { return WcsLen(text) < size; }

} // namespace

void InitFtpFirewallSettings(tagFTP_FIREWALL& r)
{
    std::memset(&r, 0, sizeof r);
    r.wPort = 21;
}

tagFTP_FIREWALL& FtpFirewallSettings(int which)
{
    static tagFTP_FIREWALL* records = [] {
        auto* r = new tagFTP_FIREWALL[2];
        InitFtpFirewallSettings(r[0]);
        InitFtpFirewallSettings(r[1]);
        return r;
    }();
    return records[Kind(which)];
}

int SetFtpFirewallSettings(tagFTP_FIREWALL* r, int type, const WCHAR* host, const WCHAR* user,
                           const WCHAR* password, WORD port)
{
    if (!r) return 0;
    r->iType = type;
    r->wPort = port;
    const bool fitted = Fits(host, 128) && Fits(user, 64) && Fits(password, 32);
    CopyCut(r->szHost, 128, host ? host : u"");
    CopyCut(r->szUser, 64, user ? user : u"");
    CopyCut(r->szPassword, 32, password ? password : u"");
    return fitted ? 1 : 0;
}

int FtpFirewallSettingsEqual(const tagFTP_FIREWALL* a, const tagFTP_FIREWALL* b)
{
    if (!a || !b) return 0;
    // The password compares exactly: a change of case is a new password.
    return WcsICmp(a->szHost, b->szHost) == 0 && WcsICmp(a->szUser, b->szUser) == 0 &&
           WcsCmp(a->szPassword, b->szPassword) == 0 && a->wPort == b->wPort && a->iType == b->iType;
}

int LoadFtpFirewallSettings(tagFTP_FIREWALL* record, int which)
{
    tagFTP_FIREWALL& live = FtpFirewallSettings(which);
    tagFTP_FIREWALL* r = record ? record : &live;
    const ValueNames& n = kNames[Kind(which)];
    r->iType = Kind(which) ? 9 : 0;
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        r->iType = Kind(which) ? 9 : 0;
        DWORD type = 0;
        if (!QuerySettingDword(key, n.type, &type)) {
            RegCloseKey(key);
            continue;
        }
        r->iType = static_cast<int>(type);
        std::u16string text;
        if (QuerySettingText(key, n.host, 256, &text)) CopyCut(r->szHost, 128, text);
        if (QuerySettingText(key, n.user, 128, &text)) CopyCut(r->szUser, 64, text);
        DWORD port = 21;
        if (!QuerySettingDword(key, n.port, &port)) port = 21;
        r->wPort = static_cast<WORD>(port);
        std::vector<BYTE> cipher;
        std::vector<BYTE> plain;
        if (QuerySettingBytes(key, n.pass, 80, &cipher) &&
            DecryptSettingPassword(cipher.data(), static_cast<DWORD>(cipher.size()), &plain)) {
            std::u16string password;
            for (size_t j = 0; j + 1 < plain.size(); j += 2) {
                const WCHAR c = static_cast<WCHAR>(plain[j] | (plain[j + 1] << 8));
                if (c == 0) break;
                password.push_back(c);
            }
            CopyCut(r->szPassword, 32, password);
            std::fill(password.begin(), password.end(), u'\0');
            std::fill(plain.begin(), plain.end(), 0);
        }
        if (r != &live) live = *r;
        RegCloseKey(key);
        if (i > 0) SaveFtpFirewallSettings(r, which);
        return 1;
    }
    return 0;
}

int SaveFtpFirewallSettings(tagFTP_FIREWALL* record, int which)
{
    if (!record) return 0;
    tagFTP_FIREWALL& live = FtpFirewallSettings(which);
    if (record != &live) {
        if (FtpFirewallSettingsEqual(record, &live)) return 1;
        live = *record;
    }
    const ValueNames& n = kNames[Kind(which)];
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(n.type, static_cast<DWORD>(live.iType));
    batch.AddText(n.host, live.szHost);
    batch.AddText(n.user, live.szUser);
    const BYTE port[4] = {static_cast<BYTE>(live.wPort), static_cast<BYTE>(live.wPort >> 8), 0, 0};
    batch.AddBinary(n.port, port, 4);
    WCHAR password[33] = {};
    CopyCut(password, 33, std::u16string_view(live.szPassword, WcsLen(live.szPassword) < 32 ? WcsLen(live.szPassword) : 32));
    const std::vector<BYTE> cipher =
        EncryptSettingPassword(password, static_cast<DWORD>((WcsLen(password) + 1) * sizeof(WCHAR)), 82);
    std::memset(password, 0, sizeof password);
    batch.AddBinary(n.pass, cipher.data(), static_cast<DWORD>(cipher.size()));
    return batch.Write(nullptr) == ERROR_SUCCESS ? 1 : 0;
}

int GetFirewallTypeName(int index, std::u16string& text)
{
    text.clear();
    if (index < 0 || index > 13) return 0;
    WCHAR buffer[128];
    if (AfxLoadString(kTypeNameResource + static_cast<UINT>(index), buffer, 128) > 0) text = buffer;
    else text = kTypeNames[index];
    return 1;
}

void GetFirewallTypeList(std::vector<int>& list, bool sftp)
{
    if (sftp) list = {9, 10, 11, 12, 13};
    else list = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13};
}
