// "GOOG1" signing of Google Cloud Storage XML requests: HMAC-SHA1 with the
// secret over the verb, Content-MD5, Content-Type and Date lines, the
// "x-goog-" headers in name order and the canonical resource (bucket plus
// path, the query cut off). The signer sets "Date" when the set has none
// (a retry keeps the first attempt's) and "x-goog-api-version".
#pragma once

#include <string>

#include "net/HttpHeaders.h"
#include "platform/wintypes.h"

struct tagGCS_SIGNING_KEYS {
    std::u16string accessKey;
    std::string secret;
};

// The string to sign of a request whose headers are complete (as bytes).
// bucket: the current bucket ("" for requests to the service host), path:
// the request path as sent (already encoded).
std::string GoogleStorageStringToSign(const CHttpExtHeaders& headers, const std::u16string& bucket, const WCHAR* verb,
                                      const WCHAR* path);

// Adds Date and "x-goog-api-version", then gives the whole header text:
// "Host: " (a Host header of the set wins over host), the set's headers and
// the Authorization line without a line end. stringToSign may be null.
bool SignGoogleStorage(CHttpExtHeaders& headers, const tagGCS_SIGNING_KEYS& keys, const std::u16string& host,
                       const std::u16string& bucket, const WCHAR* verb, const WCHAR* path, std::u16string& headerText,
                       std::string* stringToSign);
