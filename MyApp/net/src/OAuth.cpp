/*
 * Builds the OAuth authorization URL and trades a code or refresh token for an access token. The
 * first step returns the state and PKCE verifier along with the URL; the caller keeps both and
 * hands the verifier to the code exchange. Both token calls post a form through one helper that
 * owns the request and its answer, then read the JSON reply. Output tokens are written only once
 * the reply has passed its checks, and failures come back as a DWORD error code.
 */
#include "net/OAuth.h"

#include <json/json.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "foundation/Buffers.h"
#include "foundation/Strings.h"
#include "foundation/UrlEncode.h"
#include "net/HttpRequest.h"
#include "net/JsonAnswer.h"
#include "platform/codepage.h"

namespace {

// Building a string from a null pointer is undefined, so null arguments become empty text here.
std::u16string Text(const WCHAR* s) { return s ? s : u""; }

std::u16string EncodeW(const std::u16string& text)
{
    CWString out;
    UrlEncodeW(text.c_str(), out, 0);
    return out.text ? out.text : u"";
}

std::string EncodeA(const WCHAR* text)
{
    const std::string utf8 = Utf8FromWide(Text(text));
    std::string out;
    UrlEncodeAppendA(utf8.c_str(), out, 1, 1);
    return out;
}

// Unpredictable text of n characters from alphabet.
std::u16string RandomText(size_t n, const char* alphabet, size_t size)
{
    std::u16string out;
    while (out.size() < n) {
        unsigned char bytes[64];
        // Any result but 1 means the bytes were not filled, so the loop tries again and does not
        // return until it has n characters.
        if (RAND_bytes(bytes, sizeof bytes) != 1) continue;
        // With 62 characters, 256 % 62 is 8, so bytes 248 to 255 are skipped and the rest map four
        // to each character. With 66, bytes from 198 up are skipped, leaving three to each.
        for (unsigned char b : bytes) {
            // Rejection keeps every character equally likely.
            if (b >= 256 - 256 % size) continue;
            out += char16_t(alphabet[b % size]);
            if (out.size() == n) break;
        }
    }
    return out;
}

// Users of these arrays pass sizeof minus 1, so the terminating zero is never drawn.
constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The 66 characters that RFC 7636 allows in a code verifier.
constexpr char kUnreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Case-sensitive. A text shorter than the prefix fails at its own terminator, so nothing behind it
// is read.
bool StartsWith(const WCHAR* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (*text != char16_t(*prefix)) return false;
    return true;
}

bool ParseJson(const CBuf& body, Json::Value& root)
{
    const char* text = reinterpret_cast<const char*>(body.Data());
    // The last four bytes of the buffer are not part of the text. Anything shorter counts as
    // empty, which ParseJsonObject refuses.
    const size_t size = body.Size() >= 4 ? body.Size() - 4 : 0;
    return ParseJsonObject(text, size, root);
}

// "Get Refresh Token." with the provider's error and description lines.
DWORD ErrorResponse(CHttpRequest& http, const Json::Value& root)
{
    std::u16string context = u"Get Refresh Token.";
    // JsonMember gives empty text for a member that is not a string, so the label can stand alone.
    if (root.isMember("error")) context += u"\nError=" + WideFromUtf8(JsonMember(root, "error"));
    if (root.isMember("error_description"))
        context += u"\nError_Des=" + WideFromUtf8(JsonMember(root, "error_description"));
    return http.SetErrorText(u"Error response.", context.c_str());
}

// Keeps the request and its answer together for one call, because Bad needs both after a failed
// Post.
struct TokenCall {
    TokenCall(const CHttpProxyInfo* proxy, CErrorMessage* table, IFileSysNotify* sink, const uint64_t* cookie,
              const WCHAR* caFile = nullptr)
    {
        if (caFile) http.caFile = caFile;
        if (table) http.SetErrorTable(table);
        // The cookie is read only when there is a sink, and a null cookie counts as 0.
        if (sink) http.SetEventSink(sink, cookie ? *cookie : 0);
        http.useProxySettings = proxy ? 1 : 0;
        if (proxy) http.proxyInfo = *proxy;
    }
    // The request; true when it gave a 2xx answer.
    bool Post(const WCHAR* url, const std::string& form, DWORD& result)
    {
        DWORD status = 0;
        result = http.Request(u"POST", url, u"Content-Type: application/x-www-form-urlencoded", form.data(),
                              DWORD(form.size()), form.size(), &body, u"application/json", &status, 0, 0);
        // False with result 0 is possible: the exchange worked but the server answered, say, 400.
        // Bad tells the two cases apart.
        return result == 0 && status >= 200 && status < 300;
    }
    // A bad answer: its JSON error, else the engine's own result.
    DWORD Bad(DWORD result)
    {
        Json::Value root;
        // The provider's own message comes first as the more exact one. The size must exceed 4 for
        // the first byte to belong to the text.
        if (body.Size() > 4 && body.Data()[0] == '{' && ParseJson(body, root)) return ErrorResponse(http, root);
        // A result of 0 here must not be returned as success, so the request's last error code
        // stands in for it.
        return result ? result : http.GetLastErrorCode();
    }
    CHttpRequest http;
    CBuf body{0, true};
};

}  // namespace

bool IsLoopbackRedirect(const WCHAR* redirectUri)
{
    return redirectUri && (StartsWith(redirectUri, "http://localhost") || StartsWith(redirectUri, "https://localhost"));
}

// Gives the SHA-256 of the verifier in URL-style Base64 without padding, as PKCE requires. The 32
// digest bytes make 43 characters.
std::u16string PkceChallengeS256(const std::u16string& verifier)
{
    const std::string v = Utf8FromWide(verifier);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(v.data()), v.size(), digest);
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::u16string out;
    // Ten full groups of three bytes give 40 characters. The last group, at i = 30, has two bytes
    // and gives three.
    for (size_t i = 0; i < sizeof digest; i += 3) {
        uint32_t n = uint32_t(digest[i]) << 16;
        if (i + 1 < sizeof digest) n |= uint32_t(digest[i + 1]) << 8;
        if (i + 2 < sizeof digest) n |= digest[i + 2];
        const size_t chars = i + 2 < sizeof digest ? 4 : i + 1 < sizeof digest ? 3 : 2;
        // Takes six bits at a time from the top of the 24-bit group, with shifts of 18, 12, 6 and
        // 0.
        for (size_t k = 0; k < chars; ++k) out += char16_t(b64[(n >> (18 - 6 * k)) & 63]);
    }
    return out;
}

tagOAUTH_AUTHORIZE_REQUEST BuildOAuthAuthorizeRequest(const WCHAR* clientId, const WCHAR* endpoint,
                                                      const WCHAR* scope, const WCHAR* state,
                                                      const WCHAR* redirectUri, const WCHAR* responseType,
                                                      const WCHAR* accessType, const WCHAR* extraQuery)
{
    tagOAUTH_AUTHORIZE_REQUEST r;
    std::u16string& url = r.url;
    // The endpoint must not carry a query of its own, since the "?" is added here. The client id
    // goes in unencoded.
    url = Text(endpoint) + u"?client_id=" + Text(clientId);
    const std::u16string scopes = Text(scope);
    if (!scopes.empty()) {
        url += u"&scope=";
        size_t start = 0;
        // Encodes each scope on its own, so the plus signs between them stay as separators:
        // "files.read+email" is handled as two pieces.
        for (;;) {
            size_t plus = scopes.find(u'+', start);
            url += EncodeW(scopes.substr(start, plus == std::u16string::npos ? std::u16string::npos : plus - start));
            if (plus == std::u16string::npos) break;
            url += u'+';
            start = plus + 1;
        }
    }
    // Every flow gets a state and a PKCE challenge, so a code can be bound
    // to the request that asked for it.
    r.state = state && *state ? state : RandomText(32, kAlnum, sizeof kAlnum - 1);
    url += u"&state=" + EncodeW(r.state);
    // RFC 7636 asks for 43 to 128 characters. Only the hash of this value goes into the URL; the
    // value itself is sent with the code exchange.
    r.codeVerifier = RandomText(64, kUnreserved, sizeof kUnreserved - 1);
    url += u"&code_challenge=" + PkceChallengeS256(r.codeVerifier) + u"&code_challenge_method=S256";
    // For a localhost redirect the parameter is left out of the URL.
    if (!IsLoopbackRedirect(redirectUri)) url += u"&redirect_uri=" + EncodeW(Text(redirectUri));
    if (responseType && *responseType) url += u"&response_type=" + EncodeW(responseType);
    if (accessType && *accessType) url += u"&access_type=" + Text(accessType);
    // Appended as it is, so it must bring its own leading "&" and encoding.
    if (extraQuery && *extraQuery) url += extraQuery;
    return r;
}

// Some providers send the number as a string; anything else gives fallback.
static DWORD ExpiresIn(const Json::Value& root, DWORD fallback)
{
    const Json::Value& expires = root["expires_in"];
    if (expires.isUInt()) return expires.asUInt();
    if (expires.isString()) {
        const std::string s = expires.asString();
        // Nine digits at most keep the number within a DWORD, so stoul cannot throw. "3600" gives
        // 3600, while "3600s" or an empty string gives the fallback.
        if (!s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos)
            return DWORD(std::stoul(s));
    }
    return fallback;
}

// Returns 0 on success; on an error return the four outputs keep their old values. The code and
// client id enter the form as given and must already suit it, while the secret, redirect and
// verifier are encoded here.
DWORD OAuthExchangeCode(const WCHAR* tokenUrl, const WCHAR* redirectUri, const WCHAR* clientId,
                        const WCHAR* clientSecret, const WCHAR* extraBody, const CHttpProxyInfo* proxy,
                        CErrorMessage* table, IFileSysNotify* sink, const uint64_t* cookie, const WCHAR* code,
                        std::u16string& refreshToken, std::u16string& tokenType, DWORD& expiresIn,
                        std::u16string& accessToken, const char* grantType, const WCHAR* codeVerifier)
{
    TokenCall call(proxy, table, sink, cookie);
    std::string form = "code=" + Utf8FromWide(Text(code)) + "&client_id=" + Utf8FromWide(Text(clientId)) +
                       "&client_secret=" + EncodeA(clientSecret) + "&redirect_uri=" + EncodeA(redirectUri) +
                       "&grant_type=" + (grantType ? grantType : "authorization_code");
    if (codeVerifier && *codeVerifier) form += "&code_verifier=" + EncodeA(codeVerifier);
    // Joined without a separator, so it must start with "&".
    if (extraBody && *extraBody) form += Utf8FromWide(extraBody);
    DWORD result = 0;
    if (!call.Post(tokenUrl, form, result)) return call.Bad(result);
    Json::Value root;
    if (!ParseJson(call.body, root))
        return call.http.SetErrorText(u"Unknown invalid response data.", u"Get Refresh Token");
    // An error member counts as failure even in a 2xx answer.
    if (root.isMember("error")) return ErrorResponse(call.http, root);
    const std::string access = JsonMember(root, "access_token"), refresh = JsonMember(root, "refresh_token");
    // One of the two tokens is enough to go on; only when both are missing does the exchange fail
    // here.
    if (access.empty() && refresh.empty()) return call.http.SetErrorText(u"Error response.", u"Get Refresh Token");
    const Json::Value& type = root["token_type"];
    const DWORD seconds = ExpiresIn(root, kOAuthDefaultExpiresIn);
    accessToken = WideFromUtf8(access);
    // Kept as it stands: some provider pages rely on it; a later refresh
    // with it reports the provider's error.
    refreshToken = WideFromUtf8(refresh.empty() ? access : refresh);
    tokenType = type.isString() ? WideFromUtf8(type.asString()) : u"Bearer";
    expiresIn = seconds;
    return 0;
}

// Unlike the code exchange, it writes only the access token and the lifetime, and a 2xx answer
// with an error member gets a fixed text without the provider's message.
DWORD OAuthRefreshToken(const WCHAR* tokenUrl, const WCHAR* clientId, const WCHAR* clientSecret,
                        const CHttpProxyInfo* proxy, CErrorMessage* table, IFileSysNotify* sink,
                        const uint64_t* cookie, const WCHAR* refreshToken, std::u16string& accessToken,
                        const WCHAR* caFile, DWORD* expiresIn)
{
    TokenCall call(proxy, table, sink, cookie, caFile);
    const std::string form = "client_id=" + Utf8FromWide(Text(clientId)) + "&client_secret=" + EncodeA(clientSecret) +
                             "&refresh_token=" + Utf8FromWide(Text(refreshToken)) + "&grant_type=refresh_token";
    DWORD result = 0;
    if (!call.Post(tokenUrl, form, result)) return call.Bad(result);
    try {
        Json::Value root;
        if (!ParseJson(call.body, root))
            return call.http.SetErrorText(u"Unknown invalid response data.", u"Refresh Token");
        const std::string access = JsonMember(root, "access_token");
        if (root.isMember("error") || access.empty())
            return call.http.SetErrorText(u"Error response.", u"Refresh Token");
        accessToken = WideFromUtf8(access);
        // A fallback of 0 tells the caller that the answer gave no usable lifetime.
        if (expiresIn) *expiresIn = ExpiresIn(root, 0);
        return 0;
    } catch (...) {
        // Turns an exception from reading the answer or converting the token into an error code.
        return E_FAIL;
    }
}
