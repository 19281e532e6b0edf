#include <algorithm>
#include <cstring>

#include "SettingsRegistry.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "tasks/FtpFirewall.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

void ReadInt(HKEY key, const WCHAR* name, int* field)
{
    DWORD v = 0;
    if (QuerySettingDword(key, name, &v)) *field = static_cast<int>(v);
}

bool SameSettings(const tagFTP_ACTIVE_MODE& a, const tagFTP_ACTIVE_MODE& b)
{
    return a.bLimitPorts == b.bLimitPorts && a.iPortLow == b.iPortLow && a.iPortHigh == b.iPortHigh &&
           a.iExternalIPMode == b.iExternalIPMode && WcsICmp(a.szQueryURL, b.szQueryURL) == 0 &&
           a.dwHttpProxyIP == b.dwHttpProxyIP && a.iHttpProxyPort == b.iHttpProxyPort &&
           a.bLocalNoUseExternalIP == b.bLocalNoUseExternalIP && a.strExternalIPs == b.strExternalIPs;
}

} // namespace

void InitFtpActiveModeSettings(tagFTP_ACTIVE_MODE& r)
{
    r.bLimitPorts = -1;
    r.iPortLow = 6000;
    r.iPortHigh = 6200;
    r.iExternalIPMode = 0;
    CopyCut(r.szQueryURL, 256, kDefaultQueryURL);
    r.dwHttpProxyIP = 0;
    r.iHttpProxyPort = 80;
    r.bLocalNoUseExternalIP = 1;
    r.strExternalIPs.clear();
}

tagFTP_ACTIVE_MODE& FtpActiveModeSettings()
{
    static tagFTP_ACTIVE_MODE* record = [] {
        auto* r = new tagFTP_ACTIVE_MODE;
        InitFtpActiveModeSettings(*r);
        return r;
    }();
    return *record;
}

int LoadFtpActiveModeSettings(tagFTP_ACTIVE_MODE* record)
{
    tagFTP_ACTIVE_MODE& live = FtpActiveModeSettings();
    tagFTP_ACTIVE_MODE* r = record ? record : &live;
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        DWORD limit = 0;
        if (!QuerySettingDword(key, u"FtpAM_LimitPorts", &limit)) {
            RegCloseKey(key);
            continue;
        }
        r->bLimitPorts = static_cast<int>(limit);
        DWORD v = 0;
        if (QuerySettingDword(key, u"FtpAM_PortLow", &v)) r->iPortLow = static_cast<int>(std::min<DWORD>(v, 65435));
        if (QuerySettingDword(key, u"FtpAM_PortHigh", &v)) r->iPortHigh = static_cast<int>(std::min<DWORD>(v, 65535));
        if (r->iPortHigh < r->iPortLow) r->iPortHigh = r->iPortLow + 100;
        ReadInt(key, u"FtpAM_ExternalIPMode", &r->iExternalIPMode);
        std::vector<BYTE> ips;
        DWORD old = 0;
        if (QuerySettingBytes(key, u"FtpAM_ExternalIPs", 128, &ips)) {
            const auto nul = std::find(ips.begin(), ips.end(), BYTE{0});
            r->strExternalIPs.assign(ips.begin(), nul);
        } else if (QuerySettingDword(key, u"FtpAM_ExternalIP", &old) && old != 0 && old != 0xFFFFFFFFu) {
            char text[16];
            StrPrintf(text, sizeof text, "%u.%u.%u.%u", (old >> 24) & 255, (old >> 16) & 255, (old >> 8) & 255,
                      old & 255);
            r->strExternalIPs = text;
        }
        std::u16string url;
        if (QuerySettingText(key, u"FtpAM_QueryURL", 510, &url)) CopyCut(r->szQueryURL, 256, url);
        if (QuerySettingDword(key, u"HttpProxyIP", &v)) r->dwHttpProxyIP = v;
        ReadInt(key, u"HttpProxyPort", &r->iHttpProxyPort);
        ReadInt(key, u"FtpAM_LocalNoUseExternalIP", &r->bLocalNoUseExternalIP);
        RegCloseKey(key);
        if (r != &live) live = *r;
        if (i > 0) SaveFtpActiveModeSettings(r);
        return 1;
    }
    return 0;
}

int SaveFtpActiveModeSettings(tagFTP_ACTIVE_MODE* record)
{
    if (!record) return 0;
    tagFTP_ACTIVE_MODE& live = FtpActiveModeSettings();
    if (record != &live) {
        if (SameSettings(*record, live)) return 1;
        live = *record;
    }
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(u"FtpAM_LimitPorts", static_cast<DWORD>(live.bLimitPorts));
    batch.AddDword(u"FtpAM_PortLow", static_cast<DWORD>(live.iPortLow));
    batch.AddDword(u"FtpAM_PortHigh", static_cast<DWORD>(live.iPortHigh));
    batch.AddDword(u"FtpAM_ExternalIPMode", static_cast<DWORD>(live.iExternalIPMode));
    batch.AddBinary(u"FtpAM_ExternalIPs", live.strExternalIPs.c_str(), static_cast<DWORD>(live.strExternalIPs.size() + 1));
    batch.AddText(u"FtpAM_QueryURL", live.szQueryURL);
    batch.AddDword(u"HttpProxyIP", live.dwHttpProxyIP);
    batch.AddDword(u"HttpProxyPort", static_cast<DWORD>(live.iHttpProxyPort));
    batch.AddDword(u"FtpAM_LocalNoUseExternalIP", static_cast<DWORD>(live.bLocalNoUseExternalIP));
    return batch.Write(nullptr) == ERROR_SUCCESS ? 1 : 0;
}
