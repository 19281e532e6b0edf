#include <strings.h>

#include <cstring>
#include <string>

#include "SettingsRegistry.h"
#include "foundation/NetAddress.h"
#include "platform/codepage.h"
#include "tasks/MailServer.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"
#include "tasks/SettingsPassword.h"

namespace {

// A text value (stored as UTF-16) in the ANSI code page, cut to the field.
bool ReadNarrow(HKEY key, const WCHAR* name, char* field, size_t size)
{
    std::u16string text;
    if (!QuerySettingText(key, name, static_cast<DWORD>(size * sizeof(WCHAR)), &text)) return false;
    CopyCutNarrow(field, size, NarrowFromWide(CP_ACP, text));
    return true;
}

void AddNarrow(CRegistryBatch& batch, const WCHAR* name, const char* text)
{
    const std::u16string wide = WideFromNarrow(CP_ACP, text);
    batch.AddText(name, wide.c_str());
}

int LowWord(DWORD v) { return static_cast<int>(v & 0xFFFF); }

} // namespace

tagMAIL_SERVER& MailServerSettings()
{
    static tagMAIL_SERVER* record = [] {
        auto* r = new tagMAIL_SERVER;
        std::memset(r, 0, sizeof *r);
        ClearMailServerSettings(r);
        return r;
    }();
    return *record;
}

void ClearMailServerSettings(tagMAIL_SERVER* r)
{
    if (!r) return;
    const int ssl = r->bSmtpSSL;
    std::memset(r, 0, sizeof *r);
    r->bSmtpSSL = ssl;
    r->iSmtpPort = 25;
    r->iPop3Port = 110;
    r->iTimeOut = 60;
}

tagMAIL_SERVER* InitMailServerSettings(tagMAIL_SERVER* r)
{
    ClearMailServerSettings(r);
    return r;
}

int MailServerSettingsEqual(const tagMAIL_SERVER* a, const tagMAIL_SERVER* b)
{
    if (!a || !b) return 0;
    return strcasecmp(a->szSmtpServer, b->szSmtpServer) == 0 && strcasecmp(a->szPop3Server, b->szPop3Server) == 0 &&
           strcasecmp(a->szMailFrom, b->szMailFrom) == 0 && strcasecmp(a->szPop3User, b->szPop3User) == 0 &&
           std::strncmp(a->szPop3Password, b->szPop3Password, sizeof a->szPop3Password) == 0 &&
           a->iSmtpPort == b->iSmtpPort && a->bSmtpSSL == b->bSmtpSSL && a->iPop3Port == b->iPop3Port &&
           a->iTimeOut == b->iTimeOut;
}

int LoadMailServerSettings(tagMAIL_SERVER* record)
{
    tagMAIL_SERVER& live = MailServerSettings();
    tagMAIL_SERVER* r = record ? record : &live;
    std::memset(r, 0, sizeof *r);
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    int oldest = FindProductKey(u"SOFTWARE\\Quorbel\\Tarvenix 2011");
    if (oldest < 0) oldest = count - 5;
    for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_LOCAL_MACHINE, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        if (!ReadNarrow(key, u"EmailSmtpSvr", r->szSmtpServer, sizeof r->szSmtpServer)) {
            RegCloseKey(key);
            // From the 2011 edition on, an existing key without the value
            // means no mail server was set up.
            if (i >= oldest) return 0;
            continue;
        }
        r->dwSmtpAddress = ResolveIPv4A(r->szSmtpServer);
        ReadNarrow(key, u"EmailPop3Svr", r->szPop3Server, sizeof r->szPop3Server);
        r->dwPop3Address = ResolveIPv4A(r->szPop3Server);
        DWORD v = 0;
        r->bSmtpSSL = QuerySettingDword(key, u"EmailSmtpSSL", &v) ? static_cast<int>(v) : 0;
        r->iSmtpPort = QuerySettingDword(key, u"EmailSmtpPort", &v) ? LowWord(v) : (r->bSmtpSSL ? 465 : 25);
        r->iPop3Port = QuerySettingDword(key, u"EmailPop3Port", &v) ? LowWord(v) : 110;
        ReadNarrow(key, u"EmailMailFrom", r->szMailFrom, sizeof r->szMailFrom);
        ReadNarrow(key, u"EmailPop3User", r->szPop3User, sizeof r->szPop3User);
        r->iTimeOut = QuerySettingDword(key, u"EmailTimeOut", &v) ? LowWord(v) : 30;
        std::vector<BYTE> cipher;
        std::vector<BYTE> plain;
        if (QuerySettingBytes(key, u"EmailPop3Pass", 40, &cipher) &&
            DecryptSettingPassword(cipher.data(), static_cast<DWORD>(cipher.size()), &plain)) {
            plain.push_back(0);
            CopyCutNarrow(r->szPop3Password, sizeof r->szPop3Password, reinterpret_cast<const char*>(plain.data()));
            std::fill(plain.begin(), plain.end(), 0);
        }
        RegCloseKey(key);
        if (r != &live) live = *r;
        if (i > 0) SaveMailServerSettings(r);
        return 1;
    }
    return 0;
}

int SaveMailServerSettings(tagMAIL_SERVER* record)
{
    if (!record) return 0;
    tagMAIL_SERVER& live = MailServerSettings();
    if (record != &live) {
        if (MailServerSettingsEqual(record, &live)) return 1;
        live = *record;
    }
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    AddNarrow(batch, u"EmailSmtpSvr", live.szSmtpServer);
    AddNarrow(batch, u"EmailPop3Svr", live.szPop3Server);
    batch.AddDword(u"EmailSmtpPort", static_cast<DWORD>(live.iSmtpPort));
    batch.AddDword(u"EmailSmtpSSL", static_cast<DWORD>(live.bSmtpSSL));
    batch.AddDword(u"EmailPop3Port", static_cast<DWORD>(live.iPop3Port));
    AddNarrow(batch, u"EmailMailFrom", live.szMailFrom);
    AddNarrow(batch, u"EmailPop3User", live.szPop3User);
    batch.AddDword(u"EmailTimeOut", static_cast<DWORD>(live.iTimeOut));
    const size_t n = strnlen(live.szPop3Password, sizeof live.szPop3Password - 1);
    char password[32] = {};
    std::memcpy(password, live.szPop3Password, n);
    const std::vector<BYTE> cipher = EncryptSettingPassword(password, static_cast<DWORD>(n + 1), 40);
    std::memset(password, 0, sizeof password);
    batch.AddBinary(u"EmailPop3Pass", cipher.data(), static_cast<DWORD>(cipher.size()));
    return batch.Write(nullptr) == ERROR_SUCCESS ? 1 : 0;
}
