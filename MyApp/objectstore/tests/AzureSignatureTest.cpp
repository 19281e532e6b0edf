// Shared Key signing: the string to sign and the signature of a table of
// requests equal a computation written here in python from the service's
// public description of the 2012-02-12 form (HMAC-SHA256 under the
// decoded key, Base64); the key holds zero bytes, all of which sign.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpHeaders.h"
#include "objectstore/AzureSignature.h"
#include "platform/codepage.h"
#include "support/AzuriteServer.h"
#include "support/ToolRun.h"

namespace {

// One request of the table, fed both to the python computation and to SignAzureSharedKey. Its
// texts go unescaped between single quotes of a python script, so a quote or a backslash in one
// would change that script.
struct SignRow {
    const char* name;
    const char* verb;
    // The resource part of the string to sign keeps its escapes while query values are decoded:
    // "a%20b.bin" stays as it is, "%3D%3D" becomes "==".
    const char* path;   // as sent
    std::vector<std::pair<const char*, const char*>> headers;   // besides Date and x-ms-version
    // Looked for only in the service pass: with the emulator flag a zero length is signed as an
    // empty line, so "\n0\n" would not be there.
    const char* mustHold;   // a line the string to sign holds
};

// The order of the rows ties the two computations together: line i of the python output belongs to
// row i.
const std::vector<SignRow>& Rows()
{
    static const std::vector<SignRow> rows = {
        {"one-level listing", "GET", "/photos?restype=container&comp=list&prefix=2024/&delimiter=/&include=metadata",
         {{"Content-Length", "0"}},
         "/tvxacct/photos\ncomp:list\ndelimiter:/\ninclude:metadata\nprefix:2024/\nrestype:container"},
        {"container list", "GET", "/?comp=list&maxresults=500", {{"Content-Length", "0"}},
         "/tvxacct/\ncomp:list\nmaxresults:500"},
        {"escaped marker", "GET", "/photos?restype=container&comp=list&marker=2%2F3&include=metadata",
         {{"Content-Length", "0"}}, "\nmarker:2/3\n"},
        {"folder marker with zero length", "PUT", "/photos/2024/",
         {{"Content-Length", "0"}, {"x-ms-blob-type", "BlockBlob"}}, "\n0\n"},
        {"block upload", "PUT", "/photos/a%20b.bin?comp=block&blockid=QmxvY2swMDAwMQ%3D%3D",
         {{"Content-Length", "3145728"}, {"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}}, "blockid:QmxvY2swMDAwMQ=="},
        {"copy with metadata, no query", "PUT", "/photos/b.txt",
         {{"Content-Length", "0"},
          {"x-ms-copy-source", "https://tvxacct.blob.core.windows.net/photos/a.txt"},
          {"x-ms-meta-lastmodified", "Wed, 01 Jan 2020 00:00:00 GMT"},
          {"x-ms-meta-other", "kept"}},
         "x-ms-meta-other:kept\nx-ms-version:2012-02-12\n/tvxacct/photos/b.txt"},
        {"ranged read", "GET", "/photos/big.bin", {{"Content-Length", "0"}, {"Range", "bytes=0-3145727"}},
         "\nbytes=0-3145727\n"},
    };
    return rows;
}

constexpr const char* kDate = "Wed, 16 Dec 2026 09:00:00 GMT";

// Two lower-case digits per byte, as python's hex() prints them, so 0x0A gives "0a". The loop
// takes unsigned char because a negative char shifted right would index before the digits.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// The python computation of every row: "<signature> <string to sign as hex>".
std::vector<std::string> PythonLines(bool emptyZeroLength)
{
    // The key travels as hex, which carries its zero bytes through the script's text. In sign(),
    // lines[0] is the verb and the eleven names follow, so lines[3] is content-length, the one
    // value that the emulator form empties when it is "0". Then come the x-ms- headers sorted by
    // name, the account with the path, and the query parameters sorted by lower-case name.
    std::string script =
        "import base64, hashlib, hmac, urllib.parse\n"
        "key = bytes.fromhex('" + Hex(AzuriteServer::Key()) + "')\n"
        "NAMES = ['content-encoding', 'content-language', 'content-length', 'content-md5', 'content-type', 'date',\n"
        "         'if-modified-since', 'if-match', 'if-none-match', 'if-unmodified-since', 'range']\n"
        "def sign(verb, path, headers):\n"
        "    h = {k.lower(): v for k, v in headers.items()}\n"
        "    lines = [verb] + [h.get(n, '') for n in NAMES]\n" +
        std::string(emptyZeroLength ? "    if lines[3] == '0': lines[3] = ''\n" : "") +
        "    text = '\\n'.join(lines) + '\\n'\n"
        "    for k in sorted(k for k in h if k.startswith('x-ms-')):\n"
        "        text += k + ':' + h[k] + '\\n'\n"
        "    url = urllib.parse.urlsplit(path)\n"
        "    text += '/tvxacct' + url.path\n"
        "    for k, v in sorted((k.lower(), v) for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True)):\n"
        "        text += '\\n' + k + ':' + v\n"
        "    mac = hmac.new(key, text.encode(), hashlib.sha256).digest()\n"
        "    print(base64.b64encode(mac).decode(), text.encode().hex())\n";
    for (const SignRow& row : Rows()) {
        // Date and version are added to each row here; the C++ side sets only the date, and the
        // signer has to supply the version.
        script += std::string("sign('") + row.verb + "', '" + row.path + "', {'Date': '" + kDate +
                  "', 'x-ms-version': '2012-02-12'";
        for (const auto& [name, value] : row.headers) script += std::string(", '") + name + "': '" + value + "'";
        script += "})\n";
    }
    std::string out;
    // Standard error is folded into the output, so a python traceback shows in the failure
    // message. The check is non-fatal since the ASSERT macros need a void function.
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        const size_t end = out.find('\n', from);
        // Without a final newline end is npos: substr takes the rest and the next step sets from
        // to the size, which ends the loop.
        lines.push_back(out.substr(from, end - from));
        from = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(AzureSharedKey, EveryRowSignsAsThePublishedComputationDoes)
{
    for (bool emulator : {false, true}) {
        SCOPED_TRACE(emulator ? "emulator" : "service");
        const std::vector<std::string> expected = PythonLines(emulator);
        ASSERT_EQ(Rows().size(), expected.size());
        for (size_t i = 0; i < Rows().size(); ++i) {
            const SignRow& row = Rows()[i];
            SCOPED_TRACE(row.name);
            CHttpExtHeaders headers(3);
            headers.SetHeader(0, u"Date", WideFromUtf8(kDate).c_str());
            // rfind with position 0 is a prefix test: x-ms- names go under index 1, the others
            // under index 0 beside Date.
            for (const auto& [name, value] : row.headers)
                headers.SetHeader(std::string(name).rfind("x-ms-", 0) == 0 ? 1 : 0, WideFromUtf8(name).c_str(),
                                  WideFromUtf8(value).c_str());
            const tagAZURE_SIGNING_KEY key{u"tvxacct", AzuriteServer::Key(), emulator};
            std::u16string text;
            std::string toSign;
            ASSERT_TRUE(SignAzureSharedKey(headers, key, u"tvxacct.blob.core.windows.net", WideFromUtf8(row.verb).c_str(),
                                           WideFromUtf8(row.path).c_str(), text, &toSign));
            // Base64 has no space, so the first one parts the signature from the hex.
            const std::string signature = expected[i].substr(0, expected[i].find(' '));
            EXPECT_EQ(expected[i].substr(expected[i].find(' ') + 1), Hex(toSign)) << toSign;
            if (!emulator) EXPECT_NE(std::string::npos, toSign.find(row.mustHold)) << toSign;
            // An HMAC-SHA256 is 32 bytes, and Base64 writes 4 characters for each started group of
            // 3: 11 groups, 44 characters.
            EXPECT_EQ(44u, signature.size());
            const std::string header = Utf8FromWide(text);
            EXPECT_EQ(0u, header.find("Host: tvxacct.blob.core.windows.net\r\n")) << header;
            EXPECT_NE(std::string::npos, header.find("\r\nx-ms-version:2012-02-12\r\n")) << header;
            EXPECT_NE(std::string::npos, header.find("\r\nAuthorization: SharedKey tvxacct:" + signature)) << header;
            // The string to sign ends with the resource or its last parameter.
            EXPECT_NE('\n', toSign.back());
        }
    }
}

TEST(AzureSharedKey, ADateOfTheRequestStaysAndAMissingOneIsNow)
{
    const tagAZURE_SIGNING_KEY key{u"tvxacct", AzuriteServer::Key(), false};
    CHttpExtHeaders kept(3);
    kept.SetHeader(0, u"Date", WideFromUtf8(kDate).c_str());
    std::u16string text;
    // The string to sign is not asked for here; the last argument may be null.
    ASSERT_TRUE(SignAzureSharedKey(kept, key, u"h", u"GET", u"/c/b", text, nullptr));
    EXPECT_EQ(std::u16string(WideFromUtf8(kDate)), kept.GetHeader(0, u"Date"));

    CHttpExtHeaders fresh(3);
    std::string toSign;
    ASSERT_TRUE(SignAzureSharedKey(fresh, key, u"h", u"GET", u"/c/b", text, &toSign));
    // The signer writes the missing date back into the headers it was given, so the caller can
    // read what was signed.
    const WCHAR* date = fresh.GetHeader(0, u"Date");
    ASSERT_NE(nullptr, date);
    EXPECT_EQ(29u, std::u16string(date).size());   // "Wed, 16 Dec 2026 09:00:00 GMT"
    // The date sent must be the very line that was signed, or the service would compute another
    // signature.
    EXPECT_NE(std::string::npos, toSign.find("\n" + Utf8FromWide(date) + "\n"));
}

} // namespace
