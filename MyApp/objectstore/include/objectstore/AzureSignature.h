// Shared Key signing of Azure Blob requests (service version "2012-02-12"):
// HMAC-SHA256 under the account key over the verb, eleven standard header
// lines, the "x-ms-" headers in name order and the canonical resource
// ("/" account, the path without its query, then one "name:value" line
// per query parameter, names lower-cased, values unescaped, in name order).
// The signer sets "Date" when the set has none (a retry keeps the first
// attempt's) and "x-ms-version".
#pragma once

#include <string>

#include "net/HttpHeaders.h"
#include "platform/wintypes.h"

extern const WCHAR kAzureVersion[];

struct tagAZURE_SIGNING_KEY {
    std::u16string account;
    std::string key;                 // the key's bytes, all of them
    // The emulator signs a zero Content-Length as the empty text whatever
    // the version; the service, for 2012-02-12, as "0".
    bool emptyZeroLength = false;
};

// The string to sign of a request whose headers are complete (as bytes).
// path: the request path as sent (already encoded), query included.
std::string AzureStringToSign(const CHttpExtHeaders& headers, const tagAZURE_SIGNING_KEY& key, const WCHAR* verb,
                              const WCHAR* path);

// Adds Date and "x-ms-version", then gives the whole header text: "Host: "
// (a Host header of the set wins over host), the set's headers and the
// Authorization line without a line end. stringToSign may be null.
bool SignAzureSharedKey(CHttpExtHeaders& headers, const tagAZURE_SIGNING_KEY& key, const std::u16string& host,
                        const WCHAR* verb, const WCHAR* path, std::u16string& headerText, std::string* stringToSign);
