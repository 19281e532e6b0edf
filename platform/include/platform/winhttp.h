// HTTP sessions, connections and requests in the WinHTTP shape over
// libcurl. Each request is one easy handle driven by its own multi handle
// on the caller's thread, so a request can send its headers, return, take
// its body in pieces through WinHttpWriteData, and then receive; the body
// of the response is pulled by WinHttpReadData. WinHttpCloseHandle may be
// called from another thread while a call on the handle is blocked: the
// call ends with ERROR_WINHTTP_OPERATION_CANCELLED and the handle is freed
// only after it has left.
#pragma once

#include <string>
#include <string_view>

#include "platform/time.h"
#include "platform/wintypes.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using INTERNET_SCHEME = int;

constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 2;
constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;

constexpr DWORD WINHTTP_FLAG_REFRESH = 0x100;
constexpr DWORD WINHTTP_FLAG_SECURE = 0x800000;

constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Query levels.
constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS = 21;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD WINHTTP_QUERY_LOCATION = 33;
constexpr DWORD WINHTTP_QUERY_WWW_AUTHENTICATE = 40;
constexpr DWORD WINHTTP_QUERY_PROXY_AUTHENTICATE = 41;
constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Options.
constexpr DWORD WINHTTP_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD WINHTTP_OPTION_PROXY = 38;
constexpr DWORD WINHTTP_OPTION_CLIENT_CERT_CONTEXT = 47;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY = 88;
// Options of this layer (no WinHTTP counterpart):
// the SHA-256 thumbprint (64 hex digits, narrow) of the one server
// certificate that is accepted although verification failed;
constexpr DWORD WINHTTP_OPTION_TVX_ACCEPTED_THUMBPRINT = 0x10001;
// the thumbprint of the certificate the server presented (query only);
constexpr DWORD WINHTTP_OPTION_TVX_SERVER_THUMBPRINT = 0x10002;
// PEM file with certificate and key to present (narrow path);
constexpr DWORD WINHTTP_OPTION_TVX_CLIENT_CERT_FILE = 0x10003;
// "host:port" pairs (narrow, separated by ',') connected on 127.0.0.1
// instead, keeping the host name for TLS and Host (tests only).
constexpr DWORD WINHTTP_OPTION_TVX_CONNECT_TO = 0x10004;
// the CA bundle (PEM, narrow path) that this request trusts in place of
// the system's; verification itself stays on;
constexpr DWORD WINHTTP_OPTION_TVX_CA_FILE = 0x10005;
// An extra CA file trusted by every session of the process (tests only):
// WinHttpSetTrustedCaFile.

constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_NEVER = 0;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP = 1;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS = 2;

constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE = 0x200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000;

constexpr DWORD WINHTTP_AUTH_TARGET_SERVER = 0;
constexpr DWORD WINHTTP_AUTH_TARGET_PROXY = 1;
constexpr DWORD WINHTTP_AUTH_SCHEME_BASIC = 1;
constexpr DWORD WINHTTP_AUTH_SCHEME_NTLM = 2;
constexpr DWORD WINHTTP_AUTH_SCHEME_PASSPORT = 4;
constexpr DWORD WINHTTP_AUTH_SCHEME_DIGEST = 8;
constexpr DWORD WINHTTP_AUTH_SCHEME_NEGOTIATE = 0x10;

// Status callbacks.
using WINHTTP_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                         DWORD length);
inline const WINHTTP_STATUS_CALLBACK WINHTTP_INVALID_STATUS_CALLBACK =
    reinterpret_cast<WINHTTP_STATUS_CALLBACK>(static_cast<intptr_t>(-1));
constexpr DWORD WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF;
constexpr DWORD WINHTTP_CALLBACK_STATUS_SENDING_REQUEST = 0x10;
constexpr DWORD WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED = 0x80;
constexpr DWORD WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING = 0x800;

// Error codes.
constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_RESEND_REQUEST = 12032;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_WINHTTP_SECURE_INVALID_CA = 12045;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_REV_FAILED = 12057;
constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags);
BOOL WinHttpCloseHandle(HINTERNET handle);
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                 DWORD_PTR reserved);
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers);
BOOL WinHttpSetCredentials(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password,
                           LPVOID reserved);
// Total 0 with body length 0 sends no body. A total larger than the body
// handed here leaves the request open for WinHttpWriteData; the call
// returns once the request head is on its way.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID body, DWORD bodyLength,
                        DWORD totalLength, DWORD_PTR context);
BOOL WinHttpWriteData(HINTERNET request, LPCVOID buffer, DWORD count, LPDWORD written);
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                         LPDWORD index);
BOOL WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supported, LPDWORD first, LPDWORD target);
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD count, LPDWORD read);

struct WINHTTP_PROXY_INFO {
    DWORD dwAccessType;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
};

// Automatic proxy configuration: auto-detection runs the desktop's proxy
// library (libproxy: its configuration sources, then WPAD, with a PAC
// script runner); it fails with ERROR_WINHTTP_AUTODETECTION_FAILED when
// nothing but a direct connection comes back. A configuration URL alone
// cannot be handed to that library (it reads its URL only from the
// desktop or the environment), so WINHTTP_AUTOPROXY_CONFIG_URL without
// WINHTTP_AUTOPROXY_AUTO_DETECT fails the same way.
constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 1;
constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 2;
constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DHCP = 1;
constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DNS_A = 2;
struct WINHTTP_AUTOPROXY_OPTIONS {
    DWORD dwFlags;
    DWORD dwAutoDetectFlags;
    LPCWSTR lpszAutoConfigUrl;
    LPVOID lpvReserved;
    DWORD dwReserved;
    BOOL fAutoLogonIfChallenged;
};
// On success info holds WINHTTP_ACCESS_TYPE_NAMED_PROXY and the proxy
// list ("host:port;...") or WINHTTP_ACCESS_TYPE_NO_PROXY; its texts are
// malloc'ed (free() them).
BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* info);

struct URL_COMPONENTS {
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
constexpr DWORD ICU_DECODE = 0x10000000;
constexpr DWORD ICU_ESCAPE = 0x80000000;

// Only caller buffers are served (each component with a buffer and its
// size in characters, terminator included; a component without a buffer
// is skipped). The path includes the query unless an extra-information
// buffer is given. A component that does not fit fails with
// ERROR_INSUFFICIENT_BUFFER; a URL that is not http or https with
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME, a malformed one with
// ERROR_WINHTTP_INVALID_URL.
BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components);

// RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), always in English.
constexpr int WINHTTP_TIME_FORMAT_BUFSIZE = 62;
BOOL WinHttpTimeFromSystemTime(const SYSTEMTIME* time, LPWSTR buffer);
BOOL WinHttpTimeToSystemTime(LPCWSTR text, SYSTEMTIME* time);

// Test hook: a CA file every request trusts besides the system store.
void WinHttpSetTrustedCaFile(const std::string& path);
// Test hook: the connect-to map of every session that has none of its own:
// "host:port[:toport],..." sends those connections to 127.0.0.1 (toport,
// else the same port).
void WinHttpSetTestConnectTo(const std::string& map);

// Headers that carry a credential, a token or a provider signature; they
// are dropped when a redirect moves to another host.
bool WinHttpIsCredentialHeader(std::string_view name);
