// Header sets, HTTP text routines, the MIME table and the remote path
// encoding; escapes, URLs and dates checked against python's urllib.parse
// and email.utils.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "foundation/Buffers.h"
#include "net/HttpHeaders.h"
#include "net/HttpText.h"
#include "net/MimeTypes.h"
#include "net/RemotePath.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {
std::string S(const CWString& s) { return s.text ? U8(s.text) : std::string(); }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs a python program with the given input; one answer per line.
std::vector<std::string> Python(const std::string& program, const std::string& input)
{
    std::string output;
    EXPECT_EQ(RunToolWithInput("python3 -c \"" + program + "\"", input, &output), 0);
    return Lines(output);
}
}  // namespace

TEST(HttpExtHeaders, SetGetParseAndFormat)
{
    CHttpExtHeaders h(1);
    h.SetHeader(0, u"Content-Type", u"text/plain");
    EXPECT_EQ(U8(h.GetAt(0, 0)->name), "content-type");
    ASSERT_NE(h.GetHeader(0, u"CONTENT-TYPE"), nullptr);
    EXPECT_EQ(U8(h.GetHeader(0, u"CONTENT-TYPE")), "text/plain");

    CHttpExtHeaders parsed(1);
    parsed.ParseHeaders(u"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nx-amz-request-id: R1\r\n"
                        u"ETag: \"abc\"\r\nX-Two:  two\r\nnovalue\r\n\r\n");
    EXPECT_EQ(parsed.GetCount(0), 3);
    EXPECT_EQ(parsed.GetCount(1), 1);
    EXPECT_EQ(U8(parsed.GetHeader(0, u"content-length")), "12");
    EXPECT_EQ(U8(parsed.GetHeader(1, u"x-amz-request-id")), "R1");
    EXPECT_EQ(U8(parsed.GetHeader(0, u"etag")), "abc");
    EXPECT_EQ(U8(parsed.GetHeader(0, u"x-two")), " two");
    EXPECT_EQ(parsed.GetHeader(0, u"http/1.1 200 ok"), nullptr);
    CHttpExtHeaders plain(0);
    plain.ParseHeaders(u"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nx-amz-request-id: R1\r\n");
    EXPECT_EQ(plain.GetCount(0), 2);
    EXPECT_EQ(plain.GetCount(1), 0);

    CHttpExtHeaders s3(1);
    s3.SetHeader(1, u"x-amz-date", u"20240102T030405Z");
    s3.SetHeader(1, u"x-amz-content-sha256", u"UNSIGNED-PAYLOAD");
    s3.SetHeader(0, u"Host", u"bucket.example");
    s3.SetHeader(0, u"Accept", u"*/*");
    std::u16string out = u"GET / HTTP/1.1\r\n";
    s3.FormatHeaders(out, true);
    EXPECT_EQ(U8(out), "GET / HTTP/1.1\r\naccept: */*\r\nx-amz-content-sha256:UNSIGNED-PAYLOAD\r\n"
                       "x-amz-date:20240102T030405Z\r\n");
    std::u16string withHost;
    s3.FormatStandardHeaders(withHost, false);
    EXPECT_EQ(U8(withHost), "accept: */*\r\nhost: bucket.example\r\n");
    CHttpExtHeaders copy(1);
    copy.SetHeader(0, u"accept", u"old");
    copy.AppendFrom(s3);
    EXPECT_EQ(U8(copy.GetHeader(0, u"Accept")), "*/*");
    EXPECT_EQ(copy.GetCount(1), 2);
    copy.RemoveHeader(0, u"ACCEPT");
    EXPECT_EQ(copy.GetHeader(0, u"accept"), nullptr);
}

TEST(HttpCanonicalHeadersAndParameters, TrimSortAndCut)
{
    CHttpCanonicalHeaders c;
    EXPECT_TRUE(c.SetHeader("Host", " bucket.example \r\n"));
    EXPECT_TRUE(c.SetHeader("X-Amz-Date", "1"));
    EXPECT_TRUE(c.SetHeader("host", "again"));
    ASSERT_EQ(c.GetCount(), 2);
    EXPECT_STREQ(c.GetName(0), "host");
    EXPECT_STREQ(c.GetValue(0), "again");
    EXPECT_EQ(c.GetName(2), nullptr);

    CHttpParameters p;
    char query[] = "?b=2&a=1&c&=x&A=0";
    ASSERT_TRUE(p.ParseQuery(query, false));
    ASSERT_EQ(p.GetCount(), 4);
    EXPECT_STREQ(p.GetName(0), "A");
    EXPECT_STREQ(p.GetName(1), "a");
    EXPECT_STREQ(p.GetValue(1), "1");
    EXPECT_STREQ(p.GetName(2), "b");
    EXPECT_STREQ(p.GetName(3), "c");
    EXPECT_EQ(p.GetValue(3), nullptr);
    EXPECT_EQ(query[4], '\0');  // the '&' after b=2
    EXPECT_EQ(query[2], '\0');  // its '='
    char kept[] = "x=1&x=2";
    ASSERT_TRUE(p.ParseQuery(kept, true));
    EXPECT_STREQ(kept, "x=1&x=2");
    ASSERT_EQ(p.GetCount(), 1);
    EXPECT_STREQ(p.GetValue(0), "2");
}

TEST(HttpText, Iso8601)
{
    SYSTEMTIME t;
    ASSERT_EQ(ParseIso8601A("2024-01-02T03:04:05Z", &t), 1);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 3);
    EXPECT_EQ(t.wMinute, 4);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(t.wMilliseconds, 0);
    ASSERT_EQ(ParseIso8601A("2024-01-02T03:04:05.123Z", &t), 1);
    EXPECT_EQ(t.wMilliseconds, 123);
    // Fractions are fractions, whatever their number of digits.
    for (const auto& [text, ms] : {std::pair{"2024-01-02T03:04:05.1234567Z", 123}, std::pair{"2024-01-02T03:04:05.5Z", 500},
                                   std::pair{"2024-01-02T03:04:05.05Z", 50}, std::pair{"2024-01-02T03:04:05.9999999Z", 999}}) {
        ASSERT_EQ(ParseIso8601A(text, &t), 1) << text;
        EXPECT_EQ(t.wMilliseconds, ms) << text;
        EXPECT_EQ(t.wSecond, 5) << text;
    }
    ASSERT_EQ(ParseIso8601A("2024-01-02T03:04:05+02:30", &t), 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wMinute, 34);
    ASSERT_EQ(ParseIso8601A("2024-01-01T23:00:00-01:30", &t), 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wMinute, 30);
    ASSERT_EQ(ParseIso8601A("2024-01-02T03:04:05+02", &t), 1);
    EXPECT_EQ(t.wHour, 3);
    EXPECT_EQ(ParseIso8601A("2024-01-02T03:04:05", &t), 0);
    EXPECT_EQ(ParseIso8601A("2024/01/02", &t), 0);
    ASSERT_EQ(ParseIso8601Date(u"20240102T030405Z", &t), 1);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(ParseIso8601Date(u"2024-01-02T03:04:05Z", &t), 0);
    EXPECT_EQ(t.wMonth, 0);
    WCHAR buffer[32];
    t = SYSTEMTIME{2024, 1, 0, 2, 3, 4, 5, 6};
    EXPECT_EQ(FormatIso8601(&t, buffer, 32), 24);
    EXPECT_EQ(U8(buffer), "2024-01-02T03:04:05.006Z");
    EXPECT_EQ(FormatIso8601(&t, buffer, 10), -1);
    EXPECT_EQ(U8(buffer), "2024-01-0");
}

TEST(HttpText, HttpDatesMatchEmailUtils)
{
    const SYSTEMTIME times[] = {{1994, 11, 0, 6, 8, 49, 37, 0}, {2000, 2, 0, 29, 0, 0, 0, 0},
                                {2024, 12, 0, 31, 23, 59, 59, 0}, {2038, 1, 0, 19, 3, 14, 8, 0},
                                {1970, 1, 0, 1, 0, 0, 0, 0}};
    std::string input;
    for (const auto& t : times)
        input += std::to_string(t.wYear) + " " + std::to_string(t.wMonth) + " " + std::to_string(t.wDay) + " " +
                 std::to_string(t.wHour) + " " + std::to_string(t.wMinute) + " " + std::to_string(t.wSecond) + "\n";
    auto expected = Python("import sys, calendar, email.utils\n"
                           "for l in sys.stdin:\n"
                           "  print(email.utils.formatdate(calendar.timegm(tuple(map(int, l.split())) + (0, 0, 0)), usegmt=True))",
                           input);
    ASSERT_EQ(expected.size(), std::size(times));
    for (size_t i = 0; i < std::size(times); ++i) {
        char text[64];
        ASSERT_TRUE(FormatHttpDateA(&times[i], text, sizeof text));
        EXPECT_EQ(text, expected[i]);
        SYSTEMTIME back;
        ASSERT_TRUE(ParseHttpDateA(text, &back)) << text;
        EXPECT_EQ(back.wYear, times[i].wYear);
        EXPECT_EQ(back.wDay, times[i].wDay);
        EXPECT_EQ(back.wSecond, times[i].wSecond);
    }
    char small[8];
    EXPECT_FALSE(FormatHttpDateA(&times[0], small, sizeof small));
    EXPECT_STREQ(small, "");
    SYSTEMTIME t;
    EXPECT_TRUE(ParseHttpDateA("Sunday, 06-Nov-94 08:49:37 GMT", &t));
    EXPECT_EQ(t.wYear, 1994);
    EXPECT_TRUE(ParseHttpDateA("Sun Nov  6 08:49:37 1994", &t));
    EXPECT_EQ(t.wMonth, 11);
    EXPECT_FALSE(ParseHttpDateA("yesterday", &t));
}

TEST(HttpText, SplitUrlFull)
{
    CWString scheme, host, path, query, user, password, fragment;
    int port = -1;
    ASSERT_EQ(SplitUrlFull(u"https://ann:secret@files.example.com:8443/a/b.txt?x=1&y=2#top", scheme, host, path,
                           &port, query, user, password, fragment),
              1);
    EXPECT_EQ(S(scheme), "https");
    EXPECT_EQ(S(host), "files.example.com");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(S(path), "/a/b.txt");
    EXPECT_EQ(S(query), "x=1&y=2");
    EXPECT_EQ(S(user), "ann");
    EXPECT_EQ(S(password), "secret");
    EXPECT_EQ(S(fragment), "top");
    SplitUrlFull(u"https://files.example.com/a", scheme, host, path, &port, query, user, password, fragment);
    EXPECT_EQ(port, 443);
    SplitUrlFull(u"http://files.example.com/a", scheme, host, path, &port, query, user, password, fragment);
    EXPECT_EQ(port, 0);
    SplitUrlFull(u"ftp://h", scheme, host, path, &port, query, user, password, fragment);
    EXPECT_EQ(port, 21);
    EXPECT_EQ(S(path), "/");
    SplitUrlFull(u"https://h/p?a=1#b=2", scheme, host, path, &port, query, user, password, fragment);
    EXPECT_EQ(S(query), "a=1#b=2");
    EXPECT_EQ(S(fragment), "");
    EXPECT_EQ(SplitUrlFull(u"nocolon", scheme, host, path, &port, query, user, password, fragment), 0);
    EXPECT_EQ(S(scheme), "");
    // An at sign in the path is not user information.
    SplitUrlFull(u"https://h/p@q", scheme, host, path, &port, query, user, password, fragment);
    EXPECT_EQ(S(host), "h");
    EXPECT_EQ(S(user), "");
    EXPECT_EQ(S(path), "/p@q");
}

TEST(HttpText, UrlEscapePathMatchesUrllib)
{
    const char* inputs[] = {"dir/a b.txt", "caf\xC3\xA9/\xC3\xBC.txt", "a&b=c;d:e@f$g+h,i?j", "x(1)!*'~-_.y",
                            "tab\there\"<>[]{}|^`\\", "100%25/x%20y"};
    struct Mode {
        DWORD options;
        const char* safe;
    } modes[] = {{0, "/-_.!*()'~ $+,&:;=?@%"},
                 {URL_ESCAPE_RESERVED, "/-_.!*()'~%"},
                 {URL_ESCAPE_RESERVED | URL_ESCAPE_PERCENT_SIGN, "/-_.!*()'~"},
                 {URL_ESCAPE_RESERVED | URL_ESCAPE_PERCENT_SIGN | URL_ESCAPE_SEGMENT_ONLY, "-_.!*()'~"}};
    std::string input;
    for (const Mode& m : modes)
        for (const char* s : inputs) input += HexOf(m.safe, strlen(m.safe)) + " " + HexOf(s, strlen(s)) + "\n";
    auto expected = Python("import sys, urllib.parse as u\n"
                           "for l in sys.stdin:\n"
                           "  safe, s = l.split()\n"
                           "  print(u.quote(bytes.fromhex(s), safe=bytes.fromhex(safe).decode()))",
                           input);
    ASSERT_EQ(expected.size(), std::size(modes) * std::size(inputs));
    size_t i = 0;
    for (const Mode& m : modes)
        for (const char* s : inputs) {
            char out[256];
            DWORD size = sizeof out;
            ASSERT_EQ(UrlEscapePathA(s, out, &size, m.options), 0);
            EXPECT_EQ(std::string(out), expected[i++]) << s << " options " << m.options;
        }
    // The host part of a URL stays; a small buffer gives E_POINTER with a cut, terminated text.
    char out[64];
    DWORD size = sizeof out;
    EXPECT_EQ(UrlEscapePathA("https://h st/a b", out, &size, URL_ESCAPE_RESERVED), 0);
    EXPECT_STREQ(out, "https://h st/a%20b");
    size = 6;
    EXPECT_EQ(UrlEscapePathA("a b c", out, &size, URL_ESCAPE_RESERVED), E_POINTER);
    EXPECT_STREQ(out, "a%20b");
    EXPECT_EQ(size, 6u);
    size = 3;
    EXPECT_EQ(UrlEscapePathA("%%", out, &size, 0), 0);
    EXPECT_EQ(UrlEscapePathA(nullptr, out, &size, 0), E_INVALIDARG);
}

TEST(HttpText, ExtensionScrubAndMultipart)
{
    WCHAR buffer[16];
    const WCHAR* name = u"report.pdf";
    EXPECT_EQ(GetFileExtensionSkipMarker(name, buffer, 16), name + 6);
    ASSERT_NE(GetFileExtensionSkipMarker(u"report.pdf.KV_", buffer, 16), nullptr);
    EXPECT_EQ(U8(buffer), "pdf");
    EXPECT_EQ(GetFileExtensionSkipMarker(u"report.KV_", buffer, 16), nullptr);
    EXPECT_EQ(GetFileExtensionSkipMarker(u"dir.d/report", buffer, 16), nullptr);
    EXPECT_EQ(GetFileExtensionSkipMarker(u"", buffer, 16), nullptr);

    std::u16string dump = u"PUT /b/k HTTP/1.1\r\nAuthorization: AWS4 secret1\r\nx-amz-meta-owner: ann\r\n"
                          u"AUTHORIZATION: secret2\r\nx-amz-date: 20240102T030405Z\r\nCookie: s=secret3\r\n"
                          u"Proxy-Authorization: Basic secret4\r\nx-amz-security-token: secret5\r\n"
                          u"X-Auth-Token: secret6\r\nx-storage-token: secret7\r\nSet-Cookie: secret8\r\n"
                          u"Content-Type: text/plain\r\nauthorization:secret9";
    ScrubLogHeaders(dump.data());
    std::string scrubbed = U8(dump.c_str());
    EXPECT_EQ(scrubbed, "PUT /b/k HTTP/1.1\r\nx-amz-meta-owner: ann\r\nContent-Type: text/plain\r\n");

    std::string body = "--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 100-199/1000\r\n\r\nDATA";
    int64_t length = -1;
    const char* part = FindMultipartRangePart(body.data(), int64_t(body.size()), "--B", 3, &length);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::string(part), "DATA");
    EXPECT_EQ(length, 100);
    length = -1;
    std::string reversed = "--B\r\ncontent-range: 199-100/1000\r\n\r\nX";
    EXPECT_NE(FindMultipartRangePart(reversed.data(), int64_t(reversed.size()), "--B", 3, &length), nullptr);
    EXPECT_EQ(length, -1);
    std::string noEnd = "--B\r\nContent-Range: bytes 1-2/3\r\n";
    EXPECT_EQ(FindMultipartRangePart(noEnd.data(), int64_t(noEnd.size()), "--B", 3, &length), nullptr);
    EXPECT_EQ(FindMultipartRangePart("--", 2, "--B", 3, &length), nullptr);
}

TEST(MimeTypes, Rows)
{
    const struct {
        const WCHAR* name;
        const char* type;
    } cases[] = {{u"Report.PDF", "application/pdf"},
                 {u"report.pdf.KV_", "application/pdf"},
                 {u"noextension", "application/octet-stream"},
                 {u"dir.d/file", "application/octet-stream"},
                 {u"ends.", "binary/octel-stream"},
                 {u"a.cpp", "text/plain"},
                 {u"a.c", "text/x-c"},
                 {u"A.java", "text/x-java-source,java"},
                 {u"movie.mov", "application/octet-stream"},
                 {u"x.gz", "application/octet-stream"},
                 {u"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                 {u"x.webm", "video/webm"},
                 {u"x.svg", "image/svg+xml"}};
    for (const auto& c : cases) EXPECT_EQ(U8(GetFileMimeType(c.name)), c.type) << U8(c.name);
    EXPECT_EQ(U8(GetMimeTypeW(u".JSON")), "application/json");
    EXPECT_EQ(U8(GetMimeTypeW(nullptr)), "application/octet-stream");
}

TEST(RemotePath, EncoderFlagsAgainstUrllib)
{
    RemotePathEncoder e;
    RemotePathEncoder_Init(&e, 65001, 0xDD);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"dir\\a b%c.txt", false)), "dir/a%20b%25c.txt");
    auto expected = Python("import urllib.parse as u; print(u.quote('dir/a b%c.txt'))", "");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(expected[0], "dir/a%20b%25c.txt");
    RemotePathEncoder_Init(&e, 65001, 0x03);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"a/b", false)), "a%2Fb");
    RemotePathEncoder_Init(&e, 65001, 0x01);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"a&b=c", false)), "a&b=c");
    RemotePathEncoder_Init(&e, 65001, 0x81);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"a&b=c", false)), "a%26b%3Dc");
    RemotePathEncoder_Init(&e, 65001, 0x08);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"dir", true)), "dir/");
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"dir/", true)), "dir/");
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"", true)), "/");
    EXPECT_EQ(RemotePathEncoder_Encode(&e, nullptr, true), nullptr);
    RemotePathEncoder_Free(&e);

    CAutoFreeMem block;
    EXPECT_EQ(U8(block.SetAsciiEscapedPath(u"dir\\\u00e9.txt")), "dir/\\u00e9.txt");
    EXPECT_EQ(block.SetAsciiEscapedPath(nullptr), nullptr);

    FolderChangeTracker t;
    FolderChangeTracker_Init(&t);
    EXPECT_EQ(FolderChangeTracker_Update(&t, u"a/b/1", true), 1);
    EXPECT_EQ(FolderChangeTracker_Update(&t, u"a/b/2", true), 0);
    EXPECT_EQ(FolderChangeTracker_Update(&t, u"a/c/3", true), 1);
    EXPECT_EQ(FolderChangeTracker_Update(&t, u"top", true), 0);
}

TEST(RemotePath, DecoderAndItsRefusals)
{
    RemoteNameDecoder d;
    RemoteNameDecoder_Init(&d, 65001, 0x11);
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeA(&d, "a%20b")), "a b");
    std::string colon = U8(RemoteNameDecoder_DecodeA(&d, "x:y"));
    EXPECT_NE(colon, "x:y");
    EXPECT_NE(colon.find("3A"), std::string::npos) << colon;
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeA(&d, "caf%C3%A9")), "caf\xC3\xA9");
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeW(&d, u"caf%C3%A9")), "caf\xC3\xA9");
    RemoteNameDecoder_Init(&d, 65001, 0x04);
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeA(&d, "R&amp;D")), "R&D");
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeW(&d, u"R&amp;D")), "R&D");
    RemoteNameDecoder_Init(&d, 65001, 0xDD);
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeA(&d, "dir/sub/file.txt")), "dir\\sub\\file.txt");
    EXPECT_EQ(U8(RemoteNameDecoder_DecodeA(&d, "dir/")), "dir\\");
    // Names that would leave the folder they are listed in.
    const char* refused[] = {"..", ".", "a/../../x", "%2E%2E", "a%2F..%2Fb", "/etc/passwd", "%2Fetc", "a//b",
                             "..%5Cx", "", "&lt;&gt;/../x"};
    for (const char* name : refused) EXPECT_EQ(RemoteNameDecoder_DecodeA(&d, name), nullptr) << name;
    EXPECT_EQ(RemoteNameDecoder_DecodeW(&d, u"%2e%2e/x"), nullptr);
    EXPECT_EQ(RemoteNameDecoder_DecodeA(&d, nullptr), nullptr);
    RemoteNameDecoder_Free(&d);
}

// A remote name listed as a local one is written, fetched and removed
// under the name the encoder makes of it again: the two must agree, or the
// name is refused both ways ("%%2A" would be written back as "*", a
// local "a:b" would be listed again as "a%%3Ab").
TEST(RemotePath, NamesComeBackAsTheyWereOrAreRefused)
{
    struct Case {
        const char16_t* remote;
        const char16_t* local;   // null: refused
    } cases[] = {
        {u"100% done.txt", u"100% done.txt"},
        {u"%41.txt", u"%41.txt"},
        {u"50%off", u"50%off"},
        {u"a:b*c", u"a%%3Ab%2Ac"},
        {u"x:100%", u"x%%3A100%"},
        {u"tab\there", u"tab%%09here"},
        {u"dir/a#b&c'+d", u"dir\\a#b&c'+d"},
        {u"%%2A.txt", nullptr},
        {u"a%%3Ab", nullptr},
    };
    RemoteNameDecoder d;
    RemoteNameDecoder_Init(&d, 65001, 0xD8);
    RemotePathEncoder e;
    RemotePathEncoder_Init(&e, 65001, 0x18);
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.remote));
        const WCHAR* local = RemoteNameDecoder_DecodeW(&d, c.remote);
        if (!c.local) {
            EXPECT_EQ(local, nullptr) << U8(local ? local : u"");
            continue;
        }
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(U8(local), U8(c.local));
        const WCHAR* back = RemotePathEncoder_Encode(&e, local, false);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(U8(back), U8(c.remote));
    }
    // Local names the listing would show otherwise cannot be written.
    for (const char16_t* local : {u"a:b", u"dir/x?y", u"q\"uote"}) EXPECT_EQ(RemotePathEncoder_Encode(&e, local, false), nullptr) << U8(local);
    // With the URL escape of the stores: the request names the same key.
    RemotePathEncoder_Init(&e, 65001, 0xDD);
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"b/100% done.txt", false)), "b/100%25%20done.txt");
    EXPECT_EQ(U8(RemotePathEncoder_Encode(&e, u"b/%41.txt", false)), "b/%2541.txt");
    EXPECT_EQ(RemotePathEncoder_Encode(&e, u"b/a:b", false), nullptr);

    // Parts with '%' alone, each on its own: the folder "my dir" reads the
    // same in its files' paths.
    RemotePathEncoder_Init(&e, 65001, 0x99 | RPE_ESCAPE_PERCENT);
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"/pub/my dir/100% done.txt", false)), "/pub/my dir/100%25%20done.txt");
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"/pub/50% off/a b", false)), "/pub/50%25%20off/a b");
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"/pub/http%3A/x", false)), "/pub/http%253A/x");
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"/pub/a b/c", true)), "/pub/a%20b/c");
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"dir\\x%", false)), "dir/x%25");
    EXPECT_EQ(RemotePathEncoder_EncodeParts(&e, u"/pub/a:b%/c", false), nullptr);
    EXPECT_EQ(RemotePathEncoder_EncodeParts(&e, u"/pub/a:b/c", false), nullptr);
    // An escape of the name's own is no '%' of the server's name.
    EXPECT_EQ(U8(RemotePathEncoder_EncodeParts(&e, u"/pub/a%%3Ab c/d", false)), "/pub/a:b c/d");
    RemoteNameDecoder_Init(&d, 65001, 0x11);
    for (const char16_t* local : {u"a%%3Ab c", u"100% done", u"%41", u"caf\u00e9 50%", u"x%%3Ay%"}) {
        SCOPED_TRACE(U8(local));
        const WCHAR* remote = RemotePathEncoder_EncodeParts(&e, local, false);
        ASSERT_NE(remote, nullptr);
        const WCHAR* back = RemoteNameDecoder_DecodeW(&d, remote);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(U8(back), U8(local));
    }
    RemotePathEncoder_Free(&e);
    RemoteNameDecoder_Free(&d);
}
