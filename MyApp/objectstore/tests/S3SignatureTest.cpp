/*
 * Checks the S3 request signer in two ways: against a second implementation, botocore, and against
 * a canonical request written out by hand. The first test sends one table of requests through both
 * signers and compares the Authorization values by position, so keys, host, date and headers must
 * be the same on both sides. The other tests cover the canonical text and a second signing with
 * the same headers object.
 */
#include "objectstore/S3Signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Digests.h"
#include "foundation/Hex.h"
#include "platform/codepage.h"
#include "support/ToolRun.h"

namespace {

// The Python script repeats these keys, the region, the host and the date as literals. A change
// here has to be made there too, or every signature differs.
const tagS3_SIGNING_KEYS kKeys{u"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1"};
const std::u16string kHost = u"examplebucket.s3.amazonaws.com";
constexpr char kDate[] = "20130524T000000Z";

// The strings are pasted unescaped between single quotes in the Python script, so a quote,
// backslash or line break in one would break it.
struct Case {
    const char* verb;
    const char* path;   // as the path encoder gives it
    const char* body;   // null: none
    const char* contentType;
};

const Case kCases[] = {
    {"GET", "/", nullptr, nullptr},
    {"POST", "/big.bin?uploads", nullptr, nullptr},
    {"GET", "/?prefix=a/b&max-keys=1000", nullptr, nullptr},
    {"GET", "/folder/a%20b.txt", nullptr, nullptr},
    {"PUT", "/f%2Bx.txt", "hello world", "text/plain"},
};

std::string Sha256Hex(const std::string& s)
{
    // 32 digest bytes give 64 hex digits, and the 65th character ends the string.
    uint8_t d[32];
    Sha256(s.data(), s.size(), d, 0);
    char hex[65];
    BytesToHexA(d, 32, hex, true);
    return hex;
}

// Gives the header's value without its line end, or an empty string when the header is absent,
// which then fails the comparison. The 15 is the length of "Authorization: " with its space.
std::string Authorization(const std::u16string& headerText)
{
    const std::string text = Utf8FromWide(headerText);
    const size_t at = text.find("Authorization: ");
    if (at == std::string::npos) return {};
    return text.substr(at + 15, text.find("\r\n", at) - at - 15);
}

// The same requests signed by botocore's S3 signer, one Authorization a line.
std::vector<std::string> BotocoreAuthorizations()
{
    std::string script = R"(
import hashlib
from urllib.parse import parse_qsl
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
cases = [
)";
    // The last row becomes ('PUT', '/f%2Bx.txt', b'hello world', 'text/plain'), and a null pointer
    // becomes None.
    for (const Case& c : kCases) {
        script += std::string("  ('") + c.verb + "', '" + c.path + "', " + (c.body ? "b'" + std::string(c.body) + "'" : "None") +
                  ", " + (c.contentType ? "'" + std::string(c.contentType) + "'" : "None") + "),\n";
    }
    // The signing steps are called one by one because botocore's add_auth would put the current
    // time in place of the fixed timestamp. The query is decoded first, since botocore encodes it
    // itself, and keep_blank_values keeps "uploads", which has no value.
    script += R"(]
auth = S3SigV4Auth(Credentials('AKIDEXAMPLE', 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY'), 's3', 'us-east-1')
for verb, path, body, ctype in cases:
    resource, _, query = path.partition('?')
    params = {k: v for k, v in parse_qsl(query, keep_blank_values=True)}
    headers = {}
    if ctype: headers['Content-Type'] = ctype
    if body is not None: headers['x-amz-meta-lastmodified'] = 'Fri, 24 May 2013 00:00:00 GMT'
    r = AWSRequest(method=verb, url='https://examplebucket.s3.amazonaws.com' + resource, params=params, data=body or b'', headers=headers)
    r.context['timestamp'] = '20130524T000000Z'
    auth._modify_request_before_signing(r)
    cr = auth.canonical_request(r)
    auth._inject_signature_to_request(r, auth.signature(auth.string_to_sign(r, cr), r))
    print(r.headers['Authorization'])
)";
    std::string out;
    // Not an ASSERT, which needs a function returning void. After a failure the caller's count
    // check normally ends the test.
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 -", script, &out)) << out;
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) end = out.size();
        // botocore writes ", " between the parts, we write ","; both are valid.
        std::string line = out.substr(from, end - from);
        for (size_t at; (at = line.find(", ")) != std::string::npos;) line.erase(at + 1, 1);
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

} // namespace

TEST(S3Signature, EqualsBotocoreForListingsUploadsEscapedKeysAndBodies)
{
    const std::vector<std::string> expected = BotocoreAuthorizations();
    // Must stop the test here, because expected[i] is read without a further check.
    ASSERT_EQ(std::size(kCases), expected.size());
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.path);
        CHttpExtHeaders headers(1);
        // A date set beforehand is the one signed; otherwise the signer uses the current time.
        headers.SetHeader(1, u"x-amz-date", WideFromUtf8(kDate).c_str());
        // Content-Type is signed although it is in group 0 with the unsigned Content-Length, as
        // botocore signs it too.
        if (c.contentType) headers.SetHeader(0, u"Content-Type", WideFromUtf8(c.contentType).c_str());
        if (c.body) {
            headers.SetHeader(1, u"x-amz-content-sha256", WideFromUtf8(Sha256Hex(c.body)).c_str());
            headers.SetHeader(1, u"x-amz-meta-lastmodified", u"Fri, 24 May 2013 00:00:00 GMT");
        }
        // Unsigned standard headers go out but stay out of the signature.
        headers.SetHeader(0, u"Content-Length", u"11");
        std::u16string text;
        WCHAR signature[65] = {};
        ASSERT_TRUE(S3SignRequestV4(headers, kKeys, kHost, WideFromUtf8(c.verb).c_str(), WideFromUtf8(c.path).c_str(),
                                    text, signature));
        EXPECT_EQ(expected[i], Authorization(text));
        EXPECT_EQ(64u, std::char_traits<char16_t>::length(signature));
        EXPECT_NE(std::u16string::npos, text.find(u"Host: examplebucket.s3.amazonaws.com\r\n"));
        // The name was set as Content-Length and goes out in lower case.
        EXPECT_NE(std::u16string::npos, text.find(u"content-length: 11\r\n"));
        // Without a body the empty payload's hash is signed and sent.
        if (!c.body) EXPECT_NE(std::u16string::npos, text.find(WideFromUtf8(std::string("x-amz-content-sha256:") + kS3EmptyPayloadHash)));
    }
}

TEST(S3Signature, CanonicalFormOfQueriesPathsAndBlanks)
{
    CHttpExtHeaders headers(1);
    headers.SetHeader(1, u"x-amz-date", u"20130524T000000Z");
    headers.SetHeader(1, u"x-amz-meta-note", u"  padded  ");
    std::string names;
    // The query is sorted by name, the slash in its value becomes %2F and "uploads" gains an
    // equals sign, while %20 in the path is not encoded again. The payload hash appears without
    // having been set.
    const std::string cr = S3CanonicalRequestV4(headers, kHost, u"GET", u"/a%20b/c?prefix=a/b&max-keys=1000&uploads", &names);
    EXPECT_EQ("GET\n/a%20b/c\nmax-keys=1000&prefix=a%2Fb&uploads=\nhost:examplebucket.s3.amazonaws.com\n"
              "x-amz-content-sha256:" + std::string(kS3EmptyPayloadHash) +
                  "\nx-amz-date:20130524T000000Z\nx-amz-meta-note:padded\n\n"
                  "host;x-amz-content-sha256;x-amz-date;x-amz-meta-note\n" + kS3EmptyPayloadHash,
              cr);
    // The header text keeps the value as it was set.
    std::u16string text;
    // The signature buffer is optional, but a null path makes signing fail. Lines of x-amz-
    // headers have no space after the colon, so both spaces found below belong to the value.
    ASSERT_TRUE(S3SignRequestV4(headers, kKeys, kHost, u"GET", u"/", text, nullptr));
    EXPECT_NE(std::u16string::npos, text.find(u"x-amz-meta-note:  padded  \r\n"));
    EXPECT_FALSE(S3SignRequestV4(headers, kKeys, kHost, u"GET", nullptr, text, nullptr));
}

TEST(S3Signature, ARetryIsSignedWithTheFirstAttemptsDate)
{
    CHttpExtHeaders headers(1);
    std::u16string first, second;
    // No date is set, so the first signing stores its own in headers, where the second finds it.
    ASSERT_TRUE(S3SignRequestV4(headers, kKeys, kHost, u"GET", u"/k", first, nullptr));
    const WCHAR* date = headers.GetHeader(1, u"x-amz-date");
    ASSERT_NE(nullptr, date);
    EXPECT_EQ(16u, std::char_traits<char16_t>::length(date));
    // The scope's day is the date's own.
    EXPECT_NE(std::u16string::npos, first.find(u"/" + std::u16string(date).substr(0, 8) + u"/us-east-1/s3/aws4_request"));
    // Longer than the date's one-second resolution, so a newly taken date would change the second
    // text.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(S3SignRequestV4(headers, kKeys, kHost, u"GET", u"/k", second, nullptr));
    EXPECT_EQ(first, second);
}
