#include "foundation/FeatureCache.h"

#include <string>

#include "foundation/Digests.h"
#include "foundation/IniFile.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/datafolders.h"
#include "platform/sync.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kKindChars = 10;

struct tagFEATURE_CACHE {
    CRITICAL_SECTION lock;
    WideIniFile ini;
    LONG holders;
};

// Built on first use and kept for the life of the process.
tagFEATURE_CACHE& Cache()
{
    static tagFEATURE_CACHE* cache = [] {
        auto* c = new tagFEATURE_CACHE;
        InitializeCriticalSection(&c->lock);
        WideIniFileInit(&c->ini);
        c->holders = 0;
        return c;
    }();
    return *cache;
}

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

} // namespace

void* LockFeatureCache(void* token)
{
    tagFEATURE_CACHE& c = Cache();
    EnterCriticalSection(&c.lock);
    if (++c.holders == 1) {
        const std::u16string path = GetUserDataFolder(true) + u"FeatureCache.ini";
        WideIniFileLoad(&c.ini, path.c_str());   // an unreadable file is kept: reads give defaults, writes fail
    }
    return token;
}

void UnlockFeatureCache(void*)
{
    tagFEATURE_CACHE& c = Cache();
    if (c.holders > 0 && --c.holders == 0) WideIniFileClose(&c.ini);   // a failed save is ignored
    LeaveCriticalSection(&c.lock);
}

void MakeFeatureCacheKey(LPCWSTR kind, LPCWSTR first, LPCWSTR second, LPWSTR out)
{
    if (!out) return;
    const std::u16string k = Text(kind);
    const std::string identity = Utf8FromWide(k + u":" + Text(first) + u":" + Text(second));
    WCHAR digest[33];
    Md5HexLowerW(digest, identity.c_str());
    const std::u16string key = k.substr(0, kKindChars) + u":" + digest;
    SafeCopyW(out, key.c_str(), kFeatureCacheKeySize);
}

INT ReadFeatureCacheInt(void*, LPCWSTR section, LPCWSTR name, INT defaultValue)
{
    return WideIniFileGetInt(&Cache().ini, section, name, defaultValue);
}

INT WriteFeatureCacheString(void*, LPCWSTR section, LPCWSTR name, LPCWSTR text)
{
    return WideIniFileSetString(&Cache().ini, section, name, text);
}

INT WriteFeatureCacheInt(void* token, LPCWSTR section, LPCWSTR name, INT value)
{
    WCHAR text[16];
    WcsPrintf(text, 16, u"%d", value);
    return WriteFeatureCacheString(token, section, name, text);
}

void ClearFeatureCacheSection(void*, LPCWSTR section) { WideIniFileDeleteSection(&Cache().ini, section); }

void ClearFeatureCache(LPCWSTR kind, LPCWSTR first, LPCWSTR second)
{
    WCHAR key[kFeatureCacheKeySize];
    void* token = LockFeatureCache(nullptr);
    MakeFeatureCacheKey(kind, first, second, key);
    ClearFeatureCacheSection(token, key);
    UnlockFeatureCache(token);
}
