// Stateless text helpers of the HTTP back-ends: ISO 8601 and HTTP dates,
// URL splitting, path escaping, extensions behind the encrypted-name
// marker, scrubbing secrets from header dumps, and multipart byte ranges.
#pragma once

#include <cstdint>

#include "foundation/Strings.h"
#include "platform/wintypes.h"

// Compact form "20240102T030405Z": 1, or 0 when the date is not followed by 'T'.
int ParseIso8601Date(const WCHAR* text, SYSTEMTIME* time);
// Extended form "2024-01-02T03:04:05.678Z" or with a "+hh:mm" zone (the
// output is UTC): 1, else 0.
int ParseIso8601A(const char* text, SYSTEMTIME* time);
// "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ"; characters written, -1 when cut.
int FormatIso8601(const SYSTEMTIME* time, WCHAR* buffer, int size);
// RFC 1123 dates in English whatever the locale; nonzero on success.
int FormatHttpDateA(const SYSTEMTIME* time, char* buffer, int size);
int ParseHttpDateA(const char* text, SYSTEMTIME* time);

// 1, or 0 when the URL has no ':'. Outputs are cleared first.
int SplitUrlFull(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port, CWString& query,
                 CWString& user, CWString& password, CWString& fragment);
int SplitUrlWithLogin(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port,
                      CWString& query, CWString& user, CWString& password);
int SplitUrl(const WCHAR* url, CWString& scheme, CWString& host, CWString& path, int* port, CWString& query);

constexpr DWORD URL_ESCAPE_RESERVED = 0x400;      // " $+,&:;=?@" too
constexpr DWORD URL_ESCAPE_PERCENT_SIGN = 0x1000; // '%' itself
constexpr DWORD URL_ESCAPE_SEGMENT_ONLY = 0x2000; // the whole text is one segment ('/' escaped)
// 0, E_INVALIDARG for a null argument, E_POINTER when *size bytes (the
// terminator included) do not hold the result (what fitted is terminated).
HRESULT UrlEscapePathA(const char* source, char* destination, DWORD* size, DWORD options);

// The extension with its dot, inside name; for a name ending in ".KV_" the
// extension before the marker, without dot, copied into buffer. Null when
// there is none.
const WCHAR* GetFileExtensionSkipMarker(const WCHAR* name, WCHAR* buffer, int size);

// Removes, in place, every line that starts (in any case) with a header
// that carries a secret or changes with every request.
WCHAR* ScrubLogHeaders(WCHAR* text);

// The first data byte of the part after boundary, with *length set from
// its Content-Range; null when the part is malformed.
const char* FindMultipartRangePart(const char* body, int64_t bodyLength, const char* boundary,
                                   int64_t boundaryLength, int64_t* length);
