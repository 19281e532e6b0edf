#include "tasks/GlobalSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "SettingsRegistry.h"
#include "filesys/TempFileMngr.h"
#include "platform/codepage.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

// A DWORD into field, or missing gives the fallback.
void ReadOr(HKEY key, const WCHAR* name, DWORD* field, DWORD missing)
{
    if (!QuerySettingDword(key, name, field)) *field = missing;
}

// A DWORD into field, a missing value keeps the field.
void ReadKept(HKEY key, const WCHAR* name, DWORD* field)
{
    QuerySettingDword(key, name, field);
}

DWORD Clamp(DWORD v, DWORD low, DWORD high) { return std::min(std::max(v, low), high); }

void ReadValues(HKEY key, tagGLOBAL_SETTINGS& s)
{
    if (s.szNetAdapterMAC[0] == 0 || s.szNetAdapterName[0] == 0) {
        std::u16string text;
        if (QuerySettingText(key, u"NetAdapterMAC", 20 * sizeof(WCHAR), &text))
            CopyCut(s.szNetAdapterMAC, 20, text);
        if (QuerySettingText(key, u"NetAdapterName", 256 * sizeof(WCHAR), &text))
            CopyCutNarrow(s.szNetAdapterName, 256, NarrowFromWide(CP_ACP, text));
    }
    ReadOr(key, u"NoEncrypt", &s.dwNoEncrypt, 0);
    ReadOr(key, u"RunTaskSequentially", &s.bRunTaskSequentially, 0);
    ReadOr(key, u"SavePlainSetting", &s.bSavePlainSetting, 0);
    ReadOr(key, u"bVYK", &s.bVYK, 0);
    ReadOr(key, u"TempClearDays", &s.dwTempClearDays, 3);
    std::u16string temp;
    if (QuerySettingText(key, u"TempDir", 260 * sizeof(WCHAR), &temp)) CopyCut(s.szTempDir, 260, temp);
    ReadKept(key, u"LogEmailDetail", &s.bLogEmailDetail);
    ReadKept(key, u"UseRegistryAutoRun", &s.bUseRegistryAutoRun);
    ReadOr(key, u"SendMailWhenFilesDone", &s.bSendMailWhenFilesDone, 0);
    ReadOr(key, u"DonotDetectServerFeature", &s.bDonotDetectServerFeature, 0);
    ReadOr(key, u"KeepAliveTimer", &s.dwKeepAliveTimer, 300);
    if (s.dwKeepAliveTimer > 0 && s.dwKeepAliveTimer < 60) s.dwKeepAliveTimer = 60;
    ReadKept(key, u"MapiSleep", &s.dwMapiSleep);
    s.dwMapiSleep = std::min<DWORD>(s.dwMapiSleep, 120000);
    ReadKept(key, u"MapiOld", &s.bMapiOld);
    ReadKept(key, u"MonitorSync", &s.dwMonitorSync);
    s.dwMonitorSync = Clamp(s.dwMonitorSync, 120, 2592000);
    ReadKept(key, u"MonitorMail", &s.dwMonitorMail);
    s.dwMonitorMail = Clamp(s.dwMonitorMail, 600, 86400);
    ReadKept(key, u"MonitorWait", &s.dwMonitorWait);
    s.dwMonitorWait = Clamp(s.dwMonitorWait, 3000, 60000);
    ReadKept(key, u"ForceCreateVSS", &s.bForceCreateVSS);
}

} // namespace

void ResetGlobalSettings(tagGLOBAL_SETTINGS& s)
{
    std::memset(&s, 0, sizeof s);
    s.dwTempClearDays = 3;
    s.dwKeepAliveTimer = 300;
    s.dwMapiSleep = 5000;
    s.dwMonitorSync = 1800;
    s.dwMonitorMail = 1800;
    s.dwMonitorWait = 2000;
}

tagGLOBAL_SETTINGS& GlobalSettings()
{
    static tagGLOBAL_SETTINGS* settings = [] {
        auto* s = new tagGLOBAL_SETTINGS;
        ResetGlobalSettings(*s);
        return s;
    }();
    return *settings;
}

int LoadGlobalSettings()
{
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        ReadValues(key, GlobalSettings());
        RegCloseKey(key);
        // The temporary folder takes them at its next set-up.
        SetTempFolderSettings(GlobalSettings().szTempDir, GlobalSettings().dwTempClearDays);
        if (i > 0) SaveGlobalSettings(nullptr);
        return 1;
    }
    return 0;
}

int SaveGlobalSettings(HWND parent)
{
    const tagGLOBAL_SETTINGS& s = GlobalSettings();
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(u"RunTaskSequentially", s.bRunTaskSequentially);
    batch.AddDword(u"SavePlainSetting", s.bSavePlainSetting);
    batch.AddDword(u"LogDetails", s.dwLogDetails);
    batch.AddDword(u"TempClearDays", s.dwTempClearDays);
    // The text without terminator; an empty one as zero bytes.
    const size_t n = std::char_traits<char16_t>::length(s.szTempDir);
    batch.AddValue(REG_SZ, u"TempDir", s.szTempDir, static_cast<DWORD>(n * sizeof(WCHAR)));
    return batch.Write(parent) == ERROR_SUCCESS ? 1 : 0;
}
