// AWS Signature Version 4 of S3 requests: the signer reads the request's
// header set, adds "x-amz-date" and "x-amz-content-sha256" when they are
// missing (a retry keeps the first attempt's date), and gives the complete
// header text ending with the Authorization line. The payload is always
// hashed.
#pragma once

#include <string>

#include "net/HttpHeaders.h"
#include "platform/wintypes.h"

struct tagS3_SIGNING_KEYS {
    std::u16string accessKeyId;
    std::string secretAccessKey;
    std::string region;   // "us-east-1"
};

// The lower-case hex SHA-256 of an empty payload.
extern const char kS3EmptyPayloadHash[];

// path: the request path with its query, already escaped by the remote
// path encoder. host: the signed Host (a "Host" header of the set wins).
// signature: 65 characters or null. False, with nothing produced, without
// a path.
bool S3SignRequestV4(CHttpExtHeaders& headers, const tagS3_SIGNING_KEYS& keys, const std::u16string& host,
                     const WCHAR* verb, const WCHAR* path, std::u16string& headerText, WCHAR* signature);

// The canonical request of the same inputs (for the log and the tests).
std::string S3CanonicalRequestV4(CHttpExtHeaders& headers, const std::u16string& host, const WCHAR* verb,
                                 const WCHAR* path, std::string* signedHeaders);
