#include "tasks/FirewallRules.h"

#include <cstdlib>
#include <string>

#include "foundation/InstallPaths.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/wstr.h"

namespace {

constexpr const WCHAR* kFirewallGrouping = u"Tarvenix 2026";
constexpr const WCHAR* kFirewallDescription =
    u"Allow %s to backup/synchronize file to/with PC within local network and Internet.";

DWORD ReadRuleDword(HKEY key, const WCHAR* name)
{
    DWORD v = 0, type = 0, size = 4;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != 4)
        return 0;
    return v;
}

std::u16string ReadRuleText(HKEY key, const WCHAR* name)
{
    WCHAR text[4096] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::u16string(text);
}

LSTATUS SetRuleText(HKEY key, const WCHAR* name, const WCHAR* text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((WcsLen(text) + 1) * sizeof(WCHAR)));
}

LSTATUS SetRuleDword(HKEY key, const WCHAR* name, DWORD v)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

HRESULT FromStore(LSTATUS rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

} // namespace

BOOL FindAppFirewallRule(const WCHAR* path)
{
    HKEY rules = nullptr;
    if (!path || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFirewallRulesKey, 0, KEY_READ, &rules) != ERROR_SUCCESS)
        return FALSE;
    BOOL covered = FALSE;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(rules, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY rule = nullptr;
        if (RegOpenKeyExW(rules, name, 0, KEY_READ, &rule) != ERROR_SUCCESS) break;   // unreadable: not covered
        // Any enabled rule of the path that allows edge traversal covers it
        // (a disabled one before it must not make every start add another).
        covered = WcsICmp(ReadRuleText(rule, u"ApplicationName").c_str(), path) == 0 &&
                  ReadRuleDword(rule, u"Enabled") != 0 &&
                  ReadRuleDword(rule, u"EdgeTraversalOptions") == kFirewallEdgeTraversalAllow;
        RegCloseKey(rule);
        if (covered) break;
    }
    RegCloseKey(rules);
    return covered;
}

HRESULT AddAppFirewallRule(const WCHAR* path, const WCHAR* grouping, const WCHAR* name, const WCHAR* description)
{
    if (FindAppFirewallRule(path)) return S_OK;
    if (!path || !grouping || !name || !description) return S_OK;
    HKEY rules = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFirewallRulesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &rules, nullptr);
    if (rc != ERROR_SUCCESS) return FromStore(rc);
    // Rules are numbered: two may name one path (a disabled one stays).
    unsigned next = 1;
    for (DWORD i = 0;; ++i) {
        WCHAR sub[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(rules, i, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const unsigned long n = std::strtoul(Utf8FromWide(sub).c_str(), nullptr, 10);
        if (n >= next) next = static_cast<unsigned>(n + 1);
    }
    HKEY rule = nullptr;
    rc = RegCreateKeyExW(rules, WcsFormat(u"%u", next).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &rule, nullptr);
    RegCloseKey(rules);
    if (rc != ERROR_SUCCESS) return FromStore(rc);
    // The order of the fields as the rule is filled; the first failure counts.
    const LSTATUS steps[] = {
        SetRuleText(rule, u"Name", name),
        SetRuleText(rule, u"Grouping", grouping),
        SetRuleText(rule, u"Description", description),
        SetRuleDword(rule, u"Direction", kFirewallDirectionIn),
        SetRuleDword(rule, u"Action", kFirewallActionAllow),
        SetRuleText(rule, u"ApplicationName", path),
        SetRuleDword(rule, u"Protocol", kFirewallProtocolTcp),
        SetRuleDword(rule, u"Profiles", kFirewallProfilesDomainPrivate),
        SetRuleDword(rule, u"Enabled", 1),
        SetRuleDword(rule, u"EdgeTraversalOptions", kFirewallEdgeTraversalAllow),
    };
    RegCloseKey(rule);
    for (LSTATUS s : steps)
        if (s != ERROR_SUCCESS) return FromStore(s);
    AppLogPrintf(u"Firewall rule \"%s\" recorded for %s (no packet filter changed).", name, path);
    return S_OK;
}

HRESULT AddFirewallRules(const WCHAR* folder)
{
    WCHAR own[4096];
    if (!folder) {
        if (!GetProgramFolder(own, 4096)) return E_FAIL;
        folder = own;
    }
    WCHAR service[4096];
    if (!GetServiceExePath(service, 4096)) return E_FAIL;
    const std::u16string app = std::u16string(folder) + u"TarvenixApp";
    AddAppFirewallRule(app.c_str(), kFirewallGrouping, kFirewallAppRuleName,
                       WcsFormat(kFirewallDescription, u"TarvenixApp").c_str());
    return AddAppFirewallRule(service, kFirewallGrouping, kFirewallServiceRuleName,
                              WcsFormat(kFirewallDescription, u"TarvenixSvc").c_str());
}

BOOL IsFirewallRulePresent()
{
    WCHAR service[4096];
    return GetServiceExePath(service, 4096) && FindAppFirewallRule(service);
}
