// The OAuth 2 loopback redirect listener: a minimal HTTP server (over TLS
// when its certificate files are found beside the program) on 127.0.0.1,
// on the first free port from 8070 to 8569, on a thread of its own. It
// reports the URL it listens on, takes the authorisation code from the
// browser's redirect when its state matches the one expected, hands the
// code to the callback and answers with a small page whose title and body
// carry the code. One code per start: the connection that brought it gets
// the page, then the listener closes (running is 0) and every other
// connection with it. Connections are served side by side, each on its own
// thread, and one that sends nothing for 5 s is closed, so an idle one never
// holds up the browser's. One listener per process; its last URL stays
// readable after it stops.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

class CBuf;
class IBlockingSocket;

// Callback events (RedirectListenerEvent).
constexpr int REDIRECT_EVENT_LISTENING = 0;   // text: the listener's URL
constexpr int REDIRECT_EVENT_CODE = 1;        // text: the code, as it stood in the request
constexpr int REDIRECT_EVENT_FAILED = 2;      // text: null

constexpr UINT kRedirectFirstPort = 8070;
constexpr UINT kRedirectPortEnd = 8570;   // not included

// Looked for in the program folder; never produced by the system.
constexpr const WCHAR* kRedirectCertificateFile = u"MerovanSvr.cert.pem";
constexpr const WCHAR* kRedirectPrivateKeyFile = u"MerovanSvr.Key.pem";

using RedirectListenerCallback = void (*)(void* context, int event, const WCHAR* text);

// 0 when the thread was created, or when a listener thread already exists
// (nothing changes then); nonzero when the thread could not be created.
// Only a redirect whose state parameter, percent-decoded, equals
// expectedState is answered.
int StartRedirectListener(RedirectListenerCallback callback, void* context, BOOL tls, const WCHAR* expectedState);
// Ends the listener: its sockets are cancelled at once; waits up to 1 s
// and then 3 s more for the thread, and not at all while the thread is
// inside the callback. A thread still running afterwards ends by itself
// and frees what it holds.
void StopRedirectListener();
int IsRedirectListenerRunning();
// "http://localhost:<port>" or "https://localhost:<port>" of the latest
// listener; kept after it stops.
std::u16string LocalRedirectUri();
// Calls the callback with its context, counting the depth around the call.
void NotifyRedirectListener(int event, const WCHAR* text);

// The page for a code (UTF-8 bytes, the code HTML-escaped in the title and
// the body) followed by four zero bytes that are not part of it; its byte
// length.
int BuildCodePage(CBuf& page, const char* code);
// "HTTP/1.1 <status>", the content type, the length and the body, in four
// sends of at most 60 s each. False when not all was sent.
BOOL SendHttpResponse(IBlockingSocket& socket, const char* status, const char* body, int length);

// The request head (up to its blank line) as the listener reads it. A
// redirect is "GET /?..." whose query holds a code parameter; code and
// state are their raw values (empty when absent; hasState tells an empty
// state from none).
struct tagREDIRECT_REQUEST {
    bool isRedirect = false;
    std::string code;
    bool hasState = false;
    std::string state;
};
tagREDIRECT_REQUEST ParseRedirectHead(const char* head, size_t length);
// %XX sequences decoded; anything else, '+' and a stray '%' kept as they are.
std::string PercentDecodeQueryValue(const std::string& value);
