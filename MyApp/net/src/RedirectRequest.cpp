/*
 * Reads the browser's redirect request and builds the answer to it. Serve passes a complete
 * request head to ParseRedirectHead, compares the decoded state with the expected one, and on a
 * match has BuildCodePage make the page that SendHttpResponse sends. The parsed values stay
 * percent-encoded until a caller decodes them. Nothing here keeps state between calls.
 */
#include "net/RedirectListener.h"

#include <cstring>

#include "foundation/Buffers.h"
#include "net/BlockingSocket.h"
#include "platform/wstr.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Tells the decoder that this is no hex digit, so the '%' stays as it is.
    return -1;
}

// The value of name= in the query: at its start or right after a '&', up
// to the next '&' or the end of the query.
bool QueryValue(const std::string& query, const char* name, std::string& value)
{
    const size_t n = std::strlen(name);
    // The bound includes size() itself, since a trailing '&' puts at there and compare still
    // accepts that position. In "xcode=1&code=2" the name "code=" first matches at 8 and gives
    // "2"; of duplicates, the first wins.
    for (size_t at = 0; at <= query.size();) {
        if (query.compare(at, n, name) == 0) {
            const size_t end = query.find('&', at + n);
            value = query.substr(at + n, end == std::string::npos ? std::string::npos : end - at - n);
            return true;
        }
        const size_t next = query.find('&', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return false;
}

void AppendEscaped(CBuf& page, const char* text)
{
    for (const char* p = text; *p; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: break;
        }
        // Everything else, UTF-8 bytes included, is copied unchanged.
        if (entity) page.Append(entity, static_cast<uint32_t>(std::strlen(entity)));
        else page.Append(p, 1);
    }
}

void AppendText(CBuf& page, const char* text) { page.Append(text, static_cast<uint32_t>(std::strlen(text))); }

} // namespace

tagREDIRECT_REQUEST ParseRedirectHead(const char* head, size_t length)
{
    tagREDIRECT_REQUEST request;
    const std::string text(head, length);
    const std::string line = text.substr(0, text.find("\r\n"));
    static constexpr char kPrefix[] = "GET /?";
    // Any other method or path returns the default request, which Serve drops without a reply.
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return request;
    // The request target ends at the blank before the protocol.
    const size_t targetEnd = line.find(' ', 4);
    // For "GET /?code=ab&state=x HTTP/1.1" the target ends at 21, so 21 - 6 = 15 characters
    // remain: "code=ab&state=x".
    const std::string query = line.substr(sizeof kPrefix - 1, targetEnd == std::string::npos ? std::string::npos
                                                                                              : targetEnd - (sizeof kPrefix - 1));
    // An empty "code=" still counts as a redirect, since only the presence of the name is tested.
    request.isRedirect = QueryValue(query, "code=", request.code);
    request.hasState = QueryValue(query, "state=", request.state);
    return request;
}

std::string PercentDecodeQueryValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Both digits must lie inside the value. "%2F" gives 2 * 16 + 15 = 47, a '/', while "%2"
        // and "%zz" are copied as they stand; so is '+'.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = HexValue(value[i + 1]);
            const int lo = HexValue(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

int BuildCodePage(CBuf& page, const char* code)
{
    // Bytes already in the buffer are left out of the returned length.
    const uint32_t start = page.Size();
    page.Seek(2, 0, false);
    AppendText(page, "<!DOCTYPE html><html><head><meta http-equiv= \"Content-Type\" content=\"text/html; charset=utf-8\" />");
    AppendText(page, "<meta http-equiv=\"Content-Language\" content=\"en\" />");
    // OAuthCodeFromPage looks for this title prefix and for the "result" paragraph below, so they
    // must change together.
    AppendText(page, "<title>Tarvenix_Code=");
    // Escaped, so that the page shows the code and nothing in it is markup.
    AppendEscaped(page, code ? code : "");
    AppendText(page, "</title></head><body><div>");
    AppendText(page, "<p id=\"message\">Login to server successfully. <br/>Press close button to exit this dialogbox.<br/>Code=</p><br/>");
    AppendText(page, "<p id=\"result\">");
    AppendEscaped(page, code ? code : "");
    AppendText(page, "</p></div></body></html>");
    const int length = static_cast<int>(page.Size() - start);
    // The terminating zeros come after the length is taken, so Content-Length does not count them.
    page.Append("\0\0\0\0", 4);
    return length;
}

BOOL SendHttpResponse(IBlockingSocket& socket, const char* status, const char* body, int length)
{
    // The last header also carries the blank line that ends the head, so the order matters.
    const std::string lines[] = {
        StrFormat("HTTP/1.1 %s\r\n", status),
        "Content-Type: text/html;charset=\"utf-8\"\r\n",
        StrFormat("Content-Length: %d\r\n\r\n", length),
    };
    for (const std::string& line : lines) {
        const int n = static_cast<int>(line.size());
        // A short send gives up at once, before any of the body goes out.
        if (socket.SendAll(line.data(), n, 60000, nullptr) != n) return FALSE;
    }
    return socket.SendAll(body, length, 60000, nullptr) == length;
}
