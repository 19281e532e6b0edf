// The cache of what the back-ends detected about each server: one
// process-wide wide INI file, "FeatureCache.ini" in the per-user data
// folder, loaded by the first holder of its lock and saved (only when it
// changed) when the last holder leaves. One section per target, named by
// MakeFeatureCacheKey, so server and user names never appear in the file.
//
// Every read and write happens between LockFeatureCache and
// UnlockFeatureCache; nested pairs in one thread only move the count.
// Holders must not wait for threads that need the cache. The token of
// the calls is any value of the caller's and carries no meaning.
#pragma once

#include "platform/wintypes.h"

constexpr int kFeatureCacheKeySize = 64;   // characters of MakeFeatureCacheKey's output

// The page the server probes upload as "tmpmdmt.htm" (or "tmpmdmt%d.htm")
// to learn what a server can do; 46 bytes, without terminator.
constexpr char kProbeTestPage[] = "<html><body><p>Quorbel Test!</p></body></html>";
constexpr DWORD kProbeTestPageSize = sizeof kProbeTestPage - 1;
static_assert(kProbeTestPageSize == 46, "leftover pages are recognised by their size");

// Returns token. Pair every call with UnlockFeatureCache, also on error
// paths.
void* LockFeatureCache(void* token);
void UnlockFeatureCache(void* token);

// kind (first 10 characters) ':' and the 32 lower-case hexadecimal digits
// of the MD5 of the UTF-8 text kind ':' first ':' second, for example
// "FTP:" and the digest of "FTP:server:user". out holds 64 characters.
void MakeFeatureCacheKey(LPCWSTR kind, LPCWSTR first, LPCWSTR second, LPWSTR out);

// Decimal, or hexadecimal after "0x"; the default when missing.
INT ReadFeatureCacheInt(void* token, LPCWSTR section, LPCWSTR name, INT defaultValue);
// 1 when stored (in memory until the last unlock), 0 when not.
INT WriteFeatureCacheInt(void* token, LPCWSTR section, LPCWSTR name, INT value);
INT WriteFeatureCacheString(void* token, LPCWSTR section, LPCWSTR name, LPCWSTR text);
// Removes the section's values; its header line stays.
void ClearFeatureCacheSection(void* token, LPCWSTR section);
// Forgets everything known about the target: lock, clear its section,
// unlock.
void ClearFeatureCache(LPCWSTR kind, LPCWSTR first, LPCWSTR second);
