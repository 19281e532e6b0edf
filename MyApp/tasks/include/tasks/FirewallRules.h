// The allow rules of the desktop program and the service program. This
// system has no firewall interface that the program may drive: the rule
// set is recorded in the machine store (one key per rule under the
// product key's "FirewallRules", written by root only), with the fields
// the program's checks read; no packet filter is changed, since a rule
// opening every inbound port of a program has no safe counterpart there.
// The recording is written into the application log.
#pragma once

#include "platform/wintypes.h"

inline constexpr const WCHAR* kFirewallRulesKey = u"SOFTWARE\\Quorbel\\Tarvenix 2026\\FirewallRules";
inline constexpr const WCHAR* kFirewallAppRuleName = u"TarvenixApp";
inline constexpr const WCHAR* kFirewallServiceRuleName = u"Tarvenix Service";
inline constexpr DWORD kFirewallDirectionIn = 1;
inline constexpr DWORD kFirewallActionAllow = 1;
inline constexpr DWORD kFirewallProtocolTcp = 6;
inline constexpr DWORD kFirewallProfilesDomainPrivate = 3;
inline constexpr DWORD kFirewallEdgeTraversalAllow = 1;

// The rules of "<folder>TarvenixApp" and of the service program (the
// program folder's), each added unless a rule covers its path already.
// A null folder is the program folder. The service rule's result: 0, or
// the store's error as an HRESULT (E_ACCESSDENIED without the right).
HRESULT AddFirewallRules(const WCHAR* folder);
// 1 when the service program is covered.
BOOL IsFirewallRulePresent();
// Covered by an enabled rule naming the path (ignoring case) that allows
// edge traversal.
BOOL FindAppFirewallRule(const WCHAR* path);
// One inbound TCP allow rule for the path, unless it is covered already.
HRESULT AddAppFirewallRule(const WCHAR* path, const WCHAR* grouping, const WCHAR* name, const WCHAR* description);
