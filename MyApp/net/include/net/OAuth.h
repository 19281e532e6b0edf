// The OAuth 2 authorisation-code grant for the cloud drives: the
// authorisation URL (with a fresh state and a PKCE S256 challenge in every
// flow), the exchange of the code at the token endpoint and the refresh of
// an access token. The functions know no provider: endpoints, client
// identifiers, secrets, scopes and redirects come from the caller.
// Tokens are secrets: nothing here logs or stores them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class CErrorMessage;
class CHttpProxyInfo;
class IFileSysNotify;

constexpr DWORD kOAuthDefaultExpiresIn = 3920;

// What the login step needs besides the URL: the state sent (given, or
// generated when the caller gave none) and the PKCE verifier whose S256
// challenge the URL carries; the verifier goes to OAuthExchangeCode.
struct tagOAUTH_AUTHORIZE_REQUEST {
    std::u16string url;
    std::u16string state;
    std::u16string codeVerifier;
};

// True for a redirect URI beginning "http://localhost" or "https://localhost".
bool IsLoopbackRedirect(const WCHAR* redirectUri);
// The authorisation URL: endpoint?client_id=..., &scope= (each "+"-item
// percent-encoded, joined by "+"), &state=, &code_challenge= and
// &code_challenge_method=S256, &redirect_uri= (not for a loopback
// redirect: the dialog adds the listener's own), &response_type=,
// &access_type=, then the extra query text unchanged.
tagOAUTH_AUTHORIZE_REQUEST BuildOAuthAuthorizeRequest(const WCHAR* clientId, const WCHAR* endpoint,
                                                      const WCHAR* scope, const WCHAR* state,
                                                      const WCHAR* redirectUri, const WCHAR* responseType,
                                                      const WCHAR* accessType, const WCHAR* extraQuery);
// base64url of SHA-256 of the verifier, without padding.
std::u16string PkceChallengeS256(const std::u16string& verifier);

// 0, the request engine's code, or the code of the registered error text.
// The outputs change only on success. proxy, table, sink, cookie and
// extraBody may be null; grantType null is "authorization_code";
// codeVerifier null or empty sends none.
DWORD OAuthExchangeCode(const WCHAR* tokenUrl, const WCHAR* redirectUri, const WCHAR* clientId,
                        const WCHAR* clientSecret, const WCHAR* extraBody, const CHttpProxyInfo* proxy,
                        CErrorMessage* table, IFileSysNotify* sink, const uint64_t* cookie, const WCHAR* code,
                        std::u16string& refreshToken, std::u16string& tokenType, DWORD& expiresIn,
                        std::u16string& accessToken, const char* grantType, const WCHAR* codeVerifier);
DWORD OAuthRefreshToken(const WCHAR* tokenUrl, const WCHAR* clientId, const WCHAR* clientSecret,
                        const CHttpProxyInfo* proxy, CErrorMessage* table, IFileSysNotify* sink,
                        const uint64_t* cookie, const WCHAR* refreshToken, std::u16string& accessToken,
                        const WCHAR* caFile = nullptr,   // a CA bundle trusted in place of the system's
                        DWORD* expiresIn = nullptr);     // the answer's lifetime in seconds, 0 when it gave none
