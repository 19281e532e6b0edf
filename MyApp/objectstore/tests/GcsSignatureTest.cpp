// GOOG1 signing: the string to sign and the signature of a table of
// requests equal the stand-in's own computation (its python HMAC-SHA1
// code, called directly); the header text names the bucket's host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "net/HttpHeaders.h"
#include "objectstore/GcsSignature.h"
#include "platform/codepage.h"
#include "support/GcsStandIn.h"
#include "support/ToolRun.h"

namespace {

struct SignRow {
    const char* name;
    const char* verb;
    const char* bucket;   // "" for the service host
    const char* path;     // as sent
    const char* md5;      // "" none
    const char* type;     // "" none
    std::vector<std::pair<const char*, const char*>> goog;   // besides the api version
    const char* resource;   // the canonical resource the row must sign
};

const std::vector<SignRow>& Rows()
{
    static const std::vector<SignRow> rows = {
        {"object in a bucket", "GET", "photos", "/trip/caf%C3%A9%20one.jpg", "", "", {}, "/photos/trip/caf%C3%A9%20one.jpg"},
        {"listing cut at its query", "GET", "photos", "/?prefix=trip%2F&marker=a&max-keys=1000&delimiter=/", "", "", {},
         "/photos/"},
        {"upload with hash, type and metadata", "PUT", "photos", "/trip/a.txt", "1B2M2Y8AsgTpgAmY7PhCfg==", "text/plain",
         {{"x-goog-project-id", "5529174830216"}, {"x-goog-meta-lastmodified", "Wed, 01 Jan 2020 00:00:00 GMT"}},
         "/photos/trip/a.txt"},
        {"bucket creation", "PUT", "photos", "/", "", "text/plain", {{"x-goog-project-id", "123"}}, "/photos/"},
        {"bucket list on the service host", "GET", "", "/", "", "", {{"x-goog-project-id", "123"}}, "/"},
        {"path-form copy", "PUT", "", "/photos/trip/b%20c.txt", "", "",
         {{"x-goog-copy-source", "/photos/trip/a.txt"}, {"x-goog-metadata-directive", "REPLACE"},
          {"x-goog-meta-bucket", "photos"}},
         "/photos/trip/b%20c.txt"},
    };
    return rows;
}

// A fixed date, given to both sides, so that their strings and signatures can be compared. It also
// marks where the date line starts in the signed string.
constexpr const char* kDate = "Wed, 16 Dec 2026 09:00:00 GMT";

// Puts a row's headers where the signer reads them: standard ones at index 0, x-goog ones at index
// 1, so h must be made with 2. The api version is left out, since the signer adds it itself.
void Fill(CHttpExtHeaders& h, const SignRow& row)
{
    h.SetHeader(0, u"Date", WideFromUtf8(kDate).c_str());
    if (*row.md5) h.SetHeader(0, u"Content-MD5", WideFromUtf8(row.md5).c_str());
    if (*row.type) h.SetHeader(0, u"Content-Type", WideFromUtf8(row.type).c_str());
    for (const auto& [name, value] : row.goog) h.SetHeader(1, WideFromUtf8(name).c_str(), WideFromUtf8(value).c_str());
}

// The stand-in's string to sign (base64) and signature of every row.
std::vector<std::string> StandInLines()
{
    std::string script = "import sys, base64\nsys.path.insert(0, '" + GcsStandIn::Script().substr(0, GcsStandIn::Script().rfind('/')) +
                         "')\nimport gcs_standin as g\n";
    for (const SignRow& row : Rows()) {
        std::string goog = "{'x-goog-api-version': '1'";
        // Values go into python literals unescaped, so a row must not hold a single quote or a
        // backslash.
        for (const auto& [name, value] : row.goog) goog += std::string(", '") + name + "': '" + value + "'";
        goog += "}";
        // Base64 keeps the multi-line string to sign on one output line, with a blank between it
        // and the signature.
        script += std::string("t = g.string_to_sign('") + row.verb + "', '" + row.md5 + "', '" + row.type + "', '" +
                  kDate + "', " + goog + ", '" + row.bucket + "', '" + row.path + "')\n" +
                  "print(base64.b64encode(t.encode()).decode(), g.signature('" + GcsStandIn::kSecret + "', t))\n";
    }
    std::string out;
    // Standard error is merged into out, so a python traceback shows in the failure message.
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
    std::vector<std::string> lines;
    // Splits at line ends without a trailing empty entry: "a\nb\n" gives "a" and "b". With no
    // final newline, substr stops at the end of the text.
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(GcsSignature, StringsToSignAndSignaturesEqualTheStandInsOwn)
{
    const std::vector<std::string> expected = StandInLines();
    ASSERT_EQ(Rows().size(), expected.size());
    const tagGCS_SIGNING_KEYS keys{u"GOOGKEY", GcsStandIn::kSecret};
    for (size_t i = 0; i < Rows().size(); ++i) {
        const SignRow& row = Rows()[i];
        SCOPED_TRACE(row.name);
        CHttpExtHeaders headers(2);
        Fill(headers, row);
        std::u16string text;
        std::string toSign;
        // The host is the same for every row because the resource is built from bucket and path:
        // "photos" and "/trip/a.txt" give "/photos/trip/a.txt", an empty bucket leaves the path
        // alone.
        ASSERT_TRUE(SignGoogleStorage(headers, keys, u"host.example", WideFromUtf8(row.bucket), WideFromUtf8(row.verb).c_str(),
                                      WideFromUtf8(row.path).c_str(), text, &toSign));
        // The trailing blank makes the comparison cover the whole encoded string, and what follows
        // it in the expected line is the signature.
        const std::string mine = Base64EncodeString(toSign, 0, true) + " ";
        EXPECT_EQ(expected[i].substr(0, mine.size()), mine) << toSign;
        // Taken to the end of the text, so the comparison also requires that nothing, not even a
        // line break, follows the signature.
        const std::string auth = Utf8FromWide(text.substr(text.find(u"Authorization: ")));
        EXPECT_EQ("Authorization: GOOG1 GOOGKEY:" + expected[i].substr(mine.size()), auth);
        // The lines of a request without hash and type are empty, the
        // resource is cut at '?', the provider headers come in name order.
        const size_t dateLine = toSign.find(kDate);
        ASSERT_NE(std::string::npos, dateLine);
        EXPECT_EQ(std::string(row.verb) + "\n" + row.md5 + "\n" + row.type + "\n", toSign.substr(0, dateLine));
        EXPECT_EQ(row.resource, toSign.substr(toSign.rfind('\n') + 1));
        EXPECT_NE(std::string::npos, toSign.find("\nx-goog-api-version:1\n"));
    }
}

TEST(GcsSignature, ProviderHeadersAreSignedInNameOrderAndTheHostNamesTheBucket)
{
    CHttpExtHeaders headers(2);
    // The upload row sets its project id before its metadata, the reverse of name order, so the
    // signer has to sort them.
    Fill(headers, Rows()[2]);
    std::u16string text;
    std::string toSign;
    ASSERT_TRUE(SignGoogleStorage(headers, {u"K", "s"}, u"photos.storage.googleapis.com", u"photos", u"PUT",
                                  u"/trip/a.txt", text, &toSign));
    const size_t api = toSign.find("x-goog-api-version:"), meta = toSign.find("x-goog-meta-lastmodified:"),
                 project = toSign.find("x-goog-project-id:");
    EXPECT_LT(api, meta);
    EXPECT_LT(meta, project);
    EXPECT_EQ(0u, text.find(u"Host: photos.storage.googleapis.com\r\n"));
    // A signer run without a Date of the caller sets one that a retry keeps.
    CHttpExtHeaders fresh(2);
    // The string to sign is optional: null is passed where only the headers matter.
    ASSERT_TRUE(SignGoogleStorage(fresh, {u"K", "s"}, u"storage.googleapis.com", u"", u"GET", u"/", text, nullptr));
    const std::u16string date = fresh.GetHeader(0, u"Date");
    // An HTTP date such as "Wed, 16 Dec 2026 09:00:00 GMT" has 29 characters.
    EXPECT_EQ(29u, date.size());
    ASSERT_TRUE(SignGoogleStorage(fresh, {u"K", "s"}, u"storage.googleapis.com", u"", u"GET", u"/", text, nullptr));
    EXPECT_EQ(date, fresh.GetHeader(0, u"Date"));
}

} // namespace
