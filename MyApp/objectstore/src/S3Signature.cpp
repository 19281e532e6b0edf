/*
 * Signs S3 requests with AWS Signature Version 4. The request's time and payload hash are first
 * settled as headers, then the verb, path, query and signed headers are written out as the
 * canonical request. Its hash goes into a string to sign, which is signed with a key derived from
 * the secret, day and region. The order matters, because the canonical request copies the headers
 * as they stand at that moment. Both public functions may add x-amz-date and x-amz-content-sha256
 * to the caller's headers.
 */
#include "objectstore/S3Signature.h"

#include "GcsText.h"

#include <cstdio>
#include <cstring>

#include "foundation/Digests.h"
#include "foundation/Hex.h"
#include "foundation/UrlEncode.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/time.h"

// Declared and signed by PayloadHash for a request that brings no hash of its own.
const char kS3EmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using gcstext::Joined;

namespace {

std::string HexSha256(const std::string& text)
{
    uint8_t digest[32];
    Sha256(text.data(), text.size(), digest, 0);
    // 32 bytes make 64 hex digits, plus the terminator.
    char hex[65];
    BytesToHexA(digest, 32, hex, true);
    return hex;
}

// Writes 32 bytes to out, which the caller must provide. The key goes by length, so a binary key
// with zero bytes in it works.
void Hmac(const std::string& key, const std::string& message, uint8_t* out)
{
    HmacSha256(key.data(), uint32_t(key.size()), message.data(), message.size(), out, 0);
}

struct RequestTime {
    SYSTEMTIME t{};
    std::string stamp;   // 20240102T030405Z
    std::string day;     // 20240102
};

// Read back from "x-amz-date" or taken now and set, so that a retry of the
// same request signs the same moment.
RequestTime TimeOf(CHttpExtHeaders& headers)
{
    RequestTime r;
    const WCHAR* date = headers.GetHeader(1, u"x-amz-date");
    // A missing header and one that does not parse are treated alike: the current UTC time
    // replaces it.
    if (!date || !ParseIso8601Date(date, &r.t)) {
        GetSystemTime(&r.t);
        char text[64];
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", r.t.wYear, r.t.wMonth, r.t.wDay, r.t.wHour,
                      r.t.wMinute, r.t.wSecond);
        headers.SetHeader(1, u"x-amz-date", WideFromUtf8(text).c_str());
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", r.t.wYear, r.t.wMonth, r.t.wDay, r.t.wHour,
                  r.t.wMinute, r.t.wSecond);
    r.stamp = text;
    // Cut from the stamp and not read from the clock again, so the day in the scope and the full
    // time cannot fall on different sides of midnight.
    r.day = r.stamp.substr(0, 8);
    return r;
}

// Has a side effect the signature relies on: the default hash is also stored as a header, so
// Canonical signs the same value that is sent. An empty header counts as missing.
std::string PayloadHash(CHttpExtHeaders& headers)
{
    const WCHAR* hash = headers.GetHeader(1, u"x-amz-content-sha256");
    if (hash && *hash) return Utf8FromWide(hash);
    headers.SetHeader(1, u"x-amz-content-sha256", WideFromUtf8(kS3EmptyPayloadHash).c_str());
    return kS3EmptyPayloadHash;
}

// A host header set by the caller wins over the argument. The canonical request and the Host line
// sent both come through here, since the service rejects a signature made for another host.
std::u16string SignedHost(const CHttpExtHeaders& headers, const std::u16string& host)
{
    const WCHAR* own = headers.GetHeader(0, u"host");
    return own ? std::u16string(own) : host;
}

// TimeOf and PayloadHash must have run on these headers before. The loops write parameters and
// headers in the order their containers hold them and sort nothing themselves, though Signature
// Version 4 requires sorted names.
std::string Canonical(CHttpExtHeaders& headers, const std::u16string& host, const WCHAR* verb, const WCHAR* path,
                      const std::string& payloadHash, std::string& signedHeaders)
{
    const std::string full = Utf8FromWide(path);
    const size_t question = full.find('?');
    // "/k?partNumber=2&uploadId=x" splits into "/k" and "partNumber=2&uploadId=x". Without a '?'
    // the position is npos and the whole path is the resource.
    std::string resource = full.substr(0, question);
    std::string query = question == std::string::npos ? std::string() : full.substr(question + 1);
    CHttpParameters params;
    if (!query.empty()) params.ParseQuery(query.data(), true);

    CHttpCanonicalHeaders canonical;
    canonical.SetHeader("host", Utf8FromWide(SignedHost(headers, host)).c_str());
    // Of the kind 0 headers only these two are signed besides the host, and only when present.
    // Others, such as the Connection and Cache-Control an upload sets, stay outside the signature.
    for (const WCHAR* name : {u"content-type", u"range"})
        if (const CHttpHdrValue* h = headers.FindHeader(0, name)) canonical.SetHeader(Utf8FromWide(name).c_str(), Joined(h).c_str());
    // Every kind 1 header is signed, including the date and payload hash added before.
    for (int i = 0; i < headers.GetCount(1); ++i) {
        const CHttpHdrValue* h = headers.GetAt(1, i);
        canonical.SetHeader(Utf8FromWide(h->name).c_str(), Joined(h).c_str());
    }

    std::string cr = Utf8FromWide(verb ? verb : u"GET");
    cr += '\n';
    // The path and query arrive already percent-encoded: '%' passes through.
    UrlEncodeAppendA(resource.empty() ? "/" : resource.c_str(), cr, 0, 0);
    cr += '\n';
    for (int i = 0; i < params.GetCount(); ++i) {
        if (i) cr += '&';
        UrlEncodeAppendA(params.GetName(i), cr, 1, 0);
        // Written even when there is no value, as the canonical form demands: a bare "uploads"
        // becomes "uploads=".
        cr += '=';
        const char* value = params.GetValue(i);
        if (value && *value) UrlEncodeAppendA(value, cr, 1, 0);
    }
    cr += '\n';
    signedHeaders.clear();
    for (int i = 0; i < canonical.GetCount(); ++i) {
        cr += canonical.GetName(i);
        cr += ':';
        if (const char* v = canonical.GetValue(i)) cr += v;
        cr += '\n';
        if (i) signedHeaders += ';';
        // Built in the same pass as the header lines, so names and lines keep one order, for
        // example "host;x-amz-content-sha256;x-amz-date".
        signedHeaders += canonical.GetName(i);
    }
    // Each header line already ended in a newline; this one adds the empty line that closes the
    // header block.
    cr += '\n';
    cr += signedHeaders;
    cr += '\n';
    // No newline follows the hash; one more byte would change the digest and so the signature.
    cr += payloadHash;
    return cr;
}

} // namespace

// Builds the canonical request without any keys. A null path counts as "/" here, whereas
// S3SignRequestV4 refuses it.
std::string S3CanonicalRequestV4(CHttpExtHeaders& headers, const std::u16string& host, const WCHAR* verb,
                                 const WCHAR* path, std::string* signedHeaders)
{
    // Called for its effect on the headers; the time itself is not needed.
    TimeOf(headers);
    std::string names;
    std::string cr = Canonical(headers, host, verb, path ? path : u"/", PayloadHash(headers), names);
    if (signedHeaders) *signedHeaders = names;
    return cr;
}

// Returns false only for a null path, before anything is changed. signature may be null; otherwise
// it needs room for 65 characters. headerText is overwritten, not appended to.
bool S3SignRequestV4(CHttpExtHeaders& headers, const tagS3_SIGNING_KEYS& keys, const std::u16string& host,
                     const WCHAR* verb, const WCHAR* path, std::u16string& headerText, WCHAR* signature)
{
    if (!path) return false;
    const RequestTime when = TimeOf(headers);
    const std::string payload = PayloadHash(headers);
    std::string signedHeaders;
    const std::string cr = Canonical(headers, host, verb, path, payload, signedHeaders);

    // For example "20240102/us-east-1/s3/aws4_request". The same scope goes into the string to
    // sign and the Credential field, and its parts must match those of the key derivation below.
    const std::string scope = when.day + "/" + keys.region + "/s3/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + when.stamp + "\n" + scope + "\n" + HexSha256(cr);
    uint8_t key[32];
    Hmac("AWS4" + keys.secretAccessKey, when.day, key);
    // Each round's result is the key of the next, so the order day, region, service, terminator is
    // fixed. The intermediate keys are raw bytes, hence the explicit length of 32.
    for (const std::string& part : {keys.region, std::string("s3"), std::string("aws4_request")}) {
        uint8_t next[32];
        Hmac(std::string(reinterpret_cast<char*>(key), 32), part, next);
        std::memcpy(key, next, 32);
    }
    uint8_t mac[32];
    Hmac(std::string(reinterpret_cast<char*>(key), 32), toSign, mac);
    char hex[65];
    BytesToHexA(mac, 32, hex, true);
    if (signature) {
        // Index 64 copies the terminator along with the 64 digits.
        for (int i = 0; i < 65; ++i) signature[i] = WCHAR(hex[i]);
    }

    headerText = u"Host: " + SignedHost(headers, host) + u"\r\n";
    headers.FormatHeaders(headerText, true);
    // Goes into headerText alone and not into headers, so signing the same request again starts
    // from the same header set.
    headerText += u"Authorization: AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + u"/" + WideFromUtf8(scope) +
                  u",SignedHeaders=" + WideFromUtf8(signedHeaders) + u",Signature=" + WideFromUtf8(hex) + u"\r\n";
    return true;
}
